// Loading and checking task scripts: the task model of a good script, and one
// "FILE:LINE: what is wrong" line for each problem of a bad one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "LanguageFileInfo.h"
#include "ScriptLoader.h"
#include "TestFiles.h"

namespace {

using processor::ScriptLoader;
using processor_test::TempDir;
using processor_test::writeFile;

// Fixture with a scratch tree of its own for each test. The script is written to scripts/, beside
// src/, lang/ and folder/, so a path such as "../src/sample.txt" can only be found when the loader
// resolves it against the script's folder and not against the working directory.
class ScriptLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir.file("src/sample.txt"), "HOUSE\n  a building\n");
    // Holds no [CODEPAGE], so naming this file as a language file has no influence on the encoding
    // of a task.
    writeFile(dir.file("lang/russian.lng"), "[language]\n");
    // Exists but has no bytes, which the loader must tell apart from a file that does not exist.
    writeFile(dir.file("empty.txt"), "");
    // Exists but is not a regular file, the third way in which a source path can be refused.
    std::filesystem::create_directories(dir.file("folder"));
  }
  // Each call overwrites the same scripts/script.xml, so a script must be loaded before the next
  // one is written. The returned path is also what the problem lines begin with.
  std::string script(const std::string& body) {
    std::string path = dir.file("scripts/script.xml");
    writeFile(path, body);
    return path;
  }
  // Built before SetUp runs and destroyed with the fixture after the test, which takes the scripts
  // and inputs away even when an ASSERT leaves the test early.
  TempDir dir;
};

// A task element around the given lines, with everything a task needs unless replaced.
std::string task(const std::string& inner) { return "  <task name=\"t\">\n" + inner + "  </task>\n"; }
// These three fragments take exactly one line each, newline included. The line numbers in the
// table of bad scripts are counted on that, so splitting one of them over two lines shifts the
// expected numbers.
const std::string kSource =
    "    <source><param name=\"SourceFile\" value=\"../src/sample.txt\"/></source>\n";
// Gives no parameters, so whatever turns up in keyParams of a task built with it was added by the
// loader.
const std::string kKeys = "    <keys extractor=\"exKeyFirstLine\"/>\n";
// Names no encoding, which leaves it to the task, the source's language file or the default.
// Nothing in the fixture creates scripts/out, so a script must load although that directory is
// absent.
const std::string kIndex = "    <index format=\"text\" file=\"out/t.txt\"/>\n";

