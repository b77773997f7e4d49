// Safe replacement of the files of one index.
//
// Temporary names are "TARGET.kestrun-tmp.PID", optionally followed by a suffix that starts
// with "." or "-" for intermediate files (for instance "TARGET.kestrun-tmp.PID.dz"). A name of
// this pattern whose PID names no running process is a stale temporary of a killed run.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace processor {

// Removes from `directory` every temporary (the pattern above, of any target) whose PID names
// no running process: what a killed run left. A run still going, here or in another process,
// keeps its files.
void removeStaleTemporaries(const std::string& directory);

// The files of one index, replaced together. Each target is written into a temporary file
// with a recognisable name beside it ("TARGET.kestrun-tmp.PID"). commit syncs every temporary
// to disk and then, for the targets in the order they were added (the file that clients open
// first is added first), removes the old targets first-to-last and renames the temporaries
// over them last-to-first, so that an interrupted replacement leaves the old index, the new
// one, or none that a client can open, never a mixture. (A single-file index is replaced by one
// atomic rename, without removing the old file first.) Temporaries are removed by abort, by
// the destructor when neither commit nor abort ran, by a SIGINT or SIGTERM handler, and at
// the end of the process through exit (whichever thread ends it, while the set still lives).
// The last two also remove every file of this process's temporary names in the directories
// its temporaries were made in.
class ReplacementSet {
 public:
  ReplacementSet() = default;
  ~ReplacementSet();
  ReplacementSet(const ReplacementSet&) = delete;
  ReplacementSet& operator=(const ReplacementSet&) = delete;

  // Registers a target and gives the temporary path to write it to. Removes the stale
  // temporaries in the target's directory (removeStaleTemporaries) the first time the set
  // meets that directory.
  std::string add(const std::string& target);
  // Also removes `file` (for instance a client's cache beside the index) when committing,
  // before any rename.
  void removeOnCommit(const std::string& file);
  // Registers an intermediate file (named by the pattern above) that is removed with the
  // temporaries: on abort, on a signal and at the end of commit.
  void addScratch(const std::string& path);
  // Starts syncing a temporary that is complete on a thread of its own, so that its write-out
  // overlaps with the work still to be done before commit; commit then waits for that sync
  // instead of syncing the file again. Nothing may be written to the file afterwards.
  void startSync(const std::string& temporary);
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
  std::vector<std::string> scratches_;
  std::vector<int> signalSlots_;  // entries of the signal handler's table held by this set
  std::vector<std::string> swept_;  // directories cleared of stale temporaries by this set
  // A sync of one temporary running on a thread of its own.
  struct Sync {
    std::string path;
    std::thread thread;
    int result = 0;  // 0 or the error number, once the thread has been joined
  };
  std::vector<std::unique_ptr<Sync>> syncs_;
  // Waits for every sync started; the error number of the first in `temporaries_` order that
  // failed, with its path, or 0.
  int waitForSyncs(std::string& failedPath);
  bool finished_ = false;

  void protect(const std::string& path);
  void releaseSlots();
};

}  // namespace processor
