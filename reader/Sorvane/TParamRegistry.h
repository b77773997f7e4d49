// The module parameter registry: a module-wide table of named byte blocks that the host sets
// and queries through the exports isParam, getInt, getStr, getParam, setInt, setStr and
// setParam. The module's reading code never consults it.
#pragma once

#include <cstdint>

// Names are unique and compared byte by byte; entries keep insertion order. Each value is kept
// with its length and one zero byte after it (not part of the value), so that any value reads
// as a terminated text. The table is constant-initialised, so it exists before the module's
// attach, and is emptied by release() at detach.
class TParamRegistry {
 public:
  constexpr TParamRegistry() = default;

  bool contains(const char* name) const;
  // The value's bytes (followed by a zero byte), or null when the name is absent.
  const char* value(const char* name) const;
  // The first four bytes as a machine-order integer; a shorter value gives the bytes it has,
  // zero-extended; 0 for an absent name.
  int32_t intValue(const char* name) const;
  // Stores a private copy of `size` bytes under the name (a negative size or null data with a
  // positive size stores that many zero bytes, or nothing for a negative size). False when the
  // name is null or memory cannot be had; the table is then unchanged.
  bool store(const char* name, const void* data, int32_t size);
  // Releases every name and value and both arrays.
  void release();

 private:
  int32_t indexOf(const char* name) const;

  int32_t count = 0;
  char** names = nullptr;
  char** values = nullptr;
  int32_t* sizes = nullptr;
};

// The module's one registry.
extern TParamRegistry moduleParams;
