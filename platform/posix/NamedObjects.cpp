// Named mutexes and manual-reset events, private to the process.
//
// The registry lives in this one shared library, so every module that asks for a name gets
// the same object. Objects and the registry are allocated once and never freed: a process may
// end from one thread while another still waits on or signals an object.
#include "Platform.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {

enum class ObjectKind { Mutex, Event };

struct NamedObject {
  explicit NamedObject(ObjectKind k) : kind(k) {}
  const ObjectKind kind;

  // Mutex: the lock itself.
  std::mutex mutex;

  // Event: its state, guarded by `lock`; `changed` is notified on every change of state, on
  // every change of the number of parked waiters and by wakeWaiters.
  std::mutex lock;
  std::condition_variable changed;
  bool signalled = true;
  bool held = false;  // signalled for good (holdEventSignalled)
  int parkedWaiters = 0;
};

namespace {

struct Registry {
  std::mutex lock;
  // Keyed by a kind letter and the name ("M..." or "E..."). (A plain string key keeps the
  // standard library's inline helper variables out of this library's exported symbols.)
  std::map<std::string, NamedObject*> byName;
  std::vector<NamedObject*> unnamed;  // kept reachable: never freed either
};

Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

// The object of that kind and name, created when new. Mutexes and events have separate name
// spaces, so a name never yields an object of the wrong kind. A null name gives a new object.
NamedObject* objectFor(ObjectKind kind, const char* name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (!name) {
    NamedObject* object = new NamedObject(kind);
    r.unnamed.push_back(object);
    return object;
  }
  std::string key = (kind == ObjectKind::Mutex ? "M" : "E") + std::string(name);
  auto found = r.byName.find(key);
  if (found != r.byName.end()) return found->second;
  NamedObject* object = new NamedObject(kind);
  r.byName.insert(std::make_pair(std::move(key), object));
  return object;
}

bool isEvent(Handle h) { return h && h->kind == ObjectKind::Event; }
bool isMutex(Handle h) { return h && h->kind == ObjectKind::Mutex; }

bool stopRequested(const std::atomic<bool>* stop) { return stop && stop->load(); }

// Counts the calling thread as parked on the event for the duration of a wait.
class ParkedWaiter {
 public:
  explicit ParkedWaiter(NamedObject& event) : event_(event) {
    ++event_.parkedWaiters;
    event_.changed.notify_all();
  }
  ~ParkedWaiter() {
    --event_.parkedWaiters;
    event_.changed.notify_all();
  }
  ParkedWaiter(const ParkedWaiter&) = delete;
  ParkedWaiter& operator=(const ParkedWaiter&) = delete;

 private:
  NamedObject& event_;
};

}  // namespace

Handle createMutex(const char* name) { return objectFor(ObjectKind::Mutex, name); }

void lockMutex(Handle mutex) {
  if (isMutex(mutex)) mutex->mutex.lock();
}

void unlockMutex(Handle mutex) {
  if (isMutex(mutex)) mutex->mutex.unlock();
}

Handle createEvent(const char* name) { return objectFor(ObjectKind::Event, name); }

void setEvent(Handle event) {
  if (!isEvent(event)) return;
  std::lock_guard<std::mutex> guard(event->lock);
  event->signalled = true;
  event->changed.notify_all();
}

void resetEvent(Handle event) {
  if (!isEvent(event)) return;
  std::lock_guard<std::mutex> guard(event->lock);
  if (event->held) return;
  event->signalled = false;
  event->changed.notify_all();
}

void waitEvent(Handle event) {
  if (!isEvent(event)) return;
  std::unique_lock<std::mutex> guard(event->lock);
  if (event->signalled) return;
  ParkedWaiter parked(*event);
  event->changed.wait(guard, [event] { return event->signalled; });
}

void waitAndResetEvent(Handle event) {
  if (!isEvent(event)) return;
  std::unique_lock<std::mutex> guard(event->lock);
  if (!event->signalled) {
    ParkedWaiter parked(*event);
    event->changed.wait(guard, [event] { return event->signalled; });
  }
  if (event->held) return;
  event->signalled = false;
  event->changed.notify_all();
}

void waitEventReset(Handle event, const std::atomic<bool>* stop) {
  if (!isEvent(event)) return;
  std::unique_lock<std::mutex> guard(event->lock);
  event->changed.wait(guard, [event, stop] { return !event->signalled || stopRequested(stop); });
}

void waitForParkedWaiter(Handle event, const std::atomic<bool>* stop) {
  if (!isEvent(event)) return;
  std::unique_lock<std::mutex> guard(event->lock);
  event->changed.wait(guard,
                      [event, stop] { return event->parkedWaiters > 0 || stopRequested(stop); });
}

void wakeWaiters(Handle event) {
  if (!isEvent(event)) return;
  std::lock_guard<std::mutex> guard(event->lock);
  event->changed.notify_all();
}

void holdEventSignalled(Handle event) {
  if (!isEvent(event)) return;
  std::lock_guard<std::mutex> guard(event->lock);
  event->held = true;
  event->signalled = true;
  event->changed.notify_all();
}

bool isEventHeld(Handle event) {
  if (!isEvent(event)) return false;
  std::lock_guard<std::mutex> guard(event->lock);
  return event->held;
}

void closeHandle(Handle) {}

}  // namespace platform
