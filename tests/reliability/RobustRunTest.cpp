// Runs that nothing outside the program can spoil, through the real Kestrun: closed standard
// descriptors, a reader of standard output that quits early, every way the process ends,
// stale temporaries of other runs, files whose lines end in CR CR LF, and what the user sees
// of keys, messages and progress on a terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "CaseDirectory.h"
#include "KestrunRun.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;

// Articles "WORDn" with an indented body, a blank line between them, `count` in all.
std::string articles(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i)
    text += "WORD" + std::to_string(i) + "\n  article number " + std::to_string(i) +
            "\n  a second line of it\n\n";
  return text;
}

struct ScriptOptions {
  std::string recordType = "RECORD_PARAGRAPH_NON_INDENT";
  std::string readerType;    // "" for the default (memory-mapped)
  std::string encoding;      // "" for the default
  bool allFormats = true;    // text, StarDict, dictd and SQLite; otherwise text and StarDict
  std::string keyParams;     // <param> elements of <keys>
  std::string sourceParams;  // more <param> elements of <source>
};

// A script of one task "t" over src.txt into out/.
std::string scriptText(const ScriptOptions& o) {
  std::string encoding = o.encoding.empty() ? "" : " encoding=\"" + o.encoding + "\"";
  std::string text =
      "<script>\n  <task name=\"t\">\n    <source>\n"
      "      <param name=\"SourceFile\" value=\"src.txt\"/>\n"
      "      <param name=\"RecordType\" value=\"" + o.recordType + "\"/>\n";
  if (!o.readerType.empty())
    text += "      <param name=\"ReaderType\" value=\"" + o.readerType + "\"/>\n";
  text += o.sourceParams;
  text += "    </source>\n    <keys extractor=\"exKeyFirstLine\">" + o.keyParams + "</keys>\n"
          "    <index format=\"text\" file=\"out/dict.txt\"" + encoding + "/>\n"
          "    <index format=\"stardict\" file=\"out/stardict/dict\"" + encoding + "/>\n";
  if (o.allFormats) {
    text += "    <index format=\"dictd\" file=\"out/dictd/dict\" compress=\"no\"" + encoding + "/>\n"
            "    <index format=\"sqlite\" file=\"out/dict.db\"" + encoding + "/>\n";
  }
  return text + "  </task>\n</script>\n";
}

// The files under out/, with what states the time of the run taken out: the dictd database's
// info article and the SQLite metadata (the database compared through its dump).
std::map<std::string, std::string> indexFiles(const CaseDirectory& dir) {
  std::map<std::string, std::string> files = snapshot(dir.file("out"));
  for (auto& [name, bytes] : files) {
    if (name.rfind("dictd/", 0) == 0)
      bytes = std::regex_replace(bytes, std::regex("Built by Kestrun on [0-9: -]+UTC"), "Built by Kestrun on TIME");
  }
  auto database = files.find("dict.db");
  if (database != files.end()) {
    std::string command = "sqlite3 '" + dir.file("out/dict.db") + "' .dump";
    std::string dump;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[65536];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) dump.append(buffer, n);
      pclose(pipe);
    }
    database->second = std::regex_replace(dump, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z"), "TIME");
  }
  return files;
}

// The names of temporaries left anywhere under the case directory.
std::vector<std::string> temporariesLeft(const CaseDirectory& dir) {
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    if (entry.path().filename().string().find(".kestrun-tmp.") != std::string::npos)
      left.push_back(fs::relative(entry.path(), dir.path()).string());
  return left;
}

RunResult run(const CaseDirectory& dir, std::vector<std::string> extra = {}, RunOptions options = {}) {
  options.arguments = {"-f", "s.xml"};
  for (auto& argument : extra) options.arguments.push_back(argument);
  options.directory = dir.path();
  return runKestrun(options);
}

// ------------------------------------------------------------------------------------------
// Closed standard descriptors: the files the run opens must not take their numbers.

struct ClosedCase {
  const char* name;
  bool input, output, errors;  // closed
  bool debug;
};

std::ostream& operator<<(std::ostream& out, const ClosedCase& c) { return out << c.name; }

