// Every record layout over small source files, through both file readers of the real module:
// the record texts and text lengths the host receives.
#include <string>
#include <vector>

#include "SorvaneHost.h"

using namespace sorvane_test;

namespace {

// Feeds small source texts to the loaded module and compares what comes back, byte for byte and
// with the reported length. One table of cases serves all seven record layouts and runs once for
// each file reader, so both must deliver the same records. Further tests cover sources with
// nothing but white space, the ownership of texts handed out, and the messages logged at the end
// of the data. Each test makes a temporary working directory first and the module after it, then
// opens, reads to the end and closes.
struct LayoutCase {
  const char* name;
  // The layout decides where a record ends. For example, "a\n\nb\n" stays whole with
  // RECORD_PARAGRAPH_INDENT, which splits before indented lines, but RECORD_PARAGRAPH would end
  // the first record at the blank line.
  const char* recordType;
  // A std::string, because some sources hold NUL bytes. Those cases pass the byte count as well,
  // such as 8 for "ab\0cd\nx\n"; without it the text would stop at "ab". Keep the count in step
  // when editing such a literal.
  std::string source;
  // Line ends inside a text are a single '\n' whether the source has LF, CR LF or a lone CR.
  // Whether a text ends with one depends on the layout: paragraph and whole-file texts do, line,
  // non-indent and hanging texts don't, and indent and capital texts do only in the last record of
  // the source.
  std::vector<ReadRecord> expected;
};

// `length` is what the module reports, not always the size of `text`. The whole-file reader gives
// one more ("a\nb\n" has 4 bytes, reported as 5), the paragraph reader one less ("l1\nl2\nl3\n"
// has 9, reported as 8), and the other layouts the exact size. It is therefore written out for
// each record instead of being computed here.
ReadRecord rec(std::string text, int32_t length) { return {std::move(text), false, length}; }
std::string repeat(char c, size_t n) { return std::string(n, c); }

// The rules for capitals need the most care. Two capitals at the start of a line begin a record
// ("CD y"); a single one does so only after a blank line or indentation, so "line\nAb\n" is one
// record and "line\n\nAb\n" two. Otherwise the blank line or the indentation is dropped and the
// line joins the record: "line\n  ab\n" gives "line\nab\n". Bytes above 127 count as Windows-1251
// letters, so 0xE0 0xC0, which starts with a small letter, continues the record.
std::vector<LayoutCase> layoutCases() {
  // The lengths sit on both sides of 255, and 510 is twice that: a long line must come back whole,
  // neither cut nor joined with the next one. The case of 254 followed by "next" checks that the
  // line end right after such a line is still seen.
  const std::string s254 = repeat('a', 254), s255 = repeat('b', 255), s300 = repeat('c', 300);
  // For header lines whose name or value is longer than 255. The rest of such a line must be
  // skipped up to its line end, so that "first" is the first record and no 'v' leaks into it.
  const std::string v300 = repeat('v', 300);
  // A header exists only if the very first byte is ';', and it lasts while lines begin with ';'.
  // So "\n;a=b\nc\n" has none and gives ";a=b" as a record, and in ";a=b\n\n;c=d\nx\n" the blank
  // line ends the header and ";c=d" is text. In the hanging layout a line at the margin begins a
  // record, and blank lines are kept only if an indented line follows: "a\n b\n\n  \n\t\nc\n
  // b\n\n\n" gives "a\n b" and "c\n b".
  return {
      // Line reader.
      {"LineLeadingBlanksAndNoFinalLineEnd", "RECORD_LINE", "\n\n   abcdefghij  \nklmnop",
       {rec("abcdefghij  ", 12), rec("klmnop", 6)}},
      {"LineOf300", "RECORD_LINE", s300 + "\nx\n", {rec(s300, 300), rec("x", 1)}},
      {"LineOf255", "RECORD_LINE", s255 + "\nx\n", {rec(s255, 255), rec("x", 1)}},
      {"LineOf254StaysOneLine", "RECORD_LINE", s254 + "\nnext\n", {rec(s254, 254), rec("next", 4)}},
      {"LineOf254WithCrLf", "RECORD_LINE", s254 + "\r\nnext\r\n", {rec(s254, 254), rec("next", 4)}},
      {"LineOf254WithLoneCr", "RECORD_LINE", s254 + "\rnext\r", {rec(s254, 254), rec("next", 4)}},
      {"LineOf255WithCrLf", "RECORD_LINE", s255 + "\r\nnext\r\n", {rec(s255, 255), rec("next", 4)}},
      {"LineOf256", "RECORD_LINE", repeat('e', 256) + "\nx\n", {rec(repeat('e', 256), 256), rec("x", 1)}},
      {"LineOf510IsTwoFullPieces", "RECORD_LINE", repeat('d', 510) + "\ne",
       {rec(repeat('d', 510), 510), rec("e", 1)}},
      {"LineCrLf", "RECORD_LINE", "ab \r\n\r\n cd\r\n", {rec("ab ", 3), rec("cd", 2)}},
      {"LineLoneCr", "RECORD_LINE", "ab\rcd\r", {rec("ab", 2), rec("cd", 2)}},
      {"LineNulBecomesBlank", "RECORD_LINE", std::string("ab\0cd\nx\n", 8), {rec("ab cd", 5), rec("x", 1)}},
      {"LineNulFirstAfterBlanks", "RECORD_LINE", std::string("  \0x\n", 5), {rec(" x", 2)}},
      {"LineLatin1251Bytes", "RECORD_LINE", "\xC0\xE1\xFF\n", {rec("\xC0\xE1\xFF", 3)}},
      // The header.
      {"HeaderLinesBelongToNoRecord", "RECORD_LINE", ";name=value\n;n2=v2\nfirst\nsecond\n",
       {rec("first", 5), rec("second", 6)}},
      {"HeaderCrLf", "RECORD_LINE", ";name=value\r\n;n2=v2\r\nfirst\r\n", {rec("first", 5)}},
      {"HeaderLineWithoutEquals", "RECORD_LINE", ";justaname\nfirst=article\nsecond\n",
       {rec("first=article", 13), rec("second", 6)}},
      {"HeaderValueOver255", "RECORD_LINE", ";name=" + v300 + "\nfirst\n", {rec("first", 5)}},
      {"HeaderNameOver255", "RECORD_LINE", ";" + v300 + "=x\nfirst\n", {rec("first", 5)}},
      {"HeaderLineOf254", "RECORD_LINE", ";n=" + repeat('v', 252) + "\nfirst\n", {rec("first", 5)}},
      {"HeaderLineOf255", "RECORD_LINE", ";n=" + repeat('v', 253) + "\nfirst\n", {rec("first", 5)}},
      {"HeaderLoneCr", "RECORD_LINE", ";a=b\r;c\rfirst\r", {rec("first", 5)}},
      {"HeaderLineWithoutEqualsCrLf", "RECORD_LINE", ";name\r\nfirst\r\n", {rec("first", 5)}},
      {"HeaderEndsAtBlankLine", "RECORD_LINE", ";a=b\n\n;c=d\nx\n", {rec(";c=d", 4), rec("x", 1)}},
      {"HeaderOnlyAtTheFirstByte", "RECORD_LINE", " ;a=b\nx\n", {rec(";a=b", 4), rec("x", 1)}},
      {"BlankLineBeforeSemicolonMeansNoHeader", "RECORD_LINE", "\n;a=b\nc\n",
       {rec(";a=b", 4), rec("c", 1)}},
      {"HeaderOnly", "RECORD_PARAGRAPH", ";a=b\n;c=d", {}},
      // Whole-file reader.
      {"FileCrLf", "RECORD_FILE", "  a\r\n\r\nb", {rec("a\n\nb\n", 6)}},
      {"FileFinalLineEnd", "RECORD_FILE", "a\nb\n", {rec("a\nb\n", 5)}},
      {"FileLongLines", "RECORD_FILE", s254 + "\n" + s300 + "\n",
       {rec(s254 + "\n" + s300 + "\n", 557)}},
      {"FileAfterHeader", "RECORD_FILE", ";a=b\n\n x\n", {rec("x\n", 3)}},
      {"FileLoneCr", "RECORD_FILE", "a\r\rb\r", {rec("a\n\nb\n", 6)}},
      {"FileTrailingBlankLines", "RECORD_FILE", "a\n\n\n", {rec("a\n\n\n", 5)}},
      {"FileTrailingBlanksOnLastLine", "RECORD_FILE", "a\n  ", {rec("a\n  \n", 6)}},
      // The memory-mapped reader delivers a stored byte 0xFF as -1: it is not the end.
      {"FileLineBeginningWith0xFF", "RECORD_FILE", "a\n\xFF\xFF\n", {rec("a\n\xFF\xFF\n", 6)}},
      // Paragraph reader.
      {"ParagraphTwoBlocks", "RECORD_PARAGRAPH", "l1\nl2\nl3\n\nm1\nm2",
       {rec("l1\nl2\nl3\n", 8), rec("m1\nm2\n", 5)}},
      {"ParagraphThreeBlankLines", "RECORD_PARAGRAPH", "a\n\n\n\nb\n", {rec("a\n", 1), rec("b\n", 1)}},
      {"ParagraphBlanksAndTabsLineEnds", "RECORD_PARAGRAPH", "a\n \t \nb\n" + repeat(' ', 300) + "\nc\n",
       {rec("a\n", 1), rec("b\n", 1), rec("c\n", 1)}},
      {"ParagraphIndentation", "RECORD_PARAGRAPH", "  a\n  b\n", {rec("a\n  b\n", 5)}},
      {"ParagraphCrLf", "RECORD_PARAGRAPH", "a\r\nb\r\n\r\nc\r\n", {rec("a\nb\n", 3), rec("c\n", 1)}},
      {"ParagraphLineOf254", "RECORD_PARAGRAPH", s254 + "\nz\n", {rec(s254 + "\nz\n", 256)}},
      {"ParagraphLineOf300", "RECORD_PARAGRAPH", s300 + "\n\nz", {rec(s300 + "\n", 300), rec("z\n", 1)}},
      {"ParagraphBlankLineOf254", "RECORD_PARAGRAPH", "a\n" + repeat(' ', 254) + "\nb\n",
       {rec("a\n", 1), rec("b\n", 1)}},
      {"ParagraphLoneCr", "RECORD_PARAGRAPH", "a\rb\r\rc\r", {rec("a\nb\n", 3), rec("c\n", 1)}},
      {"ParagraphNulLineBeforeText", "RECORD_PARAGRAPH", std::string("\0\0\nabc\n", 7), {rec("abc\n", 3)}},
      // Indent reader.
      {"IndentTwoRecords", "RECORD_PARAGRAPH_INDENT", "a\nb\n  c\nd",
       {rec("a\nb", 3), rec("c\nd\n", 4)}},
      {"IndentEmptyLineStays", "RECORD_PARAGRAPH_INDENT", "a\n\nb\n", {rec("a\n\nb\n", 5)}},
      {"IndentEmptyCrLfLineStays", "RECORD_PARAGRAPH_INDENT", "a\r\n\r\nb\r\n\tc\r\n",
       {rec("a\n\nb", 4), rec("c\n", 2)}},
      {"IndentEmptyLoneCrLineStays", "RECORD_PARAGRAPH_INDENT", "a\r\rb\r  c\r",
       {rec("a\n\nb", 4), rec("c\n", 2)}},
      {"IndentLineOf254", "RECORD_PARAGRAPH_INDENT", s254 + "\n  c\n", {rec(s254, 254), rec("c\n", 2)}},
      // Non-indent reader.
      {"NonIndentContinuation", "RECORD_PARAGRAPH_NON_INDENT", "a\n  b\n\tc\nd\n",
       {rec("a\n  b\n\tc", 8), rec("d", 1)}},
      {"NonIndentBlankLineEnds", "RECORD_PARAGRAPH_NON_INDENT", "a\n\n  b\n", {rec("a", 1), rec("b", 1)}},
      {"NonIndentNoFinalLineEnd", "RECORD_PARAGRAPH_NON_INDENT", "a\n b", {rec("a\n b", 4)}},
      {"NonIndentCrLf", "RECORD_PARAGRAPH_NON_INDENT", "a\r\n  b\r\n\r\n c\r\n", {rec("a\n  b", 5), rec("c", 1)}},
      {"NonIndentLoneCr", "RECORD_PARAGRAPH_NON_INDENT", "a\r\tb\rc", {rec("a\n\tb", 4), rec("c", 1)}},
      {"NonIndentLineOf254", "RECORD_PARAGRAPH_NON_INDENT", s254 + "\n c\n", {rec(s254 + "\n c", 257)}},
      // Capital reader.
      {"CapitalTwoCapitals", "RECORD_PARAGRAPH_CAPITAL", "AB x\nsmall\nCD y\n",
       {rec("AB x\nsmall", 10), rec("CD y\n", 5)}},
      {"CapitalOneCapitalContinues", "RECORD_PARAGRAPH_CAPITAL", "line\nAb\n", {rec("line\nAb\n", 8)}},
      {"CapitalAfterBlankLine", "RECORD_PARAGRAPH_CAPITAL", "line\n\nAb\n", {rec("line", 4), rec("Ab\n", 3)}},
      {"CapitalAfterIndentation", "RECORD_PARAGRAPH_CAPITAL", "line\n  Ab\n", {rec("line", 4), rec("Ab\n", 3)}},
      {"CapitalIndentedSmallContinues", "RECORD_PARAGRAPH_CAPITAL", "line\n  ab\n", {rec("line\nab\n", 8)}},
      {"CapitalBlankLineInsideVanishes", "RECORD_PARAGRAPH_CAPITAL", "line\n\nab\n", {rec("line\nab\n", 8)}},
      {"Capital1251TwoCapitals", "RECORD_PARAGRAPH_CAPITAL", "\xC0\xC1 y\nab\n\xC2\xA8\n",
       {rec("\xC0\xC1 y\nab", 7), rec("\xC2\xA8\n", 3)}},
      {"Capital1251AfterBlankLine", "RECORD_PARAGRAPH_CAPITAL", "xx\n\n\xC0\xE1\n",
       {rec("xx", 2), rec("\xC0\xE1\n", 3)}},
      {"Capital1251SmallContinues", "RECORD_PARAGRAPH_CAPITAL", "AB\n\n\xE0\xC0\n", {rec("AB\n\xE0\xC0\n", 6)}},
      {"CapitalSingleCapitalLastLine", "RECORD_PARAGRAPH_CAPITAL", "ab\nC", {rec("ab\nC\n", 5)}},
      {"CapitalDigitNeverBegins", "RECORD_PARAGRAPH_CAPITAL", "AB\n\n1x\n", {rec("AB\n1x\n", 6)}},
      {"CapitalCrLf", "RECORD_PARAGRAPH_CAPITAL", "AB x\r\nsmall\r\n\r\n  Cd\r\n",
       {rec("AB x\nsmall", 10), rec("Cd\n", 3)}},
      {"CapitalLoneCr", "RECORD_PARAGRAPH_CAPITAL", "AB\rcd\r\rEf\r", {rec("AB\ncd", 5), rec("Ef\n", 3)}},
      // Hanging-indent reader: a headword line at the margin, an indented body with blank
      // lines between its senses.
      {"HangingArticleWithSenses", "RECORD_PARAGRAPH_HANGING",
       "head\n  /pron/, n.\n\n    1. first\n\n    2. second\n\nnext\n    body\n",
       {rec("head\n  /pron/, n.\n\n    1. first\n\n    2. second", 46), rec("next\n    body", 13)}},
      {"HangingTrailingBlankLinesDropped", "RECORD_PARAGRAPH_HANGING", "a\n b\n\n  \n\t\nc\n b\n\n\n",
       {rec("a\n b", 4), rec("c\n b", 4)}},
      {"HangingBlankLineWithBlanksKept", "RECORD_PARAGRAPH_HANGING", "a\n b\n  \t\n c\nd",
       {rec("a\n b\n  \t\n c", 11), rec("d", 1)}},
      {"HangingEmptyLineDirectlyAfterHeadword", "RECORD_PARAGRAPH_HANGING", "a\n\n\n  b\nc\n",
       {rec("a\n\n\n  b", 7), rec("c", 1)}},
      {"HangingMarginLinesAreRecords", "RECORD_PARAGRAPH_HANGING", "a\nb\n\nc", {rec("a", 1), rec("b", 1), rec("c", 1)}},
      {"HangingIndentedFirstLineLosesIndentation", "RECORD_PARAGRAPH_HANGING", "\n\n   a\n   b\nc\n",
       {rec("a\n   b", 6), rec("c", 1)}},
      {"HangingCrLf", "RECORD_PARAGRAPH_HANGING", "a\r\n b\r\n\r\n\tc\r\n\r\nd\r\n e\r\n\r\n",
       {rec("a\n b\n\n\tc", 8), rec("d\n e", 4)}},
      {"HangingCrCrLf", "RECORD_PARAGRAPH_HANGING", "a\r\r\n b\r\r\n\r\r\n c\r\r\n\r\r\nd\r\r\n",
       {rec("a\n b\n\n c", 8), rec("d", 1)}},
      {"HangingLoneCr", "RECORD_PARAGRAPH_HANGING", "a\r b\r\r c\r\rd\r", {rec("a\n b\n\n c", 8), rec("d", 1)}},
      {"HangingLongLines", "RECORD_PARAGRAPH_HANGING", s300 + "\n " + s254 + "\n\n " + s255 + "\nz\n",
       {rec(s300 + "\n " + s254 + "\n\n " + s255, 300 + 2 + 254 + 3 + 255), rec("z", 1)}},
      {"HangingAfterHeader", "RECORD_PARAGRAPH_HANGING", ";a=b\n;c=d\nx\n y\n", {rec("x\n y", 4)}},
      {"HangingNulReadsAsBlank", "RECORD_PARAGRAPH_HANGING", std::string("a\n\0b\nc\n", 7),
       {rec("a\n b", 4), rec("c", 1)}},
      {"HangingNulLineBeforeText", "RECORD_PARAGRAPH_HANGING", std::string("\0\0\n  abc\n d\n", 12),
       {rec("abc\n d", 6)}},
      {"HangingSemicolonAfterTextIsText", "RECORD_PARAGRAPH_HANGING", "a\n;b\n", {rec("a", 1), rec(";b", 2)}},
      {"CapitalLineOf254", "RECORD_PARAGRAPH_CAPITAL", s254 + "\nAB\n", {rec(s254, 254), rec("AB\n", 3)}},
  };
}

struct ReaderKind {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique.
  const char* name;
  const char* readerType;  // "" for the default memory-mapped reader
};

// Holds no state: each test builds its own directory and module, so nothing carries over from one
// reader kind to the other.
class RecordLayoutTest : public ::testing::TestWithParam<ReaderKind> {};

TEST_P(RecordLayoutTest, RecordsOfEveryLayout) {
  // Must be declared before the module. Destruction runs in reverse, so the module is unloaded,
  // and writes its "errors.log", while this directory is still the current one.
  TempWorkDir dir;
  SorvaneModule module;
  // An export that wasn't found leaves a null function pointer, so stop here before one is called.
  ASSERT_TRUE(module.complete());
  for (const LayoutCase& c : layoutCases()) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.write("source.txt", c.source);
    TParamList params = makeParams({{"SourceFile", file}, {"RecordType", c.recordType}});
    // The mapped kind leaves the parameter out altogether, which also tests that it is the
    // default.
    if (*GetParam().readerType) params.setStr("ReaderType", GetParam().readerType);
    // The module stays loaded for all cases, so only a positive id is asked for, not a particular
    // one.
    ASSERT_GT(module.open(&params), 0);
    // Starts at 0 so that a reader which never reports its end fails: readAll gives up after
    // 100000 records without setting it.
    int32_t last = 0;
    EXPECT_EQ(readAll(module, &last), c.expected);
    EXPECT_EQ(last, vorn::kNoMoreRecords);
    // The next case rewrites the same "source.txt", so the reader on it must be closed first.
    EXPECT_EQ(module.close(), 1);
  }
}

