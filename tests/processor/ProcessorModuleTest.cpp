// The real task processor with the real plug-ins, loaded by name, on small sources.
#include <gtest/gtest.h>

#include "ReadableTree.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "HostInterface.h"
#include "Platform.h"
#include "TestFiles.h"

namespace {

using processor_test::readFile;
using processor_test::TempDir;
using processor_test::writeFile;

// The five exports of libProcessor.so, bound once for the test program.
struct ProcessorModule {
  TLoadXml loadXML = nullptr;
  TTaskEntry processTask = nullptr;
  TTaskEntry processTaskDebug = nullptr;
  TAllTasksEntry processAllTasks = nullptr;
  TAllTasksEntry processAllTasksDebug = nullptr;

  static const ProcessorModule& get() {
    static ProcessorModule module = [] {
      ProcessorModule m;
      platform::LibraryHandle library = platform::loadLibrary("Processor.dll", nullptr);
      if (!library) return m;
      m.loadXML = reinterpret_cast<TLoadXml>(platform::findSymbol(library, "loadXML"));
      m.processTask = reinterpret_cast<TTaskEntry>(platform::findSymbol(library, "processTask"));
      m.processTaskDebug =
          reinterpret_cast<TTaskEntry>(platform::findSymbol(library, "processTaskDebug"));
      m.processAllTasks =
          reinterpret_cast<TAllTasksEntry>(platform::findSymbol(library, "processAllTasks"));
      m.processAllTasksDebug =
          reinterpret_cast<TAllTasksEntry>(platform::findSymbol(library, "processAllTasksDebug"));
      return m;
    }();
    return module;
  }
};

// One task's script: a source with its parameters, an extractor with its parameters, the
// post-processors and the indexes (each a complete <index .../> element).
struct TaskScript {
  std::string name = "t";
  std::string recordType = "RECORD_LINE";
  std::string extractor = "exKeyFirstWord";
  std::string caseSensitive = "1";
  std::string minWordLength = "1";
  std::vector<std::string> postProcessors;
  std::vector<std::string> indexes = {"<index format=\"text\" file=\"out/t.txt\"/>"};
  std::string sourceFile = "source.txt";
  std::vector<std::pair<std::string, std::string>> moreSourceParams;  // name, value

  std::string xml() const {
    std::string text = "  <task name=\"" + name + "\">\n    <source>\n"
                       "      <param name=\"SourceFile\" value=\"" + sourceFile + "\"/>\n"
                       "      <param name=\"RecordType\" value=\"" + recordType + "\"/>\n";
    for (const auto& [param, value] : moreSourceParams)
      text += "      <param name=\"" + param + "\" value=\"" + value + "\"/>\n";
    text += "    </source>\n    <keys extractor=\"" + extractor + "\">\n"
                       "      <param name=\"CaseSensitive\" value=\"" + caseSensitive + "\"/>\n"
                       "      <param name=\"MinWordLength\" value=\"" + minWordLength + "\"/>\n"
                       "    </keys>\n";
    for (const std::string& function : postProcessors)
      text += "    <postprocess function=\"" + function + "\"/>\n";
    for (const std::string& index : indexes) text += "    " + index + "\n";
    return text + "  </task>\n";
  }
};

struct RunOutput {
  int32_t loaded = 0;
  int32_t result = 0;
  std::string out;
  std::string err;
};

class ProcessorModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(module.loadXML, nullptr) << "libProcessor.so not found beside the tests";
  }
  std::string writeScript(const std::vector<TaskScript>& tasks) {
    std::string xml = "<script>\n";
    for (const TaskScript& task : tasks) xml += task.xml();
    xml += "</script>\n";
    std::string path = dir.file("script.xml");
    writeFile(path, xml);
    return path;
  }
  // Loads the script and runs the named task (or every task for an empty name).
  RunOutput run(const std::vector<TaskScript>& tasks, const std::string& taskName = "t") {
    std::string path = writeScript(tasks);
    return runScript(path, taskName);
  }
  RunOutput runScript(const std::string& path, const std::string& taskName) {
    RunOutput output;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    output.loaded = module.loadXML(path.c_str());
    if (output.loaded)
      output.result = taskName.empty() ? module.processAllTasks()
                                       : module.processTask(taskName.c_str());
    output.out = ::testing::internal::GetCapturedStdout();
    output.err = ::testing::internal::GetCapturedStderr();
    return output;
  }
  const ProcessorModule& module = ProcessorModule::get();
  TempDir dir;
};

