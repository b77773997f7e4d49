// Code page detection: the map under which a source's byte distribution comes closest to the
// frequency table wins.
#include "ReaderTestSupport.h"

namespace {

using readertest::Table;

class Detection : public ::testing::Test {
 protected:
  void SetUp() override { readertest::resetLog(); }

  // A language file of the given maps (in order) and, when given, a frequency table.
  void loadLanguage(const std::vector<std::pair<std::string, Table>>& maps,
                    const Table* frequency) {
    std::string text;
    for (const auto& [name, table] : maps) text += readertest::tableSection("TABLE", name, table);
    if (frequency) text += readertest::tableSection("FREQUENCY", "Expected", *frequency);
    data.load(dir.write("detect.lng", text).c_str());
  }
  std::string source(const std::string& bytes) { return dir.write("source.txt", bytes); }
  const char* detect(const std::string& path) { return data.detectSymbolMap(path.c_str()); }

  static Table mapping(uint8_t from, uint8_t to) {
    Table t = readertest::identityTable();
    t[from] = to;
    return t;
  }

  // Two maps, Swapped (a and b swapped) and Identity, and a frequency table that ignores every
  // byte but EE: a text without EE reads at the same distance under both.
  static std::string swappedAndIdentity() {
    Table swapped = readertest::identityTable();
    swapped['a'] = 'b';
    swapped['b'] = 'a';
    Table ignoreAll;
    ignoreAll.fill(255);
    ignoreAll[0xEE] = 0;
    return readertest::tableSection("TABLE", "Swapped", swapped) +
           readertest::tableSection("TABLE", "Identity", readertest::identityTable()) +
           readertest::tableSection("FREQUENCY", "F", ignoreAll);
  }