// Leading white space is skipped before a record starts, so here the first readNext already
// reaches the end of the data, whatever the layout.
TEST_P(RecordLayoutTest, OnlyBlanksAndLineEndsGiveNoRecord) {
  TempWorkDir dir;
  SorvaneModule module;
  ASSERT_TRUE(module.complete());
  const std::string file = dir.write("blank.txt", "  \n\t\r\n \n  ");
  for (const char* type : {"RECORD_LINE", "RECORD_FILE", "RECORD_PARAGRAPH", "RECORD_PARAGRAPH_INDENT",
                           "RECORD_PARAGRAPH_NON_INDENT", "RECORD_PARAGRAPH_CAPITAL",
                           "RECORD_PARAGRAPH_HANGING"}) {
    SCOPED_TRACE(type);
    TParamList params = makeParams({{"SourceFile", file}, {"RecordType", type}});
    if (*GetParam().readerType) params.setStr("ReaderType", GetParam().readerType);
    ASSERT_GT(module.open(&params), 0);
    HostRecord host;
    EXPECT_EQ(host.read(module), vorn::kNoMoreRecords);
    EXPECT_EQ(host.record.text, nullptr);
    EXPECT_EQ(module.close(), 1);
  }
}

// A record's text is handed over and never touched again: texts of earlier records stay
// intact while later ones are read (the reader reuses only its own storage).
TEST_P(RecordLayoutTest, TextsHandedOutStayTheHosts) {
  TempWorkDir dir;
  SorvaneModule module;
  ASSERT_TRUE(module.complete());
  const std::string file = dir.write("p.txt", "one\ntwo\n\nthree\n\nfour\n");
  // Without "RecordType" the paragraph layout applies: the blank lines split the source into three
  // records, each ending with a line end.
  TParamList params = makeParams({{"SourceFile", file}});
  if (*GetParam().readerType) params.setStr("ReaderType", GetParam().readerType);
  ASSERT_GT(module.open(&params), 0);
  std::vector<char*> texts;
  // A bare record instead of HostRecord, which would free each text straight after its read. Here
  // readNext overwrites the pointer in `record` while the earlier ones are kept, so storage reused
  // by the reader would show up in texts[0] or texts[1].
  TRecord record{};
  TTaskContext context{0, &record};
  while (module.readNext(&context) == vorn::kRecordRead) texts.push_back(record.text);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_STREQ(texts[0], "one\ntwo\n");
  EXPECT_STREQ(texts[1], "three\n");
  EXPECT_STREQ(texts[2], "four\n");
  // The texts belong to the host, which must give each one back through freeText.
  for (char* text : texts) vorn::freeText(text);
}

