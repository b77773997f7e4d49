// Language data and the language file loader, on small language files written by the tests.
#include <cstring>

#include "ReaderTestSupport.h"

namespace {

using readertest::Table;

// Language text goes through a real file: load() writes it into the test's own folder and hands
// the path to one TLanguageData, whose lookups the tests compare. The object lives for the whole
// test, so a second load() meets what the first one left: maps and messages are replaced, while
// letter classes stay and pile up.
class LanguageFile : public ::testing::Test {
 protected:
  void SetUp() override { readertest::resetLog(); }
  // Loads the text as a language file into `data`.
  void load(const std::string& text, const std::string& name = "language.lng") {
    // The path is a temporary that ends with this statement, yet languageFile() is compared later,
    // so the loader has to hold its own copy.
    data.load(dir.write(name, text).c_str());
  }
  readertest::TempDir dir;
  TLanguageData data;
};

TEST_F(LanguageFile, DefaultStateHoldsTheRussianAlphabets) {
  // A capital's class is 256 plus its place in the alphabet, a small letter's 384 plus its place.
  // 0xA8 stands at place 6, so it gets 262 and pushes 0xC6 on to place 7, giving 263; the last of
  // the 33 letters gets 256 + 32 = 288.
  EXPECT_EQ(data.charClass(0xC0), 256);
  EXPECT_EQ(data.charClass(0xA8), 262);
  EXPECT_EQ(data.charClass(0xC6), 263);
  EXPECT_EQ(data.charClass(0xDF), 288);
  EXPECT_EQ(data.charClass(0xE0), 384);
  EXPECT_EQ(data.charClass(0xB8), 390);
  EXPECT_EQ(data.charClass(0xFF), 416);
  EXPECT_EQ(data.charClass('A'), 'A');
  EXPECT_EQ(std::strlen(data.upperCase()), 33u);
  EXPECT_EQ(std::strlen(data.lowerCase()), 33u);
  EXPECT_EQ(static_cast<uint8_t>(data.upperCase()[6]), 0xA8);
  EXPECT_EQ(static_cast<uint8_t>(data.lowerCase()[6]), 0xB8);
  EXPECT_EQ(data.findSymbolMap("anything"), nullptr);
  EXPECT_EQ(data.findSymbolMap(nullptr), nullptr);
  EXPECT_EQ(data.frequency(), nullptr);
  EXPECT_EQ(data.messageCount(), 0);
  EXPECT_EQ(data.languageName(), nullptr);
}

// The one character skipped after a header's "]" has to cover CR LF as a whole; if only the CR
// were skipped, the LF would end an empty name and "Same" would not be found.
TEST_F(LanguageFile, TableOfAllEntriesGivesTheIdentityWithLfOrCrLf) {
  for (const char* rowEnd : {"\n", "\r\n"}) {
    load(readertest::tableSection("TABLE", "Same", readertest::identityTable(), rowEnd));
    const uint8_t* map = data.findSymbolMap("Same");
    ASSERT_NE(map, nullptr) << "row end " << std::strlen(rowEnd);
    for (int b = 0; b < 256; ++b) ASSERT_EQ(map[b], b) << b;
  }
}

// An entry is three characters by position: high digit, low digit, separator. Nothing searches for
// the next digit, so an extra space is not made up for.
TEST_F(LanguageFile, TwoSpacesBetweenEntriesShiftEveryLaterEntry) {
  load(readertest::tableSection("TABLE", "Shifted", readertest::identityTable(), "\n", "  "));
  const uint8_t* map = data.findSymbolMap("Shifted");
  ASSERT_NE(map, nullptr);
  // "00  01  02  03": entries read as "00 ", " 01", "  0", "2  ", ...
  EXPECT_EQ(map[0], 0x00);
  EXPECT_EQ(map[1], 0x00);
  EXPECT_EQ(map[2], 0x00);
  // The fourth entry is "2  ": 2 * 16 plus 0 for the space gives 0x20.
  EXPECT_EQ(map[3], 0x20);
}

TEST_F(LanguageFile, HexDigitsOfEitherCaseAndOthersReadAsZero) {
  struct Digit { char c; int value; };
  // Only the first element names Digit, which fixes the list's type for the bare braces after it.
  // '\xFF' is negative where char is signed.
  for (Digit d : {Digit{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15},
                  {'G', 0}, {'g', 0}, {' ', 0}, {'\xFF', 0}, {'\0', 0}})
    EXPECT_EQ(hexDigitValue(d.c), d.value) << d.c;

  // No separator or line end follows the last entry, so 7e has to count although the file ends
  // right behind it.
  std::string text = "[TABLE]\nLower\nff aB 7e";
  load(text);
  const uint8_t* map = data.findSymbolMap("Lower");
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map[0], 0xFF);
  EXPECT_EQ(map[1], 0xAB);
  EXPECT_EQ(map[2], 0x7E);
}

