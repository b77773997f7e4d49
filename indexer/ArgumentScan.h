// The command line of Kestrun: Kestrun -f <script.xml> [-t <taskName>] [-debug]
#pragma once

namespace kestrun {

// What the argument scan found. The texts point into the program's arguments (the task name
// is shortened in place), so they live as long as the process.
struct TCommandLine {
  // Whether the program can go on, or must print its usage (with or without the complaint that
  // no script file was given).
  enum class TVerdict { Run, Usage, NoScriptFile };

  TVerdict verdict = TVerdict::Run;
  char* scriptFile = nullptr;  // none until "-f" is seen; an empty argument counts as given
  char* taskName = nullptr;    // none or empty: all tasks
  bool debugMode = false;      // "-debug": interactive stepping

  // True when one named task is to run rather than all tasks.
  bool hasTaskName() const { return taskName != nullptr && taskName[0] != '\0'; }
};

// Scans the arguments one position at a time. "-f", "-t" and "-debug" are compared exactly and
// case-sensitively; the value after "-f" or "-t" is examined as an argument of its own too, so
// a value spelled like a flag also acts as that flag. The last occurrence of a flag wins, and
// other arguments are ignored. "-f" or "-t" as the last argument, or no argument at all, gives
// Usage; no "-f" anywhere gives NoScriptFile. Surrounding double quotes of the task name are
// removed in place.
TCommandLine scanArguments(int argc, char** argv);

// Removes a double quote at the start of `name` and then one at the end of what remains, in
// place; no other character is changed. Returns the start of the shortened name.
char* removeSurroundingQuotes(char* name);

}  // namespace kestrun
