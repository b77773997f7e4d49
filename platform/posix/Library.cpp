// Dynamic libraries on POSIX: dlopen/dlsym/dlclose with module names mapped to file names.
#include "Platform.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {

bool endsWithNoCase(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  return text.size() >= n && strncasecmp(text.c_str() + text.size() - n, suffix, n) == 0;
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The absolute, symlink-free form of a path, or "" when it cannot be resolved.
std::string absolutePath(const char* path) {
  if (!path || !*path) return "";
  char resolved[PATH_MAX];
  if (!realpath(path, resolved)) return "";
  return resolved;
}

std::string runningProgramPath() { return absolutePath("/proc/self/exe"); }

// The lib/ directory beside the bin/ directory of the running program ("<prefix>/lib" for
// "<prefix>/bin/Kestrun"), or "" when the program's path cannot be read.
std::string programLibraryDirectory() {
  std::string programDir = directoryOf(runningProgramPath());
  if (programDir.empty()) return "";
  std::string prefix = directoryOf(programDir);
  if (prefix.empty()) return "";
  return prefix == "/" ? "/lib" : prefix + "/lib";
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

LibraryHandle openNow(const char* path) {
  dlerror();
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

std::string libraryFileName(const char* moduleName) {
  if (!moduleName) return "";
  std::string name = moduleName;
  if (name.empty() || name.find('/') != std::string::npos || endsWithNoCase(name, ".so"))
    return name;
  if (endsWithNoCase(name, ".dll")) name.resize(name.size() - 4);
  return "lib" + name + ".so";
}

std::string moduleDirectory(const void* address) {
  if (!address) return "";
  Dl_info info{};
  struct link_map* map = nullptr;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return "";
  // The main program's link map carries an empty name; its path comes from /proc.
  std::string path;
  if (map && map->l_name && map->l_name[0])
    path = absolutePath(map->l_name);
  else if (map)
    path = runningProgramPath();
  else
    path = absolutePath(info.dli_fname);
  return directoryOf(path);
}

LibraryHandle loadLibrary(const char* moduleName, const void* callerAddress) {
  std::string ignored;
  return loadLibraryTellingWhy(moduleName, callerAddress, ignored);
}

LibraryHandle loadLibraryTellingWhy(const char* moduleName, const void* callerAddress,
                                    std::string& whyNotLoaded) {
  whyNotLoaded.clear();
  std::string file = libraryFileName(moduleName);
  if (file.empty()) {
    whyNotLoaded = "no module name given\n";
    return nullptr;
  }
  // The loader's own reason for the attempt that decided, and the places tried before it.
  std::string tried;
  auto attempt = [&](const std::string& path) {
    LibraryHandle library = openNow(path.c_str());
    if (!library) {
      const char* reason = dlerror();
      whyNotLoaded = tried + (reason ? std::string(reason) : "cannot load " + path) + "\n";
    }
    return library;
  };
  if (file.find('/') != std::string::npos) return attempt(file);

  // Candidate directories in order; the first one that holds the file decides, so a module
  // that exists but fails to load (a missing dependency) is not replaced by another copy.
  std::string candidates[2] = {callerAddress ? moduleDirectory(callerAddress) : std::string(),
                               programLibraryDirectory()};
  for (const std::string& dir : candidates) {
    if (dir.empty()) continue;
    std::string path = dir == "/" ? "/" + file : dir + "/" + file;
    if (fileExists(path)) return attempt(path);
    tried += "not found: " + path + "\n";
  }
  tried += "searched the dynamic linker's path (LD_LIBRARY_PATH, /etc/ld.so.cache, /lib, /usr/lib)\n";
  return attempt(file);
}

void* findSymbol(LibraryHandle library, const char* name) {
  if (!library || !name) return nullptr;
  dlerror();
  return dlsym(library, name);
}

void* findProgramSymbol(const char* name) {
  if (!name) return nullptr;
  dlerror();
  void* symbol = dlsym(RTLD_DEFAULT, name);
  if (!symbol) return nullptr;
  // Only a definition of the program itself counts, not one of a library it links.
  Dl_info info{};
  struct link_map* map = nullptr;
  if (!dladdr1(symbol, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map)
    return nullptr;
  return (map->l_name == nullptr || map->l_name[0] == '\0') ? symbol : nullptr;
}

void freeLibrary(LibraryHandle library) {
  if (library) dlclose(library);
}

}  // namespace platform
