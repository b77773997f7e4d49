// The module frame of the source reader: attach and detach, and the module-wide reader state
// that the exports of SorvaneExports.cpp share.
#include "Sorvane.h"

#include <new>

#include "ErrorLog.h"
#include "Platform.h"
#include "TParamRegistry.h"
#include "TTextUtil.h"

TReadersList* readersList = nullptr;
int32_t currentReader = 0;

namespace {

void attachModule() {
  setErrorModule("Sorvane");
  // Built here so that it is destroyed only after detach has cleared it.
  moduleLanguageData();
  readersList = new (std::nothrow) TReadersList();
}

void detachModule() {
  // Readers closing now may still report, so the log is written after them.
  delete readersList;
  readersList = nullptr;
  freeErrors();
  moduleLanguageData().clear();
  moduleParams.release();
  currentReader = 0;
}

platform::ModuleEntryPoint entryPoint(attachModule, detachModule);

}  // namespace

int32_t openWith(const char* fileName, TParamList* params) {
  currentReader = readersList->createReader(fileName, params);
  return currentReader;
}

int32_t closeCurrent() {
  if (!readersList || currentReader == 0) return 0;
  return readersList->removeReader(currentReader);
}

bool hasCurrent() { return readersList && currentReader != 0; }