class ClosedDescriptors : public testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedDescriptors, GiveTheIndexOfANormalRun) {
  const ClosedCase& c = GetParam();
  CaseDirectory dir;
  dir.write("src.txt", articles(1500));
  dir.write("s.xml", scriptText({}));
  std::vector<std::string> extra;
  if (c.debug) extra.push_back("-debug");
  // The normal run: every descriptor open, standard input at its end (stepping runs on).
  const RunResult normal = run(dir, extra);
  ASSERT_TRUE(normal.exited && normal.exitCode == 0) << normal.all();
  const std::map<std::string, std::string> expected = indexFiles(dir);
  ASSERT_EQ(expected.size(), 7u);  // text, three of StarDict, two of dictd, SQLite
  fs::remove_all(dir.file("out"));

  RunOptions options;
  options.closeInput = c.input;
  options.closeOutput = c.output;
  options.closeErrors = c.errors;
  const RunResult result = run(dir, extra, options);
  EXPECT_TRUE(result.exited) << "signal " << result.signal;
  EXPECT_EQ(result.exitCode, 0) << result.all();
  if (!c.output) {
    EXPECT_NE(result.output.find("Task(s) complete\n"), std::string::npos);
  }
  const std::map<std::string, std::string> files = indexFiles(dir);
  EXPECT_EQ(files.size(), expected.size());
  for (const auto& [name, bytes] : expected) {
    auto found = files.find(name);
    ASSERT_NE(found, files.end()) << name;
    EXPECT_TRUE(found->second == bytes) << name << " differs from the normal run's";
  }
  EXPECT_EQ(temporariesLeft(dir), std::vector<std::string>{});
}

const ClosedCase kClosedCases[] = {
    {"Input", true, false, false, false},        {"Output", false, true, false, false},
    {"Errors", false, false, true, false},       {"AllThree", true, true, true, false},
    {"InputStepped", true, false, false, true},  {"OutputStepped", false, true, false, true},
    {"ErrorsStepped", false, false, true, true}, {"AllThreeStepped", true, true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedDescriptors, testing::ValuesIn(kClosedCases),
                         [](const testing::TestParamInfo<ClosedCase>& info) { return info.param.name; });

// ------------------------------------------------------------------------------------------
// A reader of standard output that quits early.

TEST(EarlyQuittingReader, LeavesTheRunAndItsExitCodeAlone) {
  CaseDirectory dir;
  const int records = 5000;
  dir.write("src.txt", articles(records));
  dir.write("s.xml", scriptText({}));
  dir.write("run.sh", "cd '" + dir.path() + "' && '" + kestrunPath() +
                          "' -f s.xml | head -1 > first.txt; echo ${PIPESTATUS[0]} > status.txt\n");
  ASSERT_EQ(std::system(("bash '" + dir.file("run.sh") + "'").c_str()), 0);
  EXPECT_EQ(readFile(dir.file("status.txt")), "0\n");
  EXPECT_EQ(readFile(dir.file("first.txt")), "Loading script... Done.\n");
  const std::string index = readFile(dir.file("out/dict.txt"));
  EXPECT_EQ(std::count(index.begin(), index.end(), '\n'), records);
  EXPECT_NE(index.find("WORD5000\t5000\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir.file("out/dict.db")));
  EXPECT_EQ(temporariesLeft(dir), std::vector<std::string>{});
}

// ------------------------------------------------------------------------------------------
// Every way the process ends removes its temporaries; the next run removes those of a run
// that was killed, whichever task made them, and never those of a run still going.

bool waitForTemporary(const std::string& directory, double seconds) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (true) {
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(directory, ignored))
      if (entry.path().filename().string().find(".kestrun-tmp.") != std::string::npos) return true;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec + (now.tv_nsec - start.tv_nsec) / 1e9 > seconds) return false;
    usleep(2000);
  }
}

struct EndCase {
  const char* name;
  std::vector<std::string> extra;
  std::string input;
  int signal;      // sent once a temporary exists; 0 for none
  bool exited;
  int exitCode;
};

std::ostream& operator<<(std::ostream& out, const EndCase& c) { return out << c.name; }

class ProcessEnd : public testing::TestWithParam<EndCase> {};

