/*
 * Keeps one run-time library and the pointers looked up in it in step: load fills the handle,
 * bindParams then fills the pointers, and unload clears both.
 */
#include "TDll.h"

namespace VORN {

namespace {
// Any function of this module: the platform looks for libraries beside the module holding it.
void anchor() {}
}  // namespace

TDll::TDll() = default;

TDll::~TDll() { TDll::unload(); }

int32_t TDll::load(const char* name) {
  // This frees the previous name copy, so `name` must not be this object's own fileName.
  unload();
  fileName = vorn::duplicateText(name);
  handle = name ? platform::loadLibrary(name, reinterpret_cast<const void*>(&anchor)) : nullptr;
  loaded = handle ? 1 : 0;
  return loaded;
}

int32_t TDll::unload() {
  vorn::freeText(fileName);
  fileName = nullptr;
  if (handle) platform::freeLibrary(handle);
  handle = nullptr;
  loaded = 0;
  // The pointers lead into the library just released, so they must not outlive it.
  clearParams();
  return 1;
}

void TDll::clearParams() {
  isParam = nullptr;
  getInt = nullptr;
  getStr = nullptr;
  setInt = nullptr;
  setStr = nullptr;
  getParam = nullptr;
  setParam = nullptr;
  setHandler = nullptr;
}

void* TDll::symbol(const char* name) const { return platform::findSymbol(handle, name); }

int32_t TDll::bindParams() {
  if (!loaded) return 0;
  bind(isParam, "isParam");
  bind(getInt, "getInt");
  bind(getStr, "getStr");
  bind(setInt, "setInt");
  bind(setStr, "setStr");
  bind(getParam, "getParam");
  bind(setParam, "setParam");
  bind(setHandler, "setHandler");
  return 1;
}

}  // namespace VORN
