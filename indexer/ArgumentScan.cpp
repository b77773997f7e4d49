/*
 * Turns the program's arguments into a TCommandLine in one left-to-right pass, and strips the task
 * name's quotes only after the last "-t" is known.
 */
#include "ArgumentScan.h"

#include <cstring>

namespace kestrun {

TCommandLine scanArguments(int argc, char** argv) {
  TCommandLine line;
  if (argc < 2) {
    line.verdict = TCommandLine::TVerdict::Usage;
    return line;
  }
  for (int i = 1; i < argc; ++i) {
    const bool isLast = i + 1 == argc;
    if (std::strcmp(argv[i], "-f") == 0) {
      if (isLast) {
        line.verdict = TCommandLine::TVerdict::Usage;
        return line;
      }
      // The index does not move past the value, so "-f -t x" gives the script "-t" and the task
      // "x".
      line.scriptFile = argv[i + 1];
    }
    if (std::strcmp(argv[i], "-t") == 0) {
      if (isLast) {
        line.verdict = TCommandLine::TVerdict::Usage;
        return line;
      }
      line.taskName = argv[i + 1];
    }
    if (std::strcmp(argv[i], "-debug") == 0) line.debugMode = true;
  }
  if (line.scriptFile == nullptr) {
    line.verdict = TCommandLine::TVerdict::NoScriptFile;
    return line;
  }
  if (line.taskName != nullptr && line.taskName[0] != '\0') {
    line.taskName = removeSurroundingQuotes(line.taskName);
  }
  return line;
}

char* removeSurroundingQuotes(char* name) {
  if (name[0] == '"') ++name;
  // Measured after a leading quote is skipped: a lone quote leaves length 0, and the check below
  // then avoids indexing before the text.
  const size_t length = std::strlen(name);
  if (length > 0 && name[length - 1] == '"') name[length - 1] = '\0';
  return name;
}

}  // namespace kestrun