TEST_F(ScriptLoaderTest, GoodScriptGivesTheTaskModel) {
  // Mixes relative and absolute paths, a parameter without a value and two tasks with different
  // code pages, so that one load shows what is resolved, what is kept as written and what stays
  // separate between tasks.
  std::string path = script(
      "<?xml version=\"1.0\"?>\n"
      "<script memory=\"512\">\n"
      "  <!-- a comment -->\n"
      "  <task name=\"sample\">\n"
      "    <source>\n"
      "      <param name=\"SourceFile\" value=\"../src/sample.txt\"/>\n"
      "      <param name=\"RecordType\" value=\"RECORD_PARAGRAPH_NON_INDENT\"/>\n"
      "      <param name=\"LanguageFile\" value=\"" + dir.file("lang/russian.lng") + "\"/>\n"
      "      <param name=\"SymbolMap\" value=\"autodetect\"/>\n"
      "      <param name=\"ReaderType\"/>\n"
      "    </source>\n"
      "    <keys extractor=\"exKeyFirstLine\">\n"
      "      <param name=\"CaseSensitive\" value=\"1\"/>\n"
      "      <param name=\"MinWordLength\" value=\"2\"/>\n"
      "      <param name=\"LanguageFile\" value=\"../lang/russian.lng\"/>\n"
      "    </keys>\n"
      "    <postprocess function=\"prKeyReverseKey\"/>\n"
      "    <postprocess function=\"resetKey\"/>\n"
      "    <index format=\"text\" file=\"out/sample.index.txt\" name=\"Sample dictionary\"\n"
      "           encoding=\"WINDOWS-1251\"/>\n"
      "    <index format=\"stardict\" file=\"" + dir.file("sd/sample") + "\" compress=\"no\"/>\n"
      "  </task>\n"
      "  <task name=\"second\">\n" + kSource + kKeys +
      "    <index format=\"dictd\" file=\"out/second\" compress=\"yes\" encoding=\"KOI8-R\"/>\n"
      "  </task>\n"
      "</script>\n");
  ScriptLoader loader;
  auto loaded = loader.load(path);
  // Stops here on failure, since the lines below dereference the result; the loader's problems are
  // printed to tell why.
  ASSERT_TRUE(loaded) << ::testing::PrintToString(loader.problems());
  ASSERT_EQ(loaded->tasks.size(), 2u);
  // Refers into the loaded script, so it is valid only as long as that result lives.
  const processor::TaskDefinition& t = loaded->tasks[0];
  EXPECT_EQ(t.name, "sample");
  // Lines count from 1 and include the XML declaration and the comment: declaration 1, script 2,
  // comment 3, task 4.
  EXPECT_EQ(t.line, 4);
  ASSERT_EQ(t.sourceParams.size(), 5u);
  EXPECT_EQ(t.sourceParams[0].name, "SourceFile");
  // The comparison is by text, so the ".." must be folded away: scripts/ plus "../src/sample.txt"
  // has to come out as src/sample.txt under the scratch directory.
  EXPECT_EQ(t.sourceParams[0].value, dir.file("src/sample.txt"));
  EXPECT_EQ(t.sourceFile, dir.file("src/sample.txt"));
  EXPECT_EQ(t.sourceParams[1].value, "RECORD_PARAGRAPH_NON_INDENT");
  // Written as an absolute path in the script, so it comes back unchanged and is not appended to
  // the script's folder.
  EXPECT_EQ(t.sourceParams[2].value, dir.file("lang/russian.lng"));
  // A keyword in place of a file name must pass through as it is; resolving it as a path would put
  // the script's folder in front.
  EXPECT_EQ(t.sourceParams[3].value, "autodetect");
  EXPECT_EQ(t.sourceParams[4].name, "ReaderType");
  // The parameter stays in the list although it has no value attribute, and hasValue is what
  // records that.
  EXPECT_FALSE(t.sourceParams[4].hasValue);
  EXPECT_EQ(t.extractor, "exKeyFirstLine");
  // Exactly the three that were written: <keys> names its own LanguageFile here, so none is added
  // from the source.
  ASSERT_EQ(t.keyParams.size(), 3u);
  EXPECT_EQ(t.keyParams[0].name, "CaseSensitive");
  EXPECT_EQ(t.keyParams[2].value, dir.file("lang/russian.lng"));
  // Compared as a whole list, because the order of the <postprocess> elements has to survive
  // loading.
  EXPECT_EQ(t.postProcessors, (std::vector<std::string>{"prKeyReverseKey", "resetKey"}));
  ASSERT_EQ(t.indexes.size(), 2u);
  EXPECT_EQ(t.indexes[0].file, dir.file("scripts/out/sample.index.txt"));
  EXPECT_EQ(t.indexes[0].name, "Sample dictionary");
  // Each index target carries the resolved source path as well, so it can be used without going
  // back to its task.
  EXPECT_EQ(t.indexes[0].sourceFile, dir.file("src/sample.txt"));
  EXPECT_EQ(t.indexes[1].format, "stardict");
  EXPECT_EQ(t.indexes[1].name, "sample");  // defaults to the task's name
  EXPECT_EQ(t.indexes[1].encoding, "WINDOWS-1251");  // the default
  EXPECT_EQ(t.encoding, "WINDOWS-1251");
  EXPECT_TRUE(loaded->tasks[1].indexes[0].compress);
  // The attribute stands once on <script>, yet it is read from each task, so both tasks are
  // checked.
  EXPECT_EQ(t.memoryMiB, 512u) << "the script's key budget goes to every task";
  EXPECT_EQ(loaded->tasks[1].memoryMiB, 512u);
  // Code pages are settled task by task: KOI8-R here does not disturb WINDOWS-1251 of the first
  // task in the same script.
  EXPECT_EQ(loaded->tasks[1].encoding, "KOI8-R");
  EXPECT_NE(loaded->findTask("second"), nullptr);
  // Names are matched with case, and a name that is not found gives a null pointer.
  EXPECT_EQ(loaded->findTask("Second"), nullptr);
}

