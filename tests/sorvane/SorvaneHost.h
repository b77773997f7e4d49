// A small host of the source reader module for the tests: it loads libSorvane.so by name (never
// links it), binds its exports, owns TRecord and TParamList objects the way the task processor
// does and frees the texts it receives. Also a temporary working directory, since the module
// writes "errors.log" into the current directory when it is unloaded.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "HostInterface.h"
#include "Platform.h"

namespace sorvane_test {

// A fresh directory that is the current directory while the object lives.
class TempWorkDir {
 public:
  TempWorkDir() {
    previous = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvane-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    path = mkdtemp(name.data());
    std::filesystem::current_path(path);
  }
  ~TempWorkDir() {
    std::filesystem::current_path(previous);
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  // Writes `bytes` to a file of the directory; its absolute name.
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string file = (path / name).string();
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  std::filesystem::path path;

 private:
  std::filesystem::path previous;
};

// The module loaded by name, with every export bound.
struct SorvaneModule {
  platform::LibraryHandle handle = nullptr;
  TSorvaneOpen open = nullptr;
  TSorvaneOpenReader openReader = nullptr;
  TSorvaneClose close = nullptr;
  TSorvaneClose closeReader = nullptr;
  TSorvaneIdClose id_closeReader = nullptr;
  TSorvaneReadNext readNext = nullptr;
  TSorvaneReadRecordText readRecordText = nullptr;
  TSorvaneIdReadRecordText id_readRecordText = nullptr;
  TSorvaneGetReaderType getReaderType = nullptr;
  TSorvaneIdGetReaderType id_getReaderType = nullptr;
  TSorvaneSetName setLanguageFile = nullptr, setSymbolMap = nullptr, blendSymbolMap = nullptr;
  TSorvaneIdSetName id_setLanguageFile = nullptr, id_setSymbolMap = nullptr,
                    id_blendSymbolMap = nullptr;
  TSorvaneDetectSymbolMap detectSymbolMap = nullptr;
  TSorvaneGetRecordPosition getRecordPosition = nullptr;
  TSorvaneIdGetRecordPosition id_getRecordPosition = nullptr;
  TRegistryIsParam isParam = nullptr;
  TRegistryGetInt getInt = nullptr;
  TRegistryGetStr getStr = nullptr;
  TRegistryGetParam getParam = nullptr;
  TRegistrySetInt setInt = nullptr;
  TRegistrySetStr setStr = nullptr;
  TRegistrySetParam setParam = nullptr;

  static std::string libraryPath() { return std::string(VORN_BUILD_DIR) + "/lib/libSorvane.so"; }

  SorvaneModule() {
    handle = platform::loadLibrary(libraryPath().c_str(), nullptr);
    if (!handle) return;
    bind(open, "open");
    bind(openReader, "openReader");
    bind(close, "close");
    bind(closeReader, "closeReader");
    bind(id_closeReader, "id_closeReader");
    bind(readNext, "readNext");
    bind(readRecordText, "readRecordText");
    bind(id_readRecordText, "id_readRecordText");
    bind(getReaderType, "getReaderType");
    bind(id_getReaderType, "id_getReaderType");
    bind(setLanguageFile, "setLanguageFile");
    bind(setSymbolMap, "setSymbolMap");
    bind(blendSymbolMap, "blendSymbolMap");
    bind(id_setLanguageFile, "id_setLanguageFile");
    bind(id_setSymbolMap, "id_setSymbolMap");
    bind(id_blendSymbolMap, "id_blendSymbolMap");
    bind(detectSymbolMap, "detectSymbolMap");
    bind(getRecordPosition, "getRecordPosition");
    bind(id_getRecordPosition, "id_getRecordPosition");
    bind(isParam, "isParam");
    bind(getInt, "getInt");
    bind(getStr, "getStr");
    bind(getParam, "getParam");
    bind(setInt, "setInt");
    bind(setStr, "setStr");
    bind(setParam, "setParam");
  }
  ~SorvaneModule() { unload(); }
  SorvaneModule(const SorvaneModule&) = delete;
  SorvaneModule& operator=(const SorvaneModule&) = delete;

  // Unloads the module (its detach writes "errors.log" into the current directory).
  void unload() {
    if (handle) platform::freeLibrary(handle);
    handle = nullptr;
  }
  bool complete() const { return handle && unbound.empty(); }
  std::vector<std::string> unbound;

 private:
  template <typename F>
  void bind(F& function, const char* name) {
    function = reinterpret_cast<F>(platform::findSymbol(handle, name));
    if (!function) unbound.push_back(name);
  }
};

// A parameter list built by the host, as the task processor builds one.
inline TParamList makeParams(const std::vector<std::pair<std::string, std::string>>& entries) {
  TParamList params;
  for (const auto& [name, value] : entries) params.setStr(name.c_str(), value.c_str());
  return params;
}

// One record as the host received it.
struct ReadRecord {
  std::string text;
  bool nullText = false;
  int32_t textLength = 0;
  bool operator==(const ReadRecord&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ReadRecord& r) {
  out << "{\"";
  for (unsigned char c : r.text) {
    if (c == '\n') out << "\\n";
    else if (c < 32 || c >= 127) out << "\\x" << std::hex << int(c) << std::dec;
    else out << c;
  }
  return out << "\"" << (r.nullText ? " (null)" : "") << ", " << r.textLength << "}";
}

// The host's record and context; texts received are copied out and freed at once.
class HostRecord {
 public:
  HostRecord() { context.record = &record; }
  ~HostRecord() { release(); }
  // One readNext; the result, with the record copied into `out` when it is 1.
  int32_t read(const SorvaneModule& module, ReadRecord* out = nullptr) {
    const int32_t result = module.readNext(&context);
    if (result == vorn::kRecordRead && out) {
      out->nullText = record.text == nullptr;
      out->text = record.text ? std::string(record.text) : std::string();
      out->textLength = record.textLength;
    }
    release();
    return result;
  }
  TRecord record{};
  TTaskContext context{};

 private:
  void release() {
    vorn::freeText(record.text);
    record.text = nullptr;
  }
};

// Every record of the current reader until readNext no longer gives 1; `last` gets that result.
inline std::vector<ReadRecord> readAll(const SorvaneModule& module, int32_t* last = nullptr) {
  HostRecord host;
  std::vector<ReadRecord> records;
  for (int guard = 0; guard < 100000; ++guard) {
    ReadRecord r;
    const int32_t result = host.read(module, &r);
    if (result != vorn::kRecordRead) {
      if (last) *last = result;
      break;
    }
    records.push_back(r);
  }
  return records;
}

// The lines of a text file, without their line ends; empty when there is no file.
inline std::vector<std::string> fileLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace sorvane_test
