// Safe replacement of the files of one index.
#pragma once

#include <string>
#include <vector>

namespace processor {

// The files of one index, replaced together. Each target is written into a temporary file
// with a recognisable name beside it ("TARGET.kestrun-tmp.PID"). commit syncs every temporary
// to disk and then, for the targets in the order they were added (the file that clients open
// first is added first), removes the old targets first-to-last and renames the temporaries
// over them last-to-first, so that an interrupted replacement leaves the old index, the new
// one, or none that a client can open, never a mixture. Temporaries are removed by abort, by
// the destructor when neither commit nor abort ran, and by a SIGINT or SIGTERM handler.
class ReplacementSet {
 public:
  ReplacementSet() = default;
  ~ReplacementSet();
  ReplacementSet(const ReplacementSet&) = delete;
  ReplacementSet& operator=(const ReplacementSet&) = delete;

  // Registers a target and gives the temporary path to write it to. Removes stale temporaries
  // of that target left by runs that no longer exist.
  std::string add(const std::string& target);
  // Also removes `file` (for instance a client's cache beside the index) when committing,
  // before any rename.
  void removeOnCommit(const std::string& file);
  // Syncs and renames; false with a message naming the file and the reason, after which the
  // temporaries are gone and the old targets are as they were (or, when a rename failed
  // midway, no target that a client opens first).
  bool commit(std::string& error);
  // Removes every temporary.
  void abort();
  const std::vector<std::string>& targets() const { return targets_; }

 private:
  std::vector<std::string> targets_;
  std::vector<std::string> temporaries_;
  std::vector<std::string> removeOnCommit_;
  bool finished_ = false;
};

}  // namespace processor
