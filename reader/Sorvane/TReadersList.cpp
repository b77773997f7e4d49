/*
 * Turns a file name and a parameter list into a configured, open record reader and hands the
 * caller an integer id for it. Later calls resolve that id through findReader and pass the work to
 * the reader or to its file reader. The list owns both the entries and the readers, so a pointer
 * from findReader is good only until removeReader or the destructor runs. Operations that read raw
 * text or change the translation first discard the record reader's read-ahead.
 */
#include "TReadersList.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "ErrorLog.h"
#include "TFileRecordReader.h"
#include "TLineRecordReader.h"
#include "TParagraphRecordReaders.h"
#include "TTextFileReader.h"
#include "TTextUtil.h"

namespace {

// The index is the record type number, so the order must match the cases of createRecordReader.
const char* const kRecordTypeNames[] = {
    "RECORD_UNKNOWN",          "RECORD_LINE",
    "RECORD_FILE",             "RECORD_PARAGRAPH",
    "RECORD_PARAGRAPH_INDENT", "RECORD_PARAGRAPH_NON_INDENT",
    "RECORD_PARAGRAPH_CAPITAL", "RECORD_PARAGRAPH_HANGING",
};

}  // namespace

int32_t recordTypeFromName(const char* name) {
  if (!name) return 0;
  for (int32_t type = 0; type < static_cast<int32_t>(std::size(kRecordTypeNames)); ++type)
    if (std::strcmp(name, kRecordTypeNames[type]) == 0) return type;
  return 0;
}

// Null also comes back when memory runs out, so a valid type does not guarantee a reader.
TRecordReader* createRecordReader(int32_t recordType) {
  switch (recordType) {
    case 1: return new (std::nothrow) TLineRecordReader();
    case 2: return new (std::nothrow) TFileRecordReader();
    case 3: return new (std::nothrow) TParagraphRecordReader();
    case 4: return new (std::nothrow) TParagraphIndentRecordReader();
    case 5: return new (std::nothrow) TParagraphNonIndentRecordReader();
    case 6: return new (std::nothrow) TParagraphCapitalRecordReader();
    case 7: return new (std::nothrow) TParagraphHangingRecordReader();
    default: return nullptr;
  }
}

TReadersList::~TReadersList() {
  for (uint32_t i = 0; i < entries.size(); ++i) {
    auto* entry = static_cast<TReaderEntry*>(entries.at(i));
    delete entry->reader;  // its destructor closes it
    delete entry;
  }
  entries.removeAll();
}

int32_t TReadersList::createReader(const char* fileName, TParamList* params) {
  TParamList noParams;
  if (!params) params = &noParams;

  int32_t recordType = 0;
  if (params->isParam("RecordType")) recordType = recordTypeFromName(params->getStr("RecordType"));
  // An absent, misspelt or "RECORD_UNKNOWN" type arrives here as 0 and becomes the default instead
  // of failing the call.
  if (recordType == 0) recordType = kDefaultRecordType;
  TRecordReader* reader = createRecordReader(recordType);
  if (!reader) return 0;

  int32_t readerKind = kMappingReaderKind;
  if (params->isParam("ReaderType")) {
    // Only the exact text "FILESTREAM" selects the stream reader; anything else keeps the mapping
    // reader.
    const char* kind = params->getStr("ReaderType");
    if (kind && std::strcmp(kind, "FILESTREAM") == 0) readerKind = kStreamReaderKind;
  }

  if (!reader->open(fileName, readerKind)) {
    delete reader;
    VORN_REPORT_ERROR("Unbale to create record reader for file: ", fileName ? fileName : "");
    return 0;
  }
  TTextFileReader* fileReader = reader->getFileReader();

  const int32_t startPosition = params->getInt("StartPosition");
  if (startPosition != 0) fileReader->seek(startPosition, kSeekStart);

  // The language file is set before the symbol map because autodetect below asks the reader's
  // language data for the map name.
  if (const char* languageFile = params->getStr("LanguageFile"))
    fileReader->setLanguageFile(languageFile);

  const char* mapName = params->getStr("SymbolMap");
  if (mapName && std::strcmp(mapName, "autodetect") == 0) {
    mapName = fileReader->languageData()->detectSymbolMap(fileName);
    // The name belongs to the reader's language data; the caller's list gets its own copy.
    if (mapName) params->setStr("SymbolMap", mapName);
  }
  // The call is made even with a null name, which happens when the list has no "SymbolMap" or
  // detection finds none.
  fileReader->setSymbolMap(mapName);

  auto* entry = new (std::nothrow) TReaderEntry{lastId + 1, reader};
  // Copied only now so that the reader's list also holds a detected map name.
  auto* copy = new (std::nothrow) TParamList(*params);
  // The entry is added last, once both allocations are known to have succeeded, so a failure
  // leaves nothing registered. Deleting the entry does not delete its reader, and the reader does
  // not have the copy yet, so each of the three is freed by itself.
  if (!entry || !copy || !entries.add(entry)) {
    delete copy;
    delete entry;
    delete reader;
    return 0;
  }
  reader->setParams(copy);
  // The id counter moves only on success: after ids 1 and 2, a failed creation still leaves 3 for
  // the next reader.
  lastId = entry->id;
  return lastId;
}

