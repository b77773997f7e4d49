// Format "stardict", read back by the real sdcv.
#include "StarDictWriter.h"
#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace writertest;

namespace {

// The (word, definition) pairs of one line of "sdcv -j" output: a JSON array of objects.
std::vector<std::pair<std::string, std::string>> parseSdcvLine(const std::string& line) {
  // One forward scan in which the lambda and the main loop share `i`. It knows strings, colons and
  // closing braces; brackets, commas and spaces are stepped over, so "[]" gives an empty list and
  // the word behind it keeps its place among the results.
  std::vector<std::pair<std::string, std::string>> results;
  std::map<std::string, std::string> object;
  size_t i = 0;
  auto readString = [&](std::string& out) {
    ++i;  // opening quote
    while (i < line.size() && line[i] != '"') {
      if (line[i] == '\\' && i + 1 < line.size()) {
        char e = line[++i];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'u': {
            unsigned code = std::stoul(line.substr(i + 1, 4), nullptr, 16);
            i += 4;
            if (code < 0x80) out += static_cast<char>(code);
            else if (code < 0x800) { out += static_cast<char>(0xC0 | (code >> 6)); out += static_cast<char>(0x80 | (code & 0x3F)); }
            else { out += static_cast<char>(0xE0 | (code >> 12)); out += static_cast<char>(0x80 | ((code >> 6) & 0x3F)); out += static_cast<char>(0x80 | (code & 0x3F)); }
            break;
          }
          // An escaped quote, backslash or slash stands for itself.
          default: out += e;
        }
      } else {
        out += line[i];
      }
      ++i;
    }
    ++i;  // closing quote
  };
  std::string name;
  // Set by a colon and cleared by the string after it, which is how a value is told from a field
  // name. Colons inside strings don't count, since `readString` consumes them.
  bool expectValue = false;
  while (i < line.size()) {
    char c = line[i];
    if (c == '"') {
      std::string text;
      readString(text);
      if (expectValue) {
        object[name] = text;
        expectValue = false;
      } else {
        name = text;
      }
    } else if (c == ':') {
      expectValue = true;
      ++i;
    } else if (c == '}') {
      // A missing field becomes an empty string here. Clearing the map keeps one object's fields
      // from showing up in the next.
      results.emplace_back(object["word"], object["definition"]);
      object.clear();
      ++i;
    } else {
      ++i;
    }
  }
  return results;
}

// Looks every word up in DIR with sdcv; one result list per word, in order.
std::vector<std::vector<std::pair<std::string, std::string>>> lookUp(const std::string& dir,
                                                                     const std::vector<std::string>& words) {
  // -x with -2 limits sdcv to the dictionaries in `dir`, -n stops it from prompting, -e turns off
  // the search for similar words and -j asks for JSON.
  std::vector<std::string> argv = {"sdcv", "-x", "-2", dir, "-n", "-e", "-j"};
  argv.insert(argv.end(), words.begin(), words.end());
  // `dir` is also the HOME of the run, so per-user files found through HOME are looked for there
  // and not in the tester's own account.
  CommandResult result = runCommand(argv, 60, dir);
  std::vector<std::vector<std::pair<std::string, std::string>>> lines;
  std::istringstream output(result.output);
  std::string line;
  while (std::getline(output, line)) lines.push_back(parseSdcvLine(line));
  return lines;
}

