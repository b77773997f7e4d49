// Console output of Kestrun. What the program says goes to standard output; a line end is a
// newline written together with a flush, a "\n" inside a message is a plain newline. Further
// explanations (why a module did not load) go to standard error. A failed write (a reader
// that went away) ends nothing: output is progress, not the product.
#pragma once

#include <cstdint>

namespace kestrun {

// Writes a text as it stands, without flushing.
void writeText(const char* text);
// Writes a number in signed decimal, without flushing.
void writeNumber(int64_t number);
// Writes a newline and flushes standard output.
void writeLineEnd();
// Flushes standard output, so that what was written comes before anything that follows on
// standard error or from another module.
void flushOutput();
// Writes a text to standard error (unbuffered).
void writeErrorText(const char* text);

// Whether standard output is a terminal (told once, at the first call).
bool outputIsTerminal();
// On a terminal: moves to the start of the line and clears it, so that a line rewritten in
// place is replaced by what comes next. Elsewhere nothing.
void clearTerminalLine();

}  // namespace kestrun
