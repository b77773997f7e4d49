#include "KestrunObjects.h"

namespace kestrun {

TKestrunObjects& kestrunObjects() {
  // Function-local, so that the objects exist whichever static initialiser asks first; the
  // struct holds only handles and needs no destruction at exit.
  static TKestrunObjects objects{platform::createMutex("VORN.Kestrun.Lock"),
                                 platform::createEvent("VORN.Indexer.Debug")};
  return objects;
}

namespace {
// Creates both objects during static initialisation, before main.
[[maybe_unused]] const bool objectsCreated = (kestrunObjects(), true);
}  // namespace

}  // namespace kestrun