// The first line has no "=" and is kept under "#magic", a name of its own. The others are split at
// their first "=", so a value may contain more of them; a line without one is dropped.
std::map<std::string, std::string> readIfo(const std::string& path) {
  std::map<std::string, std::string> fields;
  std::istringstream in(readFile(path));
  std::string line;
  std::getline(in, line);
  fields["#magic"] = line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// Flattens the articles into two parallel lists, so that result `i` belongs to `words[i]` and
// `expected[i]`. The pointers refer into `articles`, which outlives them. All words go to sdcv in
// a single run.
void expectEveryHeadwordFound(const std::string& dir, const std::vector<FixtureArticle>& articles) {
  std::vector<std::string> words;
  std::vector<const std::string*> expected;
  for (const auto& article : articles) {
    for (const auto& key : article.keys) {
      words.push_back(key);
      expected.push_back(&article.article);
    }
  }
  auto lines = lookUp(dir, words);
  // Guards the indexing below. A failure leaves only this helper; the calling test goes on.
  ASSERT_EQ(lines.size(), words.size());
  // One word may bring several results, such as "polish" beside "Polish", so a single pair with
  // both the same word and the same article is enough.
  for (size_t i = 0; i < words.size(); ++i) {
    bool found = false;
    for (const auto& [word, definition] : lines[i]) {
      // sdcv puts a line feed before each text field of an article.
      if (word == words[i] && definition == "\n" + *expected[i]) found = true;
    }
    EXPECT_TRUE(found) << "headword '" << words[i] << "' not found with its article";
  }
}

// A skip in SetUp keeps the test body from running, so a machine without sdcv reports skipped
// tests, not failed ones.
class StarDictClient : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!programInstalled("sdcv")) GTEST_SKIP() << "sdcv is not installed";
  }
};

}  // namespace

TEST_F(StarDictClient, SdcvFindsEveryHeadwordWithItsExactArticle) {
  ScratchDirectory dir;
  auto articles = mixedFixture();
  // Generated headwords never repeat a mixed one, so joining the two lists leaves each headword
  // with one expected article.
  auto generated = generatedFixture(400);
  articles.insert(articles.end(), generated.begin(), generated.end());
  std::string error;
  ASSERT_TRUE(writeIndex("stardict", dir.file("fixture"), "Fixture dictionary", articles, error)) << error;
  expectEveryHeadwordFound(dir.path(), articles);

  // Headwords that differ only in letter case each keep their own article.
  auto polish = lookUp(dir.path(), {"Polish", "polish"});
  ASSERT_EQ(polish.size(), 2u);
  // The list may also hold the other spelling, which is passed over. That "Polish" is present at
  // all was established by the call above.
  for (const auto& [word, definition] : polish[0]) {
    if (word == "Polish") {
      EXPECT_NE(definition.find("language"), std::string::npos);
    }
  }
  for (const auto& [word, definition] : polish[1]) {
    if (word == "polish") {
      EXPECT_NE(definition.find("shiny"), std::string::npos);
    }
  }
}

TEST_F(StarDictClient, IfoDescribesTheIdxItWasWrittenWith) {
  ScratchDirectory dir;
  std::string error;
  // The target is given with its .ifo ending here, while other tests give the bare name; both lead
  // to the same kind of file names. The line feed in the title must become a space, because an
  // .ifo holds one field per line.
  ASSERT_TRUE(writeIndex("stardict", dir.file("book.ifo"), "Book\nname", mixedFixture(), error)) << error;
  // Comparing the whole directory also shows that no temporary file stays behind.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"book.dict", "book.idx", "book.ifo"}));
  auto ifo = readIfo(dir.file("book.ifo"));
  EXPECT_EQ(ifo["#magic"], "StarDict's dict ifo file");
  EXPECT_EQ(ifo["version"], "2.4.2");
  EXPECT_EQ(ifo["bookname"], "Book name");
  EXPECT_EQ(ifo["sametypesequence"], "m");
  EXPECT_EQ(ifo["idxfilesize"], std::to_string(readFile(dir.file("book.idx")).size()));
  size_t keyCount = 0;
  // `wordcount` counts headwords, not articles: the 18 mixed articles have 23 keys, as "colour"
  // and "color" share one.
  for (const auto& article : mixedFixture()) keyCount += article.keys.size();
  EXPECT_EQ(ifo["wordcount"], std::to_string(keyCount));
  // No separators: the .dict is the articles back to back.
  size_t articleBytes = 0;
  for (const auto& article : mixedFixture()) articleBytes += article.article.size();
  EXPECT_EQ(readFile(dir.file("book.dict")).size(), articleBytes);
}

