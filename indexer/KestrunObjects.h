// The two named objects of Kestrun, created before main runs.
#pragma once

#include "Platform.h"

namespace kestrun {

// "VORN.Kestrun.Lock" guards whether the task has finished; "VORN.Indexer.Debug" is the
// manual-reset event (signalled when new) through which the stepping loop releases the steps
// of a debug entry point.
struct TKestrunObjects {
  platform::Handle lockMutex;
  platform::Handle debugEvent;
};

// The objects, created on the first call (which static initialisation makes before main).
TKestrunObjects& kestrunObjects();

}  // namespace kestrun
