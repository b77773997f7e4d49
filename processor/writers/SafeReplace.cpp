#include "SafeReplace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace processor {

namespace {

constexpr const char* kMarker = ".kestrun-tmp.";

// The paths that must go however the process ends: a fixed table, so that a signal handler
// only reads plain memory and calls unlink, both async-signal-safe. A slot is filled before it
// is marked used and marked unused before it is reused.
constexpr int kSlotCount = 256;
constexpr size_t kSlotPathSize = 4096;
struct SignalSlot {
  volatile sig_atomic_t used;
  char path[kSlotPathSize];
};
SignalSlot gSlots[kSlotCount];
// The directories that temporaries of this process were made in, for the sweep at the end:
// it also catches files named after a temporary that no slot lists (a database engine's side
// file, an intermediate file a helper program wrote). Filled once per directory, never emptied.
constexpr int kDirectoryCount = 64;
struct DirectorySlot {
  volatile sig_atomic_t used;
  char path[kSlotPathSize];
};
DirectorySlot gDirectories[kDirectoryCount];
std::mutex gSlotMutex;
struct sigaction gPreviousInt;
struct sigaction gPreviousTerm;
bool gHandlerInstalled = false;
// Set by the signal handler before it removes anything: from then on no thread registers a
// new temporary (it would be created after the removal and outlive the process).
volatile sig_atomic_t gTerminating = 0;
// This process's id as the temporaries' names spell it, set with the first slot.
char gOwnPid[24];
volatile sig_atomic_t gOwnPidLength = 0;

// Whether `name` is a temporary name: "BASE.kestrun-tmp.PID", optionally followed by a suffix
// that starts with "." or "-". Gives the PID's digits (start and count). Plain C, for the
// signal handler.
bool parseTemporaryName(const char* name, const char** pidStart, size_t* pidLength) {
  const size_t markerLength = std::strlen(kMarker);
  for (const char* at = std::strstr(name, kMarker); at != nullptr; at = std::strstr(at + 1, kMarker)) {
    if (at == name) continue;  // a base name is needed
    const char* digits = at + markerLength;
    size_t count = 0;
    while (digits[count] >= '0' && digits[count] <= '9' && count < 10) ++count;
    if (count == 0) continue;
    const char end = digits[count];
    if (end != '\0' && end != '.' && end != '-') continue;
    *pidStart = digits;
    *pidLength = count;
    return true;
  }
  return false;
}

// Removes from `directory` every temporary whose PID is this process's. Async-signal-safe:
// the directory is read with getdents64 into a buffer on the stack.
void sweepOwnTemporaries(const char* directory) {
  const size_t ownLength = static_cast<size_t>(gOwnPidLength);
  if (ownLength == 0) return;
  const int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buffer[8192];
  while (true) {
    const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long offset = 0; offset < got;) {
      struct Entry {
        uint64_t inode;
        int64_t next;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const auto* entry = reinterpret_cast<const Entry*>(buffer + offset);
      offset += entry->length;
      const char* pid = nullptr;
      size_t pidLength = 0;
      if (!parseTemporaryName(entry->name, &pid, &pidLength)) continue;
      if (pidLength != ownLength || std::memcmp(pid, gOwnPid, ownLength) != 0) continue;
      ::unlinkat(fd, entry->name, 0);
    }
  }
  ::close(fd);
}

// Removes every file of the table and every temporary of this process in the directories
// seen. Async-signal-safe.
void removeEverythingOfThisProcess() {
  int savedErrno = errno;
  for (auto& slot : gSlots) {
    if (slot.used) ::unlink(slot.path);
  }
  for (auto& directory : gDirectories) {
    if (directory.used) sweepOwnTemporaries(directory.path);
  }
  errno = savedErrno;
}

void onTerminatingSignal(int signalNumber, siginfo_t* info, void* context) {
  gTerminating = 1;
  removeEverythingOfThisProcess();
  // Another thread may have been given a temporary's name just before the flag was set and
  // create the file after the removal above: a second removal a moment later catches it.
  const timespec pause{0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  removeEverythingOfThisProcess();
  const struct sigaction& previous = signalNumber == SIGINT ? gPreviousInt : gPreviousTerm;
  if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signalNumber, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signalNumber);
    return;
  }
  // The default action: terminate. The signal is blocked while this handler runs, so it is
  // delivered again as soon as the handler returns.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  sigaction(signalNumber, &defaultAction, nullptr);
  raise(signalNumber);
}

