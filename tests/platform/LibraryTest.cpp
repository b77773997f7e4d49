// Dynamic libraries: name mapping, the search order, symbols, and failures as null.
#include <gtest/gtest.h>

#include <filesystem>

#include "HostInterface.h"
#include "Platform.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using platform_test::ScratchDirectory;
using platform_test::testsDirectory;

// A symbol of the test program itself, found as Kestrun's `progress` is found.
VORN_EXPORT int32_t platformTestProgramMarker() { return 7; }

namespace {

void anchor() {}
const void* callerAddress() { return reinterpret_cast<const void*>(&anchor); }

TEST(LibraryFileName, MapsModuleNamesToSharedObjectNames) {
  struct Case {
    const char* moduleName;
    const char* fileName;
  } cases[] = {
      {"Processor.dll", "libProcessor.so"},
      {"Ostrel.DLL", "libOstrel.so"},
      {"Mirkel", "libMirkel.so"},
      {"libSorvane.so", "libSorvane.so"},
      {"/opt/x/Custom.dll", "/opt/x/Custom.dll"},
      {"sub/libY.so.1", "sub/libY.so.1"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::libraryFileName(c.moduleName), c.fileName) << c.moduleName;
  EXPECT_EQ(platform::libraryFileName(nullptr), "");
}

TEST(LoadLibrary, LoadsByModuleNameBesideTheCallerAndFindsAnExport) {
  platform::LibraryHandle probe = platform::loadLibrary("PlatformProbeA.dll", callerAddress());
  ASSERT_NE(probe, nullptr);
  auto answer = reinterpret_cast<int32_t (*)()>(platform::findSymbol(probe, "probeAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  auto name = reinterpret_cast<const char* (*)()>(platform::findSymbol(probe, "probeName"));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name(), "A");  // attach ran before the first call
  platform::freeLibrary(probe);
}

TEST(LoadLibrary, FindsAModuleInTheProgramsLibDirectory) {
  // libPlatform.so lives in build/lib, not beside this program in build/tests; without a
  // caller address only the program's ../lib and the linker's own search remain.
  platform::LibraryHandle library = platform::loadLibrary("Platform.dll", nullptr);
  ASSERT_NE(library, nullptr);
  platform::freeLibrary(library);
  EXPECT_EQ(fs::path(platform::moduleDirectory(reinterpret_cast<const void*>(&platform::loadLibrary))),
            fs::canonical(fs::path(VORN_BUILD_DIR) / "lib"));
}

TEST(LoadLibrary, SearchesBesideTheModuleThatAsksFirst) {
  // A copy of probe B in a scratch directory asks for a module that exists only there.
  ScratchDirectory scratch;
  fs::copy_file(testsDirectory() / "libPlatformProbeB.so", scratch.file("libPlatformProbeB.so"));
  fs::copy_file(testsDirectory() / "libPlatformProbeA.so", scratch.file("libOnlyInScratch.so"));
  platform::LibraryHandle probeB =
      platform::loadLibrary(scratch.file("libPlatformProbeB.so").c_str(), nullptr);
  ASSERT_NE(probeB, nullptr);
  auto load = reinterpret_cast<void* (*)(const char*)>(platform::findSymbol(probeB, "probeLoad"));
  ASSERT_NE(load, nullptr);
  platform::LibraryHandle found = load("OnlyInScratch.dll");
  ASSERT_NE(found, nullptr);
  void* answer = platform::findSymbol(found, "probeAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(fs::path(platform::moduleDirectory(answer)), fs::canonical(scratch.path()));
  // The same name asked for by the test program (in build/tests) is not found.
  EXPECT_EQ(platform::loadLibrary("OnlyInScratch.dll", callerAddress()), nullptr);
  platform::freeLibrary(found);
  platform::freeLibrary(probeB);
}

TEST(LoadLibrary, MissingLibraryAndMissingSymbolGiveNull) {
  EXPECT_EQ(platform::loadLibrary("NoSuchModule.dll", callerAddress()), nullptr);
  EXPECT_EQ(platform::loadLibrary("NoSuchModule.dll", nullptr), nullptr);
  EXPECT_EQ(platform::loadLibrary("/nonexistent/libX.so", nullptr), nullptr);
  EXPECT_EQ(platform::loadLibrary(nullptr, nullptr), nullptr);
  platform::LibraryHandle probe = platform::loadLibrary("PlatformProbeA.dll", callerAddress());
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(platform::findSymbol(probe, "noSuchSymbol"), nullptr);
  EXPECT_EQ(platform::findSymbol(probe, nullptr), nullptr);
  EXPECT_EQ(platform::findSymbol(nullptr, "probeAnswer"), nullptr);
  platform::freeLibrary(probe);
  platform::freeLibrary(nullptr);  // ignored
}

// Why a module did not load: each place searched that lacked the file, then the loader's own
// reason for the attempt that decided; nothing after a success.
TEST(LoadLibrary, TellsWhyAModuleDidNotLoad) {
  std::string why;
  EXPECT_EQ(platform::loadLibraryTellingWhy("NoSuchModule.dll", callerAddress(), why), nullptr);
  const std::string besideCaller = platform::moduleDirectory(callerAddress()) + "/libNoSuchModule.so";
  EXPECT_EQ(why.rfind("not found: " + besideCaller + "\n", 0), 0u) << why;
  EXPECT_NE(why.find("libNoSuchModule.so: cannot open shared object file"), std::string::npos) << why;

  ScratchDirectory scratch;
  platform_test::writeFile(scratch.file("libBroken.so"), "not an ELF file\n");
  EXPECT_EQ(platform::loadLibraryTellingWhy(scratch.file("libBroken.so").c_str(), nullptr, why), nullptr);
  EXPECT_NE(why.find("libBroken.so"), std::string::npos) << why;

  platform::LibraryHandle probe = platform::loadLibraryTellingWhy("PlatformProbeA.dll", callerAddress(), why);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(why, "");
  platform::freeLibrary(probe);
}

TEST(LoadLibrary, AFileThatIsNoLibraryGivesNull) {
  ScratchDirectory scratch;
  platform_test::writeFile(scratch.file("libBroken.so"), "not an ELF file\n");
  EXPECT_EQ(platform::loadLibrary(scratch.file("libBroken.so").c_str(), nullptr), nullptr);
}

TEST(FindProgramSymbol, FindsOnlyTheProgramsOwnExports) {
  EXPECT_EQ(platform::findProgramSymbol("platformTestProgramMarker"),
            reinterpret_cast<void*>(&platformTestProgramMarker));
  EXPECT_EQ(platform::findProgramSymbol("noSuchSymbolAnywhere"), nullptr);
  // Defined by the C library, not by the program.
  EXPECT_EQ(platform::findProgramSymbol("getenv"), nullptr);
  // An export of a library loaded with local scope is not visible by program-wide search.
  platform::LibraryHandle probe = platform::loadLibrary("PlatformProbeA.dll", callerAddress());
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(platform::findProgramSymbol("probeAnswer"), nullptr);
  platform::freeLibrary(probe);
  EXPECT_EQ(platform::findProgramSymbol(nullptr), nullptr);
}

TEST(ModuleDirectory, NamesTheDirectoryOfTheProgramAndOfAModule) {
  EXPECT_EQ(fs::path(platform::moduleDirectory(callerAddress())), fs::canonical(testsDirectory()));
  EXPECT_EQ(platform::moduleDirectory(nullptr), "");
  int onTheStack = 0;
  EXPECT_EQ(platform::moduleDirectory(&onTheStack), "");
}

}  // namespace
