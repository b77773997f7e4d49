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

// The look-ahead sees the first byte of the next line: a line end there (a line feed, or the
// carriage return of a CR LF or lone CR line end) is an empty line, a space or a tab an
// indented or blank line, and a character that is NUL after translation reads as a blank.
// All of these continue the record; anything else at the margin begins the next one.
int32_t TParagraphHangingRecordReader::readNext(TRecord* record) {
  if (!record || !beginRecord()) return vorn::kNoMoreRecords;
  const auto continuesRecord = [](int c) {
    return c == '\n' || c == '\r' || c == 0 || isIndentChar(c);
  };
  // The length of the text up to the end of its last non-blank line: blank lines after it are
  // kept only while a non-blank line follows them inside the record.
  int32_t contentEnd = 0;
  while (!atEndOfData()) {
    const int32_t lineStart = text.length();
    if (lineStart > 0) text.append('\n');
    const int32_t lineTextStart = text.length();
    appendLine(text);
    const char* line = text.data() ? text.data() + lineTextStart : nullptr;
    if (!isBlankText(line, text.length() - lineTextStart)) {
      contentEnd = text.length();
    } else if (contentEnd == 0) {
      // Only characters that the whitespace skip does not take (NUL after translation) make
      // a blank first line; it begins nothing, and the record begins after it as after the
      // blanks before any record.
      text.truncate(lineStart);
      skipWhitespace();
      continue;
    }
    const int next = lookAhead();
    if (next == kEndOfData || !continuesRecord(next)) break;
  }
  text.truncate(contentEnd);
  if (text.length() == 0) return vorn::kNoMoreRecords;
  storeRecord(record, text, text.length());
  return vorn::kRecordRead;
}
