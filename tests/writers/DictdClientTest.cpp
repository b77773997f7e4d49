// Format "dictd", served by a real dictd on 127.0.0.1 and queried with dict.
#include "Base64.h"
#include "TextFolding.h"
#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace writertest;

// Checks the dictd format at two levels: the offset and folding functions on their own, then whole
// indexes served by a real server and read back through the dict program. A served test writes its
// index into a scratch directory, starts DictdServer there with the database's name and searches
// the query output for text taken from the fixtures. The index has to be complete before the
// server is constructed, and ready() must hold before a query's answer means anything.
extern char** environ;

namespace {

class DictdClient : public ::testing::Test {
 protected:
  // The check sits in SetUp because a skip raised there keeps the test body from running, so no
  // index is written and no server started.
  void SetUp() override {
    if (!programInstalled("dictd") || !programInstalled("dict")) GTEST_SKIP() << "dictd or dict is not installed";
  }
};

// dict prints each definition's lines indented; the article's lines must appear in order.
bool showsArticle(const std::string& output, const std::string& article) {
  // The whole article is built as one string, "a\nb" becoming "  a\n  b\n", so a single find
  // demands that the lines are adjacent as well as in order.
  std::string indented;
  size_t start = 0;
  // The comparison is <= so that an article ending in a newline, or an empty one, still yields its
  // last blank line. The loop ends because the last piece sets start to size + 1.
  while (start <= article.size()) {
    size_t end = article.find('\n', start);
    if (end == std::string::npos) end = article.size();
    indented += "  " + article.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return output.find(indented) != std::string::npos;
}

}  // namespace

TEST(DictdFormat, OffsetsAreBase64DigitsMostSignificantFirst) {
  // The values sit where the digit count changes: 63 is the last single digit, 64 is 1*64 + 0 and
  // gives "BA", 4095 is 63*64 + 63 and gives "//". Zero still needs its one digit.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "A"}, {1, "B"}, {25, "Z"}, {26, "a"}, {52, "0"}, {62, "+"}, {63, "/"}, {64, "BA"}, {4095, "//"}, {4096, "BAA"}};
  for (const auto& [value, digits] : cases) EXPECT_EQ(processor::dictdBase64(value), digits) << value;
}

TEST(DictdFormat, SearchFormDropsPunctuationAndFoldsEveryAlphabet) {
  const std::pair<const char*, const char*> cases[] = {
      {"O'Brien", "obrien"}, {"e-mail", "email"}, {"Ice\tCream", "ice cream"}, {"МОСКВА", "москва"},
      {"Ёж!", "ёж"},         {"ÄRGER", "ärger"},  {"00-database-short", "00databaseshort"}};
  for (const auto& [key, form] : cases) EXPECT_EQ(processor::dictdSearchForm(key), form) << key;
}

TEST_F(DictdClient, ServerFindsEveryHeadwordInAnyLetterCase) {
  ScratchDirectory dir;
  auto articles = mixedFixture();
  auto generated = generatedFixture(300);
  articles.insert(articles.end(), generated.begin(), generated.end());
  std::string error;
  ASSERT_TRUE(writeIndex("dictd", dir.file("fixture"), "Fixture dictionary", articles, error)) << error;
  DictdServer server(dir.path(), {"fixture"});
  ASSERT_TRUE(server.ready()) << "dictd did not start";

  for (const auto& article : articles) {
    for (const auto& key : article.keys) {
      // One answer may hold several articles that share a headword; the test passes as long as
      // this one is among them.
      EXPECT_TRUE(showsArticle(server.query({"-d", "fixture", key}), article.article)) << key;
    }
  }
  // Letter case as a user may type it: the server folds Cyrillic too.
  const std::pair<const char*, int> variants[] = {{"ДОМ", 4},   {"ДОМ", 5},     {"москва", 6}, {"МОСКВА", 6},
                                                  {"ЁЖ", 7},    {"ягода", 12},  {"ЯГОДЫ", 12}, {"щука", 16},
                                                  {"APPLE", 0}, {"ICE CREAM", 8}, {"ärger", 14}, {"obrien", 11}};
  for (const auto& [word, record] : variants) {
    EXPECT_TRUE(showsArticle(server.query({"-d", "fixture", word}), mixedFixture()[record].article)) << word;
  }
  EXPECT_NE(server.query({"-D"}).find("Fixture dictionary"), std::string::npos);
  EXPECT_NE(server.query({"-i", "fixture"}).find("fixture-source.txt"), std::string::npos);
}

// The listing shows the headwords as the index holds them: folded, without punctuation.
TEST_F(DictdClient, PrefixMatchListsTheHeadwords) {
  ScratchDirectory dir;
  std::string error;
  ASSERT_TRUE(writeIndex("dictd", dir.file("fixture"), "Fixture dictionary", mixedFixture(), error)) << error;
  DictdServer server(dir.path(), {"fixture"});
  ASSERT_TRUE(server.ready()) << "dictd did not start";
  const std::pair<const char*, std::vector<const char*>> cases[] = {
      {"pol", {"polish"}},   {"МО", {"москва"}},      {"ягод", {"ягода", "ягоды"}},
      {"До", {"дом"}},       {"ice", {"ice cream"}}, {"co", {"colour", "color"}},
      {"e-m", {"email"}}};
  for (const auto& [prefix, words] : cases) {
    std::string listing = server.query({"-d", "fixture", "-m", "-s", "prefix", prefix});
    std::erase(listing, '"');  // headwords with blanks are listed in quotes
    // "fixture:  word  other words\n": headwords stand between double blanks.
    for (const char* word : words) {
      // Demanding a separator on both sides keeps a longer headword from counting: "colour" does
      // not satisfy the search for "color". The second form covers the last word of a line.
      bool listed = listing.find("  " + std::string(word) + "  ") != std::string::npos ||
                    listing.find("  " + std::string(word) + "\n") != std::string::npos;
      EXPECT_TRUE(listed) << prefix << ": " << listing;
    }
  }
}

TEST_F(DictdClient, CompressedDataIsServedToo) {
  if (!programInstalled("dictzip")) GTEST_SKIP() << "dictzip is not installed";
  ScratchDirectory dir;
  std::string error;
  ASSERT_TRUE(writeIndex("dictd", dir.file("packed"), "Packed", mixedFixture(), error, true)) << error;
  // The exact list also shows that no uncompressed packed.dict is left beside the compressed file.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"packed.dict.dz", "packed.index"}));
  DictdServer server(dir.path(), {"packed"});
  ASSERT_TRUE(server.ready()) << "dictd did not start";
  for (const auto& article : mixedFixture()) {
    EXPECT_TRUE(showsArticle(server.query({"-d", "packed", article.keys[0]}), article.article)) << article.keys[0];
  }
}
