// Kestrun as a real process, against stand-in task processors that leave out entry points,
// fail, throw, count steps or return chosen codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "KestrunTree.h"

namespace {

const std::string kUsage =
    "usage: Kestrun -f <script.xml> [-t <taskName>] [-debug]\n"
    "where:\n"
    "\t<script.xml> - script file for indexer,\n"
    "\t<taskName> - name of the task in script to execute.\n";
const std::string kLoaded = "Loading script... Done.\n\n";
const std::string kInteractive = "Starting interactive indexing:\n\n";
const std::string kComplete = "Task(s) complete\n";

using TEnvironment = std::map<std::string, std::string>;

std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += (text.empty() ? "[" : " [") + argument + "]";
  return text.empty() ? "(no arguments)" : text;
}

// Runs the tree's Kestrun with the stand-in logging to the tree's log file.
TChildResult runKestrun(const TKestrunTree& tree, const std::vector<std::string>& arguments,
                        TEnvironment environment = {}, TChildOptions options = {}) {
  options.arguments = arguments;
  environment["FAKE_LOG"] = tree.logFile();
  options.environment = environment;
  return runChild(tree.program(), options);
}

// What a stepped run writes on standard error when its standard output is no terminal: the
// line that names the keys, once, before anything else.
constexpr const char kSteppingHelp[] = "Enter: next record, s: run on, q: quit\n";

// Standard error without the stepping help line at its start.
std::string errorsBesideHelp(const std::string& errors) {
  return errors.rfind(kSteppingHelp, 0) == 0 ? errors.substr(sizeof kSteppingHelp - 1) : errors;
}

// The child ended by itself through exit, within the time limit, without sanitizer reports
// (standard error empty but for the stepping help, or holding `errorsContain` when that is
// given).
void expectCleanEnd(const TChildResult& result, const std::string& errorsContain = "") {
  EXPECT_FALSE(result.timedOut) << "Kestrun hung; output so far:\n" << result.output;
  EXPECT_TRUE(result.exited) << "Kestrun ended by signal " << result.signal;
  if (errorsContain.empty()) {
    EXPECT_EQ(errorsBesideHelp(result.errors), "");
  } else {
    EXPECT_NE(result.errors.find(errorsContain), std::string::npos) << result.errors;
    EXPECT_EQ(result.errors.find("AddressSanitizer"), std::string::npos) << result.errors;
  }
}

std::string progressLine(int count, const std::string& key) {
  return "Processed records: " + std::to_string(count) + " (" + key + ")\n";
}

// ------------------------------------------------------------------------------------------
// Arguments that end in the usage text: the task processor is never asked to load a script.

struct TUsageCase {
  std::vector<std::string> arguments;
  bool complainsOfScript;
};

void PrintTo(const TUsageCase& c, std::ostream* out) { *out << joined(c.arguments); }

class KestrunUsage : public testing::TestWithParam<TUsageCase> {};

TEST_P(KestrunUsage, PrintsUsageAndExitsWithZero) {
  const TUsageCase& c = GetParam();
  TKestrunTree tree("full");
  const TChildResult result = runKestrun(tree, c.arguments);
  expectCleanEnd(result);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, (c.complainsOfScript ? "Script file is not specified.\n" : "") + kUsage);
  EXPECT_TRUE(tree.logLines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    ArgumentScan, KestrunUsage,
    testing::Values(TUsageCase{{}, false}, TUsageCase{{"-f"}, false},
                    TUsageCase{{"-f", "a.xml", "-t"}, false},
                    // "-t" is the script file and then, being the last argument, a flag alone.
                    TUsageCase{{"-f", "-t"}, false}, TUsageCase{{"-debug"}, true},
                    TUsageCase{{"-F", "a.xml"}, true}, TUsageCase{{"-t", "x", "a.xml"}, true},
                    TUsageCase{{"a.xml"}, true}));

// ------------------------------------------------------------------------------------------
// Arguments that run: which script, which entry point and which task name reach the processor.

struct TScanCase {
  std::vector<std::string> arguments;
  std::vector<std::string> calls;  // the stand-in's log
};

void PrintTo(const TScanCase& c, std::ostream* out) { *out << joined(c.arguments); }

class KestrunScan : public testing::TestWithParam<TScanCase> {};