// The end of the data per file reader. The memory-mapped reader stays open at its end, so
// every readNext there gives 16777215 silently. The stream reader is no longer open once a
// read has met the end, so a readNext after that logs "Invalid file state" (the whole-file
// reader gives 16777215 without a message). Each case reads every record and then calls
// readNext once more; the count is of "Invalid file state" lines in "errors.log".
TEST(RecordLayoutEndOfData, InvalidFileStateOnlyThroughTheStreamReader) {
  struct EndCase {
    const char* recordType;
    const char* source;
    size_t records;
    // For "a\nb" by lines, the second record meets the end, so both the readNext that ends readAll
    // and the extra one log: 2. With "a\nb\n" the readNext that ends readAll is the one to meet
    // the end, silently, and only the extra one logs: 1.
    int streamMessages;  // the memory-mapped reader logs none
  };
  const std::vector<EndCase> cases = {
      // The last line without a line end: its read meets the end.
      {"RECORD_LINE", "a\nb", 2, 2},
      {"RECORD_FILE", "a\nb", 1, 0},
      {"RECORD_PARAGRAPH", "a\nb", 1, 2},
      {"RECORD_PARAGRAPH_INDENT", "a\nb", 1, 2},
      {"RECORD_PARAGRAPH_NON_INDENT", "a\nb", 2, 2},
      {"RECORD_PARAGRAPH_CAPITAL", "a\nb", 1, 2},
      // A final line end: the line reader meets the end only in the whitespace skip of the
      // next readNext; the others meet it while they look past the last line.
      {"RECORD_LINE", "a\nb\n", 2, 1},
      {"RECORD_FILE", "a\nb\n", 1, 0},
      {"RECORD_PARAGRAPH", "a\nb\n", 1, 2},
      {"RECORD_PARAGRAPH_INDENT", "a\nb\n", 1, 2},
      {"RECORD_PARAGRAPH_NON_INDENT", "a\nb\n", 2, 2},
      {"RECORD_PARAGRAPH_CAPITAL", "a\nb\n", 1, 2},
  };
  for (const EndCase& c : cases) {
    for (const char* readerType : {"FILEMAPPING", "FILESTREAM"}) {
      SCOPED_TRACE(std::string(c.recordType) + " " + readerType + " \"" + c.source + "\"");
      TempWorkDir dir;
      const std::string file = dir.write("s.txt", c.source);
      {
        // Lives in an inner block because the log is written when the module is unloaded; read any
        // earlier, "errors.log" would not be there yet.
        SorvaneModule module;
        ASSERT_TRUE(module.complete());
        TParamList params = makeParams({{"SourceFile", file}, {"RecordType", c.recordType}, {"ReaderType", readerType}});
        // A freshly loaded module numbers its readers from 1, so the exact id can be expected
        // here.
        ASSERT_EQ(module.open(&params), 1);
        int32_t last = 0;
        EXPECT_EQ(readAll(module, &last).size(), c.records);
        EXPECT_EQ(last, vorn::kNoMoreRecords);
        HostRecord host;
        EXPECT_EQ(host.read(module), vorn::kNoMoreRecords);
        EXPECT_EQ(host.record.text, nullptr);
      }
      int messages = 0;
      // A missing log yields no lines and so counts as no messages. The blank at the end of the
      // compared text is part of the logged line.
      for (const std::string& line : fileLines(dir.path / "errors.log"))
        if (line.ends_with("Invalid file state ")) ++messages;
      EXPECT_EQ(messages, std::string(readerType) == "FILESTREAM" ? c.streamMessages : 0);
    }
  }
}

// Runs every TEST_P above once for each kind. The end-of-data test is a plain TEST and loops over
// the readers itself, since its expected counts differ between them.
INSTANTIATE_TEST_SUITE_P(BothFileReaders, RecordLayoutTest,
                         ::testing::Values(ReaderKind{"Mapped", ""}, ReaderKind{"Stream", "FILESTREAM"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
