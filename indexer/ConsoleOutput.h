// Console output of Kestrun. Everything the program says goes to standard output; a line end
// is a newline written together with a flush, a "\n" inside a message is a plain newline.
#pragma once

#include <cstdint>

namespace kestrun {

// Writes a text as it stands, without flushing.
void writeText(const char* text);
// Writes a number in signed decimal, without flushing.
void writeNumber(int64_t number);
// Writes a newline and flushes standard output.
void writeLineEnd();

}  // namespace kestrun
