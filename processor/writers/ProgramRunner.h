// Running an external program by its argument vector, without a shell.
#pragma once

#include <string>
#include <vector>

namespace processor {

// The absolute path of `program` found in the directories of PATH, or "" when it is not
// installed there.
std::string findProgram(const std::string& program);

// Runs `path` with `arguments` (argument 0 included) through posix_spawn, standard input
// from /dev/null, and waits for it. True when it exited with status 0; otherwise false with a
// message naming the program and what happened. No shell sees the arguments.
bool runProgram(const std::string& path, const std::vector<std::string>& arguments, std::string& error);

}  // namespace processor
