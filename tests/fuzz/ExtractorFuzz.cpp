// The seven key extractors and the two post-processors over arbitrary record texts, with the
// task processor's own handling of what they store: the keys of the record and of its chain
// collected, converted from Windows-1251 to UTF-8 and normalised, then every text, key and
// chained record freed. The first byte chooses the extractor and the settings, the second the
// post-processors; the rest is the record text.
#include <cstring>

#include "ErrorLog.h"
#include "FuzzSupport.h"
#include "HostInterface.h"
#include "KeyFunctions.h"
#include "RecordKeys.h"
#include "TextConverter.h"

namespace {

using fuzz::kExtractors;
using fuzz::kPostProcessors;

// A key as the index writers receive it: valid UTF-8 of 1 to 255 bytes, no control character,
// no blank at either end.
void checkKey(std::string_view key) {
  if (key.empty() || key.size() > 255) fuzz::fail("a key of a length no index holds");
  if (key.front() == ' ' || key.back() == ' ') fuzz::fail("a key with blanks around it");
  for (size_t i = 0; i < key.size();) {
    unsigned char c = key[i];
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > key.size()) fuzz::fail("a key that is not UTF-8");
    if (length == 1 && (c < 0x20 || c == 0x7f)) fuzz::fail("a control character in a key");
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(key[i + k]) >> 6) != 2) fuzz::fail("a key that is not UTF-8");
    i += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string error;
  static std::unique_ptr<processor::TextConverter> converter =
      processor::TextConverter::toUtf8("WINDOWS-1251", error);
  if (!converter) fuzz::fail("no Windows-1251 converter");
  setErrorModule("fuzz");

  fuzz::InputReader input(data, size);
  const uint8_t choice = input.byte();
  const uint8_t post = input.byte();
  std::string_view text = input.rest();

  TParamList settings;
  settings.setStr("CaseSensitive", (choice / 7) % 2 ? "1" : "0");
  settings.setStr("MinWordLength", std::to_string((choice / 14) % 5).c_str());
  if ((choice / 70) % 2) settings.setStr("LanguageFile", VORN_SOURCE_DIR "/data/languages/russian.lng");
  init(&settings);

  TRecord record{};
  record.text = vorn::newText(text.data(), text.size());
  record.textLength = static_cast<int32_t>(text.size());
  TTaskContext context{0, &record};
  kExtractors[choice % 7](&context);
  // Up to three post-processors in the order the script would list them.
  for (int step = 0; step < 3; ++step) {
    uint8_t pick = (post >> (2 * step)) & 3;
    if (pick == 0) break;
    kPostProcessors[pick % 2](&context);
  }
  processor::RecordKeys keys(*converter);
  keys.collect(record);
  for (std::string_view key : keys.keys()) checkKey(key);
  (void)processor::articleText(record);
  processor::releaseRecordContents(record);
  return 0;
}