struct LayoutCase {
  const char* what;
  TaskScript task;
  std::string source;    // Windows-1251
  std::string expected;  // the text index
};

TaskScript makeTask(const char* recordType, const char* extractor, const char* caseSensitive,
                    const char* minWordLength, std::vector<std::string> post = {}) {
  TaskScript task;
  task.recordType = recordType;
  task.extractor = extractor;
  task.caseSensitive = caseSensitive;
  task.minWordLength = minWordLength;
  task.postProcessors = std::move(post);
  return task;
}

// Every record layout and every extractor, each through a script of its own.
TEST_F(ProcessorModuleTest, EveryLayoutAndExtractorThroughAScript) {
  const LayoutCase cases[] = {
      {"line, first word", makeTask("RECORD_LINE", "exKeyFirstWord", "0", "1"),
       "house a building\r\n\r\nriver, water\r\n", "HOUSE\t1\nRIVER,\t2\n"},
      {"whole file, first line", makeTask("RECORD_FILE", "exKeyFirstLine", "0", "1"),
       "first line\nsecond\n", "FIRST LINE\t1\n"},
      {"paragraph, clean first line", makeTask("RECORD_PARAGRAPH", "exKeyFirstLineClean", "0", "3"),
       "dog - an animal\nbarks\n\n\ncat: another\n", "CAT ANOTHER\t2\nDOG ANIMAL\t1\n"},
      {"indent, clean first word",
       makeTask("RECORD_PARAGRAPH_INDENT", "exKeyFirstWordClean", "0", "3"),
       "  12 apple: fruit\nmore\n  (pear) fruit\n", "APPLE\t1\nPEAR\t2\n"},
      {"non-indent, capitalised words",
       makeTask("RECORD_PARAGRAPH_NON_INDENT", "exKeyFirstCapitalizedWords", "1", "1"),
       "NEW YORK City of\n  the US\nLONDON Town\n", "LONDON\t2\nNEW YORK\t1\n"},
      {"capital, every word as its own record",
       makeTask("RECORD_PARAGRAPH_CAPITAL", "exMultikeyAllWordsClean", "0", "3"),
       "AB one to three\nsecond line\nCD four\n",
       "FOUR\t2\nLINE\t1\nONE\t1\nSECOND\t1\nTHREE\t1\n"},
      {"paragraph, joined words reversed",
       makeTask("RECORD_PARAGRAPH", "exMultikeyAllWordsClean_old", "0", "3", {"prKeyReverseKey"}),
       "one two\n\nsix ten\n", "ENO\t1\nNET\t2\nOWT\t1\nXIS\t2\n"},
      {"Cyrillic keys upper-cased into UTF-8",
       makeTask("RECORD_LINE", "exKeyFirstWordClean", "0", "2"),
       "\xE4\xEE\xEC house\nzebra\n", "ZEBRA\t2\n\xD0\x94\xD0\x9E\xD0\x9C\t1\n"},
      {"reset key leaves every record without key",
       makeTask("RECORD_LINE", "exKeyFirstWord", "0", "1", {"resetKey"}), "one\ntwo\n", ""},
  };
  for (const LayoutCase& c : cases) {
    writeFile(dir.file("source.txt"), c.source);
    RunOutput output = run({c.task});
    EXPECT_EQ(output.result, vorn::kTasksComplete) << c.what << "\n" << output.err;
    EXPECT_EQ(readFile(dir.file("out/t.txt")), c.expected) << c.what;
  }
}