TEST_P(ProcessEnd, LeavesNoTemporary) {
  const EndCase& c = GetParam();
  CaseDirectory dir;
  dir.write("src.txt", articles(3000));
  dir.write("s.xml", scriptText({}));
  RunOptions options;
  options.input = c.input;
  if (c.signal != 0) {
    // Stepping waits for a key that does not come: the run is parked with its temporaries.
    options.waitFor = "Starting interactive indexing:";
    const std::string out = dir.file("out");
    const int signalNumber = c.signal;
    options.childAction = [out, signalNumber](pid_t pid) {
      if (waitForTemporary(out, 20)) kill(pid, signalNumber);
      else kill(pid, SIGKILL);
    };
  }
  const RunResult result = run(dir, c.extra, options);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exited, c.exited) << "signal " << result.signal << "\n" << result.all();
  if (c.exited) EXPECT_EQ(result.exitCode, c.exitCode) << result.all();
  else EXPECT_EQ(result.signal, c.signal);
  EXPECT_EQ(temporariesLeft(dir), std::vector<std::string>{});
}

const EndCase kEndCases[] = {
    {"Normal", {}, "", 0, true, 0},
    {"NormalStepped", {"-debug"}, "\n\ns", 0, true, 0},
    {"QuitWhileStepping", {"-debug"}, "\n\nq", 0, true, 0},
    {"Interrupt", {"-debug"}, "", SIGINT, false, 0},
    {"Terminate", {"-debug"}, "", SIGTERM, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Ends, ProcessEnd, testing::ValuesIn(kEndCases),
                         [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// A process id that no process has: a child that has ended and been reaped.
pid_t endedProcessId() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST(StaleTemporaries, GoWhenTheirRunIsGoneWhateverTheTask) {
  CaseDirectory dir;
  dir.write("src.txt", articles(10));
  dir.write("s.xml", scriptText({}));
  fs::create_directories(dir.file("out/stardict"));
  const std::string dead = std::to_string(endedProcessId());
  const std::string live = std::to_string(getpid());  // this test: a run still going
  const std::vector<std::string> stale = {
      "out/other.txt.kestrun-tmp." + dead,                // another task's index
      "out/other.db.kestrun-tmp." + dead + "-journal",    // a database engine's side file
      "out/stardict/x.dict.kestrun-tmp." + dead + ".dz",  // an intermediate file
  };
  const std::vector<std::string> kept = {
      "out/other.txt.kestrun-tmp." + live,
      "out/stardict/x.idx.kestrun-tmp." + live + ".part",
      "out/notes.kestrun-tmp.x" + dead,                   // not a temporary's name
      "out/other.txt.kestrun-tmp." + dead + "x",
  };
  for (const auto& name : stale) dir.write(name, "stale");
  for (const auto& name : kept) dir.write(name, "kept");
  const RunResult result = run(dir);
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.all();
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir.file(name))) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir.file(name))) << name;
}

// ------------------------------------------------------------------------------------------
// CR CR LF, CR LF and LF copies of one source give the same index in every layout and with
// both file readers.

struct LineEndCase {
  std::string layout;
  std::string reader;
};

std::ostream& operator<<(std::ostream& out, const LineEndCase& c) {
  return out << c.layout << "/" << (c.reader.empty() ? "MAPPED" : c.reader);
}

class LineEnds : public testing::TestWithParam<LineEndCase> {};

// A source for every layout: a header, paragraphs with indented and unindented lines,
// several blank lines, capitals at line starts, and no line end after the last line.
const std::string kLineEndSource =
    ";NAME=line ends\n;ENCODING=none\nABLE first\n  body one\n  body two\n\n\n"
    "Baker second\nmore text\n  indented\n\nCAT third\ndog lower\nEAGLE\n\tTabbed\n\n"
    "FOX last\n  end";

std::string withLineEnds(const std::string& lf, const std::string& lineEnd) {
  std::string text;
  for (char c : lf) text += c == '\n' ? lineEnd : std::string(1, c);
  return text;
}

