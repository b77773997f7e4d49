// A library loaded at run time whose functions are bound by name.
#pragma once

#include <cstdint>

#include "HostInterface.h"
#include "Platform.h"

namespace VORN {

// Entry points of a library that the key extractor binds but never calls; their signatures
// are the library's own business.
using TUnusedEntry = void (*)();

// A dynamically loaded library with the entry points of its parameter interface. Loading
// again first releases what was held.
class TDll {
 public:
  TDll();
  virtual ~TDll();
  TDll(const TDll&) = delete;
  TDll& operator=(const TDll&) = delete;

  // Releases what is held, keeps a copy of `fileName` and loads the library of that module
  // name through the platform's library search, starting in this module's own directory.
  // 1 when a library was loaded, 0 when not.
  virtual int32_t load(const char* fileName);
  // Frees the file name copy and releases the library; always 1.
  virtual int32_t unload();
  // Binds the eight names of the parameter interface (null for a name the library lacks);
  // 0 when no library is loaded, otherwise 1.
  int32_t bindParams();

  // The address of an exported function of the loaded library, or null.
  void* symbol(const char* name) const;

  platform::LibraryHandle handle = nullptr;
  char* fileName = nullptr;
  int32_t loaded = 0;

  TRegistryIsParam isParam = nullptr;
  TRegistryGetInt getInt = nullptr;
  TRegistryGetStr getStr = nullptr;
  TRegistrySetInt setInt = nullptr;
  TRegistrySetStr setStr = nullptr;
  TRegistryGetParam getParam = nullptr;
  TRegistrySetParam setParam = nullptr;
  TUnusedEntry setHandler = nullptr;

 protected:
  // Sets `entry` to the library's function `name`, null when it has none.
  template <typename TEntry>
  void bind(TEntry& entry, const char* name) const {
    entry = reinterpret_cast<TEntry>(symbol(name));
  }

 private:
  void clearParams();
};

}  // namespace VORN
