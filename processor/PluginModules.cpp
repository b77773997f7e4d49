/*
 * Loads the two plug-in modules together and looks up by name each function a task may call.
 * PluginModules::get does this on first use, under a lock, and hands the same object to later
 * callers. load either binds everything or frees what it loaded, so a caller does not see half a
 * set. Key functions are only checked here; keyFunction looks them up again when asked.
 */
#include "PluginModules.h"

#include <mutex>

#include "Platform.h"
#include "ScriptNames.h"

namespace processor {

namespace {
constexpr const char kReaderModule[] = "Sorvane.dll";
constexpr const char kExtractorModule[] = "Mirkel.dll";

// Any function of this module: the plug-ins are looked for in the directory of the object
// that holds it.
void anchor() {}

// A missing export leaves `function` null and names both module and export in `error`. The cast
// trusts the type of `function`: nothing checks that the export has that signature.
template <typename Function>
bool bind(void* module, const char* moduleName, const char* name, Function& function,
          std::string& error) {
  function = reinterpret_cast<Function>(platform::findSymbol(module, name));
  if (function) return true;
  error = std::string("module \"") + moduleName + "\" has no export '" + name + "'";
  return false;
}
}  // namespace

TKeyFunction KeyExtractorApi::keyFunction(const std::string& name) const {
  return reinterpret_cast<TKeyFunction>(platform::findSymbol(module, name.c_str()));
}

const PluginModules* PluginModules::get(std::string& error) {
  static std::mutex guard;
  static PluginModules* modules = nullptr;  // kept for the life of the process
  std::lock_guard<std::mutex> lock(guard);
  if (modules) return modules;
  auto* loaded = new PluginModules;
  if (!loaded->load(error)) {
    // load has already freed its libraries, and `modules` stays null, so the next call starts
    // afresh.
    delete loaded;
    return nullptr;
  }
  modules = loaded;
  return modules;
}

bool PluginModules::load(std::string& error) {
  const void* self = reinterpret_cast<const void*>(&anchor);
  void* reader = platform::loadLibrary(kReaderModule, self);
  if (!reader) {
    error = std::string("cannot load module \"") + kReaderModule + "\" (" +
            platform::libraryFileName(kReaderModule) + ")";
    return false;
  }
  void* extractor = platform::loadLibrary(kExtractorModule, self);
  if (!extractor) {
    error = std::string("cannot load module \"") + kExtractorModule + "\" (" +
            platform::libraryFileName(kExtractorModule) + ")";
    platform::freeLibrary(reader);
    return false;
  }
  extractor_.module = extractor;
  bool bound = bind(reader, kReaderModule, "open", reader_.open, error) &&
               bind(reader, kReaderModule, "close", reader_.close, error) &&
               bind(reader, kReaderModule, "readNext", reader_.readNext, error) &&
               bind(reader, kReaderModule, "getRecordPosition", reader_.getRecordPosition, error) &&
               bind(extractor, kExtractorModule, "init", extractor_.init, error);
  // Every key function a script may name must be there, so that no task fails half-way.
  for (std::string_view name : kExtractors) {
    TKeyFunction function = nullptr;
    // Once `bound` is false no further bind runs, so `error` keeps the first missing name. The
    // pointer found is dropped; only its presence matters.
    bound = bound && bind(extractor, kExtractorModule, std::string(name).c_str(), function, error);
  }
  for (std::string_view name : kPostProcessors) {
    TKeyFunction function = nullptr;
    bound = bound && bind(extractor, kExtractorModule, std::string(name).c_str(), function, error);
  }
  if (!bound) {
    platform::freeLibrary(extractor);
    platform::freeLibrary(reader);
    return false;
  }
  return true;
}

}  // namespace processor
