// The parts of the source report that stand on their own: line numbers of byte offsets, the
// code page detection's distances, and the excerpt of a record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "report/CodePageDistances.h"
#include "report/KeyBuckets.h"
#include "report/LengthCounts.h"
#include "report/QuickFold.h"
#include "report/ReportBatch.h"
#include "report/ScratchStore.h"
#include "report/SourceLines.h"
#include "report/SourceReport.h"
#include "writers/TextFolding.h"

namespace {

using processor::CodePageDistances;
using processor::SourceLines;
using processor::SourceReport;
using processor_test::readFile;
using processor_test::TempDir;
using processor_test::writeFile;

// The line of every offset as counted byte by byte: LF ends a line, a run of CRs before an LF
// is part of that line end, and every CR of a run that no LF follows ends a line.
std::vector<uint64_t> naiveLines(const std::string& text) {
  std::vector<uint64_t> lines(text.size() + 1);
  uint64_t line = 1;
  for (size_t i = 0; i <= text.size(); ++i) {
    lines[i] = line;
    if (i == text.size()) break;
    if (text[i] == '\n') {
      ++line;
    } else if (text[i] == '\r') {
      size_t runEnd = i;
      while (runEnd < text.size() && text[runEnd] == '\r') ++runEnd;
      if (runEnd == text.size() || text[runEnd] != '\n') ++line;
    }
  }
  return lines;
}

TEST(SourceLinesTest, LinesAreCountedAsTheReaderEndsThem) {
  struct Case {
    const char* what;
    std::string text;
  };
  std::mt19937 random(7);
  std::string mixed;
  const char pieces[] = {'a', 'b', '\n', '\r', ' ', 'c', 'd', 'e'};
  for (int i = 0; i < 20000; ++i) mixed.push_back(pieces[random() % 8]);  // past 255 x 16 bytes
  std::string crLf;
  for (int i = 0; i < 2000; ++i) crLf += "some words\r\n";  // the fast path only
  std::string lfLines;
  for (int i = 0; i < 3000; ++i) lfLines += "word " + std::to_string(i) + (i % 7 ? "\n" : "\n\n");
  std::string wholePages;  // two pages of CR LF lines, the last line end the file's last bytes
  while (wholePages.size() < 8192) wholePages += "0123456789abc\r\n";
  wholePages.resize(8190);
  wholePages += "\r\n";
  const Case cases[] = {
      {"LF", "one\ntwo\nthree\n"},
      {"CR LF", "one\r\ntwo\r\n\r\nthree"},
      {"lone CR", "one\rtwo\r\rthree\r"},
      {"CR CR LF", "one\r\r\ntwo\r\r\r\nthree\r\r"},
      {"a long run of CRs", "a" + std::string(5000, '\r') + "b" + std::string(40, '\r') + "\nc"},
      {"CR LF across sixteen-byte steps", std::string(15, 'x') + "\r\n" + std::string(15, 'y') + "\r\n"},
      {"CR runs across 64-byte chunks", std::string(63, 'x') + "\r\n" + std::string(62, 'y') +
                                            "\r\r\n" + std::string(61, 'z') + "\r\r\r" +
                                            std::string(64, 'w') + "\r"},
      {"an LF that ends a chunk, then the file", std::string(63, 'x') + "\n"},
      {"random mix", mixed},
      {"CR LF lines", crLf},
      {"LF lines", lfLines},
      {"nothing but LFs", std::string(20000, '\n')},
      {"LF lines with a lone CR far on", lfLines + "x\ry" + lfLines},
      {"CR LF lines with CR CR LF far on", crLf + "x\r\r\ny" + crLf},
      {"CR LF lines with an LF far on", crLf + "x\ny" + crLf},
      {"CR LF lines up to the end of a page", wholePages},
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeFile(dir.file("source.txt"), c.text);
    const std::vector<uint64_t> expected = naiveLines(c.text);
    // Every offset in order, and every third one (the counter jumps ahead), and jumps past
    // many chunks at once, up to the end of the file in one.
    for (size_t step : {size_t{1}, size_t{3}, size_t{997}, size_t{6001}, c.text.size()}) {
      SourceLines lines;
      std::string error;
      ASSERT_TRUE(lines.open(dir.file("source.txt"), error)) << error;
      for (size_t offset = 0; offset <= c.text.size(); offset += step)
        ASSERT_EQ(lines.lineAt(static_cast<int64_t>(offset)), expected[offset])
            << c.what << " at " << offset << " stepping " << step;
    }
  }
}

TEST(SourceLinesTest, MissingFileIsAnError) {
  SourceLines lines;
  std::string error;
  EXPECT_FALSE(lines.open("/nonexistent/source.txt", error));
  EXPECT_NE(error.find("/nonexistent/source.txt"), std::string::npos);
}

// A language file with two maps (the first sends 4F to EE, the second is the identity) and a
// frequency table expecting only EE, each entry "XX" and a blank.
std::string languageFile(bool identityFirst) {
  auto table = [](const std::string& name, auto value) {
    std::string text = "[TABLE]\r\n" + name + "\r\n";
    char hex[4];
    for (int b = 0; b < 256; ++b) {
      std::snprintf(hex, sizeof hex, "%02X ", value(b));
      text += hex;
    }
    return text + "\r\n";
  };
  std::string identity = table("IDENTITY", [](int b) { return b; });
  std::string moved = table("MOVED", [](int b) { return b == 0x4F ? 0xEE : b; });
  std::string frequency = "[FREQUENCY]\r\nfrequencies\r\n";
  char hex[4];
  for (int b = 0; b < 256; ++b) {
    std::snprintf(hex, sizeof hex, "%02X ", b == 0xEE ? 254 : 0);
    frequency += hex;
  }
  return "; a comment [TABLE] that is no section\r\n[LANGUAGE]\r\nTest\r\n" +
         (identityFirst ? identity + moved : moved + identity) + frequency + "\r\n";
}

TEST(CodePageDistancesTest, DistancesAreThoseOfTheReadersDetection) {
  TempDir dir;
  writeFile(dir.file("source.txt"), std::string(300, '\x4F'));
  for (bool identityFirst : {false, true}) {
    writeFile(dir.file("test.lng"), languageFile(identityFirst));
    CodePageDistances distances;
    ASSERT_TRUE(distances.loadLanguageFile(dir.file("test.lng")));
    ASSERT_TRUE(distances.hasFrequencyTable());
    ASSERT_EQ(distances.mapCount(), 2u);
    const auto candidates = distances.distances(dir.file("source.txt"));
    ASSERT_EQ(candidates.size(), 2u);
    const auto& moved = candidates[identityFirst ? 1 : 0];
    const auto& identity = candidates[identityFirst ? 0 : 1];
    EXPECT_EQ(moved.map, "MOVED");
    EXPECT_EQ(moved.distance, 0u);        // 300 counts cut to 254, as expected at EE
    EXPECT_EQ(identity.distance, 508u);   // 254 too many at 4F, 254 too few at EE
    int best = -1, second = -1;
    CodePageDistances::bestTwo(candidates, best, second);
    EXPECT_EQ(candidates[best].map, "MOVED");
    EXPECT_EQ(candidates[second].map, "IDENTITY");
  }
}

TEST(CodePageDistancesTest, EqualDistancesKeepTheFirstMapAndScalingFollowsTheReader) {
  TempDir dir;
  // 3000 bytes 4F: counting stops at the 2794th, the counts are divided by 11 (254 at EE).
  writeFile(dir.file("source.txt"), std::string(3000, '\x4F'));
  writeFile(dir.file("test.lng"), languageFile(true) + "[TABLE]\r\nMOVED AGAIN\r\n" +
                                      languageFile(false).substr(languageFile(false).find("MOVED\r\n") + 7));
  CodePageDistances distances;
  ASSERT_TRUE(distances.loadLanguageFile(dir.file("test.lng")));
  const auto candidates = distances.distances(dir.file("source.txt"));
  ASSERT_GE(candidates.size(), 3u);
  int best = -1, second = -1;
  CodePageDistances::bestTwo(candidates, best, second);
  EXPECT_EQ(candidates[best].map, "MOVED");
  EXPECT_EQ(candidates[best].distance, 0u);
  EXPECT_EQ(candidates[second].map, "MOVED AGAIN");
  EXPECT_EQ(candidates[second].distance, 0u);
}

TEST(CodePageDistancesTest, NoFrequencyTableGivesNoDistances) {
  TempDir dir;
  writeFile(dir.file("source.txt"), "text");
  writeFile(dir.file("test.lng"), "[LANGUAGE]\nTest\n");
  CodePageDistances distances;
  ASSERT_TRUE(distances.loadLanguageFile(dir.file("test.lng")));
  EXPECT_FALSE(distances.hasFrequencyTable());
  EXPECT_TRUE(distances.distances(dir.file("source.txt")).empty());
  EXPECT_FALSE(distances.loadLanguageFile(dir.file("missing.lng")));
}

// A language file of two maps, SWAPPED (a and b swapped) and IDENTITY, and a frequency table
// that ignores every byte but EE: every text without EE reads at the same distance either way.
std::string twoMapLanguage() {
  auto table = [](const std::string& section, const std::string& name, auto value) {
    std::string text = "[" + section + "]\n" + name + "\n";
    char hex[4];
    for (int b = 0; b < 256; ++b) {
      std::snprintf(hex, sizeof hex, "%02X ", value(b));
      text += hex;
    }
    return text + "\n";
  };
  return table("TABLE", "SWAPPED", [](int b) { return b == 'a' ? 'b' : b == 'b' ? 'a' : b; }) +
         table("TABLE", "IDENTITY", [](int b) { return b; }) +
         table("FREQUENCY", "F", [](int b) { return b == 0xEE ? 0 : 255; });
}

// Two maps that read "ab ab ab ab" at the same distance (the first swaps a and b): the first
// is the best without a pair table, the second with one under which b followed by a costs
// much; the report then names it as best, chosen by the pairs.
TEST(CodePageDistancesTest, ThePairStageChoosesAsTheReaderDoes) {
  TempDir dir;
  writeFile(dir.file("source.txt"), "ab ab ab ab");
  const std::string plain = twoMapLanguage();
  // Classes: blanks, a, b, other ASCII, "?", other 80-FF; b then a costs C8.
  std::string pairs = "[PAIRS]\nab\nAB\n\n0 0 0 0\n";
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 6; ++b) pairs += a == 2 && b == 1 ? "C8" : "00";
    pairs += "\n";
  }
  for (bool withPairs : {false, true}) {
    SCOPED_TRACE(withPairs);
    writeFile(dir.file("test.lng"), plain + (withPairs ? pairs : ""));
    CodePageDistances distances;
    ASSERT_TRUE(distances.loadLanguageFile(dir.file("test.lng")));
    EXPECT_EQ(distances.hasPairTable(), withPairs);
    const auto candidates = distances.distances(dir.file("source.txt"));
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].distance, candidates[1].distance);
    int best = -1, second = -1;
    CodePageDistances::bestTwo(candidates, best, second);
    ASSERT_GE(best, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(candidates[best].map, withPairs ? "IDENTITY" : "SWAPPED");
    EXPECT_EQ(candidates[second].map, withPairs ? "SWAPPED" : "IDENTITY");
    EXPECT_TRUE(candidates[best].chosen);
    EXPECT_EQ(candidates[best].byPairs, withPairs);
  }
}

