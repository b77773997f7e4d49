// Shared helpers of the reader tests: files in a private temporary folder, the two reader
// kinds, language file sections and the lines of the module's error log.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ErrorLog.h"
#include "TFileMappingReader.h"
#include "TFileStreamReader.h"
#include "TTextUtil.h"

namespace readertest {

enum class ReaderKind { Mapped, Stream };

inline const char* kindName(ReaderKind kind) {
  return kind == ReaderKind::Mapped ? "Mapped" : "Stream";
}

inline std::unique_ptr<TTextFileReader> makeReader(ReaderKind kind) {
  if (kind == ReaderKind::Mapped) return std::make_unique<TFileMappingReader>();
  return std::make_unique<TFileStreamReader>();
}

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    static int serial = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("vorn-reader-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // Writes the bytes to a file of that name and gives its path.
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string where = file(name);
    std::ofstream out(where, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return where;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The log's entries, newest first, as they would be written to "errors.log" (each without
// the "[module, ticks]: " prefix).
inline std::vector<std::string> logEntries() {
  std::string where = (std::filesystem::temp_directory_path() /
                       ("vorn-reader-log-" + std::to_string(::getpid()) + ".log"))
                          .string();
  std::filesystem::remove(where);
  writeErrors(where.c_str());
  std::vector<std::string> entries;
  std::ifstream in(where);
  std::string line;
  while (std::getline(in, line)) {
    size_t text = line.find("]: ");
    entries.push_back(text == std::string::npos ? line : line.substr(text + 3));
  }
  std::filesystem::remove(where);
  return entries;
}

// The newest entry, or "" when the log is empty.
inline std::string newestEntry() {
  std::vector<std::string> entries = logEntries();
  return entries.empty() ? std::string() : entries.front();
}

// Expects the newest entry to come from the source file, with the message and the detail.
inline void expectLogged(const std::string& sourceFile, const std::string& messageAndDetail) {
  std::string entry = newestEntry();
  EXPECT_EQ(entry.rfind(sourceFile + "(", 0), 0u) << entry;
  size_t colon = entry.find("): ");
  ASSERT_NE(colon, std::string::npos) << entry;
  EXPECT_EQ(entry.substr(colon + 3), messageAndDetail);
}

// A fresh, empty log for one test.
inline void resetLog() { setErrorModule("Sorvane"); }

using Table = std::array<uint8_t, 256>;

inline Table identityTable() {
  Table t{};
  for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(b);
  return t;
}

// A TABLE or FREQUENCY section: header, name line, 256 entries of two upper-case hex digits,
// sixteen to a row, separated by `gap` and rows ended by `rowEnd`.
inline std::string tableSection(const std::string& section, const std::string& name,
                                const Table& values, const std::string& rowEnd = "\n",
                                const std::string& gap = " ") {
  static const char* digits = "0123456789ABCDEF";
  std::string text = "[" + section + "]" + rowEnd + name + rowEnd;
  for (int b = 0; b < 256; ++b) {
    text += digits[values[b] >> 4];
    text += digits[values[b] & 15];
    text += (b % 16 == 15) ? rowEnd : gap;
  }
  return text;
}

}  // namespace readertest
