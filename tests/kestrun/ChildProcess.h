// Runs a program as a child process with pipes for its standard streams and a time limit, so
// that a hanging child fails a test instead of blocking it.
#pragma once

#include <map>
#include <string>
#include <vector>

struct TChildOptions {
  std::vector<std::string> arguments;              // after the program name
  std::map<std::string, std::string> environment;  // set on top of the cleaned environment
  std::string input;                               // written to standard input at the start
  int inputDelayMilliseconds = 0;  // wait this long after the start before writing the input
  bool closeInput = true;  // false: standard input stays open (and empty) until the child ends
  // Non-null: the test keeps the reading end of standard input too and, after the child has
  // ended, stores here whatever of the input the child left unread.
  std::string* unreadInput = nullptr;
  int timeoutSeconds = 30;
};

struct TChildResult {
  bool timedOut = false;  // killed after the time limit
  bool exited = false;    // ended through exit (exitCode valid), not by a signal
  int exitCode = -1;
  int signal = 0;
  std::string output;  // standard output
  std::string errors;  // standard error (sanitizer reports land here)
};

// Starts `program` with the options and collects its output until it ends or the time limit
// passes. The child's environment is the test's own without FAKE_*, LANG and LC_* variables,
// plus LANG=C.UTF-8 and the options' variables.
TChildResult runChild(const std::string& program, const TChildOptions& options);
