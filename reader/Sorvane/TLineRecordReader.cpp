/*
 * Builds each record by starting it, appending one line and storing it.
 */
#include "TLineRecordReader.h"

int32_t TLineRecordReader::readNext(TRecord* record) {
  if (!record || !beginRecord()) return vorn::kNoMoreRecords;
  appendLine(text);
  storeRecord(record, text, text.length());
  return vorn::kRecordRead;
}
