// The registry of the record readers the module has open, and the creation of a reader from a
// source file name and the host's parameter list.
#pragma once

#include <cstdint>

#include "HostInterface.h"
#include "TList.h"

class TRecordReader;

// Record type numbers: 0 "RECORD_UNKNOWN" (no type, the default applies), 1 "RECORD_LINE",
// 2 "RECORD_FILE", 3 "RECORD_PARAGRAPH" (the default), 4 "RECORD_PARAGRAPH_INDENT",
// 5 "RECORD_PARAGRAPH_NON_INDENT", 6 "RECORD_PARAGRAPH_CAPITAL", 7 "RECORD_PARAGRAPH_HANGING".
constexpr int32_t kDefaultRecordType = 3;

// The number of a record type name, compared exactly; 0 for any other text and for null.
int32_t recordTypeFromName(const char* name);
// A new record reader of the type (1..7), or null for any other number.
TRecordReader* createRecordReader(int32_t recordType);

// One open reader and the id it was given.
struct TReaderEntry {
  int32_t id;
  TRecordReader* reader;  // owned
};

// Owns the open record readers. Ids are given from 1 upward in the order of successful
// creation and never reused; an id above the last one given is logged as "Invalid reader ID:".
// Every operation on an id that names no reader gives its none value (0, null, -1 or nothing).
class TReadersList {
 public:
  TReadersList() = default;
  // Closes and destroys every reader still open.
  virtual ~TReadersList();
  TReadersList(const TReadersList&) = delete;
  TReadersList& operator=(const TReadersList&) = delete;

  // Creates the reader that "RecordType" and "ReaderType" select, opens the file, applies
  // "StartPosition", "LanguageFile" and "SymbolMap" ("autodetect" is resolved by code page
  // detection and the detected name written back into `params`), keeps a copy of the list in
  // the reader and registers it. The new id, or 0 when the file cannot be opened. A null list
  // reads as an empty one.
  int32_t createReader(const char* fileName, TParamList* params);
  // The entry of the id, or null.
  TReaderEntry* findReader(int32_t id);
  // Closes and destroys the reader of the id; 1, or 0 when no reader has it.
  int32_t removeReader(int32_t id);
  // The reader's readNext into the record; 0 when no reader has the id.
  int32_t readNext(int32_t id, TRecord* record);
  // length characters of the source from position, translated, in a new text owned by the
  // caller (vorn::freeText); null when no reader has the id. Reading goes on from there.
  char* readRecordText(int32_t id, int32_t position, int32_t length);
  void setLanguageFile(int32_t id, const char* fileName);
  void setSymbolMap(int32_t id, const char* mapName);
  void blendSymbolMap(int32_t id, const char* mapName);
  // The reader's record type (1..7), or -1 when no reader has the id.
  int32_t getReaderType(int32_t id);
  // Where the record that the reader's readNext gave last begins in the source (a byte
  // offset), or -1 when no reader has the id or no record was given.
  int32_t getRecordPosition(int32_t id);

  // Number of open readers.
  uint32_t size() const { return entries.size(); }
  // The id given last (0 before the first reader).
  int32_t lastGivenId() const { return lastId; }

 private:
  TList entries;  // owned TReaderEntry pointers, in creation order
  int32_t lastId = 0;
  // The entry findReader found last (every readNext of a task asks for the same one), or
  // null; cleared when that entry is removed.
  TReaderEntry* recent = nullptr;
};