// The text index is ordered by the bytes of the UTF-8 key, then by the record number
// (as a number, so 2 before 10); the summary line counts records, keys and keyless records.
TEST_F(ProcessorModuleTest, TextIndexOrderAndSummaryLine) {
  writeFile(dir.file("source.txt"),
            "beta 1\nalpha 2\n\xC4\xCE\xCC 3\nalpha 4\nAlpha 5\n\xE4\xEE\xEC 6\nx 7\nx 8\nx 9\n"
            "alpha 10\n");
  RunOutput output = run({makeTask("RECORD_LINE", "exKeyFirstWord", "1", "2")});
  EXPECT_EQ(output.result, vorn::kTasksComplete) << output.err;
  EXPECT_EQ(readFile(dir.file("out/t.txt")),
            "Alpha\t5\nalpha\t2\nalpha\t4\nalpha\t10\nbeta\t1\n"
            "\xD0\x94\xD0\x9E\xD0\x9C\t3\n\xD0\xB4\xD0\xBE\xD0\xBC\t6\n");
  EXPECT_EQ(output.out, "Task 't': 10 records, 7 keys, 3 without key -> " +
                            dir.file("out/t.txt") + "\n");
}

// Tabs and control characters inside keys become blanks, blanks around them go, a key of
// 300 bytes is cut below 256, and a key of nothing but controls is counted as empty.
TEST_F(ProcessorModuleTest, KeysWithTabsControlsAndThreeHundredBytes) {
  std::string longLine(300, 'x');
  writeFile(dir.file("source.txt"), "tab\there  \nctl\x01" "char\n" + longLine + "\n\x02\x03\n");
  RunOutput output = run({makeTask("RECORD_LINE", "exKeyFirstLine", "1", "1")});
  EXPECT_EQ(output.result, vorn::kTasksComplete) << output.err;
  EXPECT_EQ(readFile(dir.file("out/t.txt")),
            "ctl char\t2\ntab here\t1\n" + std::string(255, 'x') + "\t3\n");
  EXPECT_NE(output.out.find("4 records, 3 keys, 1 without key"), std::string::npos) << output.out;
  EXPECT_NE(output.out.find("1 empty keys"), std::string::npos) << output.out;
}

// A byte that Windows-1251 does not define (0x98) is counted, and the key holding it keeps
// everything around the replacement character.
TEST_F(ProcessorModuleTest, UndefinedBytesAreReplacedAndCounted) {
  writeFile(dir.file("source.txt"), "one\x98two three\nfour \x98\n");
  RunOutput output = run({makeTask("RECORD_LINE", "exKeyFirstWord", "1", "1")});
  EXPECT_EQ(output.result, vorn::kTasksComplete) << output.err;
  EXPECT_EQ(readFile(dir.file("out/t.txt")), "four\t2\none\xEF\xBF\xBDtwo\t1\n");
  EXPECT_NE(output.out.find(", 2 undefined bytes"), std::string::npos) << output.out;
}

// Articles holding a byte that Windows-1251 does not define are complete in a StarDict
// index, as sdcv shows them: the byte is U+FFFD, every other character is there.
TEST_F(ProcessorModuleTest, UndefinedBytesKeepArticlesComplete) {
  writeFile(dir.file("source.txt"),
            "alpha\r\n  first \x98 line\r\n  \xE4\xEE\xEC end\r\n"
            "beta\r\n  \x98second\x98\r\n");
  TaskScript task = makeTask("RECORD_PARAGRAPH_NON_INDENT", "exKeyFirstWord", "1", "1");
  task.indexes = {"<index format=\"stardict\" file=\"sd/dict\"/>"};
  RunOutput output = run({task});
  ASSERT_EQ(output.result, vorn::kTasksComplete) << output.err;
  EXPECT_NE(output.out.find(", 3 undefined bytes"), std::string::npos) << output.out;
  EXPECT_EQ(readFile(dir.file("sd/dict.dict")),
            "alpha\n  first \xEF\xBF\xBD line\n  \xD0\xB4\xD0\xBE\xD0\xBC end\n\n"
            "beta\n  \xEF\xBF\xBDsecond\xEF\xBF\xBD\n\n");
  std::string command = "sdcv -x -2 " + dir.file("sd") + " -n -e -j beta 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string shown;
  char buffer[512];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) shown.append(buffer, got);
  pclose(pipe);
  EXPECT_NE(shown.find("\xEF\xBF\xBDsecond\xEF\xBF\xBD"), std::string::npos) << shown;
}

