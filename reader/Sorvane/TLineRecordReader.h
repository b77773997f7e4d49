// The line record reader: one non-blank line is one record.
#pragma once

#include "TRecordReader.h"

// Record type 1, "RECORD_LINE". The record is the line without its leading blanks and its line
// end (trailing blanks stay); the text length is the length of the text.
class TLineRecordReader : public TRecordReader {
 public:
  TLineRecordReader() { recordType = 1; }
  ~TLineRecordReader() override = default;
  int32_t readNext(TRecord* record) override;
};
