// Installation and run-time loading: the installed layout, and Kestrun finding
// libProcessor.so beside its own bin/ from any working directory, with no LD_LIBRARY_PATH.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Compared with the whole standard output, so tabs and the final line feed count, and a change to
// the program's usage text has to be repeated here.
const char kUsage[] =
    "usage: Kestrun -f <script.xml> [-t <taskName>] [-debug]\n"
    "where:\n"
    "\t<script.xml> - script file for indexer,\n"
    "\t<taskName> - name of the task in script to execute.\n";

// A file that cannot be opened reads as empty, so a missing output file shows up as a failed
// comparison in the test.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// For paths put into shell commands: spaces and shell characters stay literal. The path itself
// must not contain a single quote.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

struct ProgramRun {
  // Stays -1 unless the command ended by a normal exit.
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error, with the dynamic loader's report of what it loaded
};

// Runs `program arguments` in `workingDirectory` without LD_LIBRARY_PATH, with the loader
// reporting every object it initialises (LD_DEBUG=files, on standard error).
ProgramRun runProgram(const fs::path& program, const std::string& arguments,
               const fs::path& workingDirectory) {
  // The output is caught in the working directory, which must therefore be writable. Both files
  // are removed before returning, so runs can share the directory.
  const fs::path out = workingDirectory / "run.out";
  const fs::path err = workingDirectory / "run.err";
  // The program starts only if cd succeeds. The arguments are left unquoted for the shell to split
  // into words, and the empty standard input keeps the program from waiting for a user.
  std::string command = "cd " + quoted(workingDirectory) +
                        " && env -u LD_LIBRARY_PATH LD_DEBUG=files " + quoted(program) + " " +
                        arguments + " </dev/null >" + quoted(out) + " 2>" + quoted(err);
  // The result is a wait status, not an exit code: exit code 1 arrives as 256 on Linux and has to
  // be unpacked.
  int status = std::system(command.c_str());
  ProgramRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readFile(out);
  run.err = readFile(err);
  fs::remove(out);
  fs::remove(err);
  return run;
}

// The path of the object the loader initialised under that file name, or "".
fs::path initialisedObject(const std::string& loaderReport, const std::string& fileName) {
  // The slash before the name makes it match a whole file name, not the tail of a longer one. The
  // name is used as a regular expression.
  std::regex init("calling init: (\\S*/" + fileName + ")");
  std::smatch match;
  if (!std::regex_search(loaderReport, match, init)) return {};
  // Makes paths comparable: /p/bin/../lib/libX.so becomes /p/lib/libX.so, and symbolic links are
  // resolved.
  return fs::weakly_canonical(fs::path(match[1].str()));
}