TEST_P(KestrunScan, PassesScriptAndTaskToTheChosenEntryPoint) {
  const TScanCase& c = GetParam();
  TKestrunTree tree("full");
  const TChildResult result = runKestrun(tree, c.arguments);
  expectCleanEnd(result);
  EXPECT_EQ(result.exitCode, 0);
  std::vector<std::string> expected = c.calls;
  expected.push_back("unloaded");
  EXPECT_EQ(tree.logLines(), expected);
  const bool interactive = c.calls.back().find("Debug") != std::string::npos;
  EXPECT_EQ(result.output, kLoaded + (interactive ? kInteractive : "") + kComplete);
}

INSTANTIATE_TEST_SUITE_P(
    ArgumentScan, KestrunScan,
    testing::Values(
        TScanCase{{"-f", "a.xml"}, {"loadXML [a.xml]", "processAllTasks"}},
        TScanCase{{"-f", "a.xml", "-f", "b.xml"}, {"loadXML [b.xml]", "processAllTasks"}},
        TScanCase{{"-t", "x", "-f", "a.xml"}, {"loadXML [a.xml]", "processTask [x]"}},
        TScanCase{{"-f", "a.xml", "-t", "x", "-t", "y"}, {"loadXML [a.xml]", "processTask [y]"}},
        TScanCase{{"-f", "-debug"}, {"loadXML [-debug]", "processAllTasksDebug"}},
        TScanCase{{"-debug", "-f", "a.xml", "-t", "x"}, {"loadXML [a.xml]", "processTaskDebug [x]"}},
        TScanCase{{"stray", "-f", "a.xml", "-T", "x", "-Debug"}, {"loadXML [a.xml]", "processAllTasks"}},
        TScanCase{{"-f", ""}, {"loadXML []", "processAllTasks"}},
        TScanCase{{"-f", "a.xml", "-t", ""}, {"loadXML [a.xml]", "processAllTasks"}},
        // Quotes around a task name: one at the start and one at the end go, nothing else.
        TScanCase{{"-f", "a.xml", "-t", "\"my task\""}, {"loadXML [a.xml]", "processTask [my task]"}},
        TScanCase{{"-f", "a.xml", "-t", "\"x"}, {"loadXML [a.xml]", "processTask [x]"}},
        TScanCase{{"-f", "a.xml", "-t", "x\""}, {"loadXML [a.xml]", "processTask [x]"}},
        TScanCase{{"-f", "a.xml", "-t", "a\"b"}, {"loadXML [a.xml]", "processTask [a\"b]"}},
        TScanCase{{"-f", "a.xml", "-t", "\"\"\""}, {"loadXML [a.xml]", "processTask [\"]"}},
        TScanCase{{"-f", "a.xml", "-t", "\"\""}, {"loadXML [a.xml]", "processAllTasks"}},
        TScanCase{{"-f", "a.xml", "-t", "\"", "-debug"}, {"loadXML [a.xml]", "processAllTasksDebug"}}));

// ------------------------------------------------------------------------------------------
// The outcome of a run: message and exit code for every way it can end.

struct TOutcomeCase {
  std::string name;
  std::string variant;  // "" leaves the task processor out
  std::vector<std::string> arguments;
  TEnvironment environment;
  std::string output;
  int exitCode;
  std::string errorsContain = "";  // what standard error must hold; "" for nothing at all
};

void PrintTo(const TOutcomeCase& c, std::ostream* out) { *out << c.name; }

class KestrunOutcome : public testing::TestWithParam<TOutcomeCase> {};

TEST_P(KestrunOutcome, WritesItsMessageAndExitCode) {
  const TOutcomeCase& c = GetParam();
  TKestrunTree tree(c.variant);
  const TChildResult result = runKestrun(tree, c.arguments, c.environment);
  expectCleanEnd(result, c.errorsContain);
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.exitCode, c.exitCode);
}

