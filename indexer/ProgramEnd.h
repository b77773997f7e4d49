// The ways Kestrun ends through the C run-time's normal exit, which flushes standard output
// and runs the unload code of every loaded module.
#pragma once

namespace kestrun {

// Writes the four usage lines and ends the process with exit code 0.
[[noreturn]] void printUsage();

// Closes the lock and then the debug event, and ends the process with `exitCode`.
[[noreturn]] void closeAndExit(int exitCode);

}  // namespace kestrun
