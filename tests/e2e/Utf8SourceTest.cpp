// UTF-8 sources through the real Kestrun: a table of cases over every record layout, a real
// dictionary with IPA read back by sdcv, dictd and sqlite3, and the same articles as UTF-8
// and as Windows-1251 giving the same indexes.
#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

using namespace writertest;

namespace {

std::string kestrun() { return std::string(VORN_BUILD_DIR) + "/bin/Kestrun"; }
std::string russianLanguageFile() { return std::string(VORN_SOURCE_DIR) + "/data/languages/russian.lng"; }

// What one task script varies. An empty readerType, postProcess, startPosition or symbolMap leaves
// its element out of the script, while the other strings are written as they stand.
struct TaskOptions {
  std::string layout = "RECORD_PARAGRAPH";
  std::string extractor = "exKeyFirstLine";
  std::string caseSensitive = "1";
  std::string minWordLength = "1";
  std::string symbolMap = "UTF-8";
  std::string readerType;   // "" or "FILESTREAM"
  std::string postProcess;  // "" or a post-processor
  std::string startPosition;  // "" or a byte offset in the source
  std::string languageFile = russianLanguageFile();
  // Adds StarDict and dictd indexes to the text and SQLite ones, which each task writes.
  bool allFormats = false;
};

// One task over `source` (written to DIR/NAME.txt) into DIR/out/NAME.*; Kestrun's output.
CommandResult runTask(const ScratchDirectory& dir, const std::string& name, const std::string& source,
                      const TaskOptions& options) {
  // The script names the source and outputs by relative paths and the tests read them back under
  // the scratch directory. Values go into the XML unescaped, so names and options must hold no
  // quotes, ampersands or angle brackets.
  writeFile(dir.file(name + ".txt"), source);
  std::string script = "<script>\n  <task name=\"" + name + "\">\n    <source>\n"
                       "      <param name=\"SourceFile\" value=\"" + name + ".txt\"/>\n"
                       "      <param name=\"RecordType\" value=\"" + options.layout + "\"/>\n"
                       "      <param name=\"LanguageFile\" value=\"" + options.languageFile + "\"/>\n";
  if (!options.startPosition.empty())
    script += "      <param name=\"StartPosition\" value=\"" + options.startPosition + "\"/>\n";
  if (!options.readerType.empty())
    script += "      <param name=\"ReaderType\" value=\"" + options.readerType + "\"/>\n";
  if (!options.symbolMap.empty())
    script += "      <param name=\"SymbolMap\" value=\"" + options.symbolMap + "\"/>\n";
  script += "    </source>\n    <keys extractor=\"" + options.extractor + "\">\n"
            "      <param name=\"CaseSensitive\" value=\"" + options.caseSensitive + "\"/>\n"
            "      <param name=\"MinWordLength\" value=\"" + options.minWordLength + "\"/>\n    </keys>\n";
  if (!options.postProcess.empty()) script += "    <postprocess function=\"" + options.postProcess + "\"/>\n";
  script += "    <index format=\"text\" file=\"out/" + name + ".keys.txt\"/>\n"
            "    <index format=\"sqlite\" file=\"out/" + name + ".db\"/>\n";
  if (options.allFormats) {
    script += "    <index format=\"stardict\" file=\"out/stardict/" + name + "\" name=\"UTF-8 test\"/>\n"
              "    <index format=\"dictd\" file=\"out/dictd/" + name + "\" name=\"UTF-8 test\" compress=\"no\"/>\n";
  }
  script += "  </task>\n</script>\n";
  writeFile(dir.file(name + ".xml"), script);
  return runCommand({kestrun(), "-f", dir.file(name + ".xml")}, 120);
}

// Two hex digits make one byte: "D191" gives the two bytes of "ё". An odd last digit is ignored,
// and a pair that does not start as a hex number makes std::stoi throw.
std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The articles of an SQLite index in record order.
std::vector<std::string> sqliteArticles(const std::string& database) {
  // Bodies hold line ends of their own. As hex each article stays on one output line, so splitting
  // at line ends gives one article per line.
  CommandResult result = runCommand({"sqlite3", "-batch", "-noheader", database,
                                     "SELECT hex(body) FROM articles ORDER BY id;"}, 60);
  std::vector<std::string> articles;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) articles.push_back(fromHex(line));
  return articles;
}