// The rule for a byte alone between blanks follows the margin line's seventh number as in the
// reader: with 1 a one-letter word among words counts (under SWAPPED a blank followed by b costs
// much, so IDENTITY is chosen by the pairs), a row of lone bytes on one line does not; with 0
// neither counts and the first of the equal distances stays.
TEST(CodePageDistancesTest, LoneBytesAmongWordsCountAsInTheReader) {
  TempDir dir;
  const std::string plain = twoMapLanguage();
  auto pairs = [](const std::string& margin) {
    std::string text = "[PAIRS]\nab\nAB\n\n" + margin + "\n";
    for (int a = 0; a < 6; ++a) {
      for (int b = 0; b < 6; ++b) text += a == 0 && b == 2 ? "C8" : "00";
      text += "\n";
    }
    return text;
  };
  struct Case {
    const char* text;
    const char* leftOut;
    const char* counted;
  };
  const Case cases[] = {
      {"xx a xx\n", "SWAPPED", "IDENTITY"},
      {"xx a\r\na xx\r\n", "SWAPPED", "IDENTITY"},
      {"xx a a xx\n", "SWAPPED", "SWAPPED"},
      {"xx a a xx a xx\n", "SWAPPED", "IDENTITY"},
      {"xx a aa\n", "IDENTITY", "IDENTITY"},
  };
  for (const bool counted : {false, true}) {
    writeFile(dir.file("test.lng"), plain + pairs(counted ? "0 0 0 0 0 0 1" : "0 0 0 0 0 0 0"));
    CodePageDistances distances;
    ASSERT_TRUE(distances.loadLanguageFile(dir.file("test.lng")));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(counted ? "counted / " : "left out / ") + c.text);
      writeFile(dir.file("source.txt"), c.text);
      const auto candidates = distances.distances(dir.file("source.txt"));
      int best = -1, second = -1;
      CodePageDistances::bestTwo(candidates, best, second);
      ASSERT_GE(best, 0);
      EXPECT_EQ(candidates[best].map, counted ? c.counted : c.leftOut);
    }
  }
}

