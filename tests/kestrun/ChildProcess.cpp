/*
 * Starts a program with pipes on its three standard streams, feeds it input and gathers both
 * outputs until they close or the deadline passes. The argument and environment arrays are built
 * before the fork, so the child only rewires descriptors and executes. The parent then writes the
 * input, polls the outputs, reaps the child and turns its status into the result.
 */
#include "ChildProcess.h"

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace {

bool isReplacedVariable(const std::string& entry) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // "LANG=" includes the equals sign, so LANGUAGE=de is kept.
  return entry.rfind("FAKE_", 0) == 0 || entry.rfind("LANG=", 0) == 0 || entry.rfind("LC_", 0) == 0;
}

std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!isReplacedVariable(*entry)) entries.emplace_back(*entry);
  }
  // The options are applied after this default, so a LANG given by the test wins.
  std::map<std::string, std::string> variables{{"LANG", "C.UTF-8"}};
  for (const auto& [name, value] : extra) variables[name] = value;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers refer into the strings, so `texts` must stay alive and unchanged while they are
// used. The final null ends the array for execve.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

void writeAll(int descriptor, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(descriptor, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

std::string readWhatIsLeft(int descriptor) {
  // Without blocking, an empty pipe ends the loop with -1 even if some process still holds its
  // writing end.
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(descriptor, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

}  // namespace

TChildResult runChild(const std::string& program, const TChildOptions& options) {
  TChildResult result;
  std::vector<std::string> argumentTexts{program};
  argumentTexts.insert(argumentTexts.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> environmentTexts = childEnvironment(options.environment);
  std::vector<char*> argv = pointersTo(argumentTexts);
  std::vector<char*> envp = pointersTo(environmentTexts);

  int input[2], output[2], errors[2];
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0) {
    result.errors = "pipe failed";
    return result;
  }
  const pid_t child = fork();
  if (child == 0) {
    // The copies made by dup2 lose O_CLOEXEC, so the program inherits these three but not the
    // original pipe ends.
    dup2(input[0], 0);
    dup2(output[1], 1);
    dup2(errors[1], 2);
    execve(program.c_str(), argv.data(), envp.data());
    // A failed execve shows up as a normal exit with code 127.
    _exit(127);
  }
  // End of output is seen only once every writing end is closed, the parent's included.
  close(output[1]);
  close(errors[1]);
  if (options.unreadInput == nullptr) close(input[0]);
  if (options.inputDelayMilliseconds > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(options.inputDelayMilliseconds));
  writeAll(input[1], options.input);
  if (options.closeInput) close(input[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  pollfd streams[2] = {{output[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
  std::string* targets[2] = {&result.output, &result.errors};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(child, SIGKILL);
      break;
    }
    if (poll(streams, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(streams[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        targets[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(streams[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone.
        streams[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& stream : streams) {
    if (stream.fd >= 0) close(stream.fd);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Held until the child has been reaped, so that it never met an end of input.
  if (!options.closeInput) close(input[1]);
  if (options.unreadInput != nullptr) {
    *options.unreadInput = readWhatIsLeft(input[0]);
    close(input[0]);
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}