// The text index a list of (key, record) entries gives: in byte order, then record order.
std::string textIndex(std::vector<std::pair<std::string, int>> entries) {
  // Pairs compare by key first and record number second, and std::string compares bytes as
  // unsigned, so Cyrillic follows ASCII. {"dog", 1}, {"cat", 2} becomes "cat\t2\ndog\t1\n".
  // Duplicates are kept, so a caller that wants none removes them first.
  std::sort(entries.begin(), entries.end());
  std::string text;
  for (const auto& [key, record] : entries) text += key + "\t" + std::to_string(record) + "\n";
  return text;
}

// The count is of pieces, not bytes: 150 times "ж" is 300 bytes. Zero gives an empty text.
std::string repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// One row of the table: a source, the settings to index it with and what must come out. The keys
// may stand in any order, because textIndex sorts them.
struct Utf8Case {
  std::string name;
  std::string source;
  TaskOptions options;
  std::vector<std::pair<std::string, int>> keys;  // as the text index holds them
  std::vector<std::string> articles;              // of the records with a key, in order
  // Empty when the summary does not matter, since an empty piece is found in any output.
  std::string summaryPart;                        // a piece the summary line must hold
};

// Builds the rows the parameterised test runs on. Each group sets only the options that differ
// from the defaults of TaskOptions, so changing a default changes the meaning of many rows.
std::vector<Utf8Case> utf8Cases() {
  std::vector<Utf8Case> cases;
  auto add = [&cases](Utf8Case c) { cases.push_back(std::move(c)); };
  TaskOptions upper;
  upper.layout = "RECORD_LINE";
  upper.extractor = "exKeyFirstWord";
  upper.caseSensitive = "0";
  // Only the keys are upper-cased; the articles keep the case of the source. The "ɜ" of the third
  // line is not in a key, because the extractor takes the first word.
  add({"CyrillicWordsUpperCased", "ёлка зелёная\nдом\nЖук ɜ\n", upper,
       {{"ЁЛКА", 1}, {"ДОМ", 2}, {"ЖУК", 3}}, {"ёлка зелёная", "дом", "Жук ɜ"}, ""});

  TaskOptions bom;
  bom.symbolMap = "autodetect";
  // The literal is split after \xBF because the "d" of "dog" is a hex digit and would be read as
  // part of the escape. A mark left in the text would show up in front of the key "dog".
  add({"ByteOrderMarkIsNoPartOfTheFirstRecord", "\xEF\xBB\xBF" "dog\n  собака\n\ncat\n  кошка\n", bom,
       {{"dog", 1}, {"cat", 2}}, {"dog\n  собака", "cat\n  кошка"}, ", code page UTF-8 (detected)"});

  // Three bytes of mark and nothing else: the run must still succeed and write both index files,
  // the text one empty.
  add({"ByteOrderMarkAloneHoldsNoRecord", "\xEF\xBB\xBF", bom, {}, {}, "0 records, 0 keys, 0 without key"});

  TaskOptions start;
  start.layout = "RECORD_LINE";
  start.startPosition = "13";  // the source's byte offset of "ŋ…", after 6 two-byte letters and a line end
  // Records are numbered from the start position on, so "ŋa ɜ" is record 1 although it is the
  // second line of the source.
  add({"StartPositionCountsSourceBytes", "ёлочка\nŋa ɜ\nдом\n", start, {{"ŋa ɜ", 1}, {"дом", 2}},
       {"ŋa ɜ", "дом"}, "2 records"});

  TaskOptions invalid;
  invalid.layout = "RECORD_LINE";
  // Each bad byte becomes one U+FFFD: the cut-off sequence E2 82 gives two. The lead byte C3
  // before a line end does not swallow that line end, so "plain" is still a record of its own.
  add({"InvalidBytesAreReplacementCharactersAndCounted", "ab\xFF" "cd\nok\xC3\nplain\n\xE2\x82\n", invalid,
       {{"ab\uFFFDcd", 1}, {"ok\uFFFD", 2}, {"plain", 3}, {"\uFFFD\uFFFD", 4}},
       {"ab\uFFFDcd", "ok\uFFFD", "plain", "\uFFFD\uFFFD"}, "4 records, 4 keys, 0 without key"});

  TaskOptions fourBytes;
  fourBytes.layout = "RECORD_PARAGRAPH_INDENT";
  fourBytes.extractor = "exKeyFirstWord";
  fourBytes.caseSensitive = "0";
  // Each indented line starts a new record here and loses its indent in the article. The emoji and
  // the clef stay in the word they touch, and only the letters around them are upper-cased.
  add({"FourByteCharacterIsALetterWithoutCase", "\xF0\x9F\x98\x80smile улыбка\n  ещё\n  𝄞nota\n", fourBytes,
       {{"😀SMILE", 1}, {"ЕЩЁ", 2}, {"𝄞NOTA", 3}}, {"😀smile улыбка", "ещё", "𝄞nota"}, ""});

  TaskOptions longLine;
  longLine.layout = "RECORD_FILE";
  const std::string cyrillic = repeat("ж", 150);   // 300 bytes: 255 falls inside the 128th letter
  const std::string outside = repeat("ɜ", 150);    // the same, outside the code page
  // 127 letters make 254 bytes. One more would need 256, so the key ends one byte short of the
  // limit instead of holding half a letter. The article is not cut.
  add({"LongLineKeyKeepsWholeCharactersOnly", cyrillic + "\n", longLine, {{repeat("ж", 127), 1}},
       {cyrillic}, ""});
  // The leading "x" shifts the letters by one byte, so 1 + 127 * 2 = 255 fills the limit exactly
  // and the cut falls between two characters.
  add({"LongLineOutsideTheCodePageKeepsWholeCharacters", "x" + outside + "\n", longLine,
       {{"x" + repeat("ɜ", 127), 1}}, {"x" + outside}, ""});

  TaskOptions nonIndent;
  nonIndent.layout = "RECORD_PARAGRAPH_NON_INDENT";
  nonIndent.extractor = "exMultikeyAllWordsClean";
  nonIndent.caseSensitive = "0";
  nonIndent.minWordLength = "2";
  // With the Russian language file "ï", "é", "ɔ", "ə" and "ß" keep their case inside words whose
  // other letters are upper-cased. None of them ends a word, while the dash and the brackets do
  // and give no key.
  add({"OtherCharactersNeverSplitAWord", "naïve café\n  ёлка — [jɔlkə]\nŋa\n  Straße\n", nonIndent,
       {{"NAïVE", 1}, {"CAFé", 1}, {"ЁЛКА", 1}, {"JɔLKə", 1}, {"ŋA", 2}, {"STRAßE", 2}},
       {"naïve café\n  ёлка — [jɔlkə]", "ŋa\n  Straße"}, ""});

  // A language whose small letters outnumber its capitals (ß has none): ß stays as it is,
  // letters of its code page take their capitals, letters outside it keep their case.
  TaskOptions german = nonIndent;
  german.languageFile = std::string(VORN_SOURCE_DIR) + "/data/languages/german.lng";
  // Under the German file "ï" becomes "Ï", where the row above kept it small. "ź" is outside that
  // code page, so "Łódź" gives "ŁÓDź". The indented second line belongs to record 1.
  add({"LettersWithoutCapitalStayAsTheyAre", "straße cœur\n  naïve Łódź\n", german,
       {{"STRAßE", 1}, {"CŒUR", 1}, {"NAÏVE", 1}, {"ŁÓDź", 1}}, {"straße cœur\n  naïve Łódź"}, ""});

  TaskOptions capital;
  capital.layout = "RECORD_PARAGRAPH_CAPITAL";
  capital.readerType = "FILESTREAM";
  // A line that starts with a capital letter opens a record, so "Як" does and "more" does not. The
  // article loses the indent of its lines and the blank line after it.
  add({"CapitalParagraphsThroughTheStreamReader", "Ёж\n  hedgehog ʒ\n\nЯк ŋ yak\nmore\n", capital,
       {{"Ёж", 1}, {"Як ŋ yak", 2}}, {"Ёж\nhedgehog ʒ", "Як ŋ yak\nmore"}, ""});

  TaskOptions hanging;
  hanging.layout = "RECORD_PARAGRAPH_HANGING";
  hanging.caseSensitive = "0";
  // An unindented line opens a record and the indented ones continue it, keeping their indent in
  // the article.
  add({"HangingParagraphs", "ёж\n  hedgehog ʒ\n  more\nŋa\n  ɜ body\n", hanging, {{"ЁЖ", 1}, {"ŋA", 2}},
       {"ёж\n  hedgehog ʒ\n  more", "ŋa\n  ɜ body"}, ""});

  TaskOptions reverse;
  reverse.layout = "RECORD_PARAGRAPH";
  reverse.extractor = "exMultikeyAllWordsClean_old";
  reverse.postProcess = "prKeyReverseKey";
  // Reversal goes by characters: "ɐb" becomes "bɐ". Reversing the bytes would put the second byte
  // of "ɐ" before its first and give invalid UTF-8.
  add({"OldMultiKeyExtractorAndReversedKeysMapBack", "ɐb ɑc\n", reverse,
       {{"bɐ", 1}, {"cɑ", 1}}, {"ɐb ɑc"}, ""});
  return cases;
}

