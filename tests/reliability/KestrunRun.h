// Runs the real Kestrun as a child process for the reliability tests: in a case directory,
// optionally as the unprivileged user "nobody" (when the tests run as root, so that file
// permissions are enforced as they are for a user), with a time limit that turns a hang
// into a failure, and with an optional action taken while the run is in progress.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace reliability {

// The program under test: VORN_BUILD_DIR/bin/Kestrun.
std::string kestrunPath();

struct RunOptions {
  std::vector<std::string> arguments;  // after the program name
  std::string directory;               // working directory of the child
  bool asUnprivileged = false;         // drop to "nobody" when running as root
  std::string input;                   // written to standard input at the start
  // When not empty: once standard output contains this text, `action` runs and then
  // standard input is closed; otherwise it is closed right after `input`.
  std::string waitFor;
  std::function<void()> action;
  // Like `action`, given the child's process id (to send it a signal); runs after `action`.
  std::function<void(pid_t)> childAction;
  int timeoutSeconds = 120;
  // Descriptors the child starts with closed (as a shell's "<&-", ">&-", "2>&-"): standard
  // input, output and error. A closed one is not captured.
  bool closeInput = false;
  bool closeOutput = false;
  bool closeErrors = false;
  // Standard error goes into the same pipe as standard output ("2>&1"), so that `output`
  // shows both in the order they were written.
  bool errorsIntoOutput = false;
};

struct RunResult {
  bool timedOut = false;
  bool exited = false;  // ended through exit; otherwise by `signal`
  int exitCode = -1;
  int signal = 0;
  std::string output;  // standard output
  std::string errors;  // standard error
  std::string all() const { return output + errors; }
};

RunResult runKestrun(const RunOptions& options);

// Starts Kestrun without waiting, its output thrown away, for the interruption test.
pid_t startKestrun(const std::vector<std::string>& arguments, const std::string& directory);

// Whether the tests can hand files to "nobody": running as root, or already unprivileged.
bool isRoot();
// Gives `path` and everything under it to "nobody" (no-op when not root).
void giveToUnprivileged(const std::string& path);

}  // namespace reliability