TEST_F(LanguageFile, TableCutShortReadsZeroForTheMissingEntries) {
  load("[TABLE]\nShort\n10 11 12 13");
  const uint8_t* map = data.findSymbolMap("Short");
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map[0], 0x10);
  EXPECT_EQ(map[3], 0x13);
  // Missing entries do not fall back to the byte itself: with such a map in force, byte 4 would
  // translate to 0, not 4.
  for (int b = 4; b < 256; ++b) ASSERT_EQ(map[b], 0) << b;
}

TEST_F(LanguageFile, DuplicateMapNamesFindTheFirst) {
  Table first = readertest::identityTable(), second = readertest::identityTable();
  first['a'] = 'x';
  second['a'] = 'y';
  load(readertest::tableSection("TABLE", "Twice", first) +
       readertest::tableSection("TABLE", "Twice", second) +
       readertest::tableSection("TABLE", "Other", second));
  EXPECT_EQ(data.symbolMaps().size(), 3u);
  ASSERT_NE(data.findSymbolMap("Twice"), nullptr);
  EXPECT_EQ(data.findSymbolMap("Twice")['a'], 'x');
  EXPECT_EQ(data.findSymbolMap("Other")['a'], 'y');
  EXPECT_EQ(data.findSymbolMap("twice"), nullptr);
}

TEST_F(LanguageFile, LowerCaseLineGivesClassesAndDefaultLettersKeepTheirs) {
  load("[LOWERCASE]\nabc\n");
  EXPECT_EQ(data.charClass('a'), 384);
  EXPECT_EQ(data.charClass('b'), 385);
  EXPECT_EQ(data.charClass('c'), 386);
  EXPECT_STREQ(data.lowerCase(), "abc");
  // The new line replaces the text of lowerCase() but leaves the default letters their classes, so
  // 'a' and 0xE0 now share 384.
  EXPECT_EQ(data.charClass(0xE0), 384);
  EXPECT_EQ(data.charClass(0xB8), 390);
  EXPECT_EQ(data.charClass(0xC0), 256);

  // Classes accumulate across loads: only the letters listed again are overwritten.
  load("[LOWERCASE]\r\nxb\r\n", "second.lng");
  EXPECT_STREQ(data.lowerCase(), "xb");
  EXPECT_EQ(data.charClass('x'), 384);
  EXPECT_EQ(data.charClass('b'), 385);
  EXPECT_EQ(data.charClass('a'), 384);
  EXPECT_EQ(data.charClass('c'), 386);
}

// The stored text holds 127 letters, but one more gets a class: 0x70 + 127 = 0xEF gets 383, the
// last value below 384, where the small letters begin. A longer run would mix the two ranges.
TEST_F(LanguageFile, UpperCaseLineOf130LettersKeeps127AndClassesTheFirst128) {
  std::string letters;
  for (int i = 0; i < 130; ++i) letters += static_cast<char>(0x70 + i);  // 0x70 .. 0xF1
  load("[UPPERCASE]\n" + letters + "\n");
  EXPECT_EQ(std::string(data.upperCase()), letters.substr(0, 127));
  EXPECT_EQ(data.charClass(0x70), 256);
  EXPECT_EQ(data.charClass(0x70 + 127), 256 + 127);
  // 0xF0 and 0xF1 are default small letters (positions 17 and 18) and keep that class.
  EXPECT_EQ(data.charClass(0xF0), 384 + 17);
  EXPECT_EQ(data.charClass(0xF1), 384 + 18);
}

