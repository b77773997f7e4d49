// The report that ends a run whose task entry point returned.
#pragma once

#include <cstdint>

namespace kestrun {

// Writes the report line for a task result and gives the program's exit code: 0 for 2100
// ("Task(s) complete"), 1 for 2003 (unknown task name), 2101 (failure) and any other value
// (written as an unsigned 32-bit number). `taskName` may be null.
int reportResult(int32_t resultCode, const char* taskName);

}  // namespace kestrun