std::string missing(const std::string& name) {
  return kLoaded + "Procedure '" + name + "' cannot be loaded\n";
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, KestrunOutcome,
    testing::Values(
        // Standard output keeps its one line; the loader's reason and the places searched
        // follow on standard error.
        TOutcomeCase{"NoProcessor", "", {"-f", "a.xml"}, {}, "Module Processor.dll not found\n", 1,
                     "lib/libProcessor.so"},
        TOutcomeCase{"NoLoadXml", "noLoadXml", {"-f", "a.xml"}, {},
                     "Procedure 'loadXML' cannot be loaded\n", 1},
        TOutcomeCase{"ScriptNotLoaded", "full", {"-f", "a.xml"}, {{"FAKE_LOAD_RESULT", "0"}},
                     "Loading script...Unable to load script file: a.xml\n", 1},
        TOutcomeCase{"NoProcessTaskDebug", "onlyProcessTask", {"-f", "a.xml", "-t", "x", "-debug"}, {},
                     missing("processTaskDebug"), 1},
        TOutcomeCase{"NoProcessTask", "onlyProcessTaskDebug", {"-f", "a.xml", "-t", "x"}, {},
                     missing("processTask"), 1},
        TOutcomeCase{"NoProcessAllTasksDebug", "onlyProcessAllTasks", {"-f", "a.xml", "-debug"}, {},
                     missing("processAllTasksDebug"), 1},
        TOutcomeCase{"NoProcessAllTasks", "onlyProcessAllTasksDebug", {"-f", "a.xml"}, {},
                     missing("processAllTasks"), 1},
        // Only the chosen entry point is looked up: the others may be missing.
        TOutcomeCase{"OnlyProcessTask", "onlyProcessTask", {"-f", "a.xml", "-t", "x"}, {},
                     kLoaded + kComplete, 0},
        TOutcomeCase{"OnlyProcessTaskDebug", "onlyProcessTaskDebug", {"-f", "a.xml", "-t", "x", "-debug"},
                     {}, kLoaded + kInteractive + kComplete, 0},
        TOutcomeCase{"OnlyProcessAllTasks", "onlyProcessAllTasks", {"-f", "a.xml"}, {},
                     kLoaded + kComplete, 0},
        TOutcomeCase{"OnlyProcessAllTasksDebug", "onlyProcessAllTasksDebug", {"-f", "a.xml", "-debug"},
                     {}, kLoaded + kInteractive + kComplete, 0},
        TOutcomeCase{"UnknownTask", "full", {"-f", "a.xml", "-t", "\"nosuch\""}, {{"FAKE_RESULT", "2003"}},
                     kLoaded + "Unknown task name: nosuch\n", 1},
        TOutcomeCase{"UnknownTaskWithoutName", "full", {"-f", "a.xml"}, {{"FAKE_RESULT", "2003"}},
                     kLoaded + "Unknown task name: \n", 1},
        TOutcomeCase{"TasksFailed", "full", {"-f", "a.xml"}, {{"FAKE_RESULT", "2101"}},
                     kLoaded + "Failed to process task(s)\n", 1},
        TOutcomeCase{"MinusOne", "full", {"-f", "a.xml"}, {{"FAKE_RESULT", "-1"}},
                     kLoaded + "Unexpected return code: 4294967295\n", 1},
        TOutcomeCase{"Zero", "full", {"-f", "a.xml", "-t", "x"}, {{"FAKE_RESULT", "0"}},
                     kLoaded + "Unexpected return code: 0\n", 1},
        TOutcomeCase{"Exception", "full", {"-f", "a.xml", "-t", "x"}, {{"FAKE_THROW", "1"}},
                     kLoaded + "Exception caught while processing task\n", 1},
        TOutcomeCase{"ExceptionAfterSteps", "full", {"-f", "a.xml"},
                     {{"FAKE_THROW", "1"}, {"FAKE_STEPS", "150"}, {"FAKE_KEY", "k"}},
                     kLoaded + progressLine(100, "k 100") + "Exception caught while processing task\n", 1}),
    [](const testing::TestParamInfo<TOutcomeCase>& info) { return info.param.name; });

// ------------------------------------------------------------------------------------------
// Interactive stepping through a pipe. The event starts signalled, so the first step is free;
// every character after that releases exactly one step.

struct TSteppingCase {
  std::string name;
  std::string input;
  bool inputStaysOpen;
  int steps;        // steps of the task
  int stepsTaken;   // steps the stand-in took before the process ended
  bool reported;    // whether the task ran to its end and the report was written
  // Non-zero: the task returns this long after its last step, and the input is written only
  // well after that, so the task has ended while the main thread waits for a key.
  int taskEndDelayMilliseconds = 0;
};

void PrintTo(const TSteppingCase& c, std::ostream* out) { *out << c.name; }

class KestrunStepping : public testing::TestWithParam<TSteppingCase> {};

