// The module's error log: messages kept in memory while the module is loaded and written to
// "errors.log" when it is unloaded. Each module that links the common library has its own log
// (its own entries and module name); nothing of it crosses a module boundary but the file.
#pragma once

#include <cstdint>

// Starts an empty log under a new module name (a copy is kept; null gives no name).
void setErrorModule(const char* name);
// Adds a message in front of all others, stamped with clock().
void addError(const char* message);
// Composes "%s(%d): %s %s" from the base name of `sourceFile`, the line, the message and the
// detail (null reads as ""), cut to 259 characters, and adds it.
void reportError(const char* sourceFile, int line, const char* message, const char* detail);
// Writes the log, newest entry first, to `fileName` ("errors.log" when null). An empty log
// neither creates nor truncates the file; a file that cannot be opened loses the messages.
void writeErrors(const char* fileName);
// writeErrors(null), then frees every entry and the module name.
void freeErrors();
// Number of entries held (for tests and diagnostics).
int32_t errorCount();

// Reports from the current source file and line.
#define VORN_REPORT_ERROR(message, detail) reportError(__FILE__, __LINE__, (message), (detail))
