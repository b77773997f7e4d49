// Every record layout over arbitrary source bytes, through both file readers. The first byte
// chooses the layout (seven), the file reader (memory-mapped or stream) and the symbol map
// (none, a named map of the Russian language file, or "autodetect"); the second an optional
// start position; the rest is the source file. Each record text is NUL-terminated, no longer
// than the source allows, and freed as the task processor frees it.
#include <cstring>

#include "ErrorLog.h"
#include "FuzzSupport.h"
#include "HostInterface.h"
#include "TReadersList.h"

namespace {

const char* const kLayouts[] = {"RECORD_LINE", "RECORD_FILE", "RECORD_PARAGRAPH",
                                "RECORD_PARAGRAPH_INDENT", "RECORD_PARAGRAPH_NON_INDENT",
                                "RECORD_PARAGRAPH_CAPITAL", "RECORD_PARAGRAPH_HANGING"};
constexpr unsigned kLayoutCount = sizeof kLayouts / sizeof kLayouts[0];
const char* const kMaps[] = {"KOI8-R", "IBM866", "MACCYRILLIC", "NO-SUCH-MAP"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader input(data, size);
  const uint8_t choice = input.byte();
  const uint8_t start = input.byte();
  std::string_view source = input.rest();
  std::string file = fuzz::writeScratchFile("source.txt", source);
  setErrorModule("fuzz");

  TParamList params;
  params.setStr("RecordType", kLayouts[choice % kLayoutCount]);
  params.setStr("ReaderType", (choice / kLayoutCount) % 2 ? "FILESTREAM" : "FILEMAPPING");
  switch ((choice / (2 * kLayoutCount)) % 4) {
    case 0: break;
    case 1:
      params.setStr("LanguageFile", VORN_SOURCE_DIR "/data/languages/russian.lng");
      params.setStr("SymbolMap", "autodetect");
      break;
    default:
      params.setStr("LanguageFile", VORN_SOURCE_DIR "/data/languages/russian.lng");
      params.setStr("SymbolMap", kMaps[start % 4]);
      break;
  }
  if (choice >= 8 * kLayoutCount && start) params.setStr("StartPosition", std::to_string(start % 64).c_str());

  TReadersList readers;
  int32_t id = readers.createReader(file.c_str(), &params);
  if (id == 0) return 0;
  TRecord record{};
  // Every record consumes at least one byte of the source, so more calls than bytes is a hang.
  size_t calls = 0;
  while (readers.readNext(id, &record) == 1) {
    if (++calls > source.size() + 2) fuzz::fail("more records than source bytes");
    if (!record.text) fuzz::fail("a record without text");
    size_t length = std::strlen(record.text);
    if (length > source.size() + 1) fuzz::fail("a record text longer than the source");
    vorn::freeText(record.text);
    vorn::freeText(record.key);
    record = TRecord{};
  }
  if (record.text) vorn::freeText(record.text);
  // Reading on past the end gives no more records.
  if (readers.readNext(id, &record) == 1) fuzz::fail("a record after the end");
  vorn::freeText(record.text);
  readers.removeReader(id);
  return 0;
}