// One bad script with the problem it must cause. The body is a whole document, because the line
// number is counted from its very start.
struct BadScriptCase {
  const char* what;
  std::string body;
  int line;
  // Only a fragment is compared, since the full text can hold the scratch directory, whose name
  // changes with each run. That is why some fragments begin in the middle of a path, such as
  // "nothing.txt' does not exist".
  const char* message;  // part of the problem line
};

TEST_F(ScriptLoaderTest, EachProblemIsReportedWithItsLine) {
  const std::string head = "<script>\n";  // line 1; a task() starts at line 2
  // Most bodies change one thing in an otherwise good task, so the problem looked for comes from
  // that change. A new case needs its line counted anew when its source or keys take several
  // lines: with <source> on 3 and SourceFile on 4, the next parameter is on 5.
  const BadScriptCase cases[] = {
      {"malformed XML", head + "  <task name=\"t\">\n\n  </tsk>\n</script>\n", 4, "malformed XML"},
      {"no task", "<script>\n</script>\n", 1, "no <task>"},
      {"wrong root", "\n<scrpt/>\n", 2, "expected <script>"},
      {"unknown element", head + task(kSource + kKeys + kIndex + "    <sorce/>\n") + "</script>",
       6, "unknown element <sorce> in <task>"},
      {"unknown attribute", head + task(kSource + kKeys + "    <index format=\"text\" file=\"x\" "
                                                          "fromat=\"text\"/>\n") + "</script>",
       5, "unknown attribute 'fromat' of <index>"},
      {"text inside", head + task(kSource + kKeys + kIndex + "    words\n") + "</script>", 5,
       "unexpected text in <task>"},
      {"task without name", head + "  <task>\n" + kSource + kKeys + kIndex + "  </task>\n</script>",
       2, "lacks the attribute 'name'"},
      {"duplicate task name", head + task(kSource + kKeys + kIndex) + task(kSource + kKeys + kIndex) +
       "</script>", 7, "task name 't' is used twice (first at line 2)"},
      {"unknown extractor", head + task(kSource + "    <keys extractor=\"exKeyFirst\"/>\n" + kIndex) +
       "</script>", 4, "unknown extractor 'exKeyFirst'"},
      {"unknown post-processor", head + task(kSource + kKeys + kIndex +
       "    <postprocess function=\"prReverse\"/>\n") + "</script>", 6,
       "unknown post-processor 'prReverse'"},
      {"unknown format", head + task(kSource + kKeys +
       "    <index format=\"html\" file=\"x\"/>\n") + "</script>", 5, "unknown index format 'html'"},
      {"unknown encoding", head + task(kSource + kKeys +
       "    <index format=\"text\" file=\"x\" encoding=\"CP-9999\"/>\n") + "</script>", 5,
       "unknown encoding 'CP-9999'"},
      {"missing source file", head + task(
       "    <source>\n      <param name=\"SourceFile\" value=\"nothing.txt\"/>\n    </source>\n" +
       kKeys + kIndex) + "</script>", 4, "nothing.txt' does not exist"},
      {"empty source file", head + task(
       "    <source><param name=\"SourceFile\" value=\"../empty.txt\"/></source>\n" + kKeys +
       kIndex) + "</script>", 3, "empty.txt' is empty"},
      {"source is a directory", head + task(
       "    <source><param name=\"SourceFile\" value=\"../folder\"/></source>\n" + kKeys +
       kIndex) + "</script>", 3, "folder' is not a regular file"},
      {"no SourceFile", head + task("    <source>\n    </source>\n" + kKeys + kIndex) +
       "</script>", 3, "lacks the parameter 'SourceFile'"},
      {"missing language file", head + task(kSource + "    <keys extractor=\"exKeyFirstLine\">\n"
       "      <param name=\"LanguageFile\" value=\"x.lng\"/>\n    </keys>\n" + kIndex) +
       "</script>", 5, "language file '"},
      {"unknown parameter", head + task(
       "    <source>\n      <param name=\"SourceFile\" value=\"../src/sample.txt\"/>\n"
       "      <param name=\"Recordtype\" value=\"RECORD_LINE\"/>\n    </source>\n" + kKeys +
       kIndex) + "</script>", 5,
       "unknown parameter 'Recordtype' of <source> (one of SourceFile, RecordType, ReaderType, "
       "StartPosition, LanguageFile, SymbolMap)"},
      {"unknown record type", head + task(
       "    <source>\n      <param name=\"SourceFile\" value=\"../src/sample.txt\"/>\n"
       "      <param name=\"RecordType\" value=\"RECORD_LINES\"/>\n    </source>\n" + kKeys +
       kIndex) + "</script>", 5,
       "unknown record type 'RECORD_LINES' (one of RECORD_LINE, RECORD_FILE, RECORD_PARAGRAPH, "
       "RECORD_PARAGRAPH_INDENT, RECORD_PARAGRAPH_NON_INDENT, RECORD_PARAGRAPH_CAPITAL, "
       "RECORD_PARAGRAPH_HANGING)"},
      {"parameter twice", head + task(
       "    <source>\n      <param name=\"SourceFile\" value=\"../src/sample.txt\"/>\n"
       "      <param name=\"SourceFile\" value=\"../src/sample.txt\"/>\n    </source>\n" + kKeys +
       kIndex) + "</script>", 5, "is given twice (first at line 4)"},
      {"not a number", head + task(kSource + "    <keys extractor=\"exKeyFirstLine\">\n"
       "      <param name=\"MinWordLength\" value=\"three\"/>\n    </keys>\n" + kIndex) +
       "</script>", 5, "'MinWordLength' is not a number"},
      {"no index", head + task(kSource + kKeys) + "</script>", 2, "has no <index>"},
      {"no keys", head + task(kSource + kIndex) + "</script>", 2, "has no <keys>"},
      {"second source", head + task(kSource + kSource + kKeys + kIndex) + "</script>", 4,
       "has a second <source>"},
      {"output directory blocked by a file", head + task(kSource + kKeys +
       "    <index format=\"text\" file=\"../src/sample.txt/out.txt\"/>\n") + "</script>", 5,
       "is not a directory"},
      {"same index file twice", head + task(kSource + kKeys + kIndex +
       "    <index format=\"text\" file=\"out/t.txt\"/>\n") + "</script>", 6,
       "is also written at line 5"},
      {"encodings differ within a task", head + task(kSource + kKeys + kIndex +
       "    <index format=\"text\" file=\"out/u.txt\" encoding=\"KOI8-R\"/>\n") + "</script>", 6,
       "differs from 'WINDOWS-1251' at line 5"},
      {"second report", head + task(kSource + kKeys + kIndex + "    <report file=\"r.txt\"/>\n" +
       "    <report file=\"s.txt\"/>\n") + "</script>", 7, "has a second <report>"},
      {"report without file", head + task(kSource + kKeys + kIndex + "    <report/>\n") +
       "</script>", 6, "<report> lacks the attribute 'file'"},
      {"report over an index", head + task(kSource + kKeys + kIndex +
       "    <report file=\"out/t.txt\"/>\n") + "</script>", 6, "is also written at line 5"},
      {"report over a file of an index", head + task(kSource + kKeys +
       "    <index format=\"stardict\" file=\"out/d\"/>\n    <report file=\"out/d.ifo\"/>\n") +
       "</script>", 6, "may be a file of the index"},
      {"report over the source", head + task(kSource + kKeys + kIndex +
       "    <report file=\"../src/sample.txt\"/>\n") + "</script>", 6, "is the source file"},
      {"report in a blocked directory", head + task(kSource + kKeys + kIndex +
       "    <report file=\"../src/sample.txt/r.txt\"/>\n") + "</script>", 6, "is not a directory"},
      {"unknown report attribute", head + task(kSource + kKeys + kIndex +
       "    <report file=\"r.txt\" format=\"html\"/>\n") + "</script>", 6,
       "unknown attribute 'format' of <report>"},
      {"bad compress value", head + task(kSource + kKeys +
       "    <index format=\"dictd\" file=\"d\" compress=\"true\"/>\n") + "</script>", 5,
       "'compress' must be"},
      {"compress on a text index", head + task(kSource + kKeys +
       "    <index format=\"text\" file=\"d\" compress=\"yes\"/>\n") + "</script>", 5,
       "'compress' applies to stardict and dictd indexes only"},
      {"unknown encoding of a task", head + "  <task name=\"t\" encoding=\"CP-9999\">\n" + kSource +
       kKeys + kIndex + "  </task>\n</script>", 2, "unknown encoding 'CP-9999'"},
      {"index encoding differs from the task's", head + "  <task name=\"t\" encoding=\"KOI8-R\">\n" +
       kSource + kKeys + "    <index format=\"text\" file=\"x\" encoding=\"WINDOWS-1251\"/>\n"
       "  </task>\n</script>", 5, "encoding 'WINDOWS-1251' differs from 'KOI8-R' of <task> at line 2"},
      {"bad homonyms value", head + task(kSource + kKeys +
       "    <index format=\"stardict\" file=\"s\" homonyms=\"join\"/>\n") + "</script>", 5,
       "'homonyms' must be \"merge\" or \"separate\", not 'join'"},
      {"homonyms on a dictd index", head + task(kSource + kKeys +
       "    <index format=\"dictd\" file=\"d\" homonyms=\"separate\"/>\n") + "</script>", 5,
       "'homonyms' applies to stardict indexes only"},
      {"memory of no MiB", "<script memory=\"0\">\n" + task(kSource + kKeys + kIndex) + "</script>", 1,
       "'memory' must be a number of MiB from 1"},
      {"memory not a number", "\n<script memory=\"256M\">\n" + task(kSource + kKeys + kIndex) + "</script>", 2,
       "not '256M'"},
      {"memory below zero", "<script memory=\"-5\">\n" + task(kSource + kKeys + kIndex) + "</script>", 1,
       "'memory' must be"},
  };
  // The loop writes, loads and checks one script after the other, with a new loader each time, so
  // that no problem of an earlier case can satisfy a later one.
  for (const BadScriptCase& c : cases) {
    std::string path = script(c.body);
    ScriptLoader loader;
    // EXPECT and not ASSERT, so a failing case does not hide the results of those after it.
    EXPECT_FALSE(loader.load(path)) << c.what;
    std::string expected = path + ":" + std::to_string(c.line) + ": ";
    bool found = false;
    // A problem counts only when it begins with the path and line and also holds the fragment,
    // both in the same line. Further problems are allowed, because one mistake may lead to others.
    for (const std::string& problem : loader.problems())
      found = found || (problem.rfind(expected, 0) == 0 && problem.find(c.message) != std::string::npos);
    EXPECT_TRUE(found) << c.what << ": expected " << expected << "..." << c.message << " in "
                       << ::testing::PrintToString(loader.problems());
  }
}

