/*
 * Finds a helper program on the search path, runs it as a child process and turns its outcome into
 * true or an error message. dictzipInto builds on runProgram: it runs the compressor on a raw
 * file, then renames the result into place. Nothing here is shared between calls, and each call of
 * runProgram blocks until its child ends.
 */
#include "ProgramRunner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace processor {

std::string findProgram(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // "<=" lets an empty last entry count: for "/bin:" the second round has start 5, equal to the
  // size, and looks in ".".
  while (start <= directories.size()) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string directory = directories.substr(start, end - start);
    if (directory.empty()) directory = ".";
    std::string candidate = directory + "/" + program;
    struct stat info;
    // Directories can pass the X_OK test too, so the regular file check is needed.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

bool runProgram(const std::string& path, const std::vector<std::string>& arguments, std::string& error) {
  std::vector<char*> argv;
  // The pointers borrow the strings of `arguments`, which must stay unchanged until the spawn
  // returns.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The console program ignores SIGPIPE for itself; the helper gets the default action back,
  // as it would from a shell.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (spawned != 0) {
    error = "cannot run " + path + ": " + std::strerror(spawned);
    return false;
  }
  int status = 0;
  // A signal handled by this process can interrupt the wait; the child is still running then, so
  // the wait is repeated.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      error = "cannot wait for " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFEXITED(status)) {
    error = path + " failed with exit code " + std::to_string(WEXITSTATUS(status));
  } else {
    error = path + " ended by signal " + std::to_string(WTERMSIG(status));
  }
  return false;
}

std::string dictzipMissing(const std::string& file) {
  return "cannot write " + file + ": dictzip is not installed (Debian package dictzip); install it or "
         "leave out compress=\"yes\"";
}

bool dictzipInto(const std::string& dictzipPath, const std::string& raw, const std::string& compressed,
                 const std::string& reportedFile, std::string& error) {
  // An operand that begins with "-" would be taken for an option.
  const std::string operand = raw.empty() || raw[0] != '-' ? raw : "./" + raw;
  if (!runProgram(dictzipPath, {"dictzip", "-f", "-n", operand}, error)) {
    // The right side is built first, so runProgram's message is kept after the prefix.
    error = "cannot write " + reportedFile + ": " + error;
    return false;
  }
  const std::string output = raw + ".dz";
  // rename replaces an existing `compressed` in one step, but both names must lie on the same file
  // system.
  if (std::rename(output.c_str(), compressed.c_str()) != 0) {
    error = "cannot write " + reportedFile + ": " + output + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace processor
