// Bad inputs through the real Kestrun, each with the message the user gets and the exit code,
// and nothing lost: every case starts from a good index written by an earlier run of the same
// targets (text, StarDict, SQLite), and a run that fails must leave that index byte for byte
// as it was, with no temporary file beside it. When the tests run as root, Kestrun runs as
// "nobody" so that file permissions are enforced as they are for a user.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <random>

#include "CaseDirectory.h"
#include "KestrunRun.h"
#include "ReadableTree.h"

namespace reliability {
namespace {

const std::string kLanguageFile = std::string(VORN_SOURCE_DIR) + "/data/languages/russian.lng";

// The language file as the scripts name it: a copy "nobody" can read when the runs drop root.
std::string scriptLanguageFile() {
  return isRoot() ? vorntest::ReadableTree::instance().file(kLanguageFile) : kLanguageFile;
}
const std::string kGoodSource = "WORD\n  an article\n\nOTHER\n  its article\n";

struct ScriptSource {
  std::string sourceFile = "good.txt";
  std::string recordType = "RECORD_PARAGRAPH";
  std::string languageFile = scriptLanguageFile();
  std::string memory;     // the script's key budget in MiB; empty: the default
  bool textOnly = false;  // only the text index, which writes nothing during the pass but spills
};

// A script of one task "t" writing the same three indexes under out/ whatever the source.
std::string scriptText(const ScriptSource& source) {
  const std::string memory = source.memory.empty() ? "" : " memory=\"" + source.memory + "\"";
  const std::string otherIndexes = source.textOnly ? "" :
         "    <index format=\"stardict\" file=\"out/stardict/dict\"/>\n"
         "    <index format=\"sqlite\" file=\"out/dict.db\"/>\n";
  return "<script" + memory + ">\n  <task name=\"t\">\n    <source>\n"
         "      <param name=\"SourceFile\" value=\"" + source.sourceFile + "\"/>\n"
         "      <param name=\"RecordType\" value=\"" + source.recordType + "\"/>\n"
         "      <param name=\"LanguageFile\" value=\"" + source.languageFile + "\"/>\n"
         "      <param name=\"SymbolMap\" value=\"WINDOWS-1251\"/>\n"
         "    </source>\n"
         "    <keys extractor=\"exKeyFirstLine\"><param name=\"LanguageFile\" value=\"" +
         source.languageFile + "\"/></keys>\n"
         "    <index format=\"text\" file=\"out/dict.txt\"/>\n" + otherIndexes +
         "  </task>\n</script>\n";
}

void writeBadScript(CaseDirectory& dir, const ScriptSource& source) {
  dir.write("bad.xml", scriptText(source));
}

// Articles of about `bytes` in total, one headword each.
std::string manyArticles(size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i)
    text += "WORD" + std::to_string(i) + "\n  article number " + std::to_string(i) +
            " with a line of text that makes it longer\n\n";
  return text;
}

struct BadInputCase {
  const char* name;
  std::function<void(CaseDirectory&)> prepare;  // writes bad.xml and what it names
  std::vector<std::string> arguments;           // after -f bad.xml
  int exitCode;
  const char* message;       // a text the user sees (standard output or error)
  bool keepsIndex;           // the run fails and the earlier index must stay
  const char* indexLine = nullptr;  // a run that succeeds: a line of out/dict.txt
  bool onFullDisk = false;          // out/ is a small tmpfs
  bool truncateWhileRead = false;   // the source is cut to nothing after the first step
};

std::ostream& operator<<(std::ostream& out, const BadInputCase& c) { return out << c.name; }

std::string randomBytes(size_t size) {
  std::mt19937 generator(12345);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(generator());
  return bytes;
}

const BadInputCase kCases[] = {
    {"MissingSource", [](CaseDirectory& d) { writeBadScript(d, {.sourceFile = "missing.txt"}); },
     {}, 1, "missing.txt' does not exist", true},
    {"UnreadableSource",
     [](CaseDirectory& d) {
       d.write("locked.txt", kGoodSource);
       chmod(d.file("locked.txt").c_str(), 0);
       writeBadScript(d, {.sourceFile = "locked.txt"});
     },
     {}, 1, "locked.txt' is not readable (Permission denied)", true},
    {"EmptySource",
     [](CaseDirectory& d) {
       d.write("empty.txt", "");
       writeBadScript(d, {.sourceFile = "empty.txt"});
     },
     {}, 1, "empty.txt' is empty", true},
    {"BinarySource",
     [](CaseDirectory& d) {
       d.write("binary.txt", randomBytes(5000));
       writeBadScript(d, {.sourceFile = "binary.txt"});
     },
     {}, 0, "Task(s) complete", false},
    {"DirectoryAsSource",
     [](CaseDirectory& d) {
       std::filesystem::create_directory(d.file("folder.txt"));
       writeBadScript(d, {.sourceFile = "folder.txt"});
     },
     {}, 1, "folder.txt' is not a regular file", true},
    {"SingleLineOf100MB",
     [](CaseDirectory& d) {
       d.write("long.txt", std::string(100 << 20, 'W') + "\n");
       writeBadScript(d, {.sourceFile = "long.txt", .recordType = "RECORD_LINE"});
     },
     {}, 0, "Task 't': 1 records, 1 keys, 0 without key", false, nullptr},
    {"NulBytes",
     [](CaseDirectory& d) {
       d.write("nul.txt", std::string("WORD\0ONE\n  art\0icle\n\nTWO\n  x\0y\n", 30));
       writeBadScript(d, {.sourceFile = "nul.txt"});
     },
     {}, 0, "Task 't': 2 records, 2 keys, 0 without key", false, "WORD ONE\t1"},
    {"LoneCarriageReturns",
     [](CaseDirectory& d) {
       d.write("cr.txt", "WORD\r  line two\r\rOTHER\r  its article\r");
       writeBadScript(d, {.sourceFile = "cr.txt"});
     },
     {}, 0, "Task 't': 2 records, 2 keys, 0 without key", false, "OTHER\t2"},
    {"HeaderLinesOnly",
     [](CaseDirectory& d) {
       d.write("header.txt", "; Name=Nothing\n; Author=Nobody\n");
       writeBadScript(d, {.sourceFile = "header.txt"});
     },
     {}, 0, "Task 't': 0 records, 0 keys, 0 without key", false},
    {"LanguageFileCutInsideTable",
     [](CaseDirectory& d) {
       std::string language = readFile(kLanguageFile);
       size_t table = language.find("[TABLE]");
       d.write("cut.lng", language.substr(0, table + 200));
       d.write("cyrillic.txt", "\xc0\xc1\xc2\n  \xe0\xe1 article\n\nWORD\n  text\n");
       writeBadScript(d, {.sourceFile = "cyrillic.txt", .languageFile = "cut.lng"});
     },
     // The map is cut after its first rows; the bytes it no longer lists read as 0, so every
     // letter becomes a blank, every line is blank and the task indexes nothing.
     {}, 0, "Task 't': 0 records, 0 keys, 0 without key", false},
    {"GarbageLanguageFile",
     [](CaseDirectory& d) {
       d.write("garbage.lng", randomBytes(3000));
       d.write("cyrillic.txt", "\xc0\xc1\xc2\n  \xe0\xe1 article\n\nWORD\n  text\n");
       writeBadScript(d, {.sourceFile = "cyrillic.txt", .languageFile = "garbage.lng"});
     },
     {}, 0, "Task 't': 2 records, 2 keys, 0 without key", false, "WORD\t2"},
    {"MalformedScript",
     [](CaseDirectory& d) { d.write("bad.xml", "<script>\n  <task name=\"t\">\n    <source>\n  </task>\n"); },
     {}, 1, "bad.xml:4: malformed XML", true},
    {"UnknownTask", [](CaseDirectory& d) { writeBadScript(d, {}); }, {"-t", "nosuch"}, 1,
     "Unknown task name: nosuch", true},
    {"OutputDirectoryNotWritable",
     [](CaseDirectory& d) {
       chmod(d.file("out").c_str(), 0555);
       writeBadScript(d, {});
     },
     {}, 1, "is not writable (Permission denied)", true},
    {"FullDisk",
     [](CaseDirectory& d) {
       d.write("big.txt", manyArticles(4 << 20));
       writeBadScript(d, {.sourceFile = "big.txt"});
     },
     {}, 1, "No space left on device", true, nullptr, true},
    // Keys past a budget of 1 MiB spill beside the first index: the disk fills while spilling.
    {"FullDiskWhileSpilling",
     [](CaseDirectory& d) {
       d.write("big.txt", manyArticles(4 << 20));
       writeBadScript(d, {.sourceFile = "big.txt", .memory = "1", .textOnly = true});
     },
     {}, 1, ".keys-1: No space left on device", true, nullptr, true},
    {"SourceTruncatedWhileRead",
     [](CaseDirectory& d) {
       d.write("shrinking.txt", manyArticles(4 << 20));
       writeBadScript(d, {.sourceFile = "shrinking.txt"});
     },
     {"-debug"}, 1, "Failed to process task(s)", true, nullptr, false, true},
};

class BadInputTest : public testing::TestWithParam<BadInputCase> {
 protected:
  void TearDown() override {
    if (mounted_) umount2(dir_.file("out").c_str(), MNT_DETACH);
  }