TEST_P(KestrunStepping, ReleasesOneStepPerCharacter) {
  const TSteppingCase& c = GetParam();
  TKestrunTree tree("full");
  TChildOptions options;
  options.input = c.input;
  options.closeInput = !c.inputStaysOpen;
  std::map<std::string, std::string> environment = {{"FAKE_STEPS", std::to_string(c.steps)},
                                                    {"FAKE_KEY", "k"}};
  if (c.taskEndDelayMilliseconds > 0) {
    environment["FAKE_END_DELAY_MS"] = std::to_string(c.taskEndDelayMilliseconds);
    options.inputDelayMilliseconds = 3 * c.taskEndDelayMilliseconds;
  }
  const TChildResult result = runKestrun(tree, {"-f", "a.xml", "-debug"}, environment, options);
  expectCleanEnd(result);
  // Keys come from a pipe and the output goes to one: the help is on standard error alone.
  EXPECT_EQ(result.errors, kSteppingHelp);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(tree.stepsTaken(), c.stepsTaken);
  std::string expected = kLoaded + kInteractive;
  for (int count = 100; count <= c.stepsTaken; count += 100) {
    expected += progressLine(count, "k " + std::to_string(count));
  }
  if (c.reported) expected += kComplete;
  EXPECT_EQ(result.output, expected);
  // Both ends run the modules' unload code through the normal exit.
  ASSERT_FALSE(tree.logLines().empty());
  EXPECT_EQ(tree.logLines().back(), "unloaded");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KestrunStepping,
    testing::Values(
        TSteppingCase{"ThreeLettersAndEnter", "abc\nq", true, 1000, 1 + 4, false},
        TSteppingCase{"EmptyLine", "\nq", true, 1000, 1 + 1, false},
        TSteppingCase{"QuitAtOnce", "q", true, 1000, 1, false},
        // "q" arrives while the task thread is still busy with the step just released.
        TSteppingCase{"QuitAfterManyKeys", std::string(150, 'x') + "q", true, 1000, 1 + 150, false},
        // "q" after the input was closed is never read: the end of input runs the task out.
        TSteppingCase{"EndOfInput", "", false, 250, 250, true},
        TSteppingCase{"EndOfInputAfterKeys", "ab\n", false, 250, 250, true},
        // "s" switches to continuous running; the input stays open and is not read again.
        TSteppingCase{"ContinuousAfterS", "s", true, 250, 250, true},
        TSteppingCase{"ContinuousIgnoresLaterQ", "sq", true, 250, 250, true},
        TSteppingCase{"TaskShorterThanInput", "abcdefgh", false, 3, 3, true},
        // The task ends within its free first step; the input stays open. The report follows
        // the next character read, unless that character is "q", and nothing more is read.
        TSteppingCase{"KeyAfterTaskEnd", "x", true, 1, 1, true, 300},
        TSteppingCase{"QuitAfterTaskEnd", "q", true, 1, 1, false, 300}),
    [](const testing::TestParamInfo<TSteppingCase>& info) { return info.param.name; });

TEST(KestrunStepping, ExceptionWhileMainThreadWaitsForAKey) {
  TKestrunTree tree("full");
  TChildOptions options;
  options.closeInput = false;  // the main thread blocks reading a key that never comes
  const TChildResult result = runKestrun(
      tree, {"-f", "a.xml", "-debug"}, {{"FAKE_STEPS", "1"}, {"FAKE_THROW", "1"}}, options);
  expectCleanEnd(result);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output, kLoaded + kInteractive + "Exception caught while processing task\n");
  EXPECT_EQ(tree.logLines().back(), "unloaded");
}

TEST(KestrunStepping, NoInputIsReadOutsideInteractiveMode) {
  TKestrunTree tree("full");
  std::string unread;
  TChildOptions options;
  options.input = "q\nsabc\n";
  options.unreadInput = &unread;
  const TChildResult result =
      runKestrun(tree, {"-f", "a.xml"}, {{"FAKE_STEPS", "250"}, {"FAKE_KEY", "k"}}, options);
  expectCleanEnd(result);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(tree.stepsTaken(), 250);
  EXPECT_EQ(result.output, kLoaded + progressLine(100, "k 100") + progressLine(200, "k 200") + kComplete);
  EXPECT_EQ(unread, "q\nsabc\n");
}

// ------------------------------------------------------------------------------------------
// Progress lines on a UTF-8 console; keys arrive in Windows-1251.

const std::string kWord1251 = "\xF1\xEB\xEE\xE2\xEE";  // "слово"
const std::string kWordUtf8 = "\xD1\x81\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE";

struct TProgressCase {
  std::string name;
  TEnvironment environment;
  std::string lines;
};

void PrintTo(const TProgressCase& c, std::ostream* out) { *out << c.name; }

class KestrunProgress : public testing::TestWithParam<TProgressCase> {};