// The code page said once on <task> is every index's; an index may repeat it. Without any,
// it is the default.
TEST_F(ScriptLoaderTest, EncodingOfTheTaskAppliesToEveryIndex) {
  // Three ways to settle a code page: on the task with one index repeating it, nowhere at all, and
  // on the indexes alone, where both have to agree.
  std::string path = script("<script>\n"
                            "  <task name=\"once\" encoding=\"WINDOWS-1252\">\n" + kSource + kKeys +
                            "    <index format=\"text\" file=\"out/a.txt\"/>\n"
                            "    <index format=\"stardict\" file=\"out/b\" encoding=\"WINDOWS-1252\"/>\n"
                            "    <index format=\"sqlite\" file=\"out/c.db\"/>\n"
                            "  </task>\n"
                            "  <task name=\"none\">\n" + kSource + kKeys + kIndex + "  </task>\n"
                            "  <task name=\"indexes\">\n" + kSource + kKeys +
                            "    <index format=\"text\" file=\"out/d.txt\" encoding=\"KOI8-R\"/>\n"
                            "    <index format=\"text\" file=\"out/e.txt\" encoding=\"KOI8-R\"/>\n"
                            "  </task>\n"
                            "</script>\n");
  ScriptLoader loader;
  auto loaded = loader.load(path);
  ASSERT_TRUE(loaded) << ::testing::PrintToString(loader.problems());
  ASSERT_EQ(loaded->tasks.size(), 3u);
  EXPECT_EQ(loaded->tasks[0].encoding, "WINDOWS-1252");
  // Covers the index that repeats the encoding and the two that leave it out, in three different
  // formats.
  for (const processor::IndexTarget& index : loaded->tasks[0].indexes) EXPECT_EQ(index.encoding, "WINDOWS-1252");
  // kSource names no language file, so no code page can come from there and the default is what
  // remains.
  EXPECT_EQ(loaded->tasks[1].encoding, "WINDOWS-1251");
  EXPECT_EQ(loaded->tasks[1].indexes[0].encoding, "WINDOWS-1251");
  // Here the value travels the other way: <task> says nothing and takes the code page its indexes
  // agree on.
  EXPECT_EQ(loaded->tasks[2].encoding, "KOI8-R");
}