  readertest::TempDir dir;
  TLanguageData data;
};

TEST_F(Detection, TheMapThatFitsTheFrequencyTableWins) {
  Table f{};
  f[0xEE] = 254;
  const Table identity = readertest::identityTable();
  const Table shift = mapping(0x4F, 0xEE);
  std::string path = source(std::string(300, '\x4F'));

  loadLanguage({{"Identity", identity}, {"Shift", shift}}, &f);
  ASSERT_NE(detect(path), nullptr);
  EXPECT_STREQ(detect(path), "Shift");
  loadLanguage({{"Shift", shift}, {"Identity", identity}}, &f);
  EXPECT_STREQ(detect(path), "Shift");
  EXPECT_EQ(errorCount(), 0);
}

TEST_F(Detection, OfTwoIdenticalMapsTheFirstWins) {
  Table f{};
  f['a'] = 100;
  loadLanguage({{"First", readertest::identityTable()}, {"Second", readertest::identityTable()}},
               &f);
  EXPECT_STREQ(detect(source("abcabc")), "First");
}

TEST_F(Detection, ShortSourceIsComparedWithoutScaling) {
  // 100 bytes 'a'. Unscaled, "Same" (a = 100) and "ToB" (b = 100) are both 254 away and the
  // first wins; were the count scaled up to 254, "ToB" would be nearer.
  Table f{};
  f['a'] = 100;
  f['b'] = 254;
  loadLanguage({{"Same", readertest::identityTable()}, {"ToB", mapping('a', 'b')}}, &f);
  EXPECT_STREQ(detect(source(std::string(100, 'a'))), "Same");
}

// Counting stops once one compared byte value has been seen 2794 times. The source holds n
// bytes 'A' and then 3000 bytes 'B'; "Hide" reads 'B' as 'Z'. With n = 2794 only the 'A's are
// counted, both maps are equally far and the first ("Hide") wins; with n = 2793 the 'B's come
// into the count and "Same" fits better.
TEST_F(Detection, CountingStopsAtThe2794thOccurrence) {
  Table f{};
  f['A'] = 254;
  f['B'] = 254;
  loadLanguage({{"Hide", mapping('B', 'Z')}, {"Same", readertest::identityTable()}}, &f);
  EXPECT_STREQ(detect(source(std::string(2794, 'A') + std::string(3000, 'B'))), "Hide");
  EXPECT_STREQ(detect(source(std::string(2793, 'A') + std::string(3000, 'B'))), "Same");
}

// Frequency 255 marks a byte value that neither adds to the distance nor sets the scale.
TEST_F(Detection, EntriesOf255AreIgnored) {
  Table f{};
  f['A'] = 255;
  f['B'] = 100;
  // Distance: "Same" counts 100 'B' (distance 0); "Fold" reads 'B' as the ignored 'A'
  // (distance 100). Were 'A' compared, both would be 155 away and "Fold" would win.
  loadLanguage({{"Fold", mapping('B', 'A')}, {"Same", readertest::identityTable()}}, &f);
  EXPECT_STREQ(detect(source(std::string(100, 'A') + std::string(100, 'B'))), "Same");

  // Scale: 1000 'A' must not raise the divisor. Unscaled, "Same" is 33 away and "ToE" 167;
  // scaled by 3 both would be 100 and the first ("ToE") would win.
  f['B'] = 100;
  f['E'] = 33;
  loadLanguage({{"ToE", mapping('B', 'E')}, {"Same", readertest::identityTable()}}, &f);
  EXPECT_STREQ(detect(source(std::string(1000, 'A') + std::string(100, 'B'))), "Same");
}

TEST_F(Detection, CrLfCountsAsOneLineFeed) {
  Table f{};
  f['\n'] = 10;
  f['\r'] = 0;
  loadLanguage({{"Same", readertest::identityTable()}, {"LfToCr", mapping('\n', '\r')}}, &f);
  std::string text;
  for (int i = 0; i < 10; ++i) text += "\r\n";
  EXPECT_STREQ(detect(source(text)), "Same");
}

TEST_F(Detection, NoFrequencyTableGivesNoneWithoutALogLine) {
  loadLanguage({{"Same", readertest::identityTable()}}, nullptr);
  EXPECT_EQ(detect(source("abc")), nullptr);
  EXPECT_EQ(errorCount(), 0);
}

TEST_F(Detection, NoSymbolMapsGivesNone) {
  Table f{};
  loadLanguage({}, &f);
  EXPECT_EQ(detect(source("abc")), nullptr);
  EXPECT_EQ(errorCount(), 0);
}

TEST_F(Detection, SourceThatCannotBeOpenedGivesNoneAfterTheReadersMessage) {
  Table f{};
  loadLanguage({{"Same", readertest::identityTable()}}, &f);
  std::string missing = dir.file("missing.txt");
  EXPECT_EQ(detect(missing), nullptr);
  readertest::expectLogged("TFileMappingReader.cpp", "File not found: " + missing);
  std::string empty = source("");
  EXPECT_EQ(detect(empty), nullptr);
  readertest::expectLogged("TFileMappingReader.cpp",
                           "Unable to create filemapping for file:  " + empty);
}

TEST_F(Detection, ModuleLanguageDataHasNoFrequencyTableAndSaysSo) {
  std::string path = source("abc");
  EXPECT_EQ(moduleLanguageData().frequency(), nullptr);
  EXPECT_EQ(moduleLanguageData().charClass(0xC0), 256);
  EXPECT_EQ(detectModuleSymbolMap(path.c_str()), nullptr);
  EXPECT_EQ(errorCount(), 1);
  readertest::expectLogged("TTextUtil.cpp", "Frequency table not found ");
}

// ---------------------------------------------------------------------------------------
// The letter-pair stage (section PAIRS).

// A PAIRS section over the letters `small` (capitals `capitals`) and `symbols`, with the
// margin line `margin` and cost(a, b) from `cost`, lines ended by `rowEnd`.
template <typename Cost>
std::string pairsSection(const std::string& small, const std::string& capitals,
                         const std::string& symbols, const std::string& margin, Cost cost,
                         const std::string& rowEnd = "\n") {
  static const char* digits = "0123456789ABCDEF";
  const int classes = static_cast<int>(small.size() + symbols.size()) + 4;
  std::string text = "[PAIRS]" + rowEnd + small + rowEnd + capitals + rowEnd + symbols + rowEnd +
                     margin + rowEnd;
  for (int a = 0; a < classes; ++a) {
    for (int b = 0; b < classes; ++b) {
      const int value = cost(a, b);
      text += digits[value >> 4];
      text += digits[value & 15];
    }
    text += rowEnd;
  }
  return text;
}

TEST_F(Detection, LoaderReadsThePairSectionWithLfOrCrLf) {
  for (const std::string rowEnd : {"\n", "\r\n"}) {
    SCOPED_TRACE(rowEnd.size());
    const std::string text =
        pairsSection("ab", "AB", "\x93", "3 20 16 2", [](int a, int b) { return a * 16 + b; }, rowEnd) +
        readertest::tableSection("TABLE", "After", readertest::identityTable(), rowEnd);
    data.load(dir.write("pairs.lng", text).c_str());
    ASSERT_NE(data.pairs(), nullptr);
    const TPairTable& pairs = *data.pairs();
    ASSERT_EQ(pairs.classCount(), 7);  // blanks, a, b, ASCII, "?", other 80-FF, the symbol
    EXPECT_EQ(pairs.classOf(' '), 0);
    EXPECT_EQ(pairs.classOf('\n'), 0);
    EXPECT_EQ(pairs.classOf('a'), 1);
    EXPECT_EQ(pairs.classOf('A'), 1);
    EXPECT_EQ(pairs.classOf('B'), 2);
    EXPECT_EQ(pairs.classOf('1'), 3);
    EXPECT_EQ(pairs.classOf('c'), 3);
    EXPECT_EQ(pairs.classOf('?'), 4);
    EXPECT_EQ(pairs.classOf(0xE9), 5);
    EXPECT_EQ(pairs.classOf(0x93), 6);
    for (int a = 0; a < 7; ++a)
      for (int b = 0; b < 7; ++b) ASSERT_EQ(pairs.cost(a, b), a * 16 + b) << a << " " << b;
    EXPECT_EQ(pairs.absolute(), 3u);
    EXPECT_EQ(pairs.perMille(), 20u);
    EXPECT_EQ(pairs.advantage(), 16u);
    EXPECT_EQ(pairs.perDistance(), 2u);
    // What follows the section is read as before.
    ASSERT_EQ(data.symbolMaps().size(), 1u);
    EXPECT_STREQ(data.symbolMapAt(0)->name, "After");
  }
  data.clear();
  EXPECT_EQ(data.pairs(), nullptr);
}

// Two maps that swap a and b read "ab ab ..." at the same frequency distance: the frequency
// rule takes the first map, the pairs (b followed by a costs 200) the one that reads "ab".
// Further cases move the swapping map closer to the frequency table by one (it also reads c
// as EE, which the table expects 10 times): then the margin, the advantage and the price per
// distance decide whether the pairs may overrule it.
TEST_F(Detection, PairsDecideAmongTheMapsWithinTheMargin) {
  Table swapped = readertest::identityTable();
  swapped['a'] = 'b';
  swapped['b'] = 'a';
  auto cost = [](int a, int b) { return a == 2 && b == 1 ? 200 : 0; };  // b then a
  Table ignoreAll;
  ignoreAll.fill(255);
  ignoreAll[0xEE] = 0;
  const std::string tied = source("ab ab ab ab");
  const std::string maps = readertest::tableSection("TABLE", "Swapped", swapped) +
                           readertest::tableSection("TABLE", "Identity", readertest::identityTable());
  const std::string frequency = readertest::tableSection("FREQUENCY", "F", ignoreAll);
  data.load(dir.write("plain.lng", maps + frequency).c_str());
  EXPECT_STREQ(detect(tied), "Swapped");  // without the section: the old rule, the first map
  data.load(dir.write("pairs.lng", maps + frequency + pairsSection("ab", "AB", "", "0 0 0 0", cost)).c_str());
  EXPECT_STREQ(detect(tied), "Identity");

  swapped['c'] = 0xEE;
  Table expectEE = ignoreAll;
  expectEE[0xEE] = 10;
  const std::string closer = source("ab ab ab abc");
  const std::string nearMaps = readertest::tableSection("TABLE", "Swapped", swapped) +
                               readertest::tableSection("TABLE", "Identity", readertest::identityTable()) +
                               readertest::tableSection("FREQUENCY", "F", expectEE);
  struct Case {
    const char* margin;
    const char* chosen;
  };
  const Case cases[] = {
      {"0 0 0 0", "Swapped"},     // distance 10 against 9: not on the shortlist
      {"1 0 0 0", "Identity"},    // on it, and the pairs gain 800
      {"0 120 0 0", "Identity"},  // 9 + 9 * 120 / 1000 = 10
      {"0 100 0 0", "Swapped"},   // 9 + 0
      {"1 0 900 0", "Swapped"},   // a gain of 800 is short of the advantage
      {"1 0 700 0", "Identity"},
      {"1 0 0 900", "Swapped"},   // one unit of distance further costs 900 of the gain
      {"1 0 0 700", "Identity"},
      {"1 0 400 0 40000", "Swapped"},   // 11 pairs raise the advantage needed to 840
      {"1 0 300 0 40000", "Identity"},  // to 740
      {"1 0 70000 0 0", "Identity"},    // beyond 65535 a number reads as 0
  };
  data.load(dir.write("near.lng", nearMaps).c_str());
  EXPECT_STREQ(detect(closer), "Swapped");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.margin);
    data.load(dir.write("near.lng", nearMaps + pairsSection("ab", "AB", "", c.margin, cost)).c_str());
    EXPECT_STREQ(detect(closer), c.chosen);
  }
  EXPECT_EQ(errorCount(), 0);
}

