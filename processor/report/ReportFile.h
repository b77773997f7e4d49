// The report's file: written front to back, with ranges left to be filled from other threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace processor {

// A file written front to back through a buffer, in which a range of known length can be
// passed over and written later at its place, from several threads at once, so that the
// parts of a large section are written side by side. Errors name the file and the reason.
class ReportFile {
 public:
  ReportFile() = default;
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // Creates or truncates `path`.
  bool open(const std::string& path, std::string& error);
  // Appends `data`.
  bool write(std::string_view data, std::string& error);
  // Passes over the next `length` bytes, to be written with writeAt; `offset` is where
  // they begin.
  bool skip(uint64_t length, uint64_t& offset, std::string& error);
  // Writes `data` at `offset`, inside a range passed over (safe from several threads).
  bool writeAt(uint64_t offset, std::string_view data, std::string& error) const;
  // Starts writing [offset, offset + length) out to the disk, without waiting for it.
  void startWriteBack(uint64_t offset, uint64_t length) const;
  // Writes what is buffered.
  bool flush(std::string& error);
  // The bytes of the file, the buffered and the passed over ones included.
  uint64_t size() const { return inFile_ + buffer_.size(); }
  // Writes what is buffered and closes.
  bool close(std::string& error);

 private:
  std::string failure(const char* what, int errorNumber) const;

  int descriptor_ = -1;
  std::string path_;
  std::string buffer_;
  uint64_t inFile_ = 0;  // where the buffer goes
};

}  // namespace processor