class Utf8Cases : public ::testing::TestWithParam<Utf8Case> {};

}  // namespace

// Runs one row and compares the text index, the stored articles and the files left behind.
TEST_P(Utf8Cases, IndexHoldsEveryCharacterAsInTheSource) {
  if (!programInstalled("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
  const Utf8Case& c = GetParam();
  ScratchDirectory dir;
  CommandResult run = runTask(dir, "t", c.source, c.options);
  // Fatal, because the checks below read files that a failed run may not have written.
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find(c.summaryPart), std::string::npos) << run.output;
  // The set drops repeated (key, record) pairs, so the expected index holds each pair once.
  std::set<std::pair<std::string, int>> distinct(c.keys.begin(), c.keys.end());
  EXPECT_EQ(readFile(dir.file("out/t.keys.txt")),
            textIndex(std::vector<std::pair<std::string, int>>(distinct.begin(), distinct.end())));
  EXPECT_EQ(sqliteArticles(dir.file("out/t.db")), c.articles);
  // Nothing of the scratch files is left.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"out", "t.txt", "t.xml"}));
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("out")))
    out.push_back(entry.path().filename().string());
  // A directory iterator gives its entries in no fixed order.
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (std::vector<std::string>{"t.db", "t.keys.txt"}));
}

// The row's name becomes the test's name, so it must be unique and consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, Utf8Cases, ::testing::ValuesIn(utf8Cases()),
                         [](const auto& info) { return info.param.name; });