// A byte alone between blanks (an entry of a character table) says nothing about the language's
// letter pairs: its two pairs do not count. Here a blank followed by b costs 200, so "aa aa"
// read as "bb bb" costs more, but " a a a a" + LF read as " b b b b" costs the same: the
// frequency rule's choice (the first of equal distances) stays.
TEST_F(Detection, PairsOfAByteBetweenBlanksDoNotCount) {
  const std::string file = swappedAndIdentity() +
                           pairsSection("ab", "AB", "", "0 0 0 0 0", [](int a, int b) { return a == 0 && b == 2 ? 200 : 0; });
  data.load(dir.write("pairs.lng", file).c_str());
  EXPECT_STREQ(detect(source("aa aa aa aa")), "Identity");
  EXPECT_STREQ(detect(source(" a a a a\n")), "Swapped");
  EXPECT_STREQ(detect(source(" a a a aa\n")), "Identity");  // the last word counts
  EXPECT_STREQ(detect(source(" a a a a")), "Identity");      // the end of the source is no blank
}

// With the margin line's seventh number 1, a byte alone between blanks among words (a
// one-letter word of running text) counts; only a row of such bytes on one line (a character
// table's entries) leaves its pairs out. A blank followed by b costs 200, so the Swapped reading
// of a counted lone a costs more and Identity wins; where nothing is counted the two tie and the
// first, Swapped, stays. Without the number (or with 0) every lone byte is left out.
TEST_F(Detection, PairsOfALoneByteAmongWordsCountWhereTheTableSaysSo) {
  const std::string maps = swappedAndIdentity();
  auto cost = [](int a, int b) { return a == 0 && b == 2 ? 200 : 0; };
  struct Case {
    const char* text;
    const char* leftOut;  // chosen when every lone byte is left out
    const char* counted;  // chosen when lone words count
  };
  const Case cases[] = {
      {"xx a xx\n", "Swapped", "Identity"},       // a one-letter word
      {"xx a\n", "Swapped", "Identity"},          // at the end of its line
      {"xx a\na xx\n", "Swapped", "Identity"},   // lone bytes on two lines are no row
      {"xx a a xx\n", "Swapped", "Swapped"},      // a row of two
      {"\n a a a a\n", "Swapped", "Swapped"},    // a row of four
      {"xx a  a  xx\n", "Swapped", "Swapped"},    // blanks between the entries of a row
      {"xx a a xx a xx\n", "Swapped", "Identity"},  // a row, then a word
      {"xx a aa\n", "Identity", "Identity"},      // the word aa counts
      {"a a xx\n", "Swapped", "Identity"},        // the start of the source is no blank: no row
  };
  const std::pair<const char*, bool> margins[] = {
      {"0 0 0 0 0", false}, {"0 0 0 0 0 0 0", false}, {"0 0 0 0 0 0 1", true}, {"0 0 0 0 0 0 7", true}};
  for (const auto& [margin, counted] : margins) {
    data.load(dir.write("pairs.lng", maps + pairsSection("ab", "AB", "", margin, cost)).c_str());
    ASSERT_NE(data.pairs(), nullptr);
    EXPECT_EQ(data.pairs()->loneWordsCount(), counted);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(margin) + " / " + c.text);
      EXPECT_STREQ(detect(source(c.text)), counted ? c.counted : c.leftOut);
    }
  }
  EXPECT_EQ(errorCount(), 0);
}

}  // namespace

