/*
 * Collects small appends in a buffer and writes them at a tracked offset, so that no write depends
 * on a file cursor. This lets skip leave a gap that writeAt fills while the front goes on growing.
 * inFile_ is where the buffer's first byte will land. The destructor closes without flushing, so
 * close must be called to get the last bytes out and learn of errors.
 */
#include "ReportFile.h"

#include <cerrno>
#include <cstring>

#include "Platform.h"

namespace processor {

namespace {
constexpr size_t kBufferSize = size_t{1} << 16;
}

ReportFile::~ReportFile() {
  if (descriptor_ >= 0) platform::closeForWriting(descriptor_);
}

std::string ReportFile::failure(const char* what, int errorNumber) const {
  return "cannot " + std::string(what) + " " + path_ + ": " + std::strerror(errorNumber);
}

bool ReportFile::open(const std::string& path, std::string& error) {
  if (descriptor_ >= 0) platform::closeForWriting(descriptor_);
  path_ = path;
  buffer_.clear();
  inFile_ = 0;
  descriptor_ = platform::createForWriting(path.c_str());
  if (descriptor_ < 0) {
    error = failure("create", errno);
    return false;
  }
  buffer_.reserve(kBufferSize);
  return true;
}

// On failure the buffer and inFile_ stay as they were, since both change only after the write
// succeeded.
bool ReportFile::flush(std::string& error) {
  if (buffer_.empty()) return true;
  if (!platform::writeAt(descriptor_, static_cast<int64_t>(inFile_), buffer_.data(),
                         buffer_.size())) {
    error = failure("write", errno);
    return false;
  }
  inFile_ += buffer_.size();
  buffer_.clear();
  return true;
}

bool ReportFile::write(std::string_view data, std::string& error) {
  // The buffer goes out first, so that large data written directly lands behind it. With 65000
  // bytes buffered, 1000 more exceed 65536: the buffer is flushed and the 1000 start a new one.
  if (buffer_.size() + data.size() > kBufferSize && !flush(error)) return false;
  if (data.size() >= kBufferSize) {
    if (!platform::writeAt(descriptor_, static_cast<int64_t>(inFile_), data.data(), data.size())) {
      error = failure("write", errno);
      return false;
    }
    inFile_ += data.size();
    return true;
  }
  buffer_.append(data);
  return true;
}

bool ReportFile::skip(uint64_t length, uint64_t& offset, std::string& error) {
  // Only with an empty buffer is inFile_ the true end of what was appended, and so the start of
  // the gap.
  if (!flush(error)) return false;
  offset = inFile_;
  inFile_ += length;
  return true;
}

bool ReportFile::writeAt(uint64_t offset, std::string_view data, std::string& error) const {
  if (data.empty()) return true;
  if (!platform::writeAt(descriptor_, static_cast<int64_t>(offset), data.data(), data.size())) {
    error = failure("write", errno);
    return false;
  }
  return true;
}

void ReportFile::startWriteBack(uint64_t offset, uint64_t length) const {
  platform::startWriteBack(descriptor_, static_cast<int64_t>(offset), static_cast<int64_t>(length));
}

bool ReportFile::close(std::string& error) {
  if (descriptor_ < 0) return true;
  const bool flushed = flush(error);
  const int descriptor = descriptor_;
  // Cleared before closing, so that the destructor or a second close does not close the descriptor
  // again.
  descriptor_ = -1;
  if (!platform::closeForWriting(descriptor)) {
    if (flushed) error = failure("close", errno);
    return false;
  }
  return flushed;
}

}  // namespace processor