class InstalledTree : public ::testing::Test {
 protected:
  // Installs once for the whole suite. The tests share the tree, so none may change it.
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "install-test-XXXXXX").string();
    // mkdtemp writes the final name into the pattern, which is why it needs a modifiable buffer.
    // If it fails, the function returns with installStatus_ still -1, and SetUp then fails each
    // test.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = fs::canonical(pattern);
    prefix_ = scratch_ / "prefix";
    elsewhere_ = scratch_ / "elsewhere";
    fs::create_directories(elsewhere_);
    std::string command = std::string("'") + VORN_CMAKE_COMMAND + "' --install " +
                          quoted(VORN_BUILD_DIR) + " --prefix " + quoted(prefix_) + " >" +
                          quoted(scratch_ / "install.log") + " 2>&1";
    installStatus_ = std::system(command.c_str());
  }
  static void TearDownTestSuite() {
    // With an error code, remove_all reports a failed clean-up there instead of throwing.
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a broken install is reported
    // with its log and not as missing files.
    ASSERT_EQ(installStatus_, 0) << "cmake --install failed:\n" << readFile(scratch_ / "install.log");
  }

  // Kestrun from `binDirectory`: its usage with no arguments, and with a script that does
  // not exist the message that shows libProcessor.so was loaded from `libDirectory`.
  static void checkRunsAndLoadsProcessor(const fs::path& binDirectory, const fs::path& libDirectory) {
    const fs::path kestrun = binDirectory / "Kestrun";
    // This leaves only the helper, and the calling test continues after it.
    ASSERT_TRUE(fs::exists(kestrun)) << kestrun << " is missing (Kestrun not built yet?)";

    // The working directory lies outside the tree under test, so modules cannot be found by way of
    // it.
    ProgramRun usage = runProgram(kestrun, "", elsewhere_);
    EXPECT_EQ(usage.exitCode, 0);
    EXPECT_EQ(usage.out, kUsage);

    ProgramRun missing = runProgram(kestrun, "-f missing-script.xml", elsewhere_);
    EXPECT_EQ(missing.exitCode, 1);
    // Only the start of the output is compared, so text after the message is allowed.
    EXPECT_EQ(missing.out.rfind("Loading script...Unable to load script file: missing-script.xml", 0), 0u)
        << "output: " << missing.out;
    EXPECT_EQ(missing.out.find("Module Processor.dll not found"), std::string::npos);
    // If the library was never initialised the left side is an empty path, which cannot equal the
    // expected one.
    EXPECT_EQ(initialisedObject(missing.err, "libProcessor.so"),
              fs::weakly_canonical(libDirectory / "libProcessor.so"));
    EXPECT_EQ(initialisedObject(missing.err, "libPlatform.so"),
              fs::weakly_canonical(libDirectory / "libPlatform.so"));
  }

  static inline fs::path scratch_, prefix_, elsewhere_;
  static inline int installStatus_ = -1;
};

TEST_F(InstalledTree, LaysOutProgramsModulesAndLanguageFiles) {
  // Expectations, not assertions, so one run lists all missing files.
  for (const char* file : {"bin/Kestrun", "lib/libPlatform.so", "lib/libProcessor.so",
                           "lib/libSorvane.so", "lib/libMirkel.so", "lib/libOstrel.so"})
    EXPECT_TRUE(fs::is_regular_file(prefix_ / file)) << file << " is not installed";
  const fs::path languages = prefix_ / "share/kestrun/languages";
  ASSERT_TRUE(fs::is_directory(languages));
  // The expected names come from the source directory, so a newly added language file is checked
  // without editing this test.
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(VORN_SOURCE_DIR) / "data/languages"))
    EXPECT_TRUE(fs::is_regular_file(languages / entry.path().filename()))
        << entry.path().filename() << " is not installed";
  // Nothing of the tests is installed.
  for (const fs::directory_entry& entry : fs::directory_iterator(prefix_ / "lib"))
    EXPECT_EQ(entry.path().filename().string().find("Probe"), std::string::npos) << entry.path();
}

TEST_F(InstalledTree, InstalledKestrunLoadsTheInstalledProcessor) {
  checkRunsAndLoadsProcessor(prefix_ / "bin", prefix_ / "lib");
}

TEST_F(InstalledTree, AMovedInstallationStillFindsItsModules) {
  const fs::path moved = scratch_ / "moved";
  // Copied, not renamed, because the other tests still need the original. That original also stays
  // in place during the check, so a module loaded from the old prefix shows up as a wrong path.
  fs::copy(prefix_, moved, fs::copy_options::recursive);
  checkRunsAndLoadsProcessor(moved / "bin", moved / "lib");
  fs::remove_all(moved);
}

// The build tree is checked for the same bin and lib pair. The fixture still installs first, so a
// failed install fails this test too.
TEST_F(InstalledTree, BuildTreeKestrunLoadsTheBuildTreeProcessor) {
  checkRunsAndLoadsProcessor(fs::path(VORN_BUILD_DIR) / "bin", fs::path(VORN_BUILD_DIR) / "lib");
}

}  // namespace