TEST_P(LineEnds, CrCrLfCrLfAndLfGiveTheSameIndex) {
  const LineEndCase& c = GetParam();
  CaseDirectory dir;
  dir.write("s.xml", scriptText({.recordType = c.layout, .readerType = c.reader, .allFormats = false}));
  std::map<std::string, std::string> expected;
  for (const char* lineEnd : {"\n", "\r\n", "\r\r\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(lineEnd)));
    dir.write("src.txt", withLineEnds(kLineEndSource, lineEnd));
    fs::remove_all(dir.file("out"));
    const RunResult result = run(dir);
    ASSERT_TRUE(result.exited && result.exitCode == 0) << result.all();
    const std::map<std::string, std::string> files = snapshot(dir.file("out"));
    ASSERT_EQ(files.size(), 4u);
    if (expected.empty()) {
      expected = files;
      continue;
    }
    for (const auto& [name, bytes] : expected) EXPECT_EQ(files.at(name), bytes) << name;
  }
  // The LF form is the plain one: more than one record for the layouts that split it.
  if (c.layout != "RECORD_FILE") {
    EXPECT_GT(std::count(expected["dict.txt"].begin(), expected["dict.txt"].end(), '\n'), 2);
  }
}

std::vector<LineEndCase> lineEndCases() {
  std::vector<LineEndCase> cases;
  for (const char* layout : {"RECORD_LINE", "RECORD_FILE", "RECORD_PARAGRAPH", "RECORD_PARAGRAPH_INDENT",
                             "RECORD_PARAGRAPH_NON_INDENT", "RECORD_PARAGRAPH_CAPITAL"})
    for (const char* reader : {"", "FILESTREAM"}) cases.push_back({layout, reader});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, LineEnds, testing::ValuesIn(lineEndCases()),
                         [](const testing::TestParamInfo<LineEndCase>& info) {
                           return info.param.layout.substr(7) + (info.param.reader.empty() ? "_Mapped" : "_Stream");
                         });

// ------------------------------------------------------------------------------------------
// Keys are shown in the task's code page.

TEST(ShownKeys, FollowTheTasksCodePage) {
  CaseDirectory dir;
  std::string source;
  for (int i = 1; i < 100; ++i) source += "word" + std::to_string(i) + "\n";
  source += "M\xFCller\x85\n";  // "Müller…" in Windows-1252
  for (int i = 101; i <= 150; ++i) source += "word" + std::to_string(i) + "\n";
  dir.write("src.txt", source);
  dir.write("s.xml", scriptText({.recordType = "RECORD_LINE", .encoding = "WINDOWS-1252", .allFormats = false,
                                 .keyParams = "<param name=\"CaseSensitive\" value=\"1\"/>"}));
  const std::string shown = "M\xC3\xBCller\xE2\x80\xA6";
  const RunResult plain = run(dir);
  ASSERT_TRUE(plain.exited && plain.exitCode == 0) << plain.all();
  EXPECT_NE(plain.output.find("Processed records: 100 (" + shown + ")\n"), std::string::npos) << plain.output;
  // The stepping echo (after the record's progress call) shows the key as the index holds it.
  const RunResult stepped = run(dir, {"-debug"});
  ASSERT_TRUE(stepped.exited && stepped.exitCode == 0) << stepped.all();
  EXPECT_NE(stepped.output.find("\nProcessed records: 100 (" + shown + ")\n" + shown + "\nword101\n"),
            std::string::npos) << stepped.output;
  EXPECT_NE(readFile(dir.file("out/dict.txt")).find(shown + "\t100\n"), std::string::npos);
}

TEST(ShownKeys, OfAUtf8SourceShowCharactersTheCodePageLacks) {
  CaseDirectory dir;
  std::string source;
  for (int i = 1; i < 100; ++i) source += "word" + std::to_string(i) + "\n";
  const std::string key = "\xC5\x81\xC3\xB3" "d\xC5\xBA \xD0\x9C\xD0\xB8\xD1\x80";  // "Łódź Мир"
  source += key + "\n";
  for (int i = 101; i <= 150; ++i) source += "word" + std::to_string(i) + "\n";
  dir.write("src.txt", source);
  dir.write("s.xml", scriptText({.recordType = "RECORD_LINE", .allFormats = false,
                                 .keyParams = "<param name=\"CaseSensitive\" value=\"1\"/>",
                                 .sourceParams = "      <param name=\"SymbolMap\" value=\"UTF-8\"/>\n"}));
  const RunResult plain = run(dir);
  ASSERT_TRUE(plain.exited && plain.exitCode == 0) << plain.all();
  EXPECT_NE(plain.output.find("Processed records: 100 (" + key + ")\n"), std::string::npos) << plain.output;
  EXPECT_NE(readFile(dir.file("out/dict.txt")).find(key + "\t100\n"), std::string::npos);
}

// ------------------------------------------------------------------------------------------
// Messages in order, in the system's own words.

TEST(ScriptMessages, ComeInOrderAndNameTheReason) {
  CaseDirectory dir;
  fs::create_directory(dir.file("folder.xml"));
  struct Case {
    const char* script;
    std::string problem;
  };
  for (const Case& c : {Case{"missing.xml", "missing.xml: the script cannot be read (No such file or directory)\n"},
                        Case{"folder.xml", "folder.xml: the script is a directory, not a file\n"}}) {
    SCOPED_TRACE(c.script);
    RunOptions options;
    options.arguments = {"-f", c.script};
    options.directory = dir.path();
    options.errorsIntoOutput = true;
    const RunResult result = runKestrun(options);
    EXPECT_TRUE(result.exited && result.exitCode == 1);
    // Standard output keeps its exact line; the problem follows "Loading script...".
    EXPECT_EQ(result.output, "Loading script..." + c.problem + "Unable to load script file: " + c.script + "\n");
  }
}

// ------------------------------------------------------------------------------------------
// On a terminal: the progress line is rewritten in place, and stepping names its keys.

// Runs Kestrun on a new pseudo-terminal (its standard input, output and error), typing
// `input` once `typeAfter` has appeared, and gives everything the terminal showed.
std::string runOnTerminal(const CaseDirectory& dir, const std::vector<std::string>& extra,
                          const std::string& typeAfter = "", const std::string& input = "") {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    setenv("LANG", "C.UTF-8", 1);
    std::vector<std::string> arguments = {kestrunPath(), "-f", "s.xml"};
    for (const auto& a : extra) arguments.push_back(a);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string shown;
  bool typed = typeAfter.empty();
  if (typed && !input.empty()) (void)!write(master, input.data(), input.size());
  for (int idle = 0; idle < 3000;) {
    if (!typed && shown.find(typeAfter) != std::string::npos) {
      (void)!write(master, input.data(), input.size());
      typed = true;
    }
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 10) <= 0) {
      ++idle;
      continue;
    }
    char buffer[4096];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // the child is gone and the terminal closed
    shown.append(buffer, n);
  }
  close(master);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return shown;
}