// The additions of the summary line keep one order: undefined bytes, empty keys, code page.
// Without a language file no code page can be detected: the line says so and standard error
// tells the user to name the map.
TEST_F(ProcessorModuleTest, SummaryLineAdditionsInOrderWithTheCodePage) {
  writeFile(dir.file("source.txt"), "one\x98two\n\x01\x02\nthree\n");
  TaskScript task = makeTask("RECORD_LINE", "exKeyFirstLine", "1", "1");
  task.moreSourceParams = {{"SymbolMap", "autodetect"}};
  RunOutput output = run({task});
  ASSERT_EQ(output.result, vorn::kTasksComplete) << output.err;
  EXPECT_EQ(output.out, "Task 't': 3 records, 2 keys, 1 without key -> " + dir.file("out/t.txt") +
                            ", 1 undefined bytes, 1 empty keys, code page not detected\n");
  EXPECT_NE(output.err.find("Task 't': the code page of '" + dir.file("source.txt") +
                            "' was not detected; detection needs the \"LanguageFile\""),
            std::string::npos)
      << output.err;

  // A language file without a frequency table detects nothing either: the map is to be named.
  writeFile(dir.file("plain.lng"), "[LANGUAGE]\nPlain\n");
  task.moreSourceParams = {{"LanguageFile", dir.file("plain.lng")}, {"SymbolMap", "autodetect"}};
  output = run({task});
  ASSERT_EQ(output.result, vorn::kTasksComplete) << output.err;
  EXPECT_NE(output.out.find(", code page not detected\n"), std::string::npos) << output.out;
  EXPECT_NE(output.err.find("name its symbol map in the \"SymbolMap\" parameter of <source> (one of the "
                            "maps of '" + dir.file("plain.lng") + "')"),
            std::string::npos)
      << output.err;

  // A named map is no detection: the line says nothing of a code page.
  task.moreSourceParams = {{"SymbolMap", "WINDOWS-1251"}};
  output = run({task});
  ASSERT_EQ(output.result, vorn::kTasksComplete) << output.err;
  EXPECT_EQ(output.out.find("code page"), std::string::npos) << output.out;
  EXPECT_EQ(output.err.find("code page"), std::string::npos) << output.err;
}

// Several index elements of one task are written from the same single pass.
TEST_F(ProcessorModuleTest, SeveralIndexesFromOnePass) {
  writeFile(dir.file("source.txt"), "one\ntwo\n");
  TaskScript task = makeTask("RECORD_LINE", "exKeyFirstWord", "1", "1");
  task.indexes = {"<index format=\"text\" file=\"out/a.txt\"/>",
                  "<index format=\"text\" file=\"" + dir.file("other/b.txt") + "\"/>"};
  RunOutput output = run({task});
  EXPECT_EQ(output.result, vorn::kTasksComplete) << output.err;
  EXPECT_EQ(readFile(dir.file("out/a.txt")), "one\t1\ntwo\t2\n");
  EXPECT_EQ(readFile(dir.file("other/b.txt")), "one\t1\ntwo\t2\n");
  EXPECT_EQ(output.out, "Task 't': 2 records, 2 keys, 0 without key -> " + dir.file("out/a.txt") +
                            ", " + dir.file("other/b.txt") + "\n");
}

