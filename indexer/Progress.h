// The progress report: a line every 100 records, written by `progress`.
#pragma once

namespace kestrun {

// On a terminal, outside interactive stepping, the progress line is rewritten in place
// (carriage return) instead of scrolling; elsewhere each progress line is a line of its own.
// Set once by main before the task thread starts.
void setProgressInPlace(bool inPlace);

}  // namespace kestrun
