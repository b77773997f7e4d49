// Buffered output to one file with every failure reported as "FILE: reason".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace processor {

// A file written from the start, buffered, counting the bytes written. Errors name the file
// and the system's reason. The destructor closes the file silently if close was not called.
class OutputFile {
 public:
  // When the written data starts going out to the disk.
  enum class WriteBack {
    // At the sync before the index is replaced: for small files written after the pass.
    AtSync,
    // In steps while the file is written: for the articles, written during the whole pass,
    // so that the sync finds little left to do. Full buffers are then handed to a thread of
    // the file's own that writes them (write-behind), so that the thread writing the index
    // goes on while the system copies the data; a failure of those writes is reported by
    // the next write, readWritten or close.
    WhileWriting,
    // In steps while the file is written, by the thread writing it, the part after the last
    // step left to the sync: for a large file written after the pass, whose sync would
    // otherwise write all of it at the end.
    InSteps,
  };
  explicit OutputFile(WriteBack writeBack = WriteBack::AtSync);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates or truncates `path` (mode 0644 before the umask, so that servers running as other
  // users can read the result).
  bool open(const std::string& path, std::string& error);
  bool write(std::string_view data, std::string& error);
  // Writes what is buffered and closes; the file is synced later by the replacement.
  bool close(std::string& error);
  // Appends the `size` bytes written at `offset` to `out`, read from the file (what is still
  // buffered is written out first); writing may go on after it.
  bool readWritten(uint64_t offset, size_t size, std::string& out, std::string& error);
  // Bytes written so far, buffered ones included: the offset of the next write.
  uint64_t size() const { return written_; }
  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  class WriteBehind;
  bool flush(std::string& error);
  // Writes `data` to the file at its end, in full; false with errno set.
  static bool writeAll(int fd, const char* data, size_t size);
  // Waits until the write-behind thread has written every buffer handed to it.
  bool drain(std::string& error);
  // Asks the kernel to start writing out what was written since the last call, without
  // waiting for it, so the sync before the index is replaced finds little left to do.
  void startWriteBack();
  // Counts `bytes` written to the file by this thread, and starts their write-out once a step
  // of them has gathered (in the modes that write out while writing).
  void wroteDirectly(size_t bytes);
  std::string failure(const char* what, int errorNumber) const;

  WriteBack writeBack_;
  int fd_ = -1;
  std::string path_;
  std::string buffer_;
  uint64_t written_ = 0;
  uint64_t inFile_ = 0;          // bytes handed to the file so far
  uint64_t writeBackStart_ = 0;  // bytes of the file whose write-out was already started
  std::unique_ptr<WriteBehind> behind_;  // WhileWriting: the thread writing full buffers
};

}  // namespace processor
