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

// The message of a task whose compressed article file `file` cannot be written because
// dictzip is not installed.
std::string dictzipMissing(const std::string& file);

// Compresses `raw` with dictzip (at `dictzipPath`) into `compressed`: dictzip writes RAW.dz
// and removes RAW, and RAW.dz is renamed to `compressed`. False with a message naming
// `reportedFile`, the file the user asked for.
bool dictzipInto(const std::string& dictzipPath, const std::string& raw, const std::string& compressed,
                 const std::string& reportedFile, std::string& error);

}  // namespace processor
