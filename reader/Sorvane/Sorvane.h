// The module-wide state of the source reader module, shared by the module frame (Sorvane.cpp)
// and the exports of the reader API (SorvaneExports.cpp).
#pragma once

#include <cstdint>

#include "HostInterface.h"
#include "TReadersList.h"

// The one registry of open readers, created at attach and destroyed at detach; null before
// attach, after detach and when it could not be created.
extern TReadersList* readersList;
// The reader of the plain exports: the one opened last (0 included); closing does not change it.
extern int32_t currentReader;

// createReader of the registry (which must exist); the result becomes the current reader.
int32_t openWith(const char* fileName, TParamList* params);
// Closes the current reader: 1, or 0 without registry, current reader or such a reader.
int32_t closeCurrent();
// A registry and a current reader other than 0.
bool hasCurrent();