TEST_F(StarDictClient, OrderFoldsOnlyAsciiLettersAndBreaksTiesByBytes) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // "Zebra" follows "_under" because z (7A) is above _ (5F), though Z (5A) is below it: letters
  // fold to lower case. "Я" (D0 AF) precedes "а" (D0 B0) by plain bytes; folding Cyrillic would
  // turn that round. "abc" and "ABC" tie when folded, and their bytes then decide.
  const Case cases[] = {
      {"Apple", "apple", -1}, {"apple", "Banana", -1}, {"Zebra", "_under", 1},
      {"zz", "Ä", -1},        {"Я", "а", -1},          {"ab", "AB c", -1},
      {"abc", "ABC", 1},      {"same", "same", 0},
  };
  for (const auto& c : cases) {
    int result = processor::compareStarDict(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since only its sign matters.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
  }
}

// More headwords than the writer sorts in one run: the .idx is still one ordered list that
// holds every headword once, with the span of its own article.
TEST_F(StarDictClient, LargeIndexIsOneOrderedListOfEveryHeadword) {
  ScratchDirectory dir;
  const auto articles = generatedFixture(300000);
  std::string error;
  ASSERT_TRUE(writeIndex("stardict", dir.file("large"), "Large", articles, error)) << error;
  const std::string idx = readFile(dir.file("large.idx"));
  const std::string dict = readFile(dir.file("large.dict"));
  std::map<std::string, std::string> expected;
  // Generated articles have one key each and no key twice, so the map has as many entries as there
  // are articles.
  for (const auto& article : articles) expected[article.keys[0]] = article.article;
  size_t at = 0;
  size_t entries = 0;
  std::string previous;
  // Numbers in the .idx are 32 bits, high byte first: 00 00 01 02 is 258. The cast keeps a byte of
  // 80 or more from being extended with its sign.
  const auto word32 = [&](size_t pos) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(idx[pos + i]);
    return v;
  };
  while (at < idx.size()) {
    // An entry is the word, a zero byte, the offset and the size, so the next one starts 9 bytes
    // after the word's end.
    const size_t end = idx.find('\0', at);
    ASSERT_NE(end, std::string::npos);
    ASSERT_LE(end + 9, idx.size());
    const std::string word = idx.substr(at, end - at);
    const uint32_t offset = word32(end + 1);
    const uint32_t size = word32(end + 5);
    at = end + 9;
    if (entries++ > 0) {
      // Strictly less, so a repeated headword fails as well as a misplaced one.
      ASSERT_LT(processor::compareStarDict(previous, word), 0) << previous << " / " << word;
    }
    // Added in 64 bits, because two 32-bit numbers could wrap round and pass the check.
    ASSERT_LE(uint64_t{offset} + size, dict.size());
    ASSERT_EQ(dict.substr(offset, size), expected[word]) << word;
    previous = word;
  }
  EXPECT_EQ(entries, expected.size());
}

// The lookup after the first write gives sdcv the chance to cache offsets into the first .idx.
// "aardvark" then sorts ahead of "alpha" and moves the later entries, so offsets kept from the old
// file would miss their words.
TEST_F(StarDictClient, ReplacingWithinTheSameSecondDropsSdcvsStaleCache) {
  ScratchDirectory dir;
  std::vector<FixtureArticle> first = {{"alpha\n    the first version", {"alpha"}},
                                       {"beta\n    the first version", {"beta"}}};
  std::vector<FixtureArticle> second = {{"aardvark\n    new", {"aardvark"}},
                                        {"alpha\n    the second, longer version", {"alpha"}},
                                        {"beta\n    the second version", {"beta"}}};
  std::string error;
  ASSERT_TRUE(writeIndex("stardict", dir.file("book"), "Book", first, error)) << error;
  expectEveryHeadwordFound(dir.path(), first);
  // Planted by hand, so that the check of its removal doesn't depend on what sdcv itself has
  // cached.
  writeFile(dir.file("book.syn.oft"), "stale");
  ASSERT_TRUE(writeIndex("stardict", dir.file("book"), "Book", second, error)) << error;
  EXPECT_FALSE(fileExists(dir.file("book.syn.oft")));
  expectEveryHeadwordFound(dir.path(), second);
}