// A source of many batches, some cut by their record count and some by their bytes (long
// articles, slower to convert, before short ones), is converted on several threads: the articles still reach the writers in record order, so
// that a StarDict index with an entry per article holds them one after the other as the
// source has them, and each entry points at its own.
TEST_F(ProcessorModuleTest, ArticlesOfManyBatchesAreWrittenInRecordOrder) {
  std::string source;
  std::string expectedDict;
  for (int i = 1; i <= 40000; ++i) {
    std::string line = "w";
    line += std::to_string(i);
    line += ' ';
    line.append(static_cast<size_t>(i % 37), 'x');
    // Clusters of long articles: batches that take long to convert before short ones.
    if (i % 8192 < 12) line.append(" ").append(300000, static_cast<char>('a' + i % 26));
    source += line + "\n";
    expectedDict += line;
  }
  writeFile(dir.file("source.txt"), source);
  TaskScript task = makeTask("RECORD_LINE", "exKeyFirstWord", "1", "1");
  task.indexes = {"<index format=\"stardict\" file=\"out/d\" homonyms=\"separate\"/>",
                  "<index format=\"text\" file=\"out/d.txt\"/>"};
  RunOutput output = run({task});
  ASSERT_EQ(output.result, vorn::kTasksComplete) << output.err;
  EXPECT_TRUE(readFile(dir.file("out/d.dict")) == expectedDict)
      << "the articles are not in record order";
  // The text index lists each key with its record: "wN" belongs to record N.
  const std::string text = readFile(dir.file("out/d.txt"));
  size_t lines = 0;
  for (size_t at = 0; at < text.size(); ++lines) {
    const size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(at, end - at);
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    EXPECT_EQ(line.substr(1, tab - 1), line.substr(tab + 1)) << line;
    at = end + 1;
  }
  EXPECT_EQ(lines, 40000u);
}