// Bytes read back as they were appended, whether the budget kept them in memory or they went
// to the scratch file; the budget is shared and given back.
TEST(ScratchStoreTest, BytesComeBackWhereverTheyWereKept) {
  TempDir dir;
  processor::ScratchBudget budget(64 * 1024);
  processor::ScratchStore small, large;
  small.setUp(dir.file("small"), budget);
  large.setUp(dir.file("large"), budget);
  std::string smallBytes, largeBytes, error;
  for (int i = 0; i < 1000; ++i) {
    const std::string piece = "piece " + std::to_string(i) + "\n";
    ASSERT_TRUE(small.append(piece, error)) << error;
    smallBytes += piece;
    const std::string big(300, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(large.append(big, error)) << error;
    largeBytes += big;
  }
  ASSERT_TRUE(small.finish(error)) << error;
  ASSERT_TRUE(large.finish(error)) << error;
  EXPECT_FALSE(std::filesystem::exists(dir.file("small"))) << "kept in memory";
  EXPECT_TRUE(std::filesystem::exists(dir.file("large"))) << "beyond the budget";
  for (processor::ScratchStore* store : {&small, &large}) {
    const std::string& expected = store == &small ? smallBytes : largeBytes;
    std::string back(store->size(), '\0');
    ASSERT_TRUE(store->read(0, back.size(), back.data(), error)) << error;
    EXPECT_EQ(back, expected);
    // Read front to back through the window, in pieces that straddle its edges.
    processor::ScratchReader reader(*store);
    std::string_view piece;
    for (uint64_t at = 0; at < expected.size(); at += 777) {
      const size_t length = std::min<size_t>(1000, expected.size() - at);
      ASSERT_TRUE(reader.view(at, length, piece, error)) << error;
      ASSERT_EQ(piece, std::string_view(expected).substr(at, length)) << at;
    }
    EXPECT_FALSE(store->read(store->size() - 1, 2, back.data(), error)) << "past the end";
  }
  small.close();
  large.close();
  EXPECT_TRUE(budget.take(64 * 1024)) << "the whole budget is back";
}

// A store whose budget ran out just before it was finished, while the bytes it held were
// still going to the file a piece at a time, gives back all its bytes in order.
TEST(ScratchStoreTest, BytesAppendedWhileMovingToTheFileKeepTheirOrder) {
  TempDir dir;
  processor::ScratchBudget budget(8 * 1024);
  std::string error;
  for (const int pieces : {40, 41, 42, 44, 90}) {
    processor::ScratchStore store;
    store.setUp(dir.file("late" + std::to_string(pieces)), budget);
    std::string expected;
    for (int i = 0; i < pieces; ++i) {
      std::string piece(100, static_cast<char>('a' + i % 26));
      piece += std::to_string(i);
      ASSERT_TRUE(store.append(piece, error)) << error;
      expected += piece;
    }
    ASSERT_TRUE(store.finish(error)) << error;
    std::string back(store.size(), '\0');
    ASSERT_TRUE(store.read(0, back.size(), back.data(), error)) << error;
    EXPECT_EQ(back, expected) << pieces;
    store.close();
  }
  EXPECT_TRUE(budget.take(8 * 1024)) << "the whole budget is back";
}

// Pieces, whole or in parts, come back bucket by bucket in the order they were appended,
// from the chunks that went to the shared scratch file and from the ones still in memory, a
// piece longer than a chunk among them; nothing is written while every bucket fits in its
// chunk.
TEST(KeyBucketsTest, PiecesComeBackByBucketInOrder) {
  TempDir dir;
  std::string error;
  {
    processor::KeyBuckets few;
    few.setUp(dir.file("few"), 4);
    ASSERT_TRUE(few.append(1, "one", error)) << error;
    ASSERT_TRUE(few.finish(error)) << error;
    EXPECT_FALSE(std::filesystem::exists(dir.file("few")));
    std::string out;
    ASSERT_TRUE(few.load(1, out, error)) << error;
    EXPECT_EQ(out, "one");
    ASSERT_TRUE(few.load(0, out, error)) << error;
    EXPECT_EQ(out, "");
  }
  processor::KeyBuckets buckets;
  buckets.setUp(dir.file("many"), 3);
  std::string expected[3];
  for (int i = 0; i < 20000; ++i) {
    const size_t bucket = static_cast<size_t>(i % 7 == 0 ? 2 : i % 2);
    std::string piece = std::to_string(i) + std::string(static_cast<size_t>(i % 50), 'x') + ";";
    if (i == 10000) piece += std::string(3 * processor::KeyBuckets::kChunk, 'y');  // past a chunk
    if (i % 3 == 0) {
      ASSERT_TRUE(buckets.append(bucket, piece, error)) << error;
    } else {
      // As parts of every length up to past 32 bytes, the empty one included.
      const size_t cut = static_cast<size_t>(i / 3 % 41) % (piece.size() + 1);
      const std::string_view whole(piece);
      ASSERT_TRUE(buckets.append(bucket, {whole.substr(0, cut), std::string_view(), whole.substr(cut)},
                                 error))
          << error;
    }
    expected[bucket] += piece;
  }
  ASSERT_TRUE(buckets.finish(error)) << error;
  EXPECT_TRUE(std::filesystem::exists(dir.file("many")));
  for (size_t bucket = 0; bucket < 3; ++bucket) {
    std::string out;
    ASSERT_TRUE(buckets.load(bucket, out, error)) << error;
    EXPECT_EQ(out, expected[bucket]) << bucket;
  }
}

// The median and the counts of the length sections, from the lengths counted, agree with
// the lengths themselves: short and long ones (past the table), and lengths capped as the
// report's records hold them.
TEST(LengthCountsTest, MedianAndCountsAgreeWithTheLengths) {
  std::mt19937_64 random(7);
  for (const uint64_t spread : {uint64_t{40}, uint64_t{300000}, uint64_t{1} << 34}) {
    processor::LengthCounts counts;
    std::vector<uint64_t> lengths;
    for (int i = 0; i < 2001; ++i) {
      const uint64_t length = random() % spread;
      counts.add(length);
      lengths.push_back(length);
    }
    std::vector<uint64_t> sorted = lengths;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(counts.lowerMedian(), sorted[(sorted.size() + 1) / 2 - 1]) << spread;
    for (const uint64_t cap : {uint64_t{UINT32_MAX}, spread / 3 + 1}) {
      for (const uint64_t limit : {uint64_t{0}, spread / 10, spread / 2, spread, cap}) {
        const auto above = std::count_if(lengths.begin(), lengths.end(), [&](uint64_t length) {
          return std::min(length, cap) > limit;
        });
        EXPECT_EQ(counts.countAbove(limit, cap), static_cast<uint64_t>(above)) << spread;
        EXPECT_EQ(counts.countAtMost(limit, cap), lengths.size() - above) << spread;
      }
    }
  }
  processor::LengthCounts none;
  EXPECT_EQ(none.lowerMedian(), 0u);
  EXPECT_EQ(none.countAbove(0, UINT32_MAX), 0u);
}

// The report's folding is foldCase's, byte for byte, the hash of its folded form is that of
// foldCase's, and it finds letters where containsLetter does:
// every two-byte character, and texts that mix them with ASCII, longer characters and broken
// sequences (overlong, cut short, stray continuation bytes) anywhere.
TEST(QuickFoldTest, FoldsHashesAndFindsLettersAsTextFoldingDoes) {
  std::vector<std::string> texts = {"", "ABC xyz", "\xD0\x96\xD0\xB0\xD0\x91", "Straße",
                                    "\xC3\x9F\xE1\xBA\x9E", "A\xC0\xAF" "B", "\xC1\x81",
                                    "\xD0", "x\xD0", "\x80\xBF", "\xC4\xB0\xC8\xBA",
                                    "\xF0\x9D\x90\x80Z", "\xE2\x84\xAA\xD0\x9F"};
  for (char32_t c = 0x80; c < 0x800; ++c) {
    texts.push_back({'Q', static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))});
    texts.push_back({'1', static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))});
  }
  std::mt19937 random(11);
  const std::string pieces[] = {"A", "z", "\xD0\x81", "\xD1\x8F", "\xCE\xA3", "\xE2\x84\xAA",
                                "\xC0", "\x80", "\xF0\x9F\x98\x80", "\xDF", "\xC3\x84"};
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    for (int n = random() % 8; n > 0; --n) text += pieces[random() % std::size(pieces)];
    texts.push_back(text);
  }
  // Mostly no letter at all, so that the search for one goes on to the end.
  const std::string fewLetters[] = {"1", " ", "\xC2\xA0", "\xE2\x80\x94", "\xC0", "\x80",
                                    "\xD0\x81", "\xC2\xB5", "\xE2\x84\xAA", "\xF0\x9F\x98\x80"};
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    for (int n = random() % 6; n > 0; --n)
      text += fewLetters[random() % 6 == 0 ? random() % std::size(fewLetters) : random() % 6];
    texts.push_back(text);
  }
  // ASCII runs past eight bytes with the bytes around 'A' and 'Z', and texts too long to be
  // folded on the stack.
  texts.push_back("@AZ[`az{@AZ[`az{0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ\x7F");
  texts.push_back("Bank\xD0\x91\xD0\x90\xD0\x9D\xD0\x9A" "ABCDEFGHIJ" "\xE2\x84\xAA" "KLMNOPQR");
  texts.push_back(std::string(255, 'Q') + "\xD0\x96");
  texts.push_back(std::string(300, 'Q'));
  std::string quick, scratch;
  for (const std::string& text : texts) {
    processor::quickFold(text, quick);
    const std::string folded = processor::foldCase(text);
    EXPECT_EQ(quick, folded) << text;
    EXPECT_EQ(processor::foldedHash(text, scratch), std::hash<std::string_view>()(folded)) << text;
    EXPECT_EQ(processor::quickContainsLetter(text), processor::containsLetter(text)) << text;
  }
}

