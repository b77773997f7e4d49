#include "TFileRecordReader.h"

int32_t TFileRecordReader::readNext(TRecord* record) {
  if (!record || !beginRecord(false)) return vorn::kNoMoreRecords;
  // The record is read once per file: its text is not kept for a next record.
  TRecordText whole;
  // The look-ahead, not isEof alone, decides whether a line is left: the stream reader notices
  // the end only once a read has met it, and a final line end must not add an empty line.
  while (lookAhead() != kEndOfData) {
    appendLine(whole);
    whole.append('\n');
  }
  storeRecord(record, whole, whole.length() + 1);
  return vorn::kRecordRead;
}
