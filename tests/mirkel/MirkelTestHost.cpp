/*
 * Tests get records, a loaded module and scratch directories here, each released by its
 * destructor. A test builds a THostRecord, often from text that cp1251 has encoded, and hands it
 * to run together with an export taken from TMirkelModule. The extractor then changes the record
 * through the task context, and key or chainKeys copies the outcome out. Settings live in the
 * module rather than in the record, so init has to come before run when a test depends on them.
 */
#include "MirkelTestHost.h"

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <random>

namespace mirkel_test {

std::string cp1251(const char* utf8) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p) {
    if (*p < 0x80) {
      out.push_back(static_cast<char>(*p++));
      continue;
    }
    // A lead byte at the very end is followed by the terminator, which fails the second test, so
    // the loop throws instead of stepping past the end.
    if ((p[0] & 0xE0) != 0xC0 || (p[1] & 0xC0) != 0x80)
      throw std::invalid_argument("only two-byte UTF-8 sequences are expected");
    // П is D0 9F: 0x10 shifted left by six plus 0x1F gives 0x41F, which becomes 0xC0 + 0x0F =
    // 0xCF.
    const unsigned code = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    p += 2;
    if (code >= 0x410 && code <= 0x44F) out.push_back(static_cast<char>(0xC0 + code - 0x410));
    else if (code == 0x401) out.push_back('\xA8');
    else if (code == 0x451) out.push_back('\xB8');
    else if (code == 0xA0) out.push_back('\xA0');
    else throw std::invalid_argument("character outside the Russian Windows-1251 letters");
  }
  return out;
}

THostRecord::THostRecord(const std::optional<std::string>& text) {
  if (text) record_.text = vorn::newText(text->data(), text->size());
  record_.textLength = text ? static_cast<int32_t>(text->size()) : 0;
}

THostRecord::~THostRecord() {
  vorn::freeText(record_.key);
  vorn::freeText(record_.text);
  // The first record is a member and only its texts are freed, while chained records are freed
  // whole. The link is read before its record goes.
  TRecord* chained = record_.next;
  while (chained) {
    TRecord* following = chained->next;
    vorn::freeText(chained->key);
    vorn::freeText(chained->text);
    vorn::freeRecord(chained);
    chained = following;
  }
}

void THostRecord::setKey(const char* key) {
  // The old key is freed before the copy is made, so the argument must not point into it.
  vorn::freeText(record_.key);
  record_.key = vorn::duplicateText(key);
}

int32_t THostRecord::run(TKeyFunction extractor, bool extractorReleasesKey) {
  char* before = record_.key;
  const int32_t result = extractor(&context_);
  // Comparing pointers tells a replaced key from one changed in place, which must stay. When the
  // extractor releases keys itself, a second free here would be a double free.
  if (!extractorReleasesKey && record_.key != before) vorn::freeText(before);
  return result;
}

std::optional<std::string> THostRecord::key() const {
  if (!record_.key) return std::nullopt;
  return std::string(record_.key);
}

std::vector<std::optional<std::string>> THostRecord::chainKeys() const {
  std::vector<std::optional<std::string>> keys;
  for (const TRecord* r = &record_; r; r = r->next)
    keys.push_back(r->key ? std::optional<std::string>(r->key) : std::nullopt);
  return keys;
}

TKeyFunction TMirkelExports::byName(const std::string& name) const {
  const std::pair<const char*, TKeyFunction> all[] = {
      {"exKeyFirstLine", exKeyFirstLine},
      {"exKeyFirstLineClean", exKeyFirstLineClean},
      {"exKeyFirstWord", exKeyFirstWord},
      {"exKeyFirstWordClean", exKeyFirstWordClean},
      {"exKeyFirstCapitalizedWords", exKeyFirstCapitalizedWords},
      {"exMultikeyAllWordsClean", exMultikeyAllWordsClean},
      {"exMultikeyAllWordsClean_old", exMultikeyAllWordsClean_old},
      {"prKeyReverseKey", prKeyReverseKey},
      {"resetKey", resetKey}};
  for (const auto& [exportName, function] : all)
    if (name == exportName) return function;
  throw std::invalid_argument("no such export: " + name);
}

namespace {
template <typename T>
void bindExport(platform::LibraryHandle library, T& entry, const char* name) {
  entry = reinterpret_cast<T>(platform::findSymbol(library, name));
  if (!entry) throw std::runtime_error(std::string("export missing: ") + name);
}
}  // namespace

TMirkelModule::TMirkelModule(const char* moduleName) {
  library_ = platform::loadLibrary(moduleName, nullptr);
  // After a failed load every export stays null, so check loaded() before calling one.
  if (!library_) return;
  bindExport(library_, exports_.init, "init");
  bindExport(library_, exports_.exKeyFirstLine, "exKeyFirstLine");
  bindExport(library_, exports_.exKeyFirstLineClean, "exKeyFirstLineClean");
  bindExport(library_, exports_.exKeyFirstWord, "exKeyFirstWord");
  bindExport(library_, exports_.exKeyFirstWordClean, "exKeyFirstWordClean");
  bindExport(library_, exports_.exKeyFirstCapitalizedWords, "exKeyFirstCapitalizedWords");
  bindExport(library_, exports_.exMultikeyAllWordsClean, "exMultikeyAllWordsClean");
  bindExport(library_, exports_.exMultikeyAllWordsClean_old, "exMultikeyAllWordsClean_old");
  bindExport(library_, exports_.prKeyReverseKey, "prKeyReverseKey");
  bindExport(library_, exports_.resetKey, "resetKey");
}

TMirkelModule::~TMirkelModule() { platform::freeLibrary(library_); }

int32_t TMirkelModule::init(const std::vector<std::pair<const char*, const char*>>& params) {
  TParamList list;
  for (const auto& [name, value] : params) list.setStr(name, value);
  return exports_.init(&list);
}

TMirkelModule& sharedMirkel() {
  static TMirkelModule module;
  return module;
}

TTempDir::TTempDir() {
  static std::atomic<int> counter{0};
  // The random number separates concurrent test processes, and the counter separates directories
  // within one process.
  path_ = std::filesystem::temp_directory_path() /
          ("mirkel-test-" + std::to_string(std::random_device{}()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(path_);
}

TTempDir::~TTempDir() {
  // Passing an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TTempDir::write(const std::string& name, const std::string& bytes) const {
  const std::filesystem::path file = path_ / name;
  // Binary mode keeps CR LF and high bytes as given. Opening truncates, so writing the same name
  // again replaces the content.
  std::ofstream out(file, std::ios::binary);
  out << bytes;
  return file.string();
}

}  // namespace mirkel_test