// 2003 for an unknown task, 2100 for a task done, 2101 for a failed one: a source removed
// after loading is named with the failed check; processAllTasks runs the others and fails.
TEST_F(ProcessorModuleTest, ResultCodes) {
  writeFile(dir.file("source.txt"), "one\n");
  writeFile(dir.file("gone.txt"), "two\n");
  TaskScript good = makeTask("RECORD_LINE", "exKeyFirstWord", "1", "1");
  TaskScript bad = good;
  bad.name = "bad";
  bad.sourceFile = "gone.txt";
  bad.indexes = {"<index format=\"text\" file=\"out/bad.txt\"/>"};
  std::string script = writeScript({bad, good});
  ASSERT_EQ(module.loadXML(script.c_str()), 1);
  std::filesystem::remove(dir.file("gone.txt"));

  EXPECT_EQ(module.processTask("nothing"), vorn::kUnknownTask);
  EXPECT_EQ(module.processTask("T"), vorn::kUnknownTask);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(module.processTask("t"), vorn::kTasksComplete);
  ::testing::internal::GetCapturedStdout();

  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(module.processAllTasks(), vorn::kTasksFailed);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Task 'bad': source file '" + dir.file("gone.txt") + "' does not exist"),
            std::string::npos) << err;
  EXPECT_NE(out.find("Task 't': 1 records"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/bad.txt")));
}

// A bad script is refused with its line on standard error; the script loaded before stays.
TEST_F(ProcessorModuleTest, BadScriptKeepsThePreviousOne) {
  writeFile(dir.file("source.txt"), "one\n");
  RunOutput first = run({makeTask("RECORD_LINE", "exKeyFirstWord", "1", "1")});
  ASSERT_EQ(first.result, vorn::kTasksComplete);
  std::string bad = dir.file("bad.xml");
  writeFile(bad, "<script>\n  <task name=\"other\">\n    <keys extractor=\"exWhat\"/>\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(module.loadXML(bad.c_str()), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind(bad + ":3: malformed XML", 0), 0u) << err;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(module.processTask("t"), vorn::kTasksComplete);
  ::testing::internal::GetCapturedStdout();
}

// The host process of ProcessorHost.cpp; gives its exit status and standard output.
struct HostRun {
  int status = 0;
  std::string out;
  std::string err;
};

std::string hostPath() { return std::string(VORN_BUILD_DIR) + "/tests/processor_host"; }

// Starts the host with its standard output (and, when errorPipe is given, its standard
// error) on pipes.
pid_t startHost(const std::vector<std::string>& arguments, int& outputPipe,
                int* errorPipe = nullptr, const std::string& program = hostPath()) {
  int fds[2], errs[2] = {-1, -1};
  if (pipe(fds) != 0) return -1;
  if (errorPipe && pipe(errs) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    if (errorPipe) {
      dup2(errs[1], 2);
      close(errs[0]);
      close(errs[1]);
    }
    std::vector<char*> argv;
    std::string programCopy = program;
    argv.push_back(programCopy.data());
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(programCopy.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  outputPipe = fds[0];
  if (errorPipe) {
    close(errs[1]);
    *errorPipe = errs[0];
  }
  return child;
}

HostRun runHost(const std::vector<std::string>& arguments, const std::string& program = hostPath()) {
  HostRun run;
  int output = -1, errors = -1;
  pid_t child = startHost(arguments, output, &errors, program);
  char buffer[4096];
  ssize_t got;
  while ((got = read(output, buffer, sizeof buffer)) > 0) run.out.append(buffer, got);
  while ((got = read(errors, buffer, sizeof buffer)) > 0) run.err.append(buffer, got);
  close(output);
  close(errors);
  waitpid(child, &run.status, 0);
  return run;
}

std::vector<std::string> temporariesIn(const std::string& directory) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    if (entry.path().filename().string().find(".kestrun-tmp.") != std::string::npos)
      found.push_back(entry.path().string());
  return found;
}

// An output directory the task may not write into fails the task and keeps the old index.
TEST_F(ProcessorModuleTest, UnwritableOutputKeepsTheOldIndex) {
  writeFile(dir.file("source.txt"), "new\n");
  writeFile(dir.file("out/t.txt"), "old\t1\n");
  std::string script = writeScript({makeTask("RECORD_LINE", "exKeyFirstWord", "1", "1")});
  // The directory becomes read-only after the script was loaded; root writes anywhere, so
  // the task then runs as the unprivileged user "nobody".
  std::vector<std::string> arguments = {script, "t", "--readonly=" + dir.file("out")};
  std::string program = hostPath();
  if (geteuid() == 0) {
    chmod(dir.path().c_str(), 0755);
    arguments.push_back("--user=65534");
    // The plug-ins are loaded by the task, after the host became "nobody": it runs from a
    // copy of the build's modules that "nobody" can read.
    program = vorntest::ReadableTree::instance().program(hostPath());
  }
  HostRun run = runHost(arguments, program);
  chmod(dir.file("out").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  ASSERT_EQ(WEXITSTATUS(run.status), 0) << "the host could not load the script as the user";
  EXPECT_EQ(run.out, "result 2101\n");
  EXPECT_NE(run.err.find(dir.file("out/t.txt")), std::string::npos) << run.err;
  EXPECT_EQ(readFile(dir.file("out/t.txt")), "old\t1\n");
  EXPECT_TRUE(temporariesIn(dir.file("out")).empty());
}

// An index that fails after the pass (here dictd's compressed copy, with a dictzip that
// fails) fails the task before any index is replaced: the index written before it in the
// script keeps its old content too.
TEST_F(ProcessorModuleTest, IndexFailingAfterThePassKeepsEveryOldIndex) {
  writeFile(dir.file("source.txt"), "new\n");
  writeFile(dir.file("out/t.txt"), "old\t1\n");
  writeFile(dir.file("bin/dictzip"), "#!/bin/sh\nexit 3\n");
  chmod(dir.file("bin/dictzip").c_str(), 0755);
  TaskScript task = makeTask("RECORD_LINE", "exKeyFirstWord", "1", "1");
  task.indexes.push_back("<index format=\"dictd\" file=\"out/d\" compress=\"yes\"/>");
  const char* path = std::getenv("PATH");
  std::string savedPath = path ? path : "";
  setenv("PATH", (dir.file("bin") + ":" + savedPath).c_str(), 1);
  RunOutput output = run({task});
  setenv("PATH", savedPath.c_str(), 1);
  EXPECT_EQ(output.result, vorn::kTasksFailed);
  EXPECT_NE(output.err.find("d.dict.dz"), std::string::npos) << output.err;
  EXPECT_EQ(readFile(dir.file("out/t.txt")), "old\t1\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/d.index")));
  EXPECT_TRUE(temporariesIn(dir.file("out")).empty());
}

// SIGTERM while a task writes (held at its second step) leaves no temporary and the old index.
TEST_F(ProcessorModuleTest, TerminationLeavesNoTemporaries) {
  writeFile(dir.file("source.txt"), "one\ntwo\nthree\n");
  writeFile(dir.file("out/t.txt"), "old\t1\n");
  TaskScript task = makeTask("RECORD_LINE", "exKeyFirstWord", "1", "1");
  task.indexes.push_back("<index format=\"text\" file=\"out/u.txt\"/>");
  std::string script = writeScript({task});
  int output = -1;
  pid_t child = startHost({script, "t", "--debug"}, output);
  ASSERT_GT(child, 0);
  // The event is new in the host and so signalled once: the first step runs and prints its
  // key; the task then waits before the second step with its temporaries open.
  std::string firstLine;
  char c;
  while (read(output, &c, 1) == 1 && c != '\n') firstLine += c;
  EXPECT_EQ(firstLine, "one");
  EXPECT_EQ(temporariesIn(dir.file("out")).size(), 2u);
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  close(output);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(temporariesIn(dir.file("out")).empty());
  EXPECT_EQ(readFile(dir.file("out/t.txt")), "old\t1\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/u.txt")));
}