TReaderEntry* TReadersList::findReader(int32_t id) {
  // Only ids not given yet are logged. With lastId 3, id 4 is reported, while the id of a removed
  // reader passes this test, matches no entry and gives null silently.
  if (id > lastId) {
    char detail[16];
    std::snprintf(detail, sizeof detail, "%d", static_cast<int>(id));
    VORN_REPORT_ERROR("Invalid reader ID:", detail);
    return nullptr;
  }
  // Repeated calls for the same reader skip the scan.
  if (recent && recent->id == id) return recent;
  for (uint32_t i = 0; i < entries.size(); ++i) {
    auto* entry = static_cast<TReaderEntry*>(entries.at(i));
    if (entry->id == id) return recent = entry;
  }
  return nullptr;
}

int32_t TReadersList::removeReader(int32_t id) {
  TReaderEntry* entry = findReader(id);
  if (!entry) return 0;
  // The lookup above has just made this entry the recent one; left set, the pointer would make the
  // next findReader read a deleted entry.
  if (entry == recent) recent = nullptr;
  entry->reader->close();
  delete entry->reader;
  entries.remove(entry);
  delete entry;
  return 1;
}

int32_t TReadersList::readNext(int32_t id, TRecord* record) {
  TReaderEntry* entry = findReader(id);
  return entry ? entry->reader->readRecord(record) : 0;
}

char* TReadersList::readRecordText(int32_t id, int32_t position, int32_t length) {
  TReaderEntry* entry = findReader(id);
  // What follows finds the reader where the last record handed out left it.
  if (entry) entry->reader->discardReadAhead();
  if (!entry || !entry->reader->getFileReader()) return nullptr;
  return entry->reader->getFileReader()->readText(position, length);
}

void TReadersList::setLanguageFile(int32_t id, const char* fileName) {
  TReaderEntry* entry = findReader(id);
  // What follows finds the reader where the last record handed out left it.
  if (entry) entry->reader->discardReadAhead();
  // No name loads nothing: the language data in use stays.
  if (entry && fileName && entry->reader->getFileReader())
    entry->reader->getFileReader()->setLanguageFile(fileName);
}

// Unlike in setLanguageFile, a null name is passed on to the file reader rather than ignored.
void TReadersList::setSymbolMap(int32_t id, const char* mapName) {
  TReaderEntry* entry = findReader(id);
  // What follows finds the reader where the last record handed out left it.
  if (entry) entry->reader->discardReadAhead();
  if (entry && entry->reader->getFileReader())
    entry->reader->getFileReader()->setSymbolMap(mapName);
}

void TReadersList::blendSymbolMap(int32_t id, const char* mapName) {
  TReaderEntry* entry = findReader(id);
  // What follows finds the reader where the last record handed out left it.
  if (entry) entry->reader->discardReadAhead();
  if (entry && entry->reader->getFileReader())
    entry->reader->getFileReader()->blendSymbolMap(mapName);
}

int32_t TReadersList::getReaderType(int32_t id) {
  TReaderEntry* entry = findReader(id);
  return entry ? entry->reader->getRecordType() : -1;
}

int32_t TReadersList::getRecordPosition(int32_t id) {
  TReaderEntry* entry = findReader(id);
  return entry ? entry->reader->getRecordPosition() : -1;
}
