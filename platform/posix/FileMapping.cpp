// Read-only file mapping on POSIX: open, fstat, mmap; and the guard against files that shrink
// while they are mapped.
#include "Platform.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace platform {

namespace {

// The live views, for the fault handler: a fixed table of lock-free slots, since the handler
// may run at any moment on any thread. A slot is free while its start is 0.
struct ViewSlot {
  std::atomic<uintptr_t> start{0};
  std::atomic<size_t> length{0};
  std::atomic<bool> lostData{false};
};
constexpr int kViewSlots = 256;
ViewSlot viewSlots[kViewSlots];

struct sigaction previousBusAction;

ViewSlot* slotOf(const uint8_t* data) {
  auto start = reinterpret_cast<uintptr_t>(data);
  for (ViewSlot& slot : viewSlots)
    if (slot.start.load(std::memory_order_acquire) == start) return &slot;
  return nullptr;
}

// SIGBUS inside one of our views means the file lost the page being read: map anonymous zero
// pages over the rest of the view and let the read run again. Any other SIGBUS goes to
// whoever handled it before, or ends the process as it would have without us.
void onBusError(int signal, siginfo_t* info, void* context) {
  auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (ViewSlot& slot : viewSlots) {
    uintptr_t start = slot.start.load(std::memory_order_acquire);
    size_t length = slot.length.load(std::memory_order_acquire);
    if (start == 0 || address < start || address >= start + length) continue;
    uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t page = address & ~(pageSize - 1);
    void* zeros = mmap(reinterpret_cast<void*>(page), start + length - page, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) break;
    slot.lostData.store(true, std::memory_order_release);
    return;
  }
  if (previousBusAction.sa_flags & SA_SIGINFO) {
    if (previousBusAction.sa_sigaction) {
      previousBusAction.sa_sigaction(signal, info, context);
      return;
    }
  } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
    previousBusAction.sa_handler(signal);
    return;
  }
  // Default action: returning re-runs the faulting read, which now ends the process.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
}

void installBusHandler() {
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &previousBusAction);
}

// Registration happens in ordinary code, one call at a time; the handler only reads the slots.
std::mutex registrationLock;

void registerView(const uint8_t* data, size_t length) {
  static const bool handlerInstalled = (installBusHandler(), true);
  (void)handlerInstalled;
  std::lock_guard<std::mutex> guard(registrationLock);
  for (ViewSlot& slot : viewSlots) {
    if (slot.start.load(std::memory_order_relaxed) != 0) continue;
    slot.lostData.store(false, std::memory_order_relaxed);
    slot.length.store(length, std::memory_order_relaxed);
    slot.start.store(reinterpret_cast<uintptr_t>(data), std::memory_order_release);
    return;
  }
  // More live views than slots: this one is simply not guarded.
}

void forgetView(const uint8_t* data) {
  std::lock_guard<std::mutex> guard(registrationLock);
  if (ViewSlot* slot = slotOf(data)) {
    slot->start.store(0, std::memory_order_release);
    slot->length.store(0, std::memory_order_relaxed);
    slot->lostData.store(false, std::memory_order_relaxed);
  }
}

}  // namespace

bool openReadOnly(const char* path, MappedFile& file) {
  if (!path || !*path) return false;
  // Non-blocking, so that opening a FIFO without a writer does not hang before the check
  // below refuses it; the flag means nothing for a regular file.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  file.descriptor = fd;
  file.size = static_cast<int64_t>(info.st_size);
  file.data = nullptr;
  return true;
}

bool mapWhole(MappedFile& file) {
  if (file.data) return true;
  if (file.descriptor < 0 || file.size <= 0) return false;
  void* view = mmap(nullptr, static_cast<size_t>(file.size), PROT_READ, MAP_PRIVATE,
                    file.descriptor, 0);
  if (view == MAP_FAILED) return false;
  file.data = static_cast<const uint8_t*>(view);
  registerView(file.data, static_cast<size_t>(file.size));
  return true;
}

bool mappingLostData(const MappedFile& file) {
  if (!file.data) return false;
  ViewSlot* slot = slotOf(file.data);
  return slot && slot->lostData.load(std::memory_order_acquire);
}

void unmap(MappedFile& file) {
  if (!file.data) return;
  forgetView(file.data);
  munmap(const_cast<uint8_t*>(file.data), static_cast<size_t>(file.size));
  file.data = nullptr;
}

void releasePages(const MappedFile& file, int64_t offset, int64_t length) {
  if (!file.data || offset < 0 || length <= 0 || offset >= file.size) return;
  if (length > file.size - offset) length = file.size - offset;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t start = reinterpret_cast<uintptr_t>(file.data) + static_cast<uintptr_t>(offset);
  uintptr_t end = start + static_cast<uintptr_t>(length);
  start = (start + page - 1) & ~(page - 1);
  end &= ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

bool readAt(const MappedFile& file, int64_t offset, void* buffer, size_t length) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t got = pread(file.descriptor, out, length, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) {
      errno = EIO;  // the file ends before the bytes asked for
      return false;
    }
    out += got;
    offset += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

int createForWriting(const char* path) {
  return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

bool writeAt(int descriptor, int64_t offset, const void* data, size_t length) {
  const auto* in = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const ssize_t done = pwrite(descriptor, in, length, static_cast<off_t>(offset));
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    in += done;
    offset += done;
    length -= static_cast<size_t>(done);
  }
  return true;
}

void startWriteBack(int descriptor, int64_t offset, int64_t length) {
  if (length > 0)
    sync_file_range(descriptor, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                    SYNC_FILE_RANGE_WRITE);
}

bool closeForWriting(int descriptor) { return close(descriptor) == 0; }

void closeFile(MappedFile& file) {
  unmap(file);
  if (file.descriptor >= 0) close(file.descriptor);
  file = MappedFile{};
}

}  // namespace platform
