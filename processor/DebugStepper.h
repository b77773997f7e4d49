// Interactive stepping: one step of a task per signal of the debug event.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform.h"
#include "TextConverter.h"

namespace processor {

// Name of the event that the console program signals once per key press.
inline constexpr const char kDebugEventName[] = "VORN.Indexer.Debug";

// Holds the debug event while a debug entry point runs. Before each step the task waits for
// the event and resets it in the same move (one signal releases one step); after the step it
// prints the step's keys on one line of standard output, in the console's character set,
// and flushes, so that each key press shows what it did (once the event is held signalled,
// the task runs on and the lines are flushed as the buffer fills).
class DebugStepper {
 public:
  DebugStepper();
  ~DebugStepper();
  DebugStepper(const DebugStepper&) = delete;
  DebugStepper& operator=(const DebugStepper&) = delete;

  void waitForStep();
  // Prints the UTF-8 keys of the step joined by " | ", or "(no key)".
  void showKeys(const std::vector<std::string_view>& utf8Keys);

 private:
  platform::Handle event_;
  std::unique_ptr<TextConverter> console_;  // UTF-8 to the console, null when the same
  std::string line_;
};

}  // namespace processor
