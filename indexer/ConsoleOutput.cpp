/*
 * Sends messages to standard output, where they may wait in a buffer until a flush, and
 * explanations to standard error, flushed at once.
 */
#include "ConsoleOutput.h"

#include <cstdio>
#include <iostream>

#include "Platform.h"

namespace kestrun {

void writeText(const char* text) { std::cout << text; }

void writeNumber(int64_t number) { std::cout << number; }

void writeLineEnd() { std::cout << std::endl; }

void flushOutput() { std::cout.flush(); }

void writeErrorText(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

bool outputIsTerminal() {
  static const bool terminal = platform::isTerminal(1);
  return terminal;
}

void clearTerminalLine() {
  // The carriage return comes first because the escape sequence erases from the cursor onwards.
  if (outputIsTerminal()) writeText("\r\x1b[K");
}

}  // namespace kestrun
