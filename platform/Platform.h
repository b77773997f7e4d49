// The platform layer: the operating-system services the modules use, and nothing else.
//
// This header is the contract; platform/posix/ holds the one implementation (POSIX and glibc).
// It is a shared library of its own (libPlatform.so) so that state the modules share, the
// registry of named objects, exists once in the process. Every function here is safe to call
// from any thread unless its comment says otherwise. No function throws.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#define PLATFORM_API __attribute__((visibility("default")))

namespace platform {

// ---------------------------------------------------------------------------------------
// Dynamic libraries.

using LibraryHandle = void*;

// The file name a module name maps to: "Processor.dll" -> "libProcessor.so", "X" -> "libX.so",
// a name that already ends in ".so" or contains a '/' is taken as it is.
PLATFORM_API std::string libraryFileName(const char* moduleName);

// Loads a module by name with local symbol scope and every symbol bound at once. Tries, in
// order: the directory of the loaded object that contains `callerAddress` (pass the address of
// any function of the calling module; null skips this step), the lib/ directory beside the
// bin/ directory of the running program (found from /proc/self/exe), then the bare file name
// for the dynamic linker's own search. Returns null when every attempt fails; prints nothing.
PLATFORM_API LibraryHandle loadLibrary(const char* moduleName, const void* callerAddress);

// The address of an exported symbol of the library, or null (also for a null handle).
PLATFORM_API void* findSymbol(LibraryHandle library, const char* name);

// The address of a symbol exported by the running program itself (for example Kestrun's
// `progress`), or null.
PLATFORM_API void* findProgramSymbol(const char* name);

// loadLibrary that also tells, when the module could not be loaded, why: the dynamic loader's
// reason and every place that was tried, one line each (empty after a success).
PLATFORM_API LibraryHandle loadLibraryTellingWhy(const char* moduleName, const void* callerAddress,
                                                 std::string& whyNotLoaded);

// Releases one load of the library; null is ignored.
PLATFORM_API void freeLibrary(LibraryHandle library);

// The directory (absolute, without a trailing '/') of the loaded object containing `address`,
// or "" when it cannot be told.
PLATFORM_API std::string moduleDirectory(const void* address);

// ---------------------------------------------------------------------------------------
// Threads.

using ThreadProcedure = uint32_t (*)(void* argument);
struct Thread;

// Starts a thread running procedure(argument), at one priority level above normal where the
// system permits it (a refusal is ignored). Returns null when no thread could be started.
PLATFORM_API Thread* startThread(ThreadProcedure procedure, void* argument);

// Ends the calling thread (which must have been started by startThread) with an exit code.
[[noreturn]] PLATFORM_API void exitThread(uint32_t exitCode);

// Blocks until the thread has ended and gives its exit code (the procedure's result or the
// code given to exitThread). May be called once per thread; afterwards the Thread is freed.
PLATFORM_API bool joinThread(Thread* thread, uint32_t* exitCode);

// How many processors the calling thread may run on (its affinity, as `taskset` or a
// container's CPU set restricts it), at least 1; the processors online when the system
// cannot tell. Work is split over this many threads at most.
PLATFORM_API unsigned usableProcessors();

// ---------------------------------------------------------------------------------------
// Named objects: a mutex and a manual-reset event, created or opened by name.
//
// Creating or opening the same name twice in the process, from any module, gives the same
// object. Named objects are never destroyed: closing a handle only drops it, so a process that
// ends from one thread while another waits on or signals an object cannot crash or hang on it.
// Names are private to the process.

struct NamedObject;
using Handle = NamedObject*;

// The mutex of that name, created unowned when new. Never null.
PLATFORM_API Handle createMutex(const char* name);
// Waits without a time limit until the calling thread owns the mutex. Not recursive.
PLATFORM_API void lockMutex(Handle mutex);
PLATFORM_API void unlockMutex(Handle mutex);

// The manual-reset event of that name, created signalled when new (an existing event keeps its
// state). Never null.
PLATFORM_API Handle createEvent(const char* name);
// Signals the event: it stays signalled until reset; every waiter is released.
PLATFORM_API void setEvent(Handle event);
// Makes the event non-signalled.
PLATFORM_API void resetEvent(Handle event);
// Waits without a time limit until the event is signalled; leaves it signalled.
PLATFORM_API void waitEvent(Handle event);
// Waits without a time limit until the event is signalled and resets it in the same step, so
// that one signal releases exactly one such wait.
PLATFORM_API void waitAndResetEvent(Handle event);
// Waits until the event is non-signalled (a waitAndResetEvent has taken the signal) or until
// *stop is true. *stop is read under the event's lock: whoever sets it calls wakeWaiters on
// the event afterwards, so no wake-up is lost.
PLATFORM_API void waitEventReset(Handle event, const std::atomic<bool>* stop);
// Waits until at least one thread is blocked in waitEvent or waitAndResetEvent on the event
// (it is parked there), or until *stop is true (same rule as waitEventReset).
PLATFORM_API void waitForParkedWaiter(Handle event, const std::atomic<bool>* stop);
// Wakes every thread inside waitEventReset or waitForParkedWaiter on the event so that it
// checks its stop flag again.
PLATFORM_API void wakeWaiters(Handle event);
// Signals the event for good: it stays signalled from now on, waitAndResetEvent returns at
// once without resetting it, and resetEvent no longer resets it. For a stepper that lets the
// task run on without a round trip per step.
PLATFORM_API void holdEventSignalled(Handle event);
// Whether holdEventSignalled was called on the event.
PLATFORM_API bool isEventHeld(Handle event);
// Drops a handle of either kind. The object itself lives on; null is ignored.
PLATFORM_API void closeHandle(Handle object);

// ---------------------------------------------------------------------------------------
// Read-only file mapping.

struct MappedFile {
  int descriptor = -1;        // -1 when not open
  int64_t size = 0;           // size of the file in bytes at open
  const uint8_t* data = nullptr;  // the mapped view, null when not mapped
};

// Opens a file for reading. False (and `file` unchanged) when it cannot be opened or is not a
// regular file (a directory, a device, a pipe). On success, `file.size` holds its size.
PLATFORM_API bool openReadOnly(const char* path, MappedFile& file);
// Maps the whole opened file read-only. False for an empty file or when the system refuses.
PLATFORM_API bool mapWhole(MappedFile& file);
// Unmaps the view, if any.
PLATFORM_API void unmap(MappedFile& file);
// A file that another program shrinks while it is mapped would make every read of the lost
// part fault. The layer catches such a fault inside one of its views, maps zero bytes over
// the rest of that view so that reading goes on, and remembers it: true from then on for the
// view's file. Callers that must not trust what they read check the file itself afterwards.
PLATFORM_API bool mappingLostData(const MappedFile& file);
// Gives the whole pages inside [offset, offset + length) of the view back to the system: they
// leave the process's resident memory and are read again (from the file, or as the zeros
// that replaced a lost part) when touched, with the same content. For a reader that passes
// once over a large file and need not keep all of it resident.
PLATFORM_API void releasePages(const MappedFile& file, int64_t offset, int64_t length);
// Reads `length` bytes at `offset` of the opened file into `buffer` without a mapping (safe
// from several threads at once). False, with errno set, when the system refuses or the file
// ends before them.
PLATFORM_API bool readAt(const MappedFile& file, int64_t offset, void* buffer, size_t length);
// Unmaps and closes; the MappedFile is back to its closed state.
PLATFORM_API void closeFile(MappedFile& file);

// ---------------------------------------------------------------------------------------
// Files written at positions.

// Creates or truncates `path` for writing (mode 0644 before the umask); the descriptor, or
// -1 with errno set.
PLATFORM_API int createForWriting(const char* path);
// Writes `length` bytes at `offset` (safe from several threads at once, on ranges apart).
// False with errno set.
PLATFORM_API bool writeAt(int descriptor, int64_t offset, const void* data, size_t length);
// Asks the system to start writing [offset, offset + length) out to the disk, without
// waiting for it, so that a later sync finds little left to do. Nothing when it cannot.
PLATFORM_API void startWriteBack(int descriptor, int64_t offset, int64_t length);
// Closes a descriptor of createForWriting. False with errno set when the system reports an
// error of the writes.
PLATFORM_API bool closeForWriting(int descriptor);

// ---------------------------------------------------------------------------------------
// Console text.

// The character set of the console: the codeset of the user's locale (LC_ALL, LC_CTYPE, LANG),
// read without changing the process's locale; "UTF-8" when that locale is C or POSIX.
PLATFORM_API std::string consoleCodeset();

// The code page that keys are in unless the task processor says otherwise: Windows-1251.
inline constexpr int32_t kDefaultKeyCodePage = 1251;

// The Windows code page number of a character set name as the task scripts and iconv spell
// it ("WINDOWS-1252" and "CP1252" give 1252, "KOI8-R" 20866, "ISO-8859-5" 28595, "IBM866"
// 866, "MACCYRILLIC" 10007, "UTF-8" 65001), or 0 for a name without one.
PLATFORM_API int32_t codePageNumber(const char* name);

// Converts a NUL-terminated key from the system's 8-bit code page (Windows-1251) into the
// console's character set, into out[0..outSize-1], always NUL-terminated when outSize > 0.
// A key whose conversion does not fit is cut at a character boundary; never writes past
// outSize. A byte that cannot be converted becomes '?'. Returns the bytes written (without NUL).
PLATFORM_API size_t keyToConsole(const char* key, char* out, size_t outSize);
// The same for a key in the code page of that number (0 or a number the system cannot
// convert from: Windows-1251). A key in a multibyte code page (UTF-8) that is cut short ends
// in a '?' for its incomplete last character.
PLATFORM_API size_t keyToConsole(const char* key, int32_t codePage, char* out, size_t outSize);

// ---------------------------------------------------------------------------------------
// Standard descriptors.

// Makes sure descriptors 0, 1 and 2 are open: each one that is closed is opened on /dev/null
// (0 for reading, 1 and 2 for writing), so that no file a program opens later gets one of
// them and receives what is meant for the console. libPlatform does this when it is loaded,
// before the static initialisation of any module that links it; calling it again is harmless.
PLATFORM_API void ensureStandardDescriptors();

// Whether the descriptor refers to a terminal.
PLATFORM_API bool isTerminal(int descriptor);

// ---------------------------------------------------------------------------------------
// Module attach and detach.
//
// Each plug-in defines exactly one static ModuleEntryPoint in its own frame source file. Its
// attach runs when the library is loaded, its detach when the library is unloaded, or at
// process exit when it was never unloaded. Module-wide state is either constant-initialised or
// built by attach and freed by detach; no other static object of a module has a destructor
// that matters.
class ModuleEntryPoint {
 public:
  using Notification = void (*)();
  ModuleEntryPoint(Notification attach, Notification detach) : detach_(detach) { attach(); }
  ~ModuleEntryPoint() { detach_(); }
  ModuleEntryPoint(const ModuleEntryPoint&) = delete;
  ModuleEntryPoint& operator=(const ModuleEntryPoint&) = delete;

 private:
  Notification detach_;
};

}  // namespace platform
