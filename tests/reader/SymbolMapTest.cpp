// Symbol maps through both readers: set and blend, unknown names, the translated operations,
// skipWhitespace and readText.
#include <cstring>

#include "HostInterface.h"
#include "ReaderTestSupport.h"

namespace {

using readertest::ReaderKind;
using readertest::Table;

// Two maps of a small language file: "Next" sends b to b + 1, "Case" flips bit 5 (ASCII
// letter case); "High" sends 'x' to 0xC0 and 0xFF to 'A'; "Blank" sends 'X' to a space.
Table nextMap() {
  Table t{};
  // 255 + 1 wraps to 0 in the cast, so the map stays one to one.
  for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(b + 1);
  return t;
}
Table caseMap() {
  Table t{};
  for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(b ^ 0x20);
  return t;
}
Table highMap() {
  Table t = readertest::identityTable();
  t['x'] = 0xC0;
  // A stored 0xFF becomes a plain letter here, so it can be told from the -1 that marks the end.
  t[0xFF] = 'A';
  return t;
}
Table blankMap() {
  Table t = readertest::identityTable();
  t['X'] = ' ';
  return t;
}

// Every test runs once with each reader kind. SetUp loads the four maps but puts none in force, so
// bytes pass unchanged until a test sets or blends one.
class SymbolMaps : public ::testing::TestWithParam<ReaderKind> {
 protected:
  void SetUp() override {
    readertest::resetLog();
    languageFile = dir.write("maps.lng", readertest::tableSection("TABLE", "Next", nextMap()) +
                                             readertest::tableSection("TABLE", "Case", caseMap()) +
                                             readertest::tableSection("TABLE", "High", highMap()) +
                                             readertest::tableSection("TABLE", "Blank", blankMap()));
    reader = readertest::makeReader(GetParam());
    reader->setLanguageFile(languageFile.c_str());
  }
  void TearDown() override { reader->close(); }

  // Opens a source with the given bytes.
  void openSource(const std::string& bytes) {
    std::string path = dir.write("source.txt", bytes);
    ASSERT_NE(reader->open(path.c_str()), 0);
  }

