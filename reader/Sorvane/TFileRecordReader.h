// The whole-file record reader: the rest of the file is one record.
#pragma once

#include "TRecordReader.h"

// Record type 2, "RECORD_FILE". Every line of the rest of the file, blank lines included, ends
// with one "\n" in the text, also a last line without a line end; only the blanks before the
// first line are dropped. The text length counts the terminating NUL (length + 1).
class TFileRecordReader : public TRecordReader {
 public:
  TFileRecordReader() { recordType = 2; }
  ~TFileRecordReader() override = default;
  int32_t readNext(TRecord* record) override;
};