TEST(SourceReportTest, ExcerptIsTheFirstLineCutAtEightyCharacters) {
  struct Case {
    std::string text;
    std::string excerpt;
  };
  const std::string eighty(80, 'x');
  std::string cyrillic;
  for (int i = 0; i < 85; ++i) cyrillic += "\xD0\xB4";  // д, two bytes each
  const Case cases[] = {
      {"head\nbody", "head"},
      {"tab\there\r\nbody", "tab here"},
      {eighty + "yz", eighty},
      {cyrillic, cyrillic.substr(0, 160)},
      {"\xC2\x85" "C1", " C1"},
      {"", ""},
  };
  std::string out;
  for (const Case& c : cases) {
    SourceReport::excerptOf(c.text, out);
    EXPECT_EQ(out, c.excerpt) << c.text;
  }
}

// The excerpt made a character at a time, as the definition reads: the first line without
// its trailing CRs, controls (C0, DEL, C1) as blanks, cut after eighty characters.
std::string excerptCharacterByCharacter(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  std::string out;
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80 && ++characters > SourceReport::kExcerptLength) break;
    if (byte < 0x20 || byte == 0x7F) {
      out += ' ';
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += ' ';
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

TEST(SourceReportTest, ExcerptAgreesWithTheCharacterByCharacterDefinition) {
  // Lines of every length around the sixteen-byte steps and the eighty-character cut, with
  // controls, C1 controls, other C2 characters and multi-byte letters anywhere in them.
  const std::string pieces[] = {"a", "Z", " ", "\t", "\r", "\n", "\x7F", "\x01",
                                "\xC2\x85", "\xC2\xAB", "\xD0\xB4", "\xE2\x80\x94"};
  std::mt19937 random(20261224);
  std::string text, out, made;
  for (int n = 0; n < 20000; ++n) {
    text.clear();
    const size_t length = random() % 120;
    // Mostly plain letters, so that long plain lines come up as well.
    for (size_t i = 0; i < length; ++i)
      text += random() % 4 == 0 ? pieces[random() % std::size(pieces)] : pieces[random() % 2];
    const std::string expected = excerptCharacterByCharacter(text);
    SourceReport::excerptOf(text, out);
    ASSERT_EQ(out, expected) << text;
    ASSERT_EQ(SourceReport::excerptView(text, made), expected) << text;
  }
}

// A source of one-line records whose keys repeat in several spellings (ASCII and Cyrillic,
// in upper, lower and mixed case), so that a report of it has many shared keys and case twins
// spread over every bucket.
std::string sourceOfRepeatedKeys(size_t records) {
  std::mt19937 random(20261224);
  const std::string stems[] = {"bank", "\xD1\x81\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE", "river",
                               "\xD0\xB4\xD0\xBE\xD0\xBC"};
  std::string source;
  for (size_t n = 0; n < records; ++n) {
    std::string key = stems[random() % std::size(stems)] + std::to_string(random() % 4000);
    switch (random() % 8) {
      case 0: key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0]))); break;
      case 1:
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        break;
      case 2:
        if (static_cast<unsigned char>(key[0]) == 0xD1) {  // с, л -> С, Л
          key[0] = '\xD0';
          key[1] = static_cast<char>(key[1] + 0x20);
        }
        break;
      default: break;
    }
    source += key + " " + std::to_string(n) + "\n";
  }
  return source;
}