TEST(Terminal, ProgressIsRewrittenInPlace) {
  CaseDirectory dir;
  dir.write("src.txt", articles(1000));
  dir.write("s.xml", scriptText({.allFormats = false}));
  const std::string shown = runOnTerminal(dir, {});
  EXPECT_NE(shown.find("\rProcessed records: 100 (WORD100)\x1b[K\rProcessed records: 200 (WORD200)\x1b[K"),
            std::string::npos) << shown;
  EXPECT_EQ(shown.find("Processed records: 100 (WORD100)\r\n"), std::string::npos);
  // The task's line replaces the last progress line.
  EXPECT_NE(shown.find("Processed records: 1000 (WORD1000)\x1b[K\r\x1b[KTask 't': 1000 records"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Task(s) complete"), std::string::npos);
}

TEST(Terminal, SteppingNamesItsKeysAndRunsOnAfterS) {
  CaseDirectory dir;
  dir.write("src.txt", articles(300));
  dir.write("s.xml", scriptText({.allFormats = false}));
  const std::string shown = runOnTerminal(dir, {"-debug"}, "q: quit", "\ns\n");
  EXPECT_NE(shown.find("Starting interactive indexing:\r\n\r\nEnter: next record, s: run on, q: quit\r\n"),
            std::string::npos) << shown;
  // Each step shows its keys; the lines scroll.
  EXPECT_NE(shown.find("\r\nWORD298\r\nWORD299\r\nProcessed records: 300 (WORD300)\r\nWORD300\r\n"),
            std::string::npos) << shown;
  EXPECT_NE(shown.find("Task(s) complete"), std::string::npos) << shown;
}

}  // namespace
}  // namespace reliability
