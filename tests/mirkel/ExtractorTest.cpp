// The extractors of the key extractor module, through the real libMirkel.so and libOstrel.so.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "MirkelTestHost.h"

namespace mirkel_test {
namespace {

using Key = std::optional<std::string>;
const Key kNoKey = std::nullopt;
// A key the record held before the extractor ran; "untouched" cases expect it back.
constexpr const char* kOldKey = "OLD KEY";

struct TExtractorCase {
  const char* extractor;
  const char* caseSensitive;
  const char* minWordLength;
  std::optional<std::string> text;
  int32_t result;
  Key key;
};

void PrintTo(const TExtractorCase& c, std::ostream* out) {
  *out << c.extractor << " cs=" << c.caseSensitive << " min=" << c.minWordLength << " text="
       << (c.text ? "\"" + *c.text + "\"" : std::string("null"));
}

bool releasesKey(const std::string& extractor) {
  return extractor == "exKeyFirstCapitalizedWords" || extractor == "resetKey";
}

class ExtractorTable : public ::testing::TestWithParam<TExtractorCase> {};

std::string caseName(const ::testing::TestParamInfo<TExtractorCase>& info) {
  return std::string(info.param.extractor) + "_" + std::to_string(info.index);
}

TEST_P(ExtractorTable, StoresTheExpectedKey) {
  const TExtractorCase& c = GetParam();
  TMirkelModule& mirkel = sharedMirkel();
  ASSERT_TRUE(mirkel.loaded());
  ASSERT_EQ(1, mirkel.init({{"CaseSensitive", c.caseSensitive}, {"MinWordLength", c.minWordLength}}));
  THostRecord record(c.text);
  record.setKey(kOldKey);
  EXPECT_EQ(c.result, record.run(mirkel.exports().byName(c.extractor), releasesKey(c.extractor)));
  EXPECT_EQ(c.key, record.key());
  EXPECT_EQ(nullptr, record.record().next);
}

const std::string kYolka = cp1251("ёлка зелёная\nвторая строка");

// exKeyFirstLine: the first line from its first non-blank, upper-cased unless case-sensitive.
INSTANTIATE_TEST_SUITE_P(FirstLine, ExtractorTable, ::testing::Values(
    TExtractorCase{"exKeyFirstLine", "0", "3", "  hello world\nsecond line", 1, "HELLO WORLD"},
    TExtractorCase{"exKeyFirstLine", "0", "3", "single line", 1, "SINGLE LINE"},
    TExtractorCase{"exKeyFirstLine", "0", "3", "trailing  \nx", 1, "TRAILING  "},
    TExtractorCase{"exKeyFirstLine", "0", "3", "ab\ncdef", 0, kOldKey},
    TExtractorCase{"exKeyFirstLine", "0", "1", "ab\ncdef", 1, "AB"},
    TExtractorCase{"exKeyFirstLine", "1", "3", "Hello World\n", 1, "Hello World"},
    TExtractorCase{"exKeyFirstLine", "0", "3", kYolka, 1, cp1251("ЁЛКА ЗЕЛЁНАЯ")},
    TExtractorCase{"exKeyFirstLine", "1", "3", kYolka, 1, cp1251("ёлка зелёная")},
    TExtractorCase{"exKeyFirstLine", "0", "3", cp1251("\u00a0\u00a0слово\n"), 1, cp1251("СЛОВО")},
    TExtractorCase{"exKeyFirstLine", "0", "3", "", 0, kOldKey},
    TExtractorCase{"exKeyFirstLine", "0", "3", std::nullopt, 0, kOldKey}), caseName);

// exKeyFirstLineClean: the words of letters of the first line; short words are dropped.
INSTANTIATE_TEST_SUITE_P(FirstLineClean, ExtractorTable, ::testing::Values(
    // Blanks and punctuation in the first line do not cut its last words off.
    TExtractorCase{"exKeyFirstLineClean", "0", "3", "a big red cat sat", 1, "BIG RED CAT SAT"},
    TExtractorCase{"exKeyFirstLineClean", "0", "3", "the cat's hat\nmore", 1, "THE CAT HAT"},
    TExtractorCase{"exKeyFirstLineClean", "0", "3", "big red\ncat", 1, "BIG RED"},
    // Punctuation or blanks after the first line's last word take no word from the next line.
    TExtractorCase{"exKeyFirstLineClean", "0", "3", "cat sat.\nfoo bar", 1, "CAT SAT"},
    TExtractorCase{"exKeyFirstLineClean", "0", "3", "cat sat  \nfoo bar", 1, "CAT SAT"},
    TExtractorCase{"exKeyFirstLineClean", "0", "3", "cat.\nfoo bar", 1, "CAT"},
    // A first line without a long enough word borrows the next line's first long word.
    TExtractorCase{"exKeyFirstLineClean", "0", "3", "to\nlongword more", 1, "LONGWORD"},
    TExtractorCase{"exKeyFirstLineClean", "0", "3", "big red to\nmore words", 1, "BIG RED MORE"},
    // The text runs out after a dropped word: the key keeps the blank after its last word.
    TExtractorCase{"exKeyFirstLineClean", "0", "3", "big red to", 1, "BIG RED "},
    TExtractorCase{"exKeyFirstLineClean", "0", "3", "ab cd", 0, kNoKey},
    TExtractorCase{"exKeyFirstLineClean", "0", "1", "a big\ncat", 1, "A BIG"},
    TExtractorCase{"exKeyFirstLineClean", "1", "3", "Big, Red\nx", 1, "Big Red"},
    TExtractorCase{"exKeyFirstLineClean", "0", "3", cp1251("мёд, пиво\nвино"), 1, cp1251("МЁД ПИВО")},
    TExtractorCase{"exKeyFirstLineClean", "0", "3", "12 -- !!", 0, ""},
    TExtractorCase{"exKeyFirstLineClean", "0", "3", "", 0, kNoKey},
    TExtractorCase{"exKeyFirstLineClean", "0", "3", std::nullopt, 0, kNoKey}), caseName);

// exKeyFirstWord: the first blank-delimited token, punctuation included.
INSTANTIATE_TEST_SUITE_P(FirstWord, ExtractorTable, ::testing::Values(
    TExtractorCase{"exKeyFirstWord", "0", "3", "  hello, world", 1, "HELLO,"},
    TExtractorCase{"exKeyFirstWord", "0", "3", "hello\nworld", 1, "HELLO"},
    TExtractorCase{"exKeyFirstWord", "0", "3", "ab cd", 0, kOldKey},
    TExtractorCase{"exKeyFirstWord", "0", "1", "a b", 1, "A"},
    TExtractorCase{"exKeyFirstWord", "1", "3", "Hello, x", 1, "Hello,"},
    TExtractorCase{"exKeyFirstWord", "0", "3", cp1251("ёж-рыба и"), 1, cp1251("ЁЖ-РЫБА")},
    TExtractorCase{"exKeyFirstWord", "0", "3", "", 0, kOldKey},
    TExtractorCase{"exKeyFirstWord", "0", "3", std::nullopt, 0, kOldKey}), caseName);

// exKeyFirstWordClean: the first run of letters, whatever comes before it.
INSTANTIATE_TEST_SUITE_P(FirstWordClean, ExtractorTable, ::testing::Values(
    TExtractorCase{"exKeyFirstWordClean", "0", "3", "123, --hello world", 1, "HELLO"},
    TExtractorCase{"exKeyFirstWordClean", "0", "3", "12 ab cde", 0, kOldKey},
    TExtractorCase{"exKeyFirstWordClean", "0", "1", "1a", 1, "A"},
    TExtractorCase{"exKeyFirstWordClean", "1", "3", "(Hello)", 1, "Hello"},
    TExtractorCase{"exKeyFirstWordClean", "0", "3", cp1251("(ёлка)"), 1, cp1251("ЁЛКА")},
    TExtractorCase{"exKeyFirstWordClean", "0", "3", "", 0, kOldKey},
    TExtractorCase{"exKeyFirstWordClean", "0", "3", std::nullopt, 0, kOldKey}), caseName);

// exKeyFirstCapitalizedWords: leading words whose first two letters are not lower case, in
// the case of the text; the previous key is released (the host does not free it).
INSTANTIATE_TEST_SUITE_P(FirstCapitalizedWords, ExtractorTable, ::testing::Values(
    TExtractorCase{"exKeyFirstCapitalizedWords", "0", "3", "NEW YORK city", 1, "NEW YORK"},
    TExtractorCase{"exKeyFirstCapitalizedWords", "0", "3", "NEW YORK City", 1, "NEW YORK"},
    TExtractorCase{"exKeyFirstCapitalizedWords", "0", "3", "NATO Summit", 1, "NATO"},
    TExtractorCase{"exKeyFirstCapitalizedWords", "0", "3", "A B cd", 1, "A B"},
    TExtractorCase{"exKeyFirstCapitalizedWords", "0", "3", "USA, UK and", 1, "USA UK"},
    TExtractorCase{"exKeyFirstCapitalizedWords", "0", "3", "ABc DEF ghi", 1, "ABc DEF"},
    TExtractorCase{"exKeyFirstCapitalizedWords", "0", "3", "new York", 0, kNoKey},
    TExtractorCase{"exKeyFirstCapitalizedWords", "0", "3", "   ", 0, kNoKey},
    TExtractorCase{"exKeyFirstCapitalizedWords", "0", "3", cp1251("СССР Москва"), 1, cp1251("СССР")},
    TExtractorCase{"exKeyFirstCapitalizedWords", "0", "3", cp1251("МГУ ИМ Ломоносова"), 1, cp1251("МГУ ИМ")},
    TExtractorCase{"exKeyFirstCapitalizedWords", "0", "3", cp1251("Ёлка"), 0, kNoKey},
    TExtractorCase{"exKeyFirstCapitalizedWords", "0", "3", cp1251("ЁЖ ёж"), 1, cp1251("ЁЖ")},
    TExtractorCase{"exKeyFirstCapitalizedWords", "0", "3", "", 0, kOldKey},
    TExtractorCase{"exKeyFirstCapitalizedWords", "0", "3", std::nullopt, 0, kOldKey}), caseName);

// exMultikeyAllWordsClean_old: every long enough word, each followed by a line feed.
INSTANTIATE_TEST_SUITE_P(AllWordsJoined, ExtractorTable, ::testing::Values(
    TExtractorCase{"exMultikeyAllWordsClean_old", "0", "3", "one to three", 1, "ONE\nTHREE\n"},
    TExtractorCase{"exMultikeyAllWordsClean_old", "0", "3", "one\ntwo, one", 1, "ONE\nTWO\nONE\n"},
    TExtractorCase{"exMultikeyAllWordsClean_old", "1", "3", "One to Three", 1, "One\nThree\n"},
    TExtractorCase{"exMultikeyAllWordsClean_old", "0", "1", "a b", 1, "A\nB\n"},
    TExtractorCase{"exMultikeyAllWordsClean_old", "0", "3", cp1251("один, два; три"), 1,
                   cp1251("ОДИН\nДВА\nТРИ\n")},
    TExtractorCase{"exMultikeyAllWordsClean_old", "0", "3", "to be or", 0, kNoKey},
    TExtractorCase{"exMultikeyAllWordsClean_old", "0", "3", "!!!", 0, ""},
    TExtractorCase{"exMultikeyAllWordsClean_old", "0", "3", std::nullopt, 0, kNoKey}), caseName);

// exMultikeyAllWordsClean on texts that chain nothing: the record keeps its key unless a word
// was accepted (longer chains are the ChainTable below).
INSTANTIATE_TEST_SUITE_P(AllWordsSingle, ExtractorTable, ::testing::Values(
    TExtractorCase{"exMultikeyAllWordsClean", "0", "3", "to be three", 0, "THREE"},
    TExtractorCase{"exMultikeyAllWordsClean", "1", "3", cp1251("Ёлка"), 0, cp1251("Ёлка")},
    TExtractorCase{"exMultikeyAllWordsClean", "0", "3", "to be", 0, kOldKey},
    TExtractorCase{"exMultikeyAllWordsClean", "0", "3", "!!!", 0, kOldKey},
    TExtractorCase{"exMultikeyAllWordsClean", "0", "3", "", 0, kOldKey},
    TExtractorCase{"exMultikeyAllWordsClean", "0", "3", std::nullopt, 0, kOldKey}), caseName);

// prKeyReverseKey and resetKey work on the key already stored.
TEST(KeyPostProcessing, ReverseKeyTurnsTheKeyAround) {
  TMirkelModule& mirkel = sharedMirkel();
  const struct {
    const char* key;
    int32_t result;
    Key reversed;
  } cases[] = {{"abc", 1, "cba"}, {"abcd", 1, "dcba"}, {"", 1, ""},
               {"ONE\nTWO\n", 1, "\nOWT\nENO"}, {"\xC0\xA8z", 1, "z\xA8\xC0"}, {nullptr, 0, kNoKey}};
  for (const auto& c : cases) {
    THostRecord record("text");
    record.setKey(c.key);
    EXPECT_EQ(c.result, record.run(mirkel.exports().prKeyReverseKey)) << (c.key ? c.key : "null");
    EXPECT_EQ(c.reversed, record.key());
  }
}

TEST(KeyPostProcessing, ReverseKeyTouchesOnlyTheCurrentRecord) {
  TMirkelModule& mirkel = sharedMirkel();
  mirkel.init({{"CaseSensitive", "0"}, {"MinWordLength", "3"}});
  THostRecord record("one two");
  EXPECT_EQ(0, record.run(mirkel.exports().exMultikeyAllWordsClean));
  EXPECT_EQ(1, record.run(mirkel.exports().prKeyReverseKey));
  EXPECT_EQ((std::vector<Key>{"ENO", "TWO"}), record.chainKeys());
}

TEST(KeyPostProcessing, ResetKeyReleasesOnceAndLeavesNull) {
  TMirkelModule& mirkel = sharedMirkel();
  THostRecord record("text");
  record.setKey("KEY");
  EXPECT_EQ(1, record.run(mirkel.exports().resetKey, true));
  EXPECT_EQ(kNoKey, record.key());
  EXPECT_EQ(1, record.run(mirkel.exports().resetKey, true));
  EXPECT_EQ(kNoKey, record.key());
}

// Every extractor and post-processor gives 7864 for a context without a record.
TEST(Extractors, ContextWithoutRecordGives7864) {
  TMirkelModule& mirkel = sharedMirkel();
  for (const char* name : {"exKeyFirstLine", "exKeyFirstLineClean", "exKeyFirstWord",
                           "exKeyFirstWordClean", "exKeyFirstCapitalizedWords",
                           "exMultikeyAllWordsClean", "exMultikeyAllWordsClean_old",
                           "prKeyReverseKey", "resetKey"}) {
    TTaskContext context{42, nullptr};
    EXPECT_EQ(vorn::kNoCurrentRecord, mirkel.exports().byName(name)(&context)) << name;
    EXPECT_EQ(42, context.processorData);
    EXPECT_EQ(nullptr, context.record);
  }
}

// exMultikeyAllWordsClean: one record per word, chained behind the context's record.
struct TChainCase {
  const char* minWordLength;
  std::string text;
  std::vector<Key> keys;  // along the chain, the context's record first
};

class ChainTable : public ::testing::TestWithParam<TChainCase> {};

void PrintTo(const TChainCase& c, std::ostream* out) {
  *out << "min=" << c.minWordLength << " text=\"" << c.text << "\"";
}

TEST_P(ChainTable, ChainsOneRecordPerWord) {
  const TChainCase& c = GetParam();
  TMirkelModule& mirkel = sharedMirkel();
  mirkel.init({{"CaseSensitive", "0"}, {"MinWordLength", c.minWordLength}});
  THostRecord record(c.text);
  EXPECT_EQ(0, record.run(mirkel.exports().exMultikeyAllWordsClean));
  EXPECT_EQ(c.keys, record.chainKeys());
  for (const TRecord* r = record.record().next; r; r = r->next) {
    // Chained records are zeroed apart from their key.
    EXPECT_EQ(0, r->processorField0);
    EXPECT_EQ(0, r->processorField1);
    EXPECT_EQ(0, r->processorField2);
    EXPECT_EQ(0, r->textLength);
    EXPECT_EQ(nullptr, r->text);
  }
}

INSTANTIATE_TEST_SUITE_P(AllWords, ChainTable, ::testing::Values(
    TChainCase{"3", "one to three", {"ONE", kNoKey, "THREE"}},
    // Words rejected before the first accepted one chain nothing.
    TChainCase{"3", "to be three", {"THREE"}},
    TChainCase{"3", "one to be", {"ONE", kNoKey, kNoKey}},
    TChainCase{"3", "one, two; three", {"ONE", "TWO", "THREE"}},
    // No letter after the last word: the empty word ends the scan before a record is chained.
    TChainCase{"3", "one two. 42", {"ONE", "TWO"}},
    TChainCase{"3", "12 !! ?", {kNoKey}},
    TChainCase{"1", cp1251("я и ты"), {cp1251("Я"), cp1251("И"), cp1251("ТЫ")}}),
    [](const ::testing::TestParamInfo<TChainCase>& info) { return "case" + std::to_string(info.index); });

TEST(AllWords, FirstWordReplacesTheRecordKeyWithoutReleasingIt) {
  TMirkelModule& mirkel = sharedMirkel();
  mirkel.init({{"CaseSensitive", "1"}, {"MinWordLength", "3"}});
  THostRecord record("Alpha beta");
  record.setKey("PREVIOUS");
  char* previous = record.record().key;
  EXPECT_EQ(0, mirkel.exports().exMultikeyAllWordsClean(&record.context()));
  EXPECT_NE(previous, record.record().key);
  EXPECT_STREQ("PREVIOUS", previous);  // still the host's: the module did not release it
  vorn::freeText(previous);
  EXPECT_EQ((std::vector<Key>{"Alpha", "beta"}), record.chainKeys());
}

TEST(AllWords, StopWordsOfTheLanguageFileAreSkipped) {
  TTempDir dir;
  const std::string file = dir.write(
      "stop.lng", cp1251("[LANGUAGE]\nRussian\n[STOPWORDS]\nThe\nand\n  и  \n\nnot a stop word\n"));
  TMirkelModule& mirkel = sharedMirkel();
  mirkel.init({{"CaseSensitive", "0"}, {"MinWordLength", "1"}, {"LanguageFile", file.c_str()}});
  {
    THostRecord record("the cat AND the dog, not");
    EXPECT_EQ(0, record.run(mirkel.exports().exMultikeyAllWordsClean));
    EXPECT_EQ((std::vector<Key>{"CAT", kNoKey, kNoKey, "DOG", "NOT"}), record.chainKeys());
  }
  {
    // The file keeps the built-in letters; Cyrillic stop words match in either case.
    THostRecord record(cp1251("кот И пёс"));
    EXPECT_EQ(0, record.run(mirkel.exports().exMultikeyAllWordsClean));
    EXPECT_EQ((std::vector<Key>{cp1251("КОТ"), kNoKey, cp1251("ПЁС")}), record.chainKeys());
  }
  // Without the file, no word is a stop word.
  mirkel.init({{"CaseSensitive", "0"}, {"MinWordLength", "1"}});
  THostRecord record("the cat");
  EXPECT_EQ(0, record.run(mirkel.exports().exMultikeyAllWordsClean));
  EXPECT_EQ((std::vector<Key>{"THE", "CAT"}), record.chainKeys());
}


// The committed language files give the extractors every letter of their code page, those at
// 80-9F included, and the language's own case pairs. Texts are in each file's code page.
TEST(LanguageFileLetters, KeysKeepEveryLetterAndTakeTheLanguagesCapitals) {
  struct TCase {
    const char* file;
    const char* extractor;
    std::string text;
    std::string key;
  };
  const std::string dir = std::string(VORN_SOURCE_DIR) + "/data/languages/";
  const TCase cases[] = {
      // Windows-1252: œ Œ (9C 8C), š Š (9A 8A), ž Ž (9E 8E), ÿ Ÿ (FF 9F); ß has no capital.
      {"french", "exKeyFirstLineClean", "c\x9Cur battant\nle reste", "C\x8CUR BATTANT"},
      {"french", "exKeyFirstWordClean", "\x9Cuvre, f.", "\x8CUVRE"},
      {"german", "exKeyFirstLineClean", "Stra\xDF" "e \x9A\x9Eur\xFF", "STRA\xDF" "E \x8A\x8EUR\x9F"},
      // Windows-1254: ı (FD) becomes I, i becomes İ (DD); ş Ş (FE DE), ğ Ğ (F0 D0).
      {"turkish", "exKeyFirstLineClean", "\xFD\xFEIk k\xFDz kitap da\xF0", "I\xDEIK KIZ K\xDDTAP DA\xD0"},
      // Windows-1250: ł Ł (B3 A3), ś Ś (9C 8C), ź Ź (9F 8F), ž Ž (9E 8E).
      {"polish", "exKeyFirstLineClean", "\x9Cwieca \xB3\x9F" "d\x9E", "\x8CWIECA \xA3\x8F" "D\x8E"},
      // Windows-1253: ά Ά (DC A2); σ and final ς both become Σ (D3).
      {"greek", "exKeyFirstLineClean", "\xDC\xEB\xF3\xEF\xF2", "\xA2\xCB\xD3\xCF\xD3"},
  };
  TMirkelModule& mirkel = sharedMirkel();
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.extractor);
    const std::string file = dir + c.file + ".lng";
    mirkel.init({{"CaseSensitive", "0"}, {"MinWordLength", "1"}, {"LanguageFile", file.c_str()}});
    THostRecord record(c.text);
    TKeyFunction extractor = std::string(c.extractor) == "exKeyFirstLineClean"
                                 ? mirkel.exports().exKeyFirstLineClean
                                 : mirkel.exports().exKeyFirstWordClean;
    EXPECT_EQ(1, record.run(extractor));
    EXPECT_EQ(Key(c.key), record.key());
  }
  // With CaseSensitive 1 the word stays whole and keeps its case.
  const std::string french = dir + "french.lng";
  mirkel.init({{"CaseSensitive", "1"}, {"MinWordLength", "1"}, {"LanguageFile", french.c_str()}});
  THostRecord record(std::string("c\x9Cur"));
  EXPECT_EQ(1, record.run(mirkel.exports().exKeyFirstLineClean));
  EXPECT_EQ(Key("c\x9Cur"), record.key());
  mirkel.init({{"CaseSensitive", "0"}, {"MinWordLength", "1"}});
}

}  // namespace
}  // namespace mirkel_test