TEST_P(KestrunProgress, WritesEveryHundredthCallWithItsKey) {
  const TProgressCase& c = GetParam();
  TKestrunTree tree("full");
  TEnvironment environment = c.environment;
  environment["FAKE_STEPS"] = "250";
  environment["LANG"] = "C.UTF-8";
  const TChildResult result = runKestrun(tree, {"-f", "a.xml"}, environment);
  expectCleanEnd(result);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, kLoaded + c.lines + kComplete);
}

std::string repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

INSTANTIATE_TEST_SUITE_P(
    Progress, KestrunProgress,
    testing::Values(
        TProgressCase{"CyrillicKey", {{"FAKE_KEY", kWord1251}},
                      progressLine(100, kWordUtf8 + " 100") + progressLine(200, kWordUtf8 + " 200")},
        // Calls without a record or without a key count too; the 200th finds no key.
        TProgressCase{"CallsWithoutKeyCount",
                      {{"FAKE_KEY", kWord1251}, {"FAKE_NO_RECORD_AT", "50"}, {"FAKE_NO_KEY_AT", "60,200"}},
                      progressLine(100, kWordUtf8 + " 100")},
        // A key of 60 letters is shown whole, although in UTF-8 it takes more than 100 bytes.
        TProgressCase{"KeyOfSixtyLettersIsWhole", {{"FAKE_KEY", std::string(60, '\xF1')}},
                      progressLine(100, repeated("\xD1\x81", 60) + " 100") +
                          progressLine(200, repeated("\xD1\x81", 60) + " 200")},
        // A key of 300 letters is cut to its first 99 characters.
        TProgressCase{"LongKeyIsCut", {{"FAKE_KEY", std::string(300, '\xF1')}},
                      progressLine(100, repeated("\xD1\x81", 99)) +
                          progressLine(200, repeated("\xD1\x81", 99))}),
    [](const testing::TestParamInfo<TProgressCase>& info) { return info.param.name; });

// ------------------------------------------------------------------------------------------
// The ends of the process through exit that leave the task processor's writers as they are
// (an exception on the task thread, "q" while stepping) still remove its temporaries.

struct TEndCase {
  std::string name;
  std::vector<std::string> arguments;
  TEnvironment environment;
  std::string input;
  int exitCode;
  std::string lastLine;
};

void PrintTo(const TEndCase& c, std::ostream* out) { *out << c.name; }

class KestrunEnd : public testing::TestWithParam<TEndCase> {};

TEST_P(KestrunEnd, RemovesTheTemporariesOfTheTask) {
  const TEndCase& c = GetParam();
  TKestrunTree tree("replacing");
  const std::filesystem::path outDirectory =
      std::filesystem::path(tree.logFile()).parent_path() / "out";
  std::filesystem::create_directories(outDirectory);
  TEnvironment environment = c.environment;
  environment["FAKE_TARGET"] = (outDirectory / "dict.txt").string();
  environment["FAKE_STEPS"] = "300";
  TChildOptions options;
  options.input = c.input;
  options.closeInput = false;
  const TChildResult result = runKestrun(tree, c.arguments, environment, options);
  expectCleanEnd(result);
  EXPECT_EQ(result.exitCode, c.exitCode);
  ASSERT_GE(result.output.size(), c.lastLine.size());
  EXPECT_EQ(result.output.substr(result.output.size() - c.lastLine.size()), c.lastLine);
  // The stand-in did write its temporary: it logged its steps after making it.
  EXPECT_GE(tree.stepsTaken(), 1);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(outDirectory))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Ends, KestrunEnd,
    testing::Values(
        TEndCase{"Exception", {"-f", "a.xml"}, {{"FAKE_THROW", "1"}}, "", 1,
                 "Exception caught while processing task\n"},
        TEndCase{"ExceptionWhileStepping", {"-f", "a.xml", "-debug"}, {{"FAKE_THROW", "1"}}, "s", 1,
                 "Exception caught while processing task\n"},
        TEndCase{"QuitWhileStepping", {"-f", "a.xml", "-debug"}, {}, "ab\nq", 0, kInteractive}),
    [](const testing::TestParamInfo<TEndCase>& info) { return info.param.name; });

// ------------------------------------------------------------------------------------------

TEST(KestrunProgram, ExportsProgressAndNothingElse) {
  FILE* symbols = popen("nm -D --defined-only '" KESTRUN_PROGRAM "'", "r");
  ASSERT_NE(symbols, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, symbols) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    names.push_back(text.substr(text.rfind(' ') + 1));
  }
  ASSERT_EQ(pclose(symbols), 0);
  EXPECT_EQ(names, std::vector<std::string>{"progress"});
}

}  // namespace