// Each signal of the debug event releases exactly one step, and each step prints its key.
TEST_F(ProcessorModuleTest, DebugEntryPointTakesOneStepPerSignal) {
  writeFile(dir.file("source.txt"), "one\n\x02\ntwo words\n");
  std::string script = writeScript({makeTask("RECORD_LINE", "exKeyFirstLine", "1", "1")});
  ASSERT_EQ(module.loadXML(script.c_str()), 1);
  platform::Handle event = platform::createEvent("VORN.Indexer.Debug");
  platform::resetEvent(event);

  struct Run {
    const ProcessorModule* module;
    std::atomic<bool> done{false};
    int32_t result = 0;
    platform::Handle event;
  } state{&module, {false}, 0, event};
  ::testing::internal::CaptureStdout();
  platform::Thread* thread = platform::startThread(
      [](void* argument) -> uint32_t {
        auto* run = static_cast<Run*>(argument);
        run->result = run->module->processTaskDebug("t");
        run->done = true;
        platform::wakeWaiters(run->event);
        return 0;
      },
      &state);
  ASSERT_NE(thread, nullptr);
  for (int step = 0; step < 3; ++step) {
    platform::setEvent(event);
    platform::waitEventReset(event, &state.done);
  }
  EXPECT_FALSE(state.done);  // the end of the source is one more step
  platform::setEvent(event);
  uint32_t ignored = 0;
  platform::joinThread(thread, &ignored);
  std::string out = ::testing::internal::GetCapturedStdout();
  platform::closeHandle(event);
  EXPECT_EQ(state.result, vorn::kTasksComplete);
  EXPECT_EQ(out.substr(0, out.find("Task ")), "one\n(no key)\ntwo words\n");
}

}  // namespace
