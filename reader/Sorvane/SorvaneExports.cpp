// The exports of the reader API. `open` and `close` share their names with C library
// functions, so this file includes nothing that declares those (no <fcntl.h>, no <unistd.h>,
// nor headers that pull them in, such as <atomic>). The module's own file handling reaches the
// C library all the same: the host loads the module with local scope and the module is not
// linked with -Bsymbolic, so a call to `open` or `close` from the module's code (or from the
// libraries it uses) binds to the C library in the global scope. No code of the module calls
// these exports by name.
#include <cstdint>

#include "HostInterface.h"
#include "Sorvane.h"
#include "TReadersList.h"
#include "TTextUtil.h"

// Every export catches what the code below it might throw (memory exhaustion): nothing is
// thrown across the module boundary.
#define VORN_GUARDED(noneValue, body) \
  try {                               \
    body                              \
  } catch (...) {                     \
    return noneValue;                 \
  }

VORN_EXPORT int32_t open(TParamList* params);
VORN_EXPORT int32_t openReader(const char* fileName, TParamList* params);
VORN_EXPORT int32_t close();
VORN_EXPORT int32_t closeReader();
VORN_EXPORT int32_t id_closeReader(int32_t readerId);
VORN_EXPORT int32_t readNext(TTaskContext* context);
VORN_EXPORT char* readRecordText(int32_t position, int32_t length);
VORN_EXPORT char* id_readRecordText(int32_t readerId, int32_t position, int32_t length);
VORN_EXPORT int32_t getReaderType();
VORN_EXPORT int32_t id_getReaderType(int32_t readerId);
VORN_EXPORT void setLanguageFile(const char* fileName);
VORN_EXPORT void id_setLanguageFile(int32_t readerId, const char* fileName);
VORN_EXPORT void setSymbolMap(const char* mapName);
VORN_EXPORT void id_setSymbolMap(int32_t readerId, const char* mapName);
VORN_EXPORT void blendSymbolMap(const char* mapName);
VORN_EXPORT void id_blendSymbolMap(int32_t readerId, const char* mapName);
VORN_EXPORT const char* detectSymbolMap(const char* fileName);
VORN_EXPORT int32_t getRecordPosition();
VORN_EXPORT int32_t id_getRecordPosition(int32_t readerId);

// Opens the file named by "SourceFile" and makes it the current reader. 0 when the parameter
// is absent or empty (the current reader stays) or when the file cannot be opened (there is
// then no current reader).
int32_t open(TParamList* params) {
  VORN_GUARDED(0, {
    const char* fileName = params ? params->getStr("SourceFile") : nullptr;
    if (!fileName || !*fileName || !readersList) return 0;
    return openWith(fileName, params);
  })
}

int32_t openReader(const char* fileName, TParamList* params) {
  VORN_GUARDED(0, {
    if (!readersList) return 0;
    return openWith(fileName, params);
  })
}

int32_t close() { VORN_GUARDED(0, { return closeCurrent(); }) }

int32_t closeReader() { VORN_GUARDED(0, { return closeCurrent(); }) }

int32_t id_closeReader(int32_t readerId) {
  VORN_GUARDED(0, { return readersList ? readersList->removeReader(readerId) : 0; })
}

int32_t readNext(TTaskContext* context) {
  VORN_GUARDED(0, {
    if (!context || !context->record) return vorn::kNoMoreRecords;
    if (!hasCurrent()) return 0;
    return readersList->readNext(currentReader, context->record);
  })
}

char* readRecordText(int32_t position, int32_t length) {
  VORN_GUARDED(nullptr, {
    if (!hasCurrent()) return nullptr;
    return readersList->readRecordText(currentReader, position, length);
  })
}

char* id_readRecordText(int32_t readerId, int32_t position, int32_t length) {
  VORN_GUARDED(nullptr, {
    if (!readersList) return nullptr;
    return readersList->readRecordText(readerId, position, length);
  })
}

int32_t getReaderType() {
  VORN_GUARDED(0, {
    if (!hasCurrent()) return 0;
    return readersList->getReaderType(currentReader);
  })
}

int32_t id_getReaderType(int32_t readerId) {
  VORN_GUARDED(0, { return readersList ? readersList->getReaderType(readerId) : 0; })
}

void setLanguageFile(const char* fileName) {
  VORN_GUARDED(, {
    if (hasCurrent()) readersList->setLanguageFile(currentReader, fileName);
  })
}

void id_setLanguageFile(int32_t readerId, const char* fileName) {
  VORN_GUARDED(, {
    if (readersList) readersList->setLanguageFile(readerId, fileName);
  })
}

void setSymbolMap(const char* mapName) {
  VORN_GUARDED(, {
    if (hasCurrent()) readersList->setSymbolMap(currentReader, mapName);
  })
}

void id_setSymbolMap(int32_t readerId, const char* mapName) {
  VORN_GUARDED(, {
    if (readersList) readersList->setSymbolMap(readerId, mapName);
  })
}

void blendSymbolMap(const char* mapName) {
  VORN_GUARDED(, {
    if (hasCurrent()) readersList->blendSymbolMap(currentReader, mapName);
  })
}

void id_blendSymbolMap(int32_t readerId, const char* mapName) {
  VORN_GUARDED(, {
    if (readersList) readersList->blendSymbolMap(readerId, mapName);
  })
}

// Where the record that readNext gave last begins in the source file: the byte offset of its
// first character, counted over the file as stored (a CR LF pair counts two). -1 when there is
// no current reader, no record was given yet, or the last readNext found none.
int32_t getRecordPosition() {
  VORN_GUARDED(-1, {
    if (!hasCurrent()) return -1;
    return readersList->getRecordPosition(currentReader);
  })
}

int32_t id_getRecordPosition(int32_t readerId) {
  VORN_GUARDED(-1, { return readersList ? readersList->getRecordPosition(readerId) : -1; })
}

// Code page detection on the module-global language data (which holds no frequency table
// unless one was loaded into it).
const char* detectSymbolMap(const char* fileName) {
  VORN_GUARDED(nullptr, { return detectModuleSymbolMap(fileName); })
}