TEST_F(LanguageFile, MessagesEndAtAnEmptyLineWithLfOrCrLf) {
  for (const std::string nl : {"\n", "\r\n"}) {
    // The first line gives the count, whatever stands before "=". With 3 the valid numbers are 0
    // to 2, so 2 is stored and 5 is dropped; the empty line returns the loader to looking for
    // sections.
    std::string text = "[MESSAGES]" + nl + "count=3" + nl + "0=zero" + nl + "2=two" + nl +
                       "5=five" + nl + nl + "[LANGUAGE]" + nl + "Test" + nl +
                       readertest::tableSection("TABLE", "After", readertest::identityTable(), nl);
    load(text);
    SCOPED_TRACE(nl.size() == 1 ? "LF" : "CR LF");
    EXPECT_EQ(data.messageCount(), 3);
    EXPECT_STREQ(data.message(0), "zero");
    EXPECT_EQ(data.message(1), nullptr);
    EXPECT_STREQ(data.message(2), "two");
    EXPECT_EQ(data.message(5), nullptr);
    EXPECT_EQ(data.storedMessageCount(), 2);
    EXPECT_STREQ(data.languageName(), "Test");
    EXPECT_NE(data.findSymbolMap("After"), nullptr);
  }
}

// With a count of zero no message lines are read, so no empty line is needed; waiting for one
// would swallow the [LANGUAGE] header as a message line.
TEST_F(LanguageFile, MessagesWithCountZeroLeaveTheRestAsSections) {
  load("[MESSAGES]\nn=0\n[LANGUAGE]\nAfter\n");
  EXPECT_EQ(data.messageCount(), 0);
  EXPECT_STREQ(data.languageName(), "After");
}

TEST_F(LanguageFile, HugeMessageCountTakesMemoryOnlyForStoredMessages) {
  load("[MESSAGES]\nn=2000000000\n1999999999=last\n7=seven\n\n[LANGUAGE]\nL\n");
  EXPECT_EQ(data.messageCount(), 2000000000);
  EXPECT_EQ(data.storedMessageCount(), 2);
  EXPECT_STREQ(data.message(1999999999), "last");
  EXPECT_STREQ(data.message(7), "seven");
  EXPECT_STREQ(data.languageName(), "L");

  // Twenty nines do not fit in 64 bits; the count stops at INT32_MAX instead of wrapping. The list
  // here ends with the file, without an empty line.
  load("[MESSAGES]\nn=99999999999999999999\n1=one\n");
  EXPECT_EQ(data.messageCount(), INT32_MAX);
  EXPECT_STREQ(data.message(1), "one");
}

TEST_F(LanguageFile, CommentsSectionsAndTheSkippedCharacter) {
  load("; a comment [LANGUAGE]\n"
       "text outside [UNKNOWN]\n"
       "[LANGUAGE]\nFirst\n\n\n"
       "[LANGUAGE]\nSecond\n");
  EXPECT_STREQ(data.languageName(), "Second");
  EXPECT_EQ(data.languageFile(), dir.file("language.lng"));

  // A space after "]" is the skipped character; the header's line break ends an empty line.
  load("[LANGUAGE] \nIgnored\n");
  EXPECT_STREQ(data.languageName(), "");

  // An unknown section has no body: a header right after it is read.
  load("[OTHER][LANGUAGE]\nNext\n");
  // Skipping a character after "[OTHER]" as well would eat the "[" of the next header.
  EXPECT_STREQ(data.languageName(), "Next");
}

TEST_F(LanguageFile, FrequencySectionAloneGivesNoSymbolMaps) {
  Table f{};
  f['a'] = 200;
  load(readertest::tableSection("FREQUENCY", "Russian", f));
  ASSERT_NE(data.frequency(), nullptr);
  EXPECT_STREQ(data.frequency()->name, "Russian");
  EXPECT_EQ(data.frequency()->values['a'], 200);
  EXPECT_EQ(data.symbolMaps().size(), 0u);
  EXPECT_EQ(data.findSymbolMap("Russian"), nullptr);

  f['a'] = 100;
  load(readertest::tableSection("FREQUENCY", "One", f) + readertest::tableSection("FREQUENCY", "Two", f));
  // One frequency table is held, so the last section wins, whereas a repeated symbol map name
  // finds the first.
  EXPECT_STREQ(data.frequency()->name, "Two");
}