// The report of `source` (a record a line, its first word as its key) with the key sections'
// rows kept up to `keptRowBytes` between their sweeps.
std::string reportOf(const TempDir& dir, const std::string& source, uint64_t keptRowBytes,
                     const std::string& name) {
  SourceReport report;
  SourceReport::Settings settings;
  settings.file = dir.file(name);
  settings.sourceFile = dir.file("source.txt");
  settings.caseSensitive = true;
  settings.paragraphLayout = true;
  std::string error;
  EXPECT_TRUE(report.begin(settings, error)) << error;
  report.setKeptRowBytes(keptRowBytes);
  processor::ReportBatch batch;
  uint64_t number = 0;
  for (size_t at = 0; at < source.size();) {
    const size_t end = source.find('\n', at);
    const std::string_view line(source.data() + at, end - at);
    batch.addRecord(++number, static_cast<int64_t>(at), line.size(), true, line);
    batch.addKey(line.substr(0, line.find(' ')), {});
    if (batch.size() == 256) {
      report.add(batch);
      batch.clear();
    }
    at = end + 1;
  }
  report.add(batch);
  EXPECT_TRUE(report.write({{"source", "generated"}}, error)) << error;
  EXPECT_TRUE(report.commit(error)) << error;
  return readFile(settings.file);
}

// However few of the key sections' rows are kept between their sweeps, and wherever that
// limit falls, the report holds the same bytes as with all of them kept.
TEST(SourceReportTest, RowsKeptBetweenTheSweepsDoNotChangeTheReport) {
  TempDir dir;
  const std::string source = sourceOfRepeatedKeys(40000);
  writeFile(dir.file("source.txt"), source);
  const std::string all = reportOf(dir, source, SourceReport::kKeptRowBytes, "all.txt");
  // Both key sections have rows: their count lines follow their headers.
  for (const char* title : {"\n# Keys shared by several records", "\n# Case twins"}) {
    const size_t header = all.find(title);
    ASSERT_NE(header, std::string::npos) << title;
    const size_t count = all.find('\n', header + 1) + 1;
    ASSERT_TRUE(all.compare(count, 2, "# ") == 0 && std::isdigit(static_cast<unsigned char>(all[count + 2])))
        << title;
  }
  for (uint64_t kept : {uint64_t{0}, uint64_t{1}, uint64_t{20000}, uint64_t{300000}}) {
    const std::string name = "kept-" + std::to_string(kept) + ".txt";
    EXPECT_TRUE(reportOf(dir, source, kept, name) == all) << "rows kept up to " << kept;
  }
}

}  // namespace