// Merged homonyms: every article in the .dict is followed by one empty line. A key whose
// articles follow each other points at them as they stand, and nothing is copied; any other
// key's joined text is appended. sdcv shows each key once with its articles in record order.
TEST_F(StarDictClient, MergedHomonymsSpanAdjacentArticlesAndAppendTheOthers) {
  struct Case {
    const char* name;
    std::vector<FixtureArticle> articles;
    std::vector<std::pair<std::string, std::string>> shown;  // key, article sdcv shows
    std::string dict;                                         // the whole .dict
  };
  // In "adjacent", the articles take 21, 18 and 4 bytes, each followed by 2 line feeds. "bank"
  // therefore starts at 0 and spans 23 + 20 + 4 = 47 bytes, leaving out the last empty line, and
  // "quay" is the 4 bytes from 43.
  const std::vector<Case> cases = {
      {"adjacent",
       {{"bank\n  a river's side", {"bank"}}, {"bank\n  keeps money", {"bank"}}, {"quay", {"quay", "bank"}}},
       {{"bank", "bank\n  a river's side\n\nbank\n  keeps money\n\nquay"}, {"quay", "quay"}},
       "bank\n  a river's side\n\nbank\n  keeps money\n\nquay\n\n"},
      {"apart",
       {{"bank\n  a river's side", {"bank"}}, {"quay", {"quay"}}, {"bank\n  keeps money", {"bank"}}},
       {{"bank", "bank\n  a river's side\n\nbank\n  keeps money"}, {"quay", "quay"}},
       "bank\n  a river's side\n\nquay\n\nbank\n  keeps money\n\n"
       "bank\n  a river's side\n\nbank\n  keeps money"},
      // Two adjacent and a third further on: the three are copied together.
      {"partly adjacent",
       {{"w 1", {"w"}}, {"w 2", {"w"}}, {"x", {"x"}}, {"w 3", {"w"}}},
       {{"w", "w 1\n\nw 2\n\nw 3"}, {"x", "x"}},
       "w 1\n\nw 2\n\nx\n\nw 3\n\nw 1\n\nw 2\n\nw 3"},
      // An empty article adds no empty line to the joined text, so it cannot be spanned.
      {"empty article between",
       {{"w 1", {"w"}}, {"", {"w"}}, {"w 3", {"w"}}},
       {{"w", "w 1\n\nw 3"}},
       "w 1\n\n\n\nw 3\n\nw 1\n\nw 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    std::string error;
    // The last two arguments turn compression off, so the .dict can be compared as plain bytes,
    // and merging on.
    ASSERT_TRUE(writeIndex("stardict", dir.file("book"), "Homonyms", c.articles, error, false, true)) << error;
    EXPECT_EQ(readFile(dir.file("book.dict")), c.dict);
    std::vector<std::string> words;
    for (const auto& [word, article] : c.shown) words.push_back(word);
    const auto found = lookUp(dir.path(), words);
    ASSERT_EQ(found.size(), words.size());
    // Compares the whole result list, so a key that sdcv shows twice fails even when both articles
    // are right.
    for (size_t i = 0; i < words.size(); ++i) {
      // sdcv puts a line feed before each text field of an article.
      EXPECT_EQ(found[i], (std::vector<std::pair<std::string, std::string>>{
                              {c.shown[i].first, "\n" + c.shown[i].second}}));
    }
  }
}