  // Declared first and so destroyed last: the reader is gone before the folder with its files is
  // removed.
  readertest::TempDir dir;
  std::string languageFile;
  std::unique_ptr<TTextFileReader> reader;
};

TEST_P(SymbolMaps, NewReaderDeliversEveryByteUnchanged) {
  std::string all;
  for (int b = 1; b < 256; ++b)
    if (b != '\r' && b != '\n') all += static_cast<char>(b);
  openSource(all);
  // getTranslated() gives signed values, so 0xC0 is expected as -64. The last byte, 0xFF, gives
  // -1, the same value as the end just after it.
  for (unsigned char expected : all)
    ASSERT_EQ(reader->getTranslated(), static_cast<int8_t>(expected));
  EXPECT_EQ(reader->getTranslated(), -1);
}

TEST_P(SymbolMaps, SetReplacesAndBlendComposesInOrder) {
  const Table next = nextMap(), flip = caseMap();
  reader->setSymbolMap("Next");
  reader->blendSymbolMap("Case");
  // Blending sends the table's present results through the new map: 'a' becomes 'b' by Next, then
  // 'B' by Case.
  for (int b = 0; b < 256; ++b) ASSERT_EQ(reader->translationTable()[b], flip[next[b]]) << b;

  reader->setSymbolMap("Case");
  reader->blendSymbolMap("Next");
  for (int b = 0; b < 256; ++b) ASSERT_EQ(reader->translationTable()[b], next[flip[b]]) << b;

  // Through the file: '?' reads as Case then Next = ' ', as Next then Case = '`'.
  openSource("?");
  // '?' is 0x3F: Case gives 0x1F and Next 0x20, a space; the other way round Next gives 0x40 and
  // Case 0x60.
  EXPECT_EQ(reader->getTranslated(), ' ');
  reader->setSymbolMap("Next");
  reader->blendSymbolMap("Case");
  // Reading the same byte again after the change shows that the table in force at the read
  // decides, not the one at opening.
  reader->rewind();
  EXPECT_EQ(reader->getTranslated(), '`');
  EXPECT_EQ(errorCount(), 0);
}

TEST_P(SymbolMaps, BlendOnANewReaderEqualsSetAndTwiceAppliesTwice) {
  reader->blendSymbolMap("Next");
  EXPECT_EQ(reader->translationTable()['a'], 'b');
  reader->blendSymbolMap("Next");
  EXPECT_EQ(reader->translationTable()['a'], 'c');
  EXPECT_EQ(reader->translationTable()[255], 1);
}

TEST_P(SymbolMaps, UnknownNameKeepsTheTableAndLogsOnce) {
  reader->setSymbolMap("Next");
  reader->setSymbolMap("Missing");
  EXPECT_EQ(errorCount(), 1);
  readertest::expectLogged("TTextFileReader.cpp", "Cannot set specified symbol map: Missing");
  EXPECT_EQ(reader->translationTable()['a'], 'b');

  reader->blendSymbolMap("next");  // names are case-sensitive
  EXPECT_EQ(errorCount(), 2);
  readertest::expectLogged("TTextFileReader.cpp", "Cannot blend specified symbol map next");
  EXPECT_EQ(reader->translationTable()['a'], 'b');

  // A null name counts as unknown and is logged as empty text.
  reader->setSymbolMap(nullptr);
  readertest::expectLogged("TTextFileReader.cpp", "Cannot set specified symbol map: ");
  reader->blendSymbolMap(nullptr);
  readertest::expectLogged("TTextFileReader.cpp", "Cannot blend specified symbol map ");
  EXPECT_EQ(errorCount(), 4);
  EXPECT_EQ(reader->translationTable()['a'], 'b');
}

TEST_P(SymbolMaps, LoadingAnotherLanguageFileKeepsTheTableInForce) {
  reader->setSymbolMap("Next");
  std::string other = dir.write("other.lng", readertest::tableSection("TABLE", "Only", caseMap()));
  reader->setLanguageFile(other.c_str());
  // The table in force has to be the reader's own copy; a pointer into the language data would now
  // refer to a map that the second load dropped.
  EXPECT_EQ(reader->translationTable()['a'], 'b');
  reader->setSymbolMap("Next");
  EXPECT_EQ(errorCount(), 1);
  EXPECT_EQ(reader->translationTable()['a'], 'b');
}

TEST_P(SymbolMaps, TranslatedCharactersAreSignedAndTheEndIsMinusOne) {
  reader->setSymbolMap("High");
  openSource("x\xFFx");
  EXPECT_EQ(reader->peekTranslated(), -64);
  EXPECT_EQ(reader->getTranslated(), -64);
  // A stored 0xFF is a character like any other, whatever the reader gives for it raw.
  EXPECT_EQ(reader->peekTranslated(), 'A');
  EXPECT_EQ(reader->getTranslated(), 'A');
  EXPECT_EQ(reader->getTranslated(), -64);
  EXPECT_EQ(reader->peekTranslated(), -1);
  EXPECT_EQ(reader->getTranslated(), -1);
  EXPECT_EQ(reader->isEof(), 1);
}

// A caller that looks ahead over a capital takes it translated, peeks, and steps back: the
// character read again is translated once, not twice, with either reader.
TEST_P(SymbolMaps, PutBackOfATranslatedCharacterReadsTheSameCharacterAgain) {
  reader->setSymbolMap("Next");
  openSource("AB\nCd\n");
  int first = reader->getTranslated();
  EXPECT_EQ(first, 'B');
  EXPECT_EQ(reader->peekTranslated(), 'C');
  // The argument is the translated 'B', but the stored 'A' must come back; a 'B' put into the
  // input would read as 'C' next.
  reader->putBack(first);
  EXPECT_EQ(reader->getTranslated(), 'B');
  char line[256];
  reader->getLineTranslated(line, sizeof line, '\n');
  EXPECT_STREQ(line, "C");
  reader->getLineTranslated(line, sizeof line, '\n');
  EXPECT_STREQ(line, "De");
}

TEST_P(SymbolMaps, GetLineTranslatedTranslatesWhatWasStoredOnly) {
  reader->setSymbolMap("Next");
  openSource("abc\r\nxyz");
  char line[256];
  // The filler shows a write behind the terminator. Translating the whole buffer would also turn
  // the closing 0 into 1 and lose the end of the string.
  std::memset(line, 'q', sizeof line);
  reader->getLineTranslated(line, sizeof line, '\n');
  EXPECT_STREQ(line, "bcd");
  EXPECT_EQ(line[4], 'q');
  // A size of 3 includes the terminator, so two characters are read and 'z' stays unread.
  reader->getLineTranslated(line, 3, '\n');
  EXPECT_STREQ(line, "yz");
}

TEST_P(SymbolMaps, SkipWhitespaceCountsFileBytesAndKeepsTheLastBlank) {
  openSource("  \n\tX  \r\nY");
  EXPECT_EQ(reader->skipWhitespace(), 5);
  EXPECT_EQ(reader->lastBlank, '\t');
  EXPECT_EQ(reader->tell(), 4);
  EXPECT_EQ(reader->getTranslated(), 'X');
  // CR LF is one line feed, counted as two bytes.
  EXPECT_EQ(reader->skipWhitespace(), 4);
  EXPECT_EQ(reader->lastBlank, '\n');
  EXPECT_EQ(reader->peekTranslated(), 'Y');
  // With no blank to skip, here and at the end of the file below, the count is 0 and lastBlank
  // keeps its earlier value.
  EXPECT_EQ(reader->skipWhitespace(), 0);
  reader->get();
  EXPECT_EQ(reader->skipWhitespace(), 0);
  EXPECT_EQ(reader->lastBlank, '\n');
}

TEST_P(SymbolMaps, SkipWhitespaceJudgesTheTranslationAndPutsTheRawByteBack) {
  reader->setSymbolMap("Blank");
  openSource("X X\xFF");
  EXPECT_EQ(reader->skipWhitespace(), 3);
  // lastBlank holds the translation of the last 'X', not the stored byte.
  EXPECT_EQ(reader->lastBlank, ' ');
  EXPECT_EQ(reader->tell(), 3);
  EXPECT_EQ(reader->getTranslated(), -1);  // 0xFF translates to itself
  // The count of 1 marks the -1 above as a character read, not the end.
  EXPECT_EQ(reader->lastCount(), 1);
}

TEST_P(SymbolMaps, ReadTextTranslatesAndZeroesWhatLiesPastTheEnd) {
  reader->setSymbolMap("Next");
  openSource("abcdef");
  char* text = reader->readText(2, 3);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "def");
  // The buffer belongs to the caller, who has to free it this way even when the length asked for
  // was 0.
  vorn::freeText(text);

  text = reader->readText(4, 6);
  ASSERT_NE(text, nullptr);
  // Two bytes are left from offset 4; the other four stay 0 and are not translated, as Next would
  // make them 1. The explicit length keeps std::string from stopping at the first 0.
  EXPECT_EQ(std::string(text, 7), std::string("fg\0\0\0\0\0", 7));
  vorn::freeText(text);

  text = reader->readText(0, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  vorn::freeText(text);

  EXPECT_EQ(reader->readText(0, -1), nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothReaders, SymbolMaps,
                         ::testing::Values(ReaderKind::Mapped, ReaderKind::Stream),
                         [](const auto& info) { return readertest::kindName(info.param); });

}  // namespace
