#include "OutputFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace processor {

namespace {
constexpr size_t kBufferSize = 1 << 16;
// Write-out of a large file is started in steps of this size while it is being written.
constexpr uint64_t kWriteBackStep = uint64_t{8} << 20;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string OutputFile::failure(const char* what, int errorNumber) const {
  return "cannot " + std::string(what) + " " + path_ + ": " + std::strerror(errorNumber);
}

bool OutputFile::open(const std::string& path, std::string& error) {
  if (fd_ >= 0) ::close(fd_);
  path_ = path;
  written_ = 0;
  inFile_ = 0;
  writeBackStart_ = 0;
  buffer_.clear();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error = failure("create", errno);
    return false;
  }
  buffer_.reserve(kBufferSize);
  return true;
}

bool OutputFile::flush(std::string& error) {
  size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = failure("write", errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  inFile_ += done;
  buffer_.clear();
  if (writeBack_ == WriteBack::WhileWriting && inFile_ - writeBackStart_ >= kWriteBackStep)
    startWriteBack();
  return true;
}

void OutputFile::startWriteBack() {
  if (inFile_ <= writeBackStart_) return;
  // Only a hint: a file system without it simply writes the data at the sync.
  ::sync_file_range(fd_, static_cast<off64_t>(writeBackStart_),
                    static_cast<off64_t>(inFile_ - writeBackStart_), SYNC_FILE_RANGE_WRITE);
  writeBackStart_ = inFile_;
}

bool OutputFile::write(std::string_view data, std::string& error) {
  if (fd_ < 0) {
    error = failure("write", EBADF);
    return false;
  }
  written_ += data.size();
  if (buffer_.size() + data.size() > kBufferSize && !flush(error)) return false;
  if (data.size() >= kBufferSize) {
    buffer_.assign(data);
    return flush(error);
  }
  buffer_.append(data);
  return true;
}

bool OutputFile::close(std::string& error) {
  if (fd_ < 0) return true;
  bool ok = flush(error);
  if (ok && writeBack_ == WriteBack::WhileWriting) startWriteBack();
  if (::close(fd_) != 0 && ok) {
    error = failure("close", errno);
    ok = false;
  }
  fd_ = -1;
  return ok;
}

bool OutputFile::readWritten(uint64_t offset, size_t size, std::string& out, std::string& error) {
  if (fd_ < 0) {
    error = failure("read back", EBADF);
    return false;
  }
  if (offset + size > inFile_ && !flush(error)) return false;
  const size_t at = out.size();
  out.resize(at + size);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, out.data() + at + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = failure("read back", n < 0 ? errno : EIO);
      out.resize(at);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}


}  // namespace processor
