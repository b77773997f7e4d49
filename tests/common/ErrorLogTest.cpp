// The error log: message composition, the file format (newest first), and the rules for
// when a file is written at all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ErrorLog.h"

namespace fs = std::filesystem;

namespace {

// A scratch directory that is also the current directory for the duration of a test, so
// that the default "errors.log" lands in it.
class ErrorLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so the template has to be a writable string;
    // afterwards it holds the name of the directory that was created.
    std::string pattern = (fs::temp_directory_path() / "errorlog-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Taken before the switch, because TearDown has to go back there before it deletes the scratch
    // directory.
    previous_ = fs::current_path();
    fs::current_path(dir_);
    // Setting the module also empties the log, so entries left by an earlier test in the same
    // process do not show up in this one's counts.
    setErrorModule("Sorvane");
  }
  void TearDown() override {
    setErrorModule(nullptr);
    // Leaving comes before deleting: otherwise the process would sit in a removed directory and
    // relative paths would stop resolving.
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  static std::vector<std::string> lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> result;
    // getline strips the newline, so a final "\n" adds no empty element. A missing file gives an
    // empty vector, which the size checks in the tests then catch.
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
  // The message part of a log line "[module, ticks]: message"; checks the frame.
  static std::string messageOf(const std::string& line, const std::string& module) {
    std::smatch match;
    // The module goes into the pattern unescaped, so it must hold no regex metacharacters; an
    // empty name matches "[, 123]: text". Group 1 is the tick count, with an optional minus, and
    // group 2 the message.
    std::regex frame("^\\[" + module + ", (-?[0-9]+)\\]: (.*)$");
    // A bad line comes back as a marker text instead of failing here, so the caller's EXPECT_EQ
    // prints the whole line next to the message it wanted.
    if (!std::regex_match(line, match, frame)) return "<bad line: " + line + ">";
    return match[2];
  }

  fs::path dir_;
  fs::path previous_;
};

TEST_F(ErrorLogTest, WritesNewestFirstInTheLogLineFormat) {
  addError("A");
  addError("B");
  addError("C");
  EXPECT_EQ(errorCount(), 3);
  writeErrors("out.log");
  std::vector<std::string> written = lines(dir_ / "out.log");
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(messageOf(written[0], "Sorvane"), "C");
  EXPECT_EQ(messageOf(written[1], "Sorvane"), "B");
  EXPECT_EQ(messageOf(written[2], "Sorvane"), "A");
  EXPECT_EQ(errorCount(), 3);  // writing keeps the entries
}

// The source path is cut after its last slash or backslash, and one blank joins message and detail
// whatever they hold. An empty or null detail therefore leaves a trailing blank, and a message
// that already ends in a blank gets two before the detail.
TEST_F(ErrorLogTest, ReportErrorComposesFileLineMessageAndDetail) {
  struct Case {
    const char* sourceFile;
    int line;
    const char* message;
    const char* detail;
    const char* expected;
  } cases[] = {
      {"/src/reader/io_lib/TFileMappingReader.cpp", 57, "File not found:", "dict.txt",
       "TFileMappingReader.cpp(57): File not found: dict.txt"},
      {"TReadersList.cpp", 3, "Unbale to create record reader for file: ", "a b.txt",
       "TReadersList.cpp(3): Unbale to create record reader for file:  a b.txt"},
      {"..\\win\\Path.cpp", 9, "Invalid file state", "", "Path.cpp(9): Invalid file state "},
      {"x/y.cpp", 1, "Frequency table not found", nullptr, "y.cpp(1): Frequency table not found "},
  };
  for (const Case& c : cases) {
    // Writing keeps the entries, so the log is emptied for each case; without this the second file
    // would hold two lines and fail the size check.
    setErrorModule("Sorvane");
    reportError(c.sourceFile, c.line, c.message, c.detail);
    writeErrors("out.log");
    std::vector<std::string> written = lines(dir_ / "out.log");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(messageOf(written[0], "Sorvane"), c.expected);
  }
}

TEST_F(ErrorLogTest, TheReportingFileIsTheBaseNameTheBuildGives) {
  VORN_REPORT_ERROR("Invalid reader ID:", "12");
  // Must stay directly below the macro call: the 1 taken off __LINE__ is the distance between the
  // two lines.
  const int line = __LINE__ - 1;
  writeErrors("out.log");
  std::vector<std::string> written = lines(dir_ / "out.log");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(messageOf(written[0], "Sorvane"),
            "ErrorLogTest.cpp(" + std::to_string(line) + "): Invalid reader ID: 12");
}

TEST_F(ErrorLogTest, AComposedMessageIsCutTo259Characters) {
  std::string detail(400, 'd');
  // "F.cpp(1): Unable to open file: " takes 31 characters, so 228 of the 400 d's fit into 259. The
  // bracket with module and ticks is not counted, since messageOf strips it.
  reportError("F.cpp", 1, "Unable to open file:", detail.c_str());
  writeErrors("out.log");
  std::vector<std::string> written = lines(dir_ / "out.log");
  ASSERT_EQ(written.size(), 1u);
  std::string message = messageOf(written[0], "Sorvane");
  EXPECT_EQ(message.size(), 259u);
  EXPECT_EQ(message, ("F.cpp(1): Unable to open file: " + detail).substr(0, 259));
}

TEST_F(ErrorLogTest, NothingLoggedCreatesNoFileAndKeepsAnExistingOne) {
  writeErrors(nullptr);
  EXPECT_FALSE(fs::exists(dir_ / "errors.log"));
  { std::ofstream(dir_ / "errors.log") << "earlier run\n"; }
  // With no entries the file must not even be opened for writing, as that alone would truncate the
  // earlier run's text.
  writeErrors(nullptr);
  freeErrors();
  EXPECT_EQ(lines(dir_ / "errors.log"), std::vector<std::string>{"earlier run"});
}

TEST_F(ErrorLogTest, FreeErrorsWritesErrorsLogOnceThenTheLogIsEmpty) {
  { std::ofstream(dir_ / "errors.log") << "earlier run\nsecond line\nthird line\n"; }
  addError("Invalid file state ");
  freeErrors();
  std::vector<std::string> written = lines(dir_ / "errors.log");
  ASSERT_EQ(written.size(), 1u);  // replaced, not appended
  EXPECT_EQ(messageOf(written[0], "Sorvane"), "Invalid file state ");
  EXPECT_EQ(errorCount(), 0);
  // The file from the first call has to go, or the check below could not tell whether the second
  // call wrote anything.
  fs::remove(dir_ / "errors.log");
  freeErrors();  // as at static destruction: nothing left, nothing written
  EXPECT_FALSE(fs::exists(dir_ / "errors.log"));
}

TEST_F(ErrorLogTest, SetErrorModuleStartsAnEmptyLogUnderTheNewName) {
  addError("old");
  setErrorModule("Mirkel");
  EXPECT_EQ(errorCount(), 0);
  addError("new");
  writeErrors("out.log");
  std::vector<std::string> written = lines(dir_ / "out.log");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(messageOf(written[0], "Mirkel"), "new");
  // This drops "new" as well, so the second out.log again has one line, which also shows that
  // writeErrors replaces the file.
  setErrorModule(nullptr);  // no name: the bracket holds an empty name
  addError("nameless");
  writeErrors("out.log");
  written = lines(dir_ / "out.log");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(messageOf(written[0], ""), "nameless");
}

TEST_F(ErrorLogTest, AFileThatCannotBeOpenedLosesTheMessagesQuietly) {
  fs::create_directory(dir_ / "a-directory");
  addError("lost");
  // Two ways for opening to fail: the path names a directory, or its parent does not exist. The
  // parent is not created, and the entry stays counted in memory after both attempts.
  writeErrors((dir_ / "a-directory").c_str());
  writeErrors((dir_ / "missing" / "errors.log").c_str());
  EXPECT_TRUE(fs::is_directory(dir_ / "a-directory"));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_EQ(errorCount(), 1);
}

TEST_F(ErrorLogTest, TicksAreTheClockReadingAtTheTimeOfAdding) {
  addError("first");
  // Burn some processor time so that clock() moves on.
  volatile unsigned long spin = 0;
  // clock() measures processor time, so sleeping would not do; the loop has to work for a fiftieth
  // of a second. The volatile counter keeps its increments from being optimised away.
  const std::clock_t start = std::clock();
  while (std::clock() - start < CLOCKS_PER_SEC / 50) spin = spin + 1;
  addError("second");
  writeErrors("out.log");
  std::vector<std::string> written = lines(dir_ / "out.log");
  ASSERT_EQ(written.size(), 2u);
  std::regex frame("^\\[Sorvane, (-?[0-9]+)\\]: .*$");
  // Both matches hold iterators into the strings of written, so that vector must stay unchanged
  // until the comparison below.
  std::smatch newer, older;
  ASSERT_TRUE(std::regex_match(written[0], newer, frame));
  ASSERT_TRUE(std::regex_match(written[1], older, frame));
  // The newest line comes first, so index 0 belongs to "second" and must carry the strictly larger
  // reading.
  EXPECT_GT(std::stol(newer[1]), std::stol(older[1]));
}

}  // namespace