// StarDict merges the articles of a headword by default when the extractor gives one key per
// record, keeps them apart with a multi-key extractor; the attribute decides where it is given.
TEST_F(ScriptLoaderTest, HomonymsFollowTheExtractorUnlessGiven) {
  // An extractor, the homonyms attribute if there is one, and the merge setting that must result.
  // The last row gives a multi-key extractor "merge", which shows that the attribute wins in both
  // directions.
  struct Case {
    const char* extractor;
    const char* attribute;  // "" for none
    bool merged;
  } cases[] = {
      {"exKeyFirstLine", "", true},           {"exKeyFirstWordClean", "", true},
      {"exKeyFirstLine", "separate", false},  {"exMultikeyAllWordsClean", "", false},
      {"exMultikeyAllWordsClean_old", "", false}, {"exMultikeyAllWordsClean", "merge", true},
  };
  for (const Case& c : cases) {
    // Adds the extractor and attribute to any failure in this round, which would otherwise show
    // only the line, the same for all rows.
    SCOPED_TRACE(std::string(c.extractor) + " / " + c.attribute);
    // The index stands before <keys>: the default follows the extractor all the same.
    std::string attribute = *c.attribute ? std::string(" homonyms=\"") + c.attribute + "\"" : "";
    // With no attribute in the row the text is left out altogether, so the loader sees an absent
    // homonyms and not one with an empty value.
    std::string path = script("<script>\n" +
                              task(kSource + "    <index format=\"stardict\" file=\"out/s\"" + attribute +
                                   "/>\n    <keys extractor=\"" + c.extractor + "\"/>\n") +
                              "</script>\n");
    ScriptLoader loader;
    auto loaded = loader.load(path);
    // A failure leaves the whole test, not just this round, so later rows are then not run.
    ASSERT_TRUE(loaded) << ::testing::PrintToString(loader.problems());
    EXPECT_EQ(loaded->tasks[0].indexes[0].mergeHomonyms, c.merged);
  }
}