  // out/ as a tmpfs of 256 KiB: room for the good index, not for a big one.
  bool mountSmallDisk() {
    std::filesystem::create_directory(dir_.file("out"));
    mounted_ = mount("tmpfs", dir_.file("out").c_str(), "tmpfs", 0, "size=256k,mode=0755") == 0;
    return mounted_;
  }

  RunResult run(const std::string& script, std::vector<std::string> arguments = {},
                const RunOptions& extra = {}) {
    RunOptions options = extra;
    options.arguments = {"-f", script};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.directory = dir_.path();
    options.asUnprivileged = true;
    giveToUnprivileged(dir_.path());
    return runKestrun(options);
  }

  CaseDirectory dir_;
  bool mounted_ = false;
};

TEST_P(BadInputTest, GivesItsMessageAndExitCodeAndLosesNothing) {
  const BadInputCase& c = GetParam();
  if (c.onFullDisk && !mountSmallDisk())
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                 << "); /dev/full cannot stand in, since indexes are written beside their targets";

  dir_.write("good.txt", kGoodSource);
  dir_.write("good.xml", scriptText({}));
  RunResult good = run("good.xml");
  ASSERT_TRUE(good.exited && good.exitCode == 0) << good.all();
  const auto before = snapshot(dir_.file("out"));
  ASSERT_EQ(before.size(), 5u) << "text, three StarDict files and the database";

  c.prepare(dir_);
  RunOptions extra;
  if (c.truncateWhileRead) {
    // One step, then the source is cut to nothing under the running reader; the end of
    // standard input lets the task run on to the end.
    extra.input = "a";
    extra.waitFor = "WORD0\n";
    std::string source = dir_.file("shrinking.txt");
    extra.action = [source] { ASSERT_EQ(truncate(source.c_str(), 0), 0); };
  }
  RunResult bad = run("bad.xml", c.arguments, extra);
  // What the user saw, for the record of each case.
  std::cout << "observed (exit " << bad.exitCode << "):\n" << bad.output << bad.errors;
  ASSERT_FALSE(bad.timedOut) << bad.all();
  ASSERT_TRUE(bad.exited) << "ended by signal " << bad.signal << "\n" << bad.all().substr(0, 2000);
  EXPECT_EQ(bad.exitCode, c.exitCode) << bad.all().substr(0, 2000);
  EXPECT_NE(bad.all().find(c.message), std::string::npos) << bad.all().substr(0, 2000);

  const auto after = snapshot(dir_.file("out"));
  for (const auto& [name, bytes] : after)
    EXPECT_EQ(name.find("kestrun-tmp"), std::string::npos) << "temporary left behind: " << name;
  if (c.keepsIndex) {
    EXPECT_TRUE(after == before) << "the earlier index changed";
  } else {
    ASSERT_EQ(after.size(), before.size());
    std::string text = readFile(dir_.file("out/dict.txt"));
    if (c.indexLine) {
      EXPECT_NE(text.find(std::string(c.indexLine) + "\n"), std::string::npos) << text;
    }
    if (std::string(c.name) == "SingleLineOf100MB") {
      EXPECT_EQ(text, std::string(255, 'W') + "\t1\n") << "the key is cut below 256 bytes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kestrun, BadInputTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BadInputCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace reliability
