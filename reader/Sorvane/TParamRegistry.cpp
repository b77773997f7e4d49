/*
 * Keeps named byte blocks in three parallel arrays, which the exports reach through the single
 * moduleParams object. Lookups go through a linear scan in indexOf; store either replaces the
 * value of a name it finds or grows the arrays by one entry. A pointer handed out by value stays
 * good only until that name is stored again or release runs.
 */
#include "TParamRegistry.h"

#include <cstring>
#include <new>

#include "HostInterface.h"

constinit TParamRegistry moduleParams;

int32_t TParamRegistry::indexOf(const char* name) const {
  if (!name) return -1;
  for (int32_t i = 0; i < count; ++i)
    if (std::strcmp(names[i], name) == 0) return i;
  return -1;
}

bool TParamRegistry::contains(const char* name) const { return indexOf(name) >= 0; }

const char* TParamRegistry::value(const char* name) const {
  const int32_t i = indexOf(name);
  return i >= 0 ? values[i] : nullptr;
}

int32_t TParamRegistry::intValue(const char* name) const {
  const int32_t i = indexOf(name);
  if (i < 0) return 0;
  uint8_t bytes[4] = {0, 0, 0, 0};
  // Copying through a zeroed buffer keeps a short value from being read past its end and puts no
  // alignment demand on the block. On a little-endian machine the single byte 5 gives 5.
  std::memcpy(bytes, values[i], static_cast<size_t>(sizes[i] < 4 ? sizes[i] : 4));
  int32_t result = 0;
  std::memcpy(&result, bytes, sizeof result);
  return result;
}

bool TParamRegistry::store(const char* name, const void* data, int32_t size) {
  if (!name) return false;
  if (size < 0) size = 0;
  // The copy is complete before the old value is freed, so data may point into the very value
  // being replaced.
  char* stored = new (std::nothrow) char[static_cast<size_t>(size) + 1];
  if (!stored) return false;
  if (data && size > 0) std::memcpy(stored, data, static_cast<size_t>(size));
  else std::memset(stored, 0, static_cast<size_t>(size));
  stored[size] = '\0';

  int32_t i = indexOf(name);
  if (i < 0) {
    // Grow by exactly one entry.
    char** grownNames = new (std::nothrow) char*[count + 1];
    char** grownValues = new (std::nothrow) char*[count + 1];
    int32_t* grownSizes = new (std::nothrow) int32_t[count + 1];
    // Not vorn::duplicateText, which throws when memory runs out: nothing may leave an export.
    const size_t nameLength = std::strlen(name);
    char* nameCopy = new (std::nothrow) char[nameLength + 1];
    if (nameCopy) std::memcpy(nameCopy, name, nameLength + 1);
    // The four allocations are checked together; delete[] of null does nothing, so whichever
    // succeeded is freed and the old arrays stay in use.
    if (!grownNames || !grownValues || !grownSizes || !nameCopy) {
      delete[] grownNames;
      delete[] grownValues;
      delete[] grownSizes;
      delete[] nameCopy;
      delete[] stored;
      return false;
    }
    for (int32_t k = 0; k < count; ++k) {
      grownNames[k] = names[k];
      grownValues[k] = values[k];
      grownSizes[k] = sizes[k];
    }
    // Only the old arrays go: the names and values they pointed to now belong to the grown ones.
    delete[] names;
    delete[] values;
    delete[] sizes;
    names = grownNames;
    values = grownValues;
    sizes = grownSizes;
    i = count++;
    names[i] = nameCopy;
    // A null value lets the replacement below serve new and existing entries alike.
    values[i] = nullptr;
    sizes[i] = 0;
  }
  delete[] values[i];
  values[i] = stored;
  sizes[i] = size;
  return true;
}

void TParamRegistry::release() {
  for (int32_t i = 0; i < count; ++i) {
    delete[] names[i];
    delete[] values[i];
  }
  delete[] names;
  delete[] values;
  delete[] sizes;
  // The reset leaves a valid empty table: a second release frees nothing, and store can start
  // again.
  names = values = nullptr;
  sizes = nullptr;
  count = 0;
}

// ---------------------------------------------------------------------------------------
// Exports. Every set operation gives -1; nothing is thrown across the module boundary. The
// exports never call one another: a call to an exported name could bind to a host's symbol.

VORN_EXPORT bool isParam(const char* name) { return moduleParams.contains(name); }

VORN_EXPORT int32_t getInt(const char* name) { return moduleParams.intValue(name); }

VORN_EXPORT const char* getStr(const char* name) { return moduleParams.value(name); }

VORN_EXPORT const void* getParam(const char* name) { return moduleParams.value(name); }

VORN_EXPORT int32_t setParam(const char* name, const void* data, int32_t size) {
  moduleParams.store(name, data, size);
  return -1;
}

VORN_EXPORT int32_t setInt(const char* name, int32_t value) {
  moduleParams.store(name, &value, static_cast<int32_t>(sizeof value));
  return -1;
}

// Stores the text with its terminating NUL; null stores the empty text.
VORN_EXPORT int32_t setStr(const char* name, const char* value) {
  if (!value) value = "";
  // The size counts the NUL, so "abc" is kept as four bytes.
  moduleParams.store(name, value, static_cast<int32_t>(std::strlen(value)) + 1);
  return -1;
}
