/*
 * Forks and execs the program under test and either drives it to its end or hands back its process
 * id at once. Both ways go through one child-side routine that sets up streams, directory and user
 * before the exec. The captured run feeds standard input, then polls the two output pipes until
 * both reach end of file or the deadline passes, and only then reaps the child and decodes its
 * status. The detached run discards all output and leaves the reaping to the caller.
 */
#include "KestrunRun.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "ReadableTree.h"

namespace reliability {

namespace {

constexpr uid_t kNobody = 65534;

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// In the child: the working directory, privileges, standard streams (-1: left closed), then
// the program.
[[noreturn]] void execChild(std::string program, const std::vector<std::string>& arguments,
                            const std::string& directory, bool unprivileged, int in, int out, int err) {
  // Every source is moved above 2 first, so that closing one of 0..2 cannot close another.
  const int sources[3] = {in, out, err};
  int lifted[3];
  for (int i = 0; i < 3; ++i) lifted[i] = sources[i] < 0 ? -1 : fcntl(sources[i], F_DUPFD, 10);
  // dup2 clears close-on-exec on its target, so 0..2 survive the exec even though the pipes were
  // opened with O_CLOEXEC.
  for (int i = 0; i < 3; ++i) {
    if (lifted[i] < 0) close(i);
    else dup2(lifted[i], i);
  }
  for (int fd = 3; fd < 256; ++fd) close(fd);
  if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
  if (unprivileged && geteuid() == 0) {
    // Groups and group id go first: once setuid has given up root, the process may no longer
    // change them.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(125);
  }
  setenv("LANG", "C.UTF-8", 1);
  std::vector<char*> argv{program.data()};
  std::vector<std::string> copies = arguments;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited from
  // the test process; the parent sees 127 as the exit code.
  _exit(127);
}

}  // namespace

std::string kestrunPath() { return std::string(VORN_BUILD_DIR) + "/bin/Kestrun"; }

bool isRoot() { return geteuid() == 0; }

void giveToUnprivileged(const std::string& path) {
  if (!isRoot()) return;
  // lchown changes a symbolic link itself, never the file it points to.
  if (lchown(path.c_str(), kNobody, kNobody) != 0) return;
  std::error_code ignored;
  if (!std::filesystem::is_directory(path)) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ignored))
    if (lchown(entry.path().c_str(), kNobody, kNobody) != 0) return;
}

RunResult runKestrun(const RunOptions& options) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
  // "nobody" runs a copy that it can reach wherever the build tree lies.
  const bool dropsRoot = options.asUnprivileged && isRoot();
  const std::string program = dropsRoot ? vorntest::ReadableTree::instance().program(kestrunPath())
                                        : kestrunPath();
  pid_t pid = fork();
  if (pid == 0)
    execChild(program, options.arguments, options.directory, options.asUnprivileged,
              options.closeInput ? -1 : in[0], options.closeOutput ? -1 : out[1],
              options.closeErrors ? -1 : (options.errorsIntoOutput ? out[1] : err[1]));
  // The parent must drop its copies of the child's ends, since a pipe reports end of file only
  // when no write end is left open.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Without this, writing to a child that has already closed its input would kill the test
  // process.
  signal(SIGPIPE, SIG_IGN);
  if (!options.input.empty() && write(in[1], options.input.data(), options.input.size()) < 0) {
  }
  bool inputOpen = true;
  if (options.waitFor.empty()) {
    close(in[1]);
    inputOpen = false;
  }

  RunResult result;
  const double deadline = now() + options.timeoutSeconds;
  int openStreams = 2;
  bool outOpen = true, errOpen = true;
  while (openStreams > 0) {
    // Searches all output so far, so a text split across two reads is still found; inputOpen makes
    // the actions run at most once.
    if (inputOpen && result.output.find(options.waitFor) != std::string::npos) {
      if (options.action) options.action();
      if (options.childAction) options.childAction(pid);
      close(in[1]);
      inputOpen = false;
    }
    double left = deadline - now();
    if (left <= 0) {
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    // poll skips a negative descriptor and leaves its revents at 0, so a finished stream is not
    // read again.
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    // The added millisecond keeps a remainder such as 0.0004 s from becoming a zero timeout and a
    // busy loop.
    if (poll(fds, 2, static_cast<int>(left * 1000) + 1) < 0 && errno != EINTR) break;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      // A closed pipe with no data left may report POLLHUP alone; the read then returns 0 and
      // retires the stream.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.output : result.errors).append(buffer, n);
      } else {
        (i == 0 ? outOpen : errOpen) = false;
        --openStreams;
      }
    }
  }
  if (inputOpen) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A run killed at the deadline ends here too, with signal 9, exitCode still -1 and timedOut
    // set.
    result.signal = WTERMSIG(status);
  }
  return result;
}

pid_t startKestrun(const std::vector<std::string>& arguments, const std::string& directory) {
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) execChild(kestrunPath(), arguments, directory, false, null, null, null);
  close(null);
  return pid;
}

}  // namespace reliability
