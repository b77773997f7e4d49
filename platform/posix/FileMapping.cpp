// Read-only file mapping on POSIX: open, fstat, mmap.
#include "Platform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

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
  return true;
}

void unmap(MappedFile& file) {
  if (!file.data) return;
  munmap(const_cast<uint8_t*>(file.data), static_cast<size_t>(file.size));
  file.data = nullptr;
}

void closeFile(MappedFile& file) {
  unmap(file);
  if (file.descriptor >= 0) close(file.descriptor);
  file = MappedFile{};
}

}  // namespace platform