// Lines longer than every fixed buffer: each piece holds at most 255 characters and the rest
// is read on as the format says.
TEST_F(LanguageFile, OverlongLinesStayWithinTheLimits) {
  std::string longName(1000, 'N');
  std::string longLetters(1000, '\xC1');
  // The 800 blanks exceed the 768 characters of 256 entries, so the table with the long name ends
  // before the "Fits" header instead of running into it.
  load("[" + std::string(400, 'S') + "]\n"
       "[LANGUAGE]\n" + longName + "\n"
       "[UPPERCASE]\n" + longLetters + "\n"
       "[TABLE]\n" + std::string(300, 'T') + "\n" + std::string(800, ' ') + "\n" +
       readertest::tableSection("TABLE", "Fits", readertest::identityTable()) +
       "[MESSAGES]\n" + std::string(600, 'k') + "=2\n" + "[MESSAGES]\nn=2\n" +
       std::string(700, '1') + "=x\n0=" + std::string(900, 'm') + "\n");
  EXPECT_EQ(std::string(data.languageName()), longName.substr(0, 255));
  EXPECT_EQ(std::strlen(data.upperCase()), 127u);
  // The same letter fills every place, so each place overwrites its class and the last one
  // counted, 127, remains.
  EXPECT_EQ(data.charClass(0xC1), 256 + 127);
  ASSERT_EQ(data.symbolMaps().size(), 2u);
  EXPECT_EQ(std::string(data.symbolMapAt(0)->name), std::string(255, 'T'));
  EXPECT_NE(data.findSymbolMap("Fits"), nullptr);
  EXPECT_EQ(data.messageCount(), 2);
  for (int k = 0; k < 2; ++k) {
    const char* text = data.message(k);
    EXPECT_LE(std::strlen(text ? text : ""), 255u);
  }
}

TEST_F(LanguageFile, MissingFileLogsAndLeavesTheDataCleared) {
  load("[LANGUAGE]\nBefore\n[LOWERCASE]\nq\n" +
       readertest::tableSection("TABLE", "M", readertest::identityTable()) +
       readertest::tableSection("FREQUENCY", "F", readertest::identityTable()));
  ASSERT_NE(data.findSymbolMap("M"), nullptr);
  std::string missing = dir.file("missing.lng");
  data.load(missing.c_str());
  EXPECT_EQ(errorCount(), 1);
  readertest::expectLogged("TFileMappingReader.cpp", "File not found: " + missing);
  EXPECT_EQ(data.languageName(), nullptr);
  EXPECT_EQ(data.languageFile(), nullptr);
  EXPECT_EQ(data.findSymbolMap("M"), nullptr);
  EXPECT_EQ(data.symbolMaps().size(), 0u);
  EXPECT_EQ(data.frequency(), nullptr);
  EXPECT_EQ(data.charClass('q'), 384);  // classes stay
}

TEST_F(LanguageFile, ReloadingTheFileLastLoadedByItsStoredNameReadsItAgain) {
  load("[LANGUAGE]\nAgain\n" + readertest::tableSection("TABLE", "M", readertest::identityTable()));
  // The argument points at the name held by the very object that load() clears, so the name has to
  // be copied before the clearing.
  data.load(data.languageFile());
  EXPECT_EQ(errorCount(), 0);
  EXPECT_STREQ(data.languageName(), "Again");
  EXPECT_EQ(data.languageFile(), dir.file("language.lng"));
  EXPECT_EQ(data.symbolMaps().size(), 1u);
}

TEST_F(LanguageFile, ClearKeepsAlphabetsAndClasses) {
  load("[UPPERCASE]\nQ\n[MESSAGES]\nn=1\n0=m\n");
  EXPECT_STREQ(data.message(0), "m");
  data.clear();
  EXPECT_STREQ(data.upperCase(), "Q");
  EXPECT_EQ(data.charClass('Q'), 256);
  EXPECT_EQ(data.messageCount(), 0);
  EXPECT_EQ(data.message(0), nullptr);
}

TEST(LanguageOwner, ReaderLanguageDataStartsInTheDefaultState) {
  TFileMappingReader reader;
  ASSERT_NE(reader.languageData(), nullptr);
  EXPECT_EQ(reader.languageData()->charClass(0xC0), 256);
  EXPECT_EQ(reader.languageData()->symbolMaps().size(), 0u);
  TLanguage language;
  EXPECT_NE(language.data(), nullptr);
  // ensureData() has to hand back the object that data() already gave, not put a second one in its
  // place.
  EXPECT_EQ(language.ensureData(), language.data());
}

}  // namespace
