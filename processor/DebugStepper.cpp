#include "DebugStepper.h"

#include <cstdio>

namespace processor {

DebugStepper::DebugStepper() : event_(platform::createEvent(kDebugEventName)) {
  std::string codeset = platform::consoleCodeset();
  if (codeset != "UTF-8" && codeset != "utf8") {
    std::string error;
    // Letters the console lacks are transliterated or shown as "?"; null: print UTF-8.
    console_ = TextConverter::open("UTF-8", codeset + "//TRANSLIT", "?", error);
  }
}

DebugStepper::~DebugStepper() { platform::closeHandle(event_); }

void DebugStepper::waitForStep() { platform::waitAndResetEvent(event_); }

void DebugStepper::showKeys(const std::vector<std::string_view>& utf8Keys) {
  line_.clear();
  for (std::string_view key : utf8Keys) {
    if (!line_.empty()) line_ += " | ";
    line_ += key;
  }
  if (utf8Keys.empty()) line_ = "(no key)";
  std::string_view shown = line_;
  if (console_) {
    uint64_t unconvertible = 0;
    shown = console_->convert(line_, unconvertible);
  }
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fputc('\n', stdout);
  // Once the console lets the task run on, the lines go out as the buffer fills rather than
  // one write per step; standard output on a terminal still shows each line as it ends.
  if (!platform::isEventHeld(event_)) std::fflush(stdout);
}

}  // namespace processor
