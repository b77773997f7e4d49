/*
 * Prints a whole console line, its newline joined on so that one write call carries both, then
 * flushes.
 */
#include "ConsoleLine.h"

#include "Platform.h"

namespace processor {

void writeConsoleLine(std::FILE* stream, const std::string& line) {
  if (platform::isTerminal(fileno(stream))) std::fputs("\r\x1b[K", stream);
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace processor