// The report file resolves against the script's folder like the indexes; without one, none.
TEST_F(ScriptLoaderTest, ReportFileIsResolvedLikeTheIndexes) {
  ScriptLoader loader;
  // The script is written before load is called, as its path is the argument. The second load
  // below reuses both the loader and the file name.
  auto withReport = loader.load(script("<script>\n" + task(kSource + kKeys + kIndex +
                                       "    <report file=\"out/report.txt\"/>\n") + "</script>"));
  ASSERT_TRUE(withReport) << ::testing::PrintToString(loader.problems());
  // Same rule as for an index file: scripts/ plus "out/report.txt", although scripts/out does not
  // exist.
  EXPECT_EQ(withReport->tasks[0].reportFile, dir.file("scripts/out/report.txt"));
  auto without = loader.load(script("<script>\n" + task(kSource + kKeys + kIndex) + "</script>"));
  ASSERT_TRUE(without);
  EXPECT_EQ(without->tasks[0].reportFile, "");
}

// All problems of a script are reported at once, each on its own line.
TEST_F(ScriptLoaderTest, EveryProblemOfAScriptIsReported) {
  std::string path = script("<script>\n"
                            "  <task name=\"a\">\n"
                            "    <keys extractor=\"exNothing\"/>\n"
                            "    <index format=\"pdf\" file=\"x\"/>\n"
                            "  </task>\n"
                            "</script>\n");
  ScriptLoader loader;
  EXPECT_FALSE(loader.load(path));
  std::vector<std::string> expected = {
      path + ":3: unknown extractor 'exNothing' (one of exKeyFirstLine, exKeyFirstLineClean, "
             "exKeyFirstWord, exKeyFirstWordClean, exKeyFirstCapitalizedWords, "
             "exMultikeyAllWordsClean, exMultikeyAllWordsClean_old)",
      path + ":4: unknown index format 'pdf' (one of text, stardict, dictd, sqlite)",
                                       path + ":2: task 'a' has no <source>"};
  // Equality of the lists also rules out any further problem that merely follows from these three.
  EXPECT_EQ(loader.problems(), expected);
}

