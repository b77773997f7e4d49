// init and the module's settings, the language file it passes to the language service, and
// the module's behaviour when the language service is missing or incomplete.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "MirkelTestHost.h"

namespace mirkel_test {
namespace {

using Key = std::optional<std::string>;

// A Danish alphabet in Windows-1252: Æ Ø Å and æ ø å. In this language the Cyrillic bytes of
// Windows-1251 are no letters.
const std::string kDanishLanguage =
    "; Danish letters beyond ASCII\n[LANGUAGE]\nDansk\n[UPPERCASE]\n\xC6\xD8\xC5\n"
    "[LOWERCASE]\n\xE6\xF8\xE5\n";

Key keyOf(TKeyFunction extractor, const std::string& text) {
  THostRecord record(text);
  record.run(extractor);
  return record.key();
}

TEST(Init, SecondInitReplacesEverySetting) {
  TTempDir dir;
  const std::string danish = dir.write("da.lng", kDanishLanguage);
  TMirkelModule& mirkel = sharedMirkel();
  const TKeyFunction firstLineClean = mirkel.exports().exKeyFirstLineClean;
  const std::string text = "\xC0\xC1\xC2 hey \xE6\x62le Hello";  // "АБВ hey æble Hello" / "ÀÁÂ hey æble Hello"

  ASSERT_EQ(1, mirkel.init({{"CaseSensitive", "0"}, {"MinWordLength", "3"}}));
  // Built-in language: the Cyrillic letters count and the "æ" byte is the Cyrillic "ж".
  EXPECT_EQ(Key("\xC0\xC1\xC2 HEY \xC6\x42LE HELLO"), keyOf(firstLineClean, text));

  ASSERT_EQ(1, mirkel.init({{"CaseSensitive", "1"}, {"MinWordLength", "4"},
                            {"LanguageFile", danish.c_str()}}));
  // Danish: "ÀÁÂ" is no word, case is kept, and "hey" is too short.
  EXPECT_EQ(Key("\xE6\x62le Hello"), keyOf(firstLineClean, text));

  // Settings left out read as their defaults again, and the built-in language returns.
  ASSERT_EQ(1, mirkel.init({}));
  EXPECT_EQ(Key("\xC0\xC1\xC2 HEY \xC6\x42LE HELLO"), keyOf(firstLineClean, text));
}

TEST(Init, NumbersAreReadAsAtoiReadsThem) {
  TMirkelModule& mirkel = sharedMirkel();
  const TKeyFunction firstWord = mirkel.exports().exKeyFirstWord;
  const struct {
    const char* caseSensitive;
    const char* minWordLength;
    const char* text;
    Key key;
  } cases[] = {
      {"yes", "3", "Word", "WORD"},        // not a number: 0, keys are upper-cased
      {"7", "3", "Word", "Word"},          // any non-zero number keeps case
      {"-1", "3", "Word", "Word"},
      {"", "", "Word", "WORD"},            // empty values keep the defaults
      {nullptr, nullptr, "ab", Key()},     // so do values that are absent: minimum 3
      {"0", " 2x", "ab", "AB"},            // leading blanks and trailing letters
      {"0", "5", "Word", Key()},
  };
  for (const auto& c : cases) {
    mirkel.init({{"CaseSensitive", c.caseSensitive}, {"MinWordLength", c.minWordLength}});
    EXPECT_EQ(c.key, keyOf(firstWord, c.text))
        << (c.caseSensitive ? c.caseSensitive : "null") << "/"
        << (c.minWordLength ? c.minWordLength : "null");
  }
}

TEST(Init, UnreadableLanguageFileFallsBackToTheBuiltInLanguage) {
  TTempDir dir;
  const std::string stopWords = dir.write("stop.lng", "[STOPWORDS]\ncat\n\n");
  TMirkelModule& mirkel = sharedMirkel();
  for (const std::string& unreadable :
       {(dir.path() / "missing.lng").string(), dir.path().string()}) {
    mirkel.init({{"LanguageFile", stopWords.c_str()}});
    mirkel.init({{"LanguageFile", unreadable.c_str()}});
    EXPECT_EQ(Key(cp1251("ЁЛКА")),
              keyOf(mirkel.exports().exKeyFirstWordClean, cp1251("ёлка")));
    // Without language data the key still holds every word of the first line.
    EXPECT_EQ(Key("BIG RED"), keyOf(mirkel.exports().exKeyFirstLineClean, "big red.\ncat"));
    // The stop words of the earlier file no longer apply.
    THostRecord record("cat dog");
    record.run(mirkel.exports().exMultikeyAllWordsClean);
    EXPECT_EQ((std::vector<Key>{"CAT", "DOG"}), record.chainKeys()) << unreadable;
  }
}

// A copy of the key extractor in a directory of its own finds the language service there.
class ModuleCopy {
 public:
  // `service` is copied beside the module as libOstrel.so, or written as bytes when it does
  // not name a file.
  explicit ModuleCopy(const std::string& serviceFile, const std::string& serviceBytes = "") {
    namespace fs = std::filesystem;
    const fs::path lib = fs::path(VORN_BUILD_DIR) / "lib";
    fs::copy_file(lib / "libMirkel.so", dir_.path() / "libMirkel.so");
    if (!serviceFile.empty()) fs::copy_file(serviceFile, dir_.path() / "libOstrel.so");
    else dir_.write("libOstrel.so", serviceBytes);
    module_ = std::make_unique<TMirkelModule>((dir_.path() / "libMirkel.so").c_str());
  }
  TMirkelModule& module() { return *module_; }

