// Format "sqlite", queried by the real sqlite3 shell with the queries of the README.
#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace writertest;

namespace {

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// The README's lookup: the articles of a headword in any letter case (SQLite's lower() folds
// A-Z; other letters are given in lower case).
std::string lookupQuery(const std::string& word) {
  return "SELECT body FROM articles WHERE id IN (SELECT article FROM keys WHERE folded = lower(" + quoted(word) +
         ")) ORDER BY id;";
}
// The README's exact lookup, letter case as written.
std::string exactQuery(const std::string& word) {
  return "SELECT body FROM articles WHERE id IN (SELECT article FROM keys WHERE key = " + quoted(word) +
         ") ORDER BY id;";
}
// The README's prefix listing (prefix in lower case).
std::string prefixQuery(const std::string& prefix) {
  return "SELECT DISTINCT key FROM keys WHERE folded GLOB " + quoted(prefix + "*") + " ORDER BY folded, key;";
}

std::string sql(const std::string& db, const std::string& query) {
  return runCommand({"sqlite3", "-batch", "-noheader", db, query}).output;
}

class SqliteClient : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!programInstalled("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
    std::string error;
    articles_ = mixedFixture();
    auto generated = generatedFixture(200);
    articles_.insert(articles_.end(), generated.begin(), generated.end());
    ASSERT_TRUE(writeIndex("sqlite", db(), "Fixture dictionary", articles_, error)) << error;
  }
  std::string db() const { return dir_.file("fixture.db"); }
  ScratchDirectory dir_;
  std::vector<FixtureArticle> articles_;
};

}  // namespace

TEST_F(SqliteClient, EveryHeadwordGivesItsArticleExactly) {
  for (const auto& article : articles_) {
    for (const auto& key : article.keys) {
      EXPECT_EQ(sql(db(), exactQuery(key)), article.article + "\n") << key;
      // lower() folds A-Z only: a headword of other letters is looked up in lower case, which
      // the next test spells out for the mixed fixture.
      bool ascii = std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      if (ascii) {
        EXPECT_NE(sql(db(), lookupQuery(key)).find(article.article), std::string::npos) << key;
      }
    }
  }
}

TEST_F(SqliteClient, LookupIgnoresLetterCaseOfLatinAndCyrillicHeadwords) {
  struct Case {
    const char* word;          // as a user types it
    std::vector<int> records;  // mixed fixture positions, from 0
  };
  const Case cases[] = {
      {"POLISH", {1, 2}}, {"дом", {4, 5}}, {"москва", {6}}, {"MOSKVA", {6}}, {"ягода", {12}},
      {"щука", {16}},     {"ärger", {14}}, {"CAFé", {13}}, {"ABC", {17}},   {"o'brien", {11}},
  };
  for (const auto& c : cases) {
    std::string expected;
    for (int record : c.records) expected += mixedFixture()[record].article + "\n";
    EXPECT_EQ(sql(db(), lookupQuery(c.word)), expected) << c.word;
  }
  EXPECT_EQ(sql(db(), lookupQuery("missing")), "");
}

TEST_F(SqliteClient, PrefixListingAndLookupAreIndexedSearches) {
  EXPECT_EQ(sql(db(), prefixQuery("pol")), "Polish\npolish\n");
  EXPECT_EQ(sql(db(), prefixQuery("ягод")), "Ягода\nягоды\n");
  EXPECT_EQ(sql(db(), prefixQuery("ice")), "ice cream\n");
  std::string lookupPlan = sql(db(), "EXPLAIN QUERY PLAN " + lookupQuery("дом"));
  EXPECT_NE(lookupPlan.find("USING INDEX keys_by_folded (folded=?)"), std::string::npos) << lookupPlan;
  EXPECT_NE(lookupPlan.find("SEARCH articles USING INTEGER PRIMARY KEY"), std::string::npos) << lookupPlan;
  std::string prefixPlan = sql(db(), "EXPLAIN QUERY PLAN " + prefixQuery("мо"));
  EXPECT_NE(prefixPlan.find("keys_by_folded (folded>? AND folded<?)"), std::string::npos) << prefixPlan;
}

TEST_F(SqliteClient, MetadataDescribesTheBuild) {
  size_t keyCount = 0;
  for (const auto& article : articles_) keyCount += article.keys.size();
  EXPECT_EQ(sql(db(), "SELECT name, source_file, encoding, records, keys, created FROM metadata;"),
            "Fixture dictionary|/tmp/fixture-source.txt|WINDOWS-1251|" + std::to_string(articles_.size()) + "|" +
                std::to_string(keyCount) + "|2023-11-14T22:13:20Z\n");
  EXPECT_EQ(sql(db(), "SELECT count(*) FROM articles;"), std::to_string(articles_.size()) + "\n");
}
