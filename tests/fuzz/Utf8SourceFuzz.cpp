// The UTF-8 path over arbitrary source bytes: the source transcoded into its scratch text and
// side list, every record layout through both file readers over the scratch text, the
// placeholders of each record replaced by spare bytes, the seven extractors (and the
// post-processors) on it, and the article and keys mapped back to UTF-8. The first byte
// chooses the layout, the file reader and the extractor, the second the settings and the
// post-processors; the rest is the source. Every key must be a key the index writers take,
// and every article, blanks aside, a piece of the source as an independent decoder reads it
// (invalid bytes as U+FFFD, the byte-order mark dropped).
#include <cstring>

#include "ErrorLog.h"
#include "FuzzSupport.h"
#include "HostInterface.h"
#include "RecordIndexer.h"
#include "KeyFunctions.h"
#include "RecordKeys.h"
#include "TReadersList.h"
#include "TextConverter.h"
#include "Utf8Source.h"

namespace {

using fuzz::kExtractors;
using fuzz::kPostProcessors;
const char* const kLayouts[] = {"RECORD_LINE", "RECORD_FILE", "RECORD_PARAGRAPH",
                                "RECORD_PARAGRAPH_INDENT", "RECORD_PARAGRAPH_NON_INDENT",
                                "RECORD_PARAGRAPH_CAPITAL", "RECORD_PARAGRAPH_HANGING"};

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

bool isBlankByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

std::string withoutBlanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (!isBlankByte(c)) out.push_back(c);
  return out;
}

// The source as UTF-8 with every byte outside a well-formed sequence as U+FFFD: each
// candidate sequence is decoded and then checked for its shortest form and range.
std::string referenceText(std::string_view source) {
  if (source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);
  std::string out;
  for (size_t i = 0; i < source.size();) {
    const unsigned char lead = source[i];
    size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                      : (lead & 0xF8) == 0xF0 ? 4 : 0;
    bool valid = length > 0 && i + length <= source.size();
    uint32_t value = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = source[i + k];
      valid = (next & 0xC0) == 0x80;
      value = (value << 6) | (next & 0x3F);
    }
    static const uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && value >= shortest[length] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    if (valid) {
      out.append(source.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string error;
  setErrorModule("fuzz");
  fuzz::InputReader input(data, size);
  const uint8_t choice = input.byte();
  const uint8_t settingsChoice = input.byte();
  std::string_view source = input.rest();
  if (source.empty()) return 0;

  processor::TaskDefinition task;
  task.sourceFile = fuzz::writeScratchFile("source.txt", source);
  task.sourceParams = {{"SourceFile", task.sourceFile, true},
                       {"RecordType", kLayouts[choice % 7], true},
                       {"ReaderType", (choice / 7) % 2 ? "FILESTREAM" : "FILEMAPPING", true},
                       {"LanguageFile", VORN_SOURCE_DIR "/data/languages/russian.lng", true},
                       {"SymbolMap", "UTF-8", true}};
  task.keyParams = {{"CaseSensitive", settingsChoice % 2 ? "1" : "0", true},
                    {"MinWordLength", std::to_string((settingsChoice / 2) % 4), true}};
  if ((settingsChoice / 8) % 2)
    task.keyParams.push_back({"LanguageFile", VORN_SOURCE_DIR "/data/languages/russian.lng", true});
  std::unique_ptr<processor::Utf8Source> utf8 = processor::Utf8Source::prepare(
      task, processor::Utf8Source::Request::kNamed, "WINDOWS-1251",
      fuzz::scratchDirectory() + "/index.kestrun-tmp.1", error);
  if (!utf8) fuzz::fail("a UTF-8 source was refused");

  TParamList readerParams;
  for (const processor::ScriptParam& param : utf8->readerParams(task.sourceParams))
    readerParams.setStr(param.name.c_str(), param.value.c_str());
  TParamList keyParams;
  for (const processor::ScriptParam& param : utf8->extractorParams(task.keyParams))
    keyParams.setStr(param.name.c_str(), param.value.c_str());
  init(&keyParams);

  static std::unique_ptr<processor::TextConverter> articles =
      processor::TextConverter::toUtf8("WINDOWS-1251", error);
  static std::unique_ptr<processor::TextConverter> keys =
      processor::TextConverter::toUtf8("WINDOWS-1251", error);
  processor::RecordConverter converter(*articles, *keys, &utf8->spares());
  processor::RecordCharacters restore(utf8->spares());
  const std::string reference = withoutBlanks(referenceText(source));

  TReadersList readers;
  const int32_t id = readers.createReader(utf8->readerFile().c_str(), &readerParams);
  if (id == 0) return 0;
  TRecord record{};
  TTaskContext context{0, &record};
  std::vector<uint32_t> characters;
  processor::ConvertedBatch batch;
  uint64_t number = 0;
  uint64_t undefined = 0;
  while (readers.readNext(id, &record) == 1) {
    utf8->prepareRecord(record, readers.getRecordPosition(id), characters);
    restore.assign(characters.data(), characters.size());
    const std::string article(restore.article(processor::articleText(record), undefined));
    if (reference.find(withoutBlanks(article)) == std::string::npos)
      fuzz::fail("an article that is no piece of the source");
    kExtractors[(choice / 14) % 7](&context);
    for (int step = 0; step < 3; ++step) {
      const uint8_t pick = (settingsChoice >> (4 + 2 * step)) & 3;
      if (pick == 0) break;
      kPostProcessors[pick % 2](&context);
    }
    batch.clear();
    converter.convert(++number, record, batch, characters);
    for (std::string_view key : converter.lastKeys()) checkKey(key);
    processor::releaseRecordContents(record);
  }
  processor::releaseRecordContents(record);
  readers.removeReader(id);
  return 0;
}