 private:
  TTempDir dir_;
  std::unique_ptr<TMirkelModule> module_;
};

void expectNoKeysWithoutService(TMirkelModule& mirkel) {
  ASSERT_TRUE(mirkel.loaded());
  EXPECT_EQ(1, mirkel.init({{"CaseSensitive", "0"}, {"MinWordLength", "3"}}));
  for (const char* name : {"exKeyFirstLine", "exKeyFirstLineClean", "exKeyFirstWord",
                           "exKeyFirstWordClean", "exKeyFirstCapitalizedWords",
                           "exMultikeyAllWordsClean", "exMultikeyAllWordsClean_old"}) {
    for (const char* text : {"Hello World", ""}) {
      THostRecord record{std::string(text)};
      record.setKey("OLD");
      EXPECT_EQ(0, record.run(mirkel.exports().byName(name))) << name;
      EXPECT_EQ(std::vector<Key>{"OLD"}, record.chainKeys()) << name;
    }
  }
  // The post-processors need no language service.
  THostRecord record("text");
  record.setKey("abc");
  EXPECT_EQ(1, record.run(mirkel.exports().prKeyReverseKey));
  EXPECT_EQ(Key("cba"), record.key());
  EXPECT_EQ(1, record.run(mirkel.exports().resetKey, true));
  EXPECT_EQ(Key(), record.key());
}

TEST(LanguageService, IncompleteServiceGivesNoKeys) {
  ModuleCopy copy(std::string(VORN_BUILD_DIR) + "/tests/mirkel-fixtures/libPartialLanguageService.so");
  expectNoKeysWithoutService(copy.module());
}

TEST(LanguageService, ServiceThatCannotBeLoadedGivesNoKeys) {
  ModuleCopy copy("", "this is not a shared library\n");
  expectNoKeysWithoutService(copy.module());
}

TEST(LanguageService, WithoutInitTheBuiltInLanguageAndDefaultsApply) {
  ModuleCopy copy(std::string(VORN_BUILD_DIR) + "/lib/libOstrel.so");
  TMirkelModule& mirkel = copy.module();
  ASSERT_TRUE(mirkel.loaded());
  EXPECT_EQ(Key(cp1251("ЁЖИК")), keyOf(mirkel.exports().exKeyFirstWord, cp1251("ёжик в")));
  EXPECT_EQ(Key(), keyOf(mirkel.exports().exKeyFirstWord, "ab"));
}

// init reloads the language service each time; the service must stay loaded meanwhile, or the
// languages it handed out would be lost with it (the sanitizer run reports them as leaked).
TEST(LanguageService, ReloadingKeepsTheServiceAndItsLanguages) {
  TTempDir dir;
  const std::string danish = dir.write("da.lng", kDanishLanguage);
  ModuleCopy copy(std::string(VORN_BUILD_DIR) + "/lib/libOstrel.so");
  TMirkelModule& mirkel = copy.module();
  ASSERT_TRUE(mirkel.loaded());
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(1, mirkel.init({{"LanguageFile", danish.c_str()}}));
    EXPECT_EQ(Key("\xC6\x42LE"), keyOf(mirkel.exports().exKeyFirstWordClean, "\xC0\xC1 \xE6\x62le"));
  }
}

}  // namespace
}  // namespace mirkel_test
