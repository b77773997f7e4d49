// A small stand-in for the task processor: loads the key extractor and the language service by
// module name, owns records as the task processor does, and frees what the modules give it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HostInterface.h"
#include "Platform.h"

namespace mirkel_test {

// Windows-1251 bytes of a UTF-8 text made of ASCII, the Russian letters (Ё and ё included)
// and the no-break space.
std::string cp1251(const char* utf8);

// A record owned by the host: its text, its key and every record chained behind it are freed
// when it goes out of scope, with the allocator of the host memory rule.
class THostRecord {
 public:
  // A record with a copy of `text` (null for none) and no key.
  explicit THostRecord(const std::optional<std::string>& text);
  ~THostRecord();
  THostRecord(const THostRecord&) = delete;
  THostRecord& operator=(const THostRecord&) = delete;

  // Gives the record a key of the host's own (as if set earlier).
  void setKey(const char* key);
  // Runs an extractor on the record. A key that the extractor replaced without releasing it
  // (every extractor but the two that release keys) is the host's to free, and is freed.
  int32_t run(TKeyFunction extractor, bool extractorReleasesKey = false);

  TRecord& record() { return record_; }
  TTaskContext& context() { return context_; }
  // The key, or nothing when it is null.
  std::optional<std::string> key() const;
  // The keys along the chain, the record's own first; nothing for a keyless record.
  std::vector<std::optional<std::string>> chainKeys() const;

 private:
  TRecord record_{};
  TTaskContext context_{0, &record_};
};

// The ten exports of the key extractor, bound by name.
struct TMirkelExports {
  TMirkelInit init = nullptr;
  TKeyFunction exKeyFirstLine = nullptr;
  TKeyFunction exKeyFirstLineClean = nullptr;
  TKeyFunction exKeyFirstWord = nullptr;
  TKeyFunction exKeyFirstWordClean = nullptr;
  TKeyFunction exKeyFirstCapitalizedWords = nullptr;
  TKeyFunction exMultikeyAllWordsClean = nullptr;
  TKeyFunction exMultikeyAllWordsClean_old = nullptr;
  TKeyFunction prKeyReverseKey = nullptr;
  TKeyFunction resetKey = nullptr;

  // The export of that name (one of the ten), for tables of cases.
  TKeyFunction byName(const std::string& name) const;
};

// A loaded key extractor module.
class TMirkelModule {
 public:
  // Loads the module of `moduleName` through the platform's library search; the test's own
  // build tree holds it in build/lib.
  explicit TMirkelModule(const char* moduleName = "Mirkel.dll");
  ~TMirkelModule();
  TMirkelModule(const TMirkelModule&) = delete;
  TMirkelModule& operator=(const TMirkelModule&) = delete;

  bool loaded() const { return library_ != nullptr; }
  const TMirkelExports& exports() const { return exports_; }

  // Calls init with the given parameters; a null value is a parameter present without value.
  int32_t init(const std::vector<std::pair<const char*, const char*>>& params);

 private:
  platform::LibraryHandle library_ = nullptr;
  TMirkelExports exports_;
};

// The module of the test process, loaded once by name and kept.
TMirkelModule& sharedMirkel();

// A fresh directory under the system's temporary directory, removed with its content.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` to the file `name` in the directory and gives its path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace mirkel_test
