#include "OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace processor {

namespace {
constexpr size_t kBufferSize = 1 << 16;
// The buffers handed to the write-behind thread, and how many of them may wait there.
constexpr size_t kBehindBufferSize = 1 << 20;
constexpr size_t kBehindBuffersWaiting = 2;
// Write-out of a large file is started in steps of this size while it is being written.
constexpr uint64_t kWriteBackStep = uint64_t{8} << 20;
}

// The thread that writes the full buffers of one file in the order they were handed over,
// starting their write-out in steps as they go. At most kBehindBuffersWaiting buffers wait;
// written ones come back for reuse, so memory stays at a few buffers.
class OutputFile::WriteBehind {
 public:
  explicit WriteBehind(int fd) : fd_(fd) {}
  ~WriteBehind() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }
  bool start() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }
  // Hands `full` over and leaves an empty buffer in it to fill next; false (with the errno of
  // the write that failed) once a write failed.
  bool hand(std::string& full, int& errorNumber) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.size() < kBehindBuffersWaiting || failed_ != 0; });
    if (failed_ != 0) {
      errorNumber = failed_;
      return false;
    }
    waiting_.push_back(std::move(full));
    changed_.notify_all();
    if (!spare_.empty()) {
      full = std::move(spare_.back());
      spare_.pop_back();
    } else {
      full = std::string();
      full.reserve(kBehindBufferSize);
    }
    full.clear();
    return true;
  }
  // The bytes from the start of the file whose write-out this thread has started.
  uint64_t writeBackStarted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writeBackStart_;
  }
  // Waits until every buffer handed over is in the file; false with the errno of the write
  // that failed.
  bool drain(int& errorNumber) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return (waiting_.empty() && !writing_) || failed_ != 0; });
    if (failed_ != 0) {
      errorNumber = failed_;
      return false;
    }
    return true;
  }

 private:
  void run() {
    uint64_t inFile = 0;
    uint64_t writeBackStart = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return !waiting_.empty() || ending_; });
      if (waiting_.empty()) break;
      std::string buffer = std::move(waiting_.front());
      waiting_.erase(waiting_.begin());
      writing_ = true;
      const bool failedBefore = failed_ != 0;  // nothing is written after a failure
      lock.unlock();
      const bool written = !failedBefore && writeAll(fd_, buffer.data(), buffer.size());
      const int errorNumber = written ? 0 : errno;
      if (written) {
        inFile += buffer.size();
        if (inFile - writeBackStart >= kWriteBackStep) {
          // Only a hint: a file system without it simply writes the data at the sync.
          ::sync_file_range(fd_, static_cast<off64_t>(writeBackStart),
                            static_cast<off64_t>(inFile - writeBackStart), SYNC_FILE_RANGE_WRITE);
          writeBackStart = inFile;
        }
      }
      lock.lock();
      writeBackStart_ = writeBackStart;
      writing_ = false;
      if (!written && failed_ == 0) failed_ = errorNumber ? errorNumber : EIO;
      spare_.push_back(std::move(buffer));
      changed_.notify_all();
    }
  }

  const int fd_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  std::vector<std::string> waiting_;
  std::vector<std::string> spare_;
  bool writing_ = false;
  bool ending_ = false;
  uint64_t writeBackStart_ = 0;  // see writeBackStarted
  int failed_ = 0;  // the errno of the first write that failed
};

OutputFile::OutputFile(WriteBack writeBack) : writeBack_(writeBack) {}

OutputFile::~OutputFile() {
  behind_.reset();
  if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::writeAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string OutputFile::failure(const char* what, int errorNumber) const {
  return "cannot " + std::string(what) + " " + path_ + ": " + std::strerror(errorNumber);
}

bool OutputFile::open(const std::string& path, std::string& error) {
  behind_.reset();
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
  if (writeBack_ == WriteBack::WhileWriting) {
    behind_ = std::make_unique<WriteBehind>(fd_);
    if (!behind_->start()) behind_.reset();  // written on the caller's thread instead
  }
  buffer_.reserve(behind_ ? kBehindBufferSize : kBufferSize);
  return true;
}

bool OutputFile::flush(std::string& error) {
  if (behind_) {
    const size_t size = buffer_.size();
    int errorNumber = 0;
    if (size > 0 && !behind_->hand(buffer_, errorNumber)) {
      error = failure("write", errorNumber);
      return false;
    }
    inFile_ += size;
    return true;
  }
  if (!writeAll(fd_, buffer_.data(), buffer_.size())) {
    error = failure("write", errno);
    return false;
  }
  const size_t written = buffer_.size();
  buffer_.clear();
  wroteDirectly(written);
  return true;
}

void OutputFile::wroteDirectly(size_t bytes) {
  inFile_ += bytes;
  if (writeBack_ != WriteBack::AtSync && inFile_ - writeBackStart_ >= kWriteBackStep)
    startWriteBack();
}

bool OutputFile::drain(std::string& error) {
  int errorNumber = 0;
  if (behind_ && !behind_->drain(errorNumber)) {
    error = failure("write", errorNumber);
    return false;
  }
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
  const size_t bufferSize = behind_ ? kBehindBufferSize : kBufferSize;
  if (data.size() < bufferSize) {
    if (buffer_.size() + data.size() > bufferSize && !flush(error)) return false;
    buffer_.append(data);
    return true;
  }
  if (!behind_) {
    // Without a write-behind thread a large piece is written from where it lies, after what
    // is buffered: the system copies it once.
    if (!flush(error)) return false;
    if (!writeAll(fd_, data.data(), data.size())) {
      error = failure("write", errno);
      return false;
    }
    wroteDirectly(data.size());
    return true;
  }
  // A large piece goes out through the buffer a full buffer at a time, so that the buffers
  // never grow to its size and the file holds no copy of it.
  while (!data.empty()) {
    const size_t piece = std::min(bufferSize - buffer_.size(), data.size());
    buffer_.append(data.substr(0, piece));
    data.remove_prefix(piece);
    if (buffer_.size() == bufferSize && !flush(error)) return false;
  }
  return true;
}

bool OutputFile::close(std::string& error) {
  if (fd_ < 0) return true;
  bool ok = flush(error) && drain(error);
  // What the write-behind thread started is not started again.
  if (behind_) writeBackStart_ = behind_->writeBackStarted();
  behind_.reset();
  // In steps, the rest is left to the sync, which writes it beside the other files' rest.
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
  if (!drain(error)) return false;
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
