#include "TParagraphRecordReaders.h"

#include "TTextFileReader.h"

int32_t TParagraphRecordReader::readNext(TRecord* record) {
  if (!record || !beginRecord()) return vorn::kNoMoreRecords;
  while (!atEndOfData()) {
    // The line is appended to the text and taken back again when it turns out blank.
    const int32_t lineStart = text.length();
    appendLine(text);
    const char* line = text.data() ? text.data() + lineStart : nullptr;
    if (isBlankText(line, text.length() - lineStart)) {
      text.truncate(lineStart);
      // A line can only be blank before the first line of the text when characters that the
      // whitespace skip did not take (NUL after translation) read as blanks; it ends nothing.
      if (lineStart == 0) continue;
      break;
    }
    text.append('\n');
  }
  if (text.length() == 0) return vorn::kNoMoreRecords;
  storeRecord(record, text, text.length() - 1);
  return vorn::kRecordRead;
}

int32_t TParagraphIndentRecordReader::readNext(TRecord* record) {
  if (!record || !beginRecord()) return vorn::kNoMoreRecords;
  while (!atEndOfData()) {
    appendLine(text);
    const int next = lookAhead();
    if (next != kEndOfData && isIndentChar(next)) break;
    text.append('\n');
  }
  storeRecord(record, text, text.length());
  return vorn::kRecordRead;
}

int32_t TParagraphNonIndentRecordReader::readNext(TRecord* record) {
  if (!record || !beginRecord()) return vorn::kNoMoreRecords;
  while (!atEndOfData()) {
    appendLine(text);
    const int next = lookAhead();
    if (next == kEndOfData || !isIndentChar(next)) break;
    text.append('\n');
  }
  storeRecord(record, text, text.length());
  return vorn::kRecordRead;
}

int32_t TParagraphCapitalRecordReader::readNext(TRecord* record) {
  if (!record || !beginRecord()) return vorn::kNoMoreRecords;
  const TLanguageData* data = languageData();
  const auto isCapitalChar = [data](int c) {
    return c != kEndOfData && isCapital(data, static_cast<char>(c));
  };
  while (!atEndOfData()) {
    appendLine(text);
    // Blank lines and the indentation of the next line are consumed here and not kept.
    const int32_t skipped = skipWhitespace();
    if (isCapitalChar(lookAhead())) {
      if (isCapitalChar(lookAheadSecond())) break;  // two capitals begin the next record
      if (skipped > 0) break;  // a capital after indentation or a blank line does too
    }
    text.append('\n');
  }
  storeRecord(record, text, text.length());
  return vorn::kRecordRead;
}
