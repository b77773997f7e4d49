/*
 * Examines paths with POSIX calls and puts the outcome into words: an empty string means the check
 * passed, other text completes a message that starts with the path. Source and language files
 * share checkExistingReadable, and nothing is opened or created here. The answers describe the
 * moment of the call, so a later open can still fail.
 */
#include "SourceFileCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace processor {

namespace {
std::string withReason(const char* what, int error) {
  return std::string(what) + " (" + std::strerror(error) + ")";
}

// The first checks shared by sources and language files; fills `info` on success.
std::string checkExistingReadable(const std::string& path, struct stat& info) {
  if (::stat(path.c_str(), &info) != 0) {
    // ENOTDIR means that a part of the path is a file, so nothing can exist below it. stat follows
    // symbolic links, so a dangling one is reported here too.
    if (errno == ENOENT || errno == ENOTDIR) return "does not exist";
    return withReason("cannot be examined", errno);
  }
  if (!S_ISREG(info.st_mode)) return "is not a regular file";
  if (::access(path.c_str(), R_OK) != 0) return withReason("is not readable", errno);
  return {};
}
}  // namespace

std::string checkSourceFile(const std::string& path) {
  struct stat info {};
  std::string problem = checkExistingReadable(path, info);
  if (!problem.empty()) return problem;
  if (info.st_size == 0) return "is empty";
  // 2147483647 bytes still pass; 2147483648 are refused.
  if (info.st_size > kMaxSourceBytes) return "is not under 2 GiB";
  return {};
}

SourceIdentity identifySource(const std::string& path) {
  SourceIdentity identity;
  struct stat info {};
  // The identity keeps its defaults, so size -1 marks the failure.
  if (::stat(path.c_str(), &info) != 0) return identity;
  identity.device = static_cast<uint64_t>(info.st_dev);
  identity.inode = static_cast<uint64_t>(info.st_ino);
  identity.size = static_cast<int64_t>(info.st_size);
  identity.modifiedNanoseconds =
      static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return identity;
}

std::string checkReadableFile(const std::string& path) {
  struct stat info {};
  // Unlike checkSourceFile, accepts an empty file and sets no size limit.
  return checkExistingReadable(path, info);
}

// Climbs from the directory towards the root until something exists. For /a/b/c with only /a
// present, it is /a that must be a writable directory.
std::string checkOutputDirectory(const std::string& directory) {
  std::filesystem::path current(directory.empty() ? "." : directory);
  while (true) {
    struct stat info {};
    if (::stat(current.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return "'" + current.string() + "' is not a directory";
      // Creating an entry in a directory takes both write and search permission.
      if (::access(current.c_str(), W_OK | X_OK) != 0)
        return withReason(("'" + current.string() + "' is not writable").c_str(), errno);
      return {};
    }
    // Only a missing entry lets the climb go on; other errors, such as a denied search, end it
    // with the system's reason.
    if (errno != ENOENT) return withReason(("'" + current.string() + "'").c_str(), errno);
    // The root has no relative part and is its own parent; without this test the loop would not
    // end there.
    if (!current.has_relative_path() || current.parent_path() == current)
      return "no existing directory above it";
    current = current.parent_path();
  }
}

}  // namespace processor
