// The checks a source file must pass before the reader is asked to open it.
#pragma once

#include <cstdint>
#include <string>

namespace processor {

// Largest source the reader handles: its positions and lengths are signed 32-bit numbers.
constexpr int64_t kMaxSourceBytes = (int64_t{1} << 31) - 1;

// Checks, in this order, that the file exists, is a regular file, can be read, is not empty
// and is smaller than 2 GiB. Empty when every check passed; otherwise the failed check in
// words ("does not exist", "is not a regular file", ...), with the system's reason where
// there is one.
std::string checkSourceFile(const std::string& path);

// What identifies the content of a source file on disk: a source that another program
// shrinks, rewrites or replaces while it is read changes at least one of these.
struct SourceIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = -1;
  int64_t modifiedNanoseconds = 0;
  bool operator==(const SourceIdentity&) const = default;
};

// The identity of the file at `path` now; size -1 when it cannot be examined.
SourceIdentity identifySource(const std::string& path);

// Checks that a file exists, is a regular file and can be read (for language files).
std::string checkReadableFile(const std::string& path);

// Checks that `directory` exists as a directory one can write into, or that it can be created
// (its nearest existing ancestor is a writable directory). Empty when so, else the reason.
std::string checkOutputDirectory(const std::string& directory);

}  // namespace processor