// A script that cannot be read is named with the system's reason and no line number; a
// directory is refused as such, never with a text of the stream library.
TEST_F(ScriptLoaderTest, UnreadableScriptIsReported) {
  // Shared by both loads on purpose: the second comparison holds only if load drops the problems
  // of the load before.
  ScriptLoader loader;
  const std::string missing = dir.file("none.xml");
  EXPECT_FALSE(loader.load(missing));
  // The text in parentheses is the system's own for a missing file, so this comparison depends on
  // the platform's wording.
  EXPECT_EQ(loader.problems(),
            std::vector<std::string>{missing + ": the script cannot be read (No such file or directory)"});
  // The name ends like that of a script, so the refusal has to come from what the path is, not
  // from how it is called.
  const std::string folder = dir.file("folder.xml");
  std::filesystem::create_directory(folder);
  EXPECT_FALSE(loader.load(folder));
  // One entry only: the problem of the missing file is gone from the list.
  EXPECT_EQ(loader.problems(),
            std::vector<std::string>{folder + ": the script is a directory, not a file"});
}

}  // namespace

// The [CODEPAGE] of the source's language file is the code page of the indexes that name
// none; an index's own encoding still wins; the extractor gets the source's language file
// when <keys> names none, and keeps its own otherwise.
TEST_F(ScriptLoaderTest, SourceLanguageFileGivesEncodingAndExtractorLanguage) {
  // Two traps for the reader of the file: the first line mentions [CODEPAGE] inside a comment and
  // must not open the section, and the value has a trailing blank that must be cut off before it
  // is used as an encoding name.
  writeFile(dir.file("lang/german.lng"),
            "; a comment [CODEPAGE] inside a comment\n[LANGUAGE]\nGerman\n[CODEPAGE]\n"
            "WINDOWS-1252 \n[UPPERCASE]\nABC\n[LOWERCASE]\nabc\n");
  // A language file with no [CODEPAGE] section at all, for the task that must fall back to the
  // default.
  writeFile(dir.file("lang/none.lng"), "[LANGUAGE]\nNone\n");
  const std::string german = dir.file("lang/german.lng");
  // Builds a <source> on one line with the given language file, so that the tasks below differ
  // only in the path they pass, relative or absolute.
  auto source = [&](const std::string& language) {
    return "    <source><param name=\"SourceFile\" value=\"../src/sample.txt\"/>"
           "<param name=\"LanguageFile\" value=\"" + language + "\"/></source>\n";
  };
  // In the first task the sqlite index states WINDOWS-1252 while the text index states nothing.
  // Had the text index taken the default, the two would differ and the load would fail, so loading
  // at all already shows that the language file was used.
  std::string path = script(
      "<script>\n"
      "  <task name=\"own\">\n" + source("../lang/german.lng") + kKeys + kIndex +
      "    <index format=\"sqlite\" file=\"out/own.db\" encoding=\"WINDOWS-1252\"/>\n"
      "  </task>\n"
      "  <task name=\"named\">\n" + source(german) +
      "    <keys extractor=\"exKeyFirstLine\"><param name=\"LanguageFile\" value=\"../lang/russian.lng\"/></keys>\n"
      "    <index format=\"text\" file=\"out/named.txt\" encoding=\"KOI8-R\"/>\n"
      "  </task>\n"
      "  <task name=\"without\">\n" + source("../lang/none.lng") + kKeys +
      "    <index format=\"text\" file=\"out/without.txt\"/>\n"
      "  </task>\n"
      "</script>\n");
  ScriptLoader loader;
  auto loaded = loader.load(path);
  ASSERT_TRUE(loaded) << ::testing::PrintToString(loader.problems());
  ASSERT_EQ(loaded->tasks.size(), 3u);
  const processor::TaskDefinition& own = loaded->tasks[0];
  EXPECT_EQ(own.encoding, "WINDOWS-1252");
  ASSERT_EQ(own.indexes.size(), 2u);
  EXPECT_EQ(own.indexes[0].encoding, "WINDOWS-1252");
  // <keys> was written without parameters, so this single entry is the one taken over from the
  // source.
  ASSERT_EQ(own.keyParams.size(), 1u);
  EXPECT_EQ(own.keyParams[0].name, "LanguageFile");
  // The path taken over is the resolved one, not the "../lang/german.lng" of the script.
  EXPECT_EQ(own.keyParams[0].value, german);

  const processor::TaskDefinition& named = loaded->tasks[1];
  // The source's language file says WINDOWS-1252, but the index names KOI8-R, and the task follows
  // its index.
  EXPECT_EQ(named.encoding, "KOI8-R");
  // Still one: a LanguageFile given in <keys> is kept and the source's is not added beside it.
  ASSERT_EQ(named.keyParams.size(), 1u);
  EXPECT_EQ(named.keyParams[0].value, dir.file("lang/russian.lng"));

  const processor::TaskDefinition& without = loaded->tasks[2];
  EXPECT_EQ(without.encoding, "WINDOWS-1251");  // no [CODEPAGE]: the default
}