namespace {

// A byte that a map reads as "?" although it is none has no counterpart under that map: real
// text in that code page does not hold it. "Latin" reads 93 (a typographic quote in
// "Windows") so, and x as EE, which the frequency table expects 10 times.
class WithoutCounterpart : public Detection {
 protected:
  std::string languageFile(const std::string& pairsMargin) {
    Table latin = readertest::identityTable();
    latin[0x93] = '?';
    latin['x'] = 0xEE;
    Table f;
    f.fill(255);
    f[0xEE] = 10;
    f[0x94] = 1;
    std::string text = readertest::tableSection("TABLE", "Latin", latin) +
                       readertest::tableSection("TABLE", "Windows", readertest::identityTable()) +
                       readertest::tableSection("FREQUENCY", "F", f);
    if (!pairsMargin.empty()) text += pairsSection("x", "X", "", pairsMargin, [](int, int) { return 0; });
    return text;
  }
};

}  // namespace

// Without a price for them (no pair table, five numbers, a sixth of 0) such a byte is the "?" it
// reads as; with one it counts against its map: once in the distance, as a byte value expected
// at 0, and at that price in each of its pairs, also where it stands alone between blanks.
TEST_F(WithoutCounterpart, SuchBytesCountAgainstTheirMapWhenThePairTablePricesThem) {
  // "quotes": 10 x and 3 quotes, Latin at distance 0 + 1 (94 is expected once) against
  // Windows' 10 + 1; with the price the quotes add 3 to Latin's distance and their 5 pairs
  // cost 5 x 200. "lone": 10 x and one quote between blanks, Latin 1 (2 with the price) against
  // 11. "plain": 12 x, Latin 3 against 11.
  const std::string quotes = source("\x93xxxxx\x93 \x93xxxxx\n");
  const std::string lone = dir.write("lone.txt", "xxxxxxxxxx \x93\n");
  const std::string plain = dir.write("plain.txt", "xxxxxxxxxx xx\n");
  struct Case {
    const char* margin;  // of the PAIRS section; empty: none
    const char* quotes;
    const char* lone;
  };
  const Case cases[] = {
      {"", "Latin", "Latin"},
      {"0 0 0 0 0", "Latin", "Latin"},
      {"0 0 0 0 0 0", "Latin", "Latin"},
      {"12 0 0 0 0 0", "Latin", "Latin"},
      // Windows is out of the pairs' reach without a margin.
      {"0 0 0 0 0 200", "Latin", "Latin"},
      // Within the margin the pairs of the bytes without a counterpart decide, the lone one's too
      // (its two pairs cost 400).
      {"12 0 0 0 0 200", "Windows", "Windows"},
      {"12 0 500 0 0 200", "Windows", "Latin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("margin '") + c.margin + "'");
    data.load(dir.write("unmatched.lng", languageFile(c.margin)).c_str());
    ASSERT_EQ(data.pairs() != nullptr, *c.margin != '\0');
    EXPECT_STREQ(detect(quotes), c.quotes);
    EXPECT_STREQ(detect(lone), c.lone);
    // A source without such a byte is detected as without the price.
    EXPECT_STREQ(detect(plain), "Latin");
  }
  data.load(dir.write("unmatched.lng", languageFile("0 0 0 0 0 200")).c_str());
  ASSERT_NE(data.pairs(), nullptr);
  EXPECT_EQ(data.pairs()->unmatchedCost(), 200u);
  EXPECT_EQ(errorCount(), 0);
}