// A source that is no valid UTF-8 is still read as an 8-bit one by "autodetect".
TEST(Utf8Detection, EightBitSourceIsNotTakenForUtf8) {
  ScratchDirectory dir;
  TaskOptions options;
  options.symbolMap = "autodetect";
  options.layout = "RECORD_LINE";
  // E4 opens a three-byte UTF-8 sequence, but EE is no continuation byte, so the source fails as
  // UTF-8 at its first character. The text index is UTF-8 whatever the source was.
  CommandResult run = runTask(dir, "t", "\xE4\xEE\xEC\n\xEA\xEE\xF2\n", options);  // дом, кот
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("UTF-8"), std::string::npos) << run.output;
  EXPECT_EQ(readFile(dir.file("out/t.keys.txt")), "дом\t1\nкот\t2\n");
}

// ---------------------------------------------------------------- a real dictionary

namespace {

const char* const kFreedictIndex = "/usr/share/dictd/freedict-eng-rus.index";
const char* const kFreedictDict = "/usr/share/dictd/freedict-eng-rus.dict.dz";

// Reads a number of a dictd index: base 64 with the most significant digit first, so "BA" is 1 *
// 64 + 0 = 64. The text must hold only characters of the alphabet; an empty one gives 0.
int decodeNumber(const std::string& text) {
  static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  int value = 0;
  for (char c : text) value = value * 64 + static_cast<int>(digits.find(c));
  return value;
}

struct RealArticle {
  std::string headword;
  std::string article;  // as the source holds it, without the line end after it
};

// The articles of the installed database in its order, each rebuilt in the layout of
// RECORD_PARAGRAPH_NON_INDENT: the headword alone on the first line, the rest (the
// pronunciation and the translations) on indented lines.
std::vector<RealArticle> freedictArticles() {
  // The .dz file is gzip-compatible, and the index counts its offsets in the uncompressed data.
  std::string data = runCommand({"zcat", kFreedictDict}, 60).output;
  // Ordered by offset, which is the order of the database. Several headwords that point to the
  // same article collapse into one span.
  std::set<std::pair<int, int>> spans;
  std::istringstream index(readFile(kFreedictIndex));
  for (std::string line; std::getline(index, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    // Passes over rows without headword, offset and length, and the entries in which the database
    // describes itself.
    if (fields.size() < 3 || fields[0].rfind("00database", 0) == 0) continue;
    spans.emplace(decodeNumber(fields[1]), decodeNumber(fields[2]));
  }
  std::vector<RealArticle> articles;
  std::set<std::string> headwords;
  for (const auto& [offset, length] : spans) {
    std::istringstream text(data.substr(offset, length));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
      while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
      // Leading blanks go because the layout gets its own indent below. Blank lines go too, so
      // that none stands inside an article.
      size_t start = line.find_first_not_of(' ');
      if (start != std::string::npos) lines.push_back(line.substr(start));
    }
    if (lines.empty()) continue;
    std::string first = lines[0];
    std::string pronunciation;
    size_t slash = first.find(" /");
    // "dog /dɒɡ/" splits into the headword "dog" and the pronunciation "/dɒɡ/". The pronunciation
    // must be copied before resize cuts it off.
    if (slash != std::string::npos) pronunciation = first.substr(slash + 1), first.resize(slash);
    // One article per headword, so that every lookup has one answer.
    if (first.empty() || !headwords.insert(first).second) continue;
    // The article begins with its own headword: "dog", then "  /dɒɡ/", then the translations, each
    // on an indented line.
    RealArticle article{first, first};
    if (!pronunciation.empty()) article.article += "\n  " + pronunciation;
    for (size_t i = 1; i < lines.size(); ++i) article.article += "\n  " + lines[i];
    articles.push_back(std::move(article));
  }
  return articles;
}

std::string sourceOf(const std::vector<RealArticle>& articles) {
  std::string source;
  // A line end and a blank line follow each article; neither is part of the article the indexes
  // should return.
  for (const RealArticle& article : articles) source += article.article + "\n\n";
  return source;
}

// Windows-1251 of a UTF-8 text, or nothing when it does not fit.
bool toWindows1251(const std::string& utf8, std::string& out) {
  iconv_t descriptor = iconv_open("WINDOWS-1251", "UTF-8");
  std::string input = utf8;
  // Windows-1251 takes one byte per character, so the result is never longer than the UTF-8 input.
  // The extra byte keeps the buffer from being empty.
  out.assign(input.size() + 1, '\0');
  char* in = input.data();
  size_t inLeft = input.size();
  char* to = out.data();
  size_t outLeft = out.size();
  const bool fits = iconv(descriptor, &in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1);
  iconv_close(descriptor);
  // Cuts the buffer to the bytes written. When the text does not fit, what was converted before
  // the failure is left in it.
  out.resize(out.size() - outLeft);
  return fits && inLeft == 0;
}

bool hasOutsideCharacter(const std::string& utf8) {
  std::string ignored;
  return !toWindows1251(utf8, ignored);
}

// (word, definition) of each object of one line of "sdcv -j" output.
std::vector<std::pair<std::string, std::string>> sdcvAnswers(const std::string& line) {
  // A small reader for this one output shape. A string after a colon is a value, any other string
  // is a name, and a closing brace ends an object. Colons and braces inside strings do not count,
  // because the inner loop consumes the whole string.
  std::vector<std::pair<std::string, std::string>> answers;
  std::map<std::string, std::string> object;
  std::string name;
  bool value = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      std::string text;
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
          ++i;
          // \n and \t are translated; after any other backslash the next character is taken as it
          // is, which covers quotes and backslashes.
          text += line[i] == 'n' ? '\n' : line[i] == 't' ? '\t' : line[i];
        } else {
          text += line[i];
        }
      }
      if (value) object[name] = text, value = false;
      else name = text;
    } else if (line[i] == ':') {
      value = true;
    } else if (line[i] == '}') {
      // An object that lacks either field gives an empty string for it.
      answers.emplace_back(object["word"], object["definition"]);
      object.clear();
    }
  }
  return answers;
}