// A [CODEPAGE] that iconv does not know is reported at the index that takes it.
TEST_F(ScriptLoaderTest, UnknownCodePageOfTheLanguageFileIsReported) {
  writeFile(dir.file("lang/odd.lng"), "[CODEPAGE]\nNO-SUCH-PAGE\n");
  std::string path = script(
      "<script>\n" +
      task("    <source><param name=\"SourceFile\" value=\"../src/sample.txt\"/>"
           "<param name=\"LanguageFile\" value=\"../lang/odd.lng\"/></source>\n" + kKeys + kIndex) +
      "</script>\n");
  ScriptLoader loader;
  EXPECT_FALSE(loader.load(path));
  // Exactly one problem, and an ASSERT because the next check reads the first entry.
  ASSERT_EQ(loader.problems().size(), 1u);
  EXPECT_NE(loader.problems()[0].find(":5: unknown encoding 'NO-SUCH-PAGE'"), std::string::npos)
      << loader.problems()[0];
}

// A "LanguageFile" that names a directory is reported as a problem of the script; reading it
// for its code page never throws out of the loader.
TEST_F(ScriptLoaderTest, LanguageFileThatIsADirectoryIsReported) {
  // A directory with the name of a language file: it exists, so a check for existence alone would
  // let it pass.
  std::filesystem::create_directories(dir.file("lang/folder.lng"));
  std::string path = script(
      "<script>\n" +
      task("    <source><param name=\"SourceFile\" value=\"../src/sample.txt\"/>"
           "<param name=\"LanguageFile\" value=\"../lang/folder.lng\"/></source>\n" + kKeys + kIndex) +
      "</script>\n");
  ScriptLoader loader;
  EXPECT_FALSE(loader.load(path));
  // The path is needed for the source, for its code page and for the extractor that inherits it,
  // but it may be reported only once.
  ASSERT_EQ(loader.problems().size(), 1u);
  EXPECT_NE(loader.problems()[0].find("is not a regular file"), std::string::npos) << loader.problems()[0];
  // Asks the reader directly: it answers with no value for a directory, which is what lets the
  // loader go on without an exception.
  EXPECT_FALSE(processor::readLanguageFileInfo(dir.file("lang/folder.lng")).has_value());
}
