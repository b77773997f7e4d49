// The paragraph record readers: one paragraph of a source (typically one article) is one
// record. They differ in how the start of a paragraph is recognised. Lines of a record are
// joined by "\n"; the first line loses its leading blanks; over-long lines are joined from
// their pieces with nothing between them.
#pragma once

#include "TRecordReader.h"

// Record type 3, "RECORD_PARAGRAPH", the default: a block of non-blank lines; a blank line
// (empty, or only spaces and tabs) ends it and belongs to no record. Every line of the text is
// followed by "\n"; the text length does not count the final one.
class TParagraphRecordReader : public TRecordReader {
 public:
  TParagraphRecordReader() { recordType = 3; }
  ~TParagraphRecordReader() override = default;
  int32_t readNext(TRecord* record) override;
};

// Record type 4, "RECORD_PARAGRAPH_INDENT": a line and the lines after it up to the next line
// that begins with a space or a tab. Blank lines inside stay as empty lines; the text ends with
// "\n" only when the record runs to the end of the data. Text length = length of the text.
class TParagraphIndentRecordReader : public TRecordReader {
 public:
  TParagraphIndentRecordReader() { recordType = 4; }
  ~TParagraphIndentRecordReader() override = default;
  int32_t readNext(TRecord* record) override;
};

// Record type 5, "RECORD_PARAGRAPH_NON_INDENT": a line and the indented lines after it, which
// keep their indentation; a blank line ends the record. No text ends with "\n".
class TParagraphNonIndentRecordReader : public TRecordReader {
 public:
  TParagraphNonIndentRecordReader() { recordType = 5; }
  ~TParagraphNonIndentRecordReader() override = default;
  int32_t readNext(TRecord* record) override;
};

// Record type 6, "RECORD_PARAGRAPH_CAPITAL": a line and the lines after it up to the next line
// that begins with two capitals, or with a capital after indentation or a blank line.
// Continuation lines lose their indentation, blank lines inside vanish; the text ends with
// "\n" only when the record runs to the end of the data. Capitals are those of the reader's
// language data.
class TParagraphCapitalRecordReader : public TRecordReader {
 public:
  TParagraphCapitalRecordReader() { recordType = 6; }
  ~TParagraphCapitalRecordReader() override = default;
  int32_t readNext(TRecord* record) override;
};

// Record type 7, "RECORD_PARAGRAPH_HANGING": an article with a hanging indent, the usual shape
// of plain-text dictionaries: the headword line at the margin, the body indented, blank lines
// between its senses. A record starts at a non-blank line that begins with neither a space nor
// a tab; indented lines and blank lines continue it. Continuation lines keep their
// indentation and a blank line inside stays as it stands (empty, or with its blanks); blank
// lines at the end of a record belong to no record. No text ends with "\n".
class TParagraphHangingRecordReader : public TRecordReader {
 public:
  TParagraphHangingRecordReader() { recordType = 7; }
  ~TParagraphHangingRecordReader() override = default;
  int32_t readNext(TRecord* record) override;
};
