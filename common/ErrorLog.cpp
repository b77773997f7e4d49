// The module's error log. The state is constant-initialised (no constructor runs at load), so
// it is usable from any static initialiser and from the module's attach and detach.
#include "ErrorLog.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "HostInterface.h"

namespace {

struct ErrorEntry {
  char* text;
  int32_t ticks;
  ErrorEntry* next;
};

// A null name reads as the empty module name.
char* moduleName = nullptr;
ErrorEntry* newestEntry = nullptr;

void dropEntries() {
  while (newestEntry) {
    ErrorEntry* older = newestEntry->next;
    vorn::freeText(newestEntry->text);
    delete newestEntry;
    newestEntry = older;
  }
}

const char* baseName(const char* path) {
  if (!path) return "";
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

}  // namespace

void setErrorModule(const char* name) {
  dropEntries();
  vorn::freeText(moduleName);
  moduleName = vorn::duplicateText(name);
}

void addError(const char* message) {
  newestEntry = new ErrorEntry{vorn::duplicateText(message), static_cast<int32_t>(clock()),
                               newestEntry};
}

void reportError(const char* sourceFile, int line, const char* message, const char* detail) {
  // The platform's path limit: the composed message is at most 259 characters.
  char composed[260];
  std::snprintf(composed, sizeof composed, "%s(%d): %s %s", baseName(sourceFile), line,
                message ? message : "", detail ? detail : "");
  addError(composed);
}

void writeErrors(const char* fileName) {
  if (!newestEntry) return;
  std::FILE* file = std::fopen(fileName ? fileName : "errors.log", "w");
  if (!file) return;
  for (ErrorEntry* entry = newestEntry; entry; entry = entry->next)
    std::fprintf(file, "[%s, %d]: %s\n", moduleName ? moduleName : "", entry->ticks,
                 entry->text ? entry->text : "");
  std::fclose(file);
}

void freeErrors() {
  writeErrors(nullptr);
  dropEntries();
  vorn::freeText(moduleName);
  moduleName = nullptr;
}

int32_t errorCount() {
  int32_t count = 0;
  for (ErrorEntry* entry = newestEntry; entry; entry = entry->next) ++count;
  return count;
}
