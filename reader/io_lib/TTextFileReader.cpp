// Symbol-map translation and the language data of a file reader.
#include "TTextFileReader.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "ErrorLog.h"
#include "TTextUtil.h"

TTextFileReader::TTextFileReader() : language(new TLanguage) {
  for (int b = 0; b < 256; ++b) symbolMap[b] = static_cast<uint8_t>(b);
}

TTextFileReader::~TTextFileReader() { delete language; }

// End of data is told by what get delivered, not by the value: the memory-mapped reader gives
// -1 for a stored byte 0xFF as well, and that byte must still be translated.
int32_t TTextFileReader::getTranslated() {
  int32_t c = get();
  if (c == -1 && lastCount() == 0) return -1;
  return static_cast<int8_t>(symbolMap[static_cast<uint8_t>(c)]);
}

int32_t TTextFileReader::peekTranslated() {
  int32_t c = peek();
  if (c == -1 && (isEof() || !isOpen())) return -1;
  return static_cast<int8_t>(symbolMap[static_cast<uint8_t>(c)]);
}

void TTextFileReader::getLineTranslated(char* buffer, int32_t limit, char delimiter) {
  lineStored = 0;
  getLine(buffer, limit, delimiter);
  // Only what was stored is translated, never the terminator (the stream reader's lastCount
  // also counts a delimiter it took).
  int32_t count = lineStored;
  for (int32_t i = 0; i < count; ++i) buffer[i] = translate(buffer[i]);
}

void TTextFileReader::readTranslated(char* buffer, int32_t length) {
  read(buffer, length);
  int32_t count = lastCount();
  if (count > length) count = length;
  for (int32_t i = 0; i < count; ++i) buffer[i] = translate(buffer[i]);
}

void TTextFileReader::setSymbolMap(const char* name) {
  const uint8_t* map = languageData()->findSymbolMap(name);
  if (!map) {
    VORN_REPORT_ERROR("Cannot set specified symbol map:", name ? name : "");
    return;
  }
  setTranslationTable(map);
}

void TTextFileReader::blendSymbolMap(const char* name) {
  const uint8_t* map = languageData()->findSymbolMap(name);
  if (!map) {
    VORN_REPORT_ERROR("Cannot blend specified symbol map", name ? name : "");
    return;
  }
  for (int b = 0; b < 256; ++b) symbolMap[b] = map[symbolMap[b]];
  ++tableChanges;
}

void TTextFileReader::setTranslationTable(const uint8_t* values) {
  std::memcpy(symbolMap, values, sizeof symbolMap);
  ++tableChanges;
}

char* TTextFileReader::readText(int32_t position, int32_t length) {
  if (length < 0) return nullptr;
  // Host memory (freed with delete[]); zeroed so that bytes past the end read as NUL.
  char* text = new (std::nothrow) char[static_cast<size_t>(length) + 1];
  if (!text) return nullptr;
  std::memset(text, 0, static_cast<size_t>(length) + 1);
  // A stream reader that met the end of the data (a record reader that read to the end, or a
  // text read past it) is failed until cleared; the text is read and the record reader reads
  // on from its end all the same, as on the memory-mapped reader, which has no such state.
  if (!isOpen()) clear();
  seek(position, kSeekStart);
  if (length > 0) readTranslated(text, length);
  if (!isOpen()) clear();
  return text;
}

int32_t TTextFileReader::skipWhitespace() {
  int32_t count = 0;
  while (!isEof()) {
    int32_t raw = get();
    if (raw == -1 && lastCount() == 0) break;  // nothing taken: the data ended
    char t = translate(static_cast<char>(raw));
    if (t == ' ' || t == '\t' || t == '\n') {
      lastBlank = t;
      // A line break stands for the two bytes of CR LF. The count stops at the largest
      // int: a run of more than 1 GiB of line breaks would otherwise overflow it.
      int32_t bytes = t == '\n' ? 2 : 1;
      count = count > INT32_MAX - bytes ? INT32_MAX : count + bytes;
      continue;
    }
    putBack(raw);
    break;
  }
  return count;
}

void TTextFileReader::setLanguageFile(const char* fileName) {
  language->ensureData()->load(fileName);
}

TLanguageData* TTextFileReader::languageData() { return language->ensureData(); }

const TLanguageData* TTextFileReader::languageData() const { return language->data(); }
