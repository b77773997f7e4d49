// Lines the task processor writes to the console while a task runs.
#pragma once

#include <cstdio>
#include <string>

namespace processor {

// Writes `line` and a newline to `stream` and flushes it. On a terminal the line first clears
// the line the cursor is on, where the console program may keep its progress line rewritten
// in place; into a file or a pipe the line is written exactly as given.
void writeConsoleLine(std::FILE* stream, const std::string& line);

}  // namespace processor