// Rebuilds the article list before each test; a skip or a fatal failure in SetUp keeps the test
// body from running.
class RealDictionary : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fileExists(kFreedictIndex) || !fileExists(kFreedictDict))
      GTEST_SKIP() << "dict-freedict-eng-rus is not installed (apt-get install dict-freedict-eng-rus)";
    articles_ = freedictArticles();
    // Keeps a misread index from letting the tests pass on next to nothing.
    ASSERT_GT(articles_.size(), 1000u);
  }
  std::vector<RealArticle> articles_;
};

}  // namespace

TEST_F(RealDictionary, EveryArticleComesBackExactlyAndEveryHeadwordIsFound) {
  size_t outside = 0;
  // Each true counts as 1.
  for (const RealArticle& article : articles_) outside += hasOutsideCharacter(article.article);
  ASSERT_GT(outside, 500u) << "the dictionary is expected to hold IPA outside every 8-bit code page";

  ScratchDirectory dir;
  TaskOptions options;
  options.layout = "RECORD_PARAGRAPH_NON_INDENT";
  options.symbolMap = "autodetect";
  options.allFormats = true;
  CommandResult run = runTask(dir, "eng-rus", sourceOf(articles_), options);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string count = std::to_string(articles_.size());
  // Each article has exactly one unindented line, and the default extractor takes the first line,
  // so records and keys both equal the number of articles.
  EXPECT_NE(run.output.find(count + " records, " + count + " keys, 0 without key"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(", code page UTF-8 (detected)"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("undefined"), std::string::npos) << run.output;

  // SQLite: every article as in the source, in order, and found by its headword.
  if (programInstalled("sqlite3")) {
    std::vector<std::string> expected;
    for (const RealArticle& article : articles_) expected.push_back(article.article);
    // Compared inside EXPECT_TRUE, so a difference does not print both whole lists.
    EXPECT_TRUE(sqliteArticles(dir.file("out/eng-rus.db")) == expected);
    std::vector<std::pair<std::string, int>> entries;
    // Record numbers start at 1, vector indexes at 0.
    for (size_t i = 0; i < articles_.size(); ++i) entries.emplace_back(articles_[i].headword, static_cast<int>(i + 1));
    EXPECT_EQ(readFile(dir.file("out/eng-rus.keys.txt")), textIndex(entries));
  }

  // sdcv: each headword gives its article.
  if (programInstalled("sdcv")) {
    const std::string stardict = dir.file("out/stardict");
    size_t wrong = 0;
    // Asks for 300 headwords per process; the last batch holds what remains.
    for (size_t start = 0; start < articles_.size(); start += 300) {
      const size_t end = std::min(articles_.size(), start + 300);
      // The closing "--" lets a headword that begins with a hyphen pass as a word, not an option.
      std::vector<std::string> argv = {"sdcv", "-x", "-2", stardict, "-n", "-e", "-j", "--"};
      for (size_t i = start; i < end; ++i) argv.push_back(articles_[i].headword);
      CommandResult result = runCommand(argv, 120, stardict);
      std::vector<std::string> lines;
      std::istringstream output(result.output);
      for (std::string line; std::getline(output, line);) lines.push_back(line);
      // One line per headword is expected, in the order asked. A single extra line in front is
      // dropped; any other count fails below, as lines and headwords could no longer be paired.
      if (lines.size() == end - start + 1) lines.erase(lines.begin());
      ASSERT_EQ(lines.size(), end - start);
      for (size_t i = start; i < end; ++i) {
        bool found = false;
        // One matching answer is enough, with or without a line end before the article.
        for (const auto& [word, definition] : sdcvAnswers(lines[i - start]))
          found = found || definition == "\n" + articles_[i].article || definition == articles_[i].article;
        // Counts every miss but prints only the first nine.
        if (!found && ++wrong < 10) ADD_FAILURE() << "sdcv: " << articles_[i].headword << ": " << lines[i - start];
      }
    }
    EXPECT_EQ(wrong, 0u);
  }

  // dictd: each headword gives its article, every line of it as in the source.
  if (programInstalled("dictd") && programInstalled("dict")) {
    DictdServer server(dir.file("out/dictd"), {"eng-rus"});
    ASSERT_TRUE(server.ready()) << "dictd did not start";
    size_t wrong = 0;
    // Takes every seventh article, as each query is a separate call.
    for (size_t i = 0; i < articles_.size(); i += 7) {
      const std::string output = server.query({"-d", "eng-rus", "-C", "--", articles_[i].headword});
      std::istringstream lines(articles_[i].article);
      // Looks for each line by itself, so text that the client adds around the article does not
      // matter. The count is of lines, not articles.
      for (std::string line; std::getline(lines, line);) {
        if (output.find(line) == std::string::npos && ++wrong < 10)
          ADD_FAILURE() << "dict " << articles_[i].headword << ": no line '" << line << "' in " << output;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// The articles that fit Windows-1251, once as UTF-8 and once as Windows-1251.
TEST_F(RealDictionary, Utf8AndWindows1251SourcesGiveTheSameIndexes) {
  // Both texts grow together with the same articles in the same order, so a record number means
  // the same article in both runs.
  std::string utf8;
  std::string windows;
  for (const RealArticle& article : articles_) {
    std::string converted;
    if (!toWindows1251(article.article, converted)) continue;
    utf8 += article.article + "\n\n";
    windows += converted + "\n\n";
  }
  ASSERT_GT(windows.size(), 5000u);
  // Two directories let both runs use the name "d", which makes their scripts identical; only the
  // bytes of the source differ.
  ScratchDirectory one;
  ScratchDirectory two;
  TaskOptions options;
  options.layout = "RECORD_PARAGRAPH_NON_INDENT";
  options.extractor = "exMultikeyAllWordsClean";
  options.caseSensitive = "0";
  options.minWordLength = "3";
  options.symbolMap = "autodetect";
  options.allFormats = true;
  CommandResult fromUtf8 = runTask(one, "d", utf8, options);
  CommandResult fromWindows = runTask(two, "d", windows, options);
  ASSERT_EQ(fromUtf8.exitCode, 0) << fromUtf8.output;
  ASSERT_EQ(fromWindows.exitCode, 0) << fromWindows.output;
  EXPECT_NE(fromUtf8.output.find(", code page UTF-8 (detected)"), std::string::npos) << fromUtf8.output;

  for (const char* file : {"out/d.keys.txt", "out/stardict/d.idx", "out/stardict/d.dict", "out/dictd/d.index"}) {
    std::string a = readFile(one.file(file));
    std::string b = readFile(two.file(file));
    if (std::string(file) == "out/dictd/d.index") {
      // The database's own entries hold the source's name and the time.
      auto ownEntriesCut = [](std::string& index) {
        // Rebuilds the index in place without those entries, so the rest can be compared byte for
        // byte.
        std::string kept;
        std::istringstream lines(index);
        for (std::string line; std::getline(lines, line);)
          if (line.rfind("00-database", 0) != 0) kept += line + "\n";
        index = kept;
      };
      ownEntriesCut(a);
      ownEntriesCut(b);
    }
    // Two empty texts would compare as equal.
    EXPECT_FALSE(a.empty()) << file;
    EXPECT_TRUE(a == b) << file << " differs";
  }
  const std::string dictA = readFile(one.file("out/dictd/d.dict"));
  const std::string dictB = readFile(two.file("out/dictd/d.dict"));
  // The database's own entries begin here, so only the articles before them are compared. If the
  // second file is shorter, its substr is shorter too and the comparison fails.
  const size_t ownA = dictA.find("00-database-short\n");
  ASSERT_NE(ownA, std::string::npos);
  EXPECT_TRUE(dictA.substr(0, ownA) == dictB.substr(0, ownA)) << "the articles of the dictd databases differ";

  if (programInstalled("sqlite3")) {
    // Bodies as hex, keys in the order they were inserted and the metadata, all as one text to
    // compare.
    auto dump = [](const std::string& database) {
      return runCommand({"sqlite3", "-batch", database,
                         "SELECT hex(body) FROM articles ORDER BY id; SELECT key, folded, article FROM keys "
                         "ORDER BY rowid; SELECT name, encoding, records FROM metadata;"}, 60).output;
    };
    std::string a = dump(one.file("out/d.db"));
    // Two failed queries could give the same short output; the size rules that out.
    EXPECT_GT(a.size(), 5000u);
    EXPECT_TRUE(a == dump(two.file("out/d.db"))) << "the SQLite indexes differ";
  }
}