// At the end of the process through exit (the normal end, and the console program's ends for
// "q" and for an exception on the task thread, which leave the task's writers as they are):
// what no writer removed is removed here. A process ended by SIGKILL leaves its temporaries
// to the stale-temporary sweep of the next run.
struct RemovalAtExit {
  ~RemovalAtExit() { removeEverythingOfThisProcess(); }
};
RemovalAtExit gRemovalAtExit;

// Installs the handler once for each of SIGINT and SIGTERM, unless the signal is ignored
// (a run under nohup keeps ignoring it).
void installHandlerLocked() {
  if (gHandlerInstalled) return;
  gHandlerInstalled = true;
  struct sigaction action {};
  action.sa_sigaction = onTerminatingSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  for (int signalNumber : {SIGINT, SIGTERM}) {
    struct sigaction& previous = signalNumber == SIGINT ? gPreviousInt : gPreviousTerm;
    sigaction(signalNumber, nullptr, &previous);
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
    sigaction(signalNumber, &action, &previous);
  }
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Notes the directory of `path` for the sweep at the end. Called under gSlotMutex.
void noteDirectoryLocked(const std::string& path) {
  std::string directory = directoryOf(path);
  if (directory.size() >= kSlotPathSize) return;
  for (auto& slot : gDirectories)
    if (slot.used && directory == slot.path) return;
  for (auto& slot : gDirectories) {
    if (slot.used) continue;
    std::memcpy(slot.path, directory.c_str(), directory.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.used = 1;
    return;
  }
}

int claimSlot(const std::string& path) {
  // The process is ending by a signal: the file must not be made. The thread waits for the
  // end instead of going on with a name whose file nothing would remove.
  while (gTerminating) pause();
  if (path.size() >= kSlotPathSize) return -1;
  std::lock_guard<std::mutex> lock(gSlotMutex);
  installHandlerLocked();
  // The id is taken now rather than once: a process that forked after loading the module
  // sweeps by its own id.
  std::string pid = std::to_string(::getpid());
  gOwnPidLength = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(gOwnPid, pid.c_str(), pid.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gOwnPidLength = static_cast<sig_atomic_t>(pid.size());
  noteDirectoryLocked(path);
  for (int i = 0; i < kSlotCount; ++i) {
    if (gSlots[i].used) continue;
    std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gSlots[i].used = 1;
    return i;
  }
  return -1;  // table full: the file is still removed by abort and by the sweep of its directory
}

void releaseSlot(int slot) {
  if (slot < 0) return;
  std::lock_guard<std::mutex> lock(gSlotMutex);
  gSlots[slot].used = 0;
}

bool processIsGone(long pid) {
  if (pid <= 0) return false;
  if (pid == static_cast<long>(::getpid())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

void removeStaleTemporaries(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (dirent* entry = ::readdir(dir)) {
    const char* pidStart = nullptr;
    size_t pidLength = 0;
    if (!parseTemporaryName(entry->d_name, &pidStart, &pidLength)) continue;
    const long pid = std::stol(std::string(pidStart, pidLength));
    if (processIsGone(pid)) stale.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const auto& name : stale) ::unlink((directory + "/" + name).c_str());
}

namespace {

// fsync of one file by name; 0 or the error number.
int syncFile(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return errno;
  int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // Directories of some file systems cannot be synced; that is no failure of the index.
  if ((flags & O_DIRECTORY) && (result == EINVAL || result == EROFS)) result = 0;
  return result;
}

std::string describe(const std::string& what, const std::string& path, int errorNumber) {
  return "cannot " + what + " " + path + ": " + std::strerror(errorNumber);
}

}  // namespace

ReplacementSet::~ReplacementSet() {
  if (!finished_) abort();
  std::string ignored;
  waitForSyncs(ignored);
}

void ReplacementSet::startSync(const std::string& temporary) {
  for (const auto& sync : syncs_)
    if (sync->path == temporary) return;
  auto sync = std::make_unique<Sync>();
  sync->path = temporary;
  Sync* started = sync.get();
  try {
    sync->thread = std::thread([started] { started->result = syncFile(started->path, O_RDONLY); });
  } catch (const std::system_error&) {
    sync->result = syncFile(temporary, O_RDONLY);
  }
  syncs_.push_back(std::move(sync));
}

int ReplacementSet::waitForSyncs(std::string& failedPath) {
  for (auto& sync : syncs_)
    if (sync->thread.joinable()) sync->thread.join();
  for (const auto& temporary : temporaries_) {
    for (const auto& sync : syncs_) {
      if (sync->path == temporary && sync->result != 0) {
        failedPath = temporary;
        return sync->result;
      }
    }
  }
  syncs_.clear();
  return 0;
}

void ReplacementSet::protect(const std::string& path) { signalSlots_.push_back(claimSlot(path)); }

void ReplacementSet::releaseSlots() {
  for (int slot : signalSlots_) releaseSlot(slot);
  signalSlots_.clear();
}

std::string ReplacementSet::add(const std::string& target) {
  std::string temporary = target + kMarker + std::to_string(::getpid());
  const std::string directory = directoryOf(target);
  if (std::find(swept_.begin(), swept_.end(), directory) == swept_.end()) {
    removeStaleTemporaries(directory);
    swept_.push_back(directory);
  }
  targets_.push_back(target);
  temporaries_.push_back(temporary);
  finished_ = false;
  protect(temporary);
  return temporary;
}

void ReplacementSet::addScratch(const std::string& path) {
  scratches_.push_back(path);
  finished_ = false;
  protect(path);
}

void ReplacementSet::removeOnCommit(const std::string& file) { removeOnCommit_.push_back(file); }

void ReplacementSet::abort() {
  for (auto& sync : syncs_)
    if (sync->thread.joinable()) sync->thread.join();
  syncs_.clear();
  for (const auto& temporary : temporaries_) ::unlink(temporary.c_str());
  for (const auto& scratch : scratches_) ::unlink(scratch.c_str());
  releaseSlots();
  finished_ = true;
}

bool ReplacementSet::commit(std::string& error) {
  // 1. Everything new reaches the disk before anything old is touched. The files are synced
  //    side by side (those started early are already under way).
  for (const auto& temporary : temporaries_) startSync(temporary);
  std::string unsynced;
  if (int e = waitForSyncs(unsynced)) {
    error = describe("sync", unsynced, e);
    syncs_.clear();
    abort();
    return false;
  }
  // 2. A target that cannot be replaced by a file stops the replacement while the old index
  //    is still whole.
  for (const auto& target : targets_) {
    struct stat info;
    if (::lstat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      error = describe("replace", target, EISDIR);
      abort();
      return false;
    }
  }
  // 3. Caches and leftovers that clients would trust over the new files.
  for (const auto& file : removeOnCommit_) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      error = describe("remove", file, errno);
      abort();
      return false;
    }
  }
  // 4. Several files: the old ones go first-to-last, so the file that clients open first is
  //    gone before any other changes; the new ones arrive last-to-first.
  if (targets_.size() > 1) {
    for (const auto& target : targets_) {
      if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
        error = describe("remove", target, errno);
        abort();
        return false;
      }
    }
  }
  for (size_t i = temporaries_.size(); i-- > 0;) {
    if (::rename(temporaries_[i].c_str(), targets_[i].c_str()) != 0) {
      error = describe("rename " + temporaries_[i] + " to", targets_[i], errno);
      for (size_t j = 0; j <= i; ++j) ::unlink(temporaries_[j].c_str());
      for (const auto& scratch : scratches_) ::unlink(scratch.c_str());
      releaseSlots();
      finished_ = true;
      return false;
    }
  }
  for (const auto& scratch : scratches_) ::unlink(scratch.c_str());
  releaseSlots();
  finished_ = true;
  // 5. The renames themselves reach the disk.
  std::set<std::string> directories;
  for (const auto& target : targets_) directories.insert(directoryOf(target));
  for (const auto& directory : directories) {
    if (int e = syncFile(directory, O_RDONLY | O_DIRECTORY)) {
      error = describe("sync directory", directory, e);
      return false;
    }
  }
  return true;
}

}  // namespace processor
