// Attach and detach: they run on load and on explicit unload, and at a plain process exit
// when the module was never unloaded (also while another thread waits on a named object).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "Platform.h"
#include "TestSupport.h"

namespace {

using platform_test::ScopedEnvironment;
using platform_test::ScratchDirectory;

void anchor() {}

TEST(ModuleEntryPoint, AttachOnLoadAndDetachOnUnload) {
  ScratchDirectory scratch;
  ScopedEnvironment log("PLATFORM_PROBE_LOG", scratch.file("notes.log").string());
  platform::LibraryHandle probe =
      platform::loadLibrary("PlatformProbeB.dll", reinterpret_cast<const void*>(&anchor));
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(platform_test::readFile(scratch.file("notes.log")), "attach B\n");
  // A second load of a loaded module attaches nothing new; unloading it twice detaches once.
  platform::LibraryHandle again =
      platform::loadLibrary("PlatformProbeB.dll", reinterpret_cast<const void*>(&anchor));
  ASSERT_EQ(again, probe);
  platform::freeLibrary(again);
  EXPECT_EQ(platform_test::readFile(scratch.file("notes.log")), "attach B\n");
  platform::freeLibrary(probe);
  EXPECT_EQ(platform_test::readFile(scratch.file("notes.log")), "attach B\ndetach B\n");
}

TEST(ModuleEntryPoint, DetachRunsAtAPlainExit) {
  const std::string child = (platform_test::testsDirectory() / "platform_exit_child").string();
  for (const char* mode : {"return", "exit-while-wait", "exit-from-thread"}) {
    SCOPED_TRACE(mode);
    ScratchDirectory scratch;
    ScopedEnvironment log("PLATFORM_PROBE_LOG", scratch.file("notes.log").string());
    // A hang (a process that cannot end while a thread waits) shows as exit status 124.
    std::string command = "timeout 60 '" + child + "' " + mode;
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(platform_test::readFile(scratch.file("notes.log")), "attach A\ndetach A\n");
  }
}

}  // namespace
