// The index writers of every format over arbitrary keys and articles. The first byte chooses
// the format (and for StarDict whether homonyms are merged); the rest is a list of records separated by NUL bytes, each an article followed
// by its keys after \x01 bytes. Keys and articles are converted from Windows-1251 and keys
// normalised, as the task processor hands them over. After commit the written index is read
// back as its client reads it: the text lines, the StarDict .ifo counts, the .idx order and
// the article bounds (with merged homonyms: one entry per headword holding its articles in
// record order), the dictd index bounds, and the SQLite database's integrity.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "FuzzSupport.h"
#include "IndexWriter.h"
#include "KeyNormaliser.h"
#include "TextConverter.h"

namespace {

// The position in this array is the value of the first byte modulo 4, so reordering it makes saved
// inputs exercise another format. A byte of 5, for instance, gives index 1, "stardict".
const char* const kFormats[] = {"text", "stardict", "dictd", "sqlite"};

// Read in binary mode and whole, because the checks below compare byte offsets and sizes against
// the length of the result.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fuzz::fail("a committed index file is missing");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// StarDict's order: ASCII-case-insensitive bytes, then plain bytes.
int stardictCompare(std::string_view a, std::string_view b) {
  // Only the common length is compared here. The bytes are held as unsigned char, so UTF-8 bytes
  // above 0x7F sort after ASCII instead of turning negative, and only A to Z are folded.
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return x < y ? -1 : 1;
  }
  // Length decides before case does: "ab" precedes "ABC". At equal length the plain bytes decide,
  // so "Word" precedes "word" and only identical words compare as 0.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

// Reads four bytes, which the caller must have checked to exist. Going through unsigned char
// avoids sign extension: 00 00 01 02 gives 258.
uint32_t bigEndian(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

std::string ifoValue(const std::string& ifo, const std::string& name) {
  // The line feed in front and the "=" behind tie the match to a whole name at the start of a
  // line, so a longer name ending in the same letters is not taken for it.
  size_t at = ifo.find("\n" + name + "=");
  if (at == std::string::npos) fuzz::fail("a .ifo line is missing");
  // The 2 covers the line feed and the "=" around the name.
  at += name.size() + 2;
  // On a last line without line end, find gives npos and the count becomes huge, which substr cuts
  // to the end of the text.
  return ifo.substr(at, ifo.find('\n', at) - at);
}

void checkText(const std::string& base, size_t entries) {
  std::string text = readAll(base);
  std::vector<std::pair<std::string, uint64_t>> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) fuzz::fail("a text index line without line end");
    std::string line = text.substr(at, end - at);
    // The last tab separates key and number, so a tab inside a key would stay part of the key.
    size_t tab = line.rfind('\t');
    if (tab == std::string::npos) fuzz::fail("a text index line without tab");
    // The number is stored as a number so that the order check below sorts equal keys by value:
    // "a" with 9 comes before "a" with 10, which comparing whole lines as text would reverse.
    lines.emplace_back(line.substr(0, tab), std::stoull(line.substr(tab + 1)));
    at = end + 1;
  }
  if (lines.size() != entries) fuzz::fail("the text index lost or invented entries");
  if (!std::is_sorted(lines.begin(), lines.end())) fuzz::fail("the text index is out of order");
}

// With merged homonyms: the article each headword must show, its records' articles in record
// order with an empty line between them. Empty when homonyms stay separate.
using MergedArticles = std::map<std::string, std::string>;

// The entries argument is the number of .idx entries expected: key and record pairs when homonyms
// stay separate, distinct headwords when they are merged.
void checkStarDict(const std::string& base, size_t entries, const MergedArticles& merged) {
  std::string ifo = readAll(base + ".ifo"), idx = readAll(base + ".idx"), dict = readAll(base + ".dict");
  if (ifo.rfind("StarDict's dict ifo file\nversion=2.4.2\n", 0) != 0) fuzz::fail("a bad .ifo head");
  if (std::stoull(ifoValue(ifo, "wordcount")) != entries) fuzz::fail("wordcount is not the entry count");
  if (std::stoull(ifoValue(ifo, "idxfilesize")) != idx.size()) fuzz::fail("idxfilesize is wrong");
  size_t at = 0, count = 0;
  std::string previous;
  while (at < idx.size()) {
    // An entry is the word, a NUL, a 4-byte offset and a 4-byte length. For "ab" at position 0 the
    // NUL is at 2, the offset at 3, the length at 7 and the next entry at 11, which is nul + 9.
    size_t nul = idx.find('\0', at);
    if (nul == std::string::npos || nul + 9 > idx.size()) fuzz::fail("a cut .idx entry");
    std::string word = idx.substr(at, nul - at);
    if (word.empty() || word.size() >= 256) fuzz::fail("a headword of a length StarDict refuses");
    // Both are widened to 64 bits so that their sum in the bounds check cannot wrap around.
    uint64_t offset = bigEndian(&idx[nul + 1]), length = bigEndian(&idx[nul + 5]);
    if (offset + length > dict.size()) fuzz::fail("an article outside .dict");
    // Equal neighbours pass here, since separate homonyms repeat their headword.
    if (count && stardictCompare(previous, word) > 0) fuzz::fail(".idx out of StarDict's order");
    // The map is also empty when merging was chosen but no record had a key. The expected count is
    // then 0, and the final count check still applies.
    if (!merged.empty()) {
      auto expected = merged.find(word);
      if (expected == merged.end()) fuzz::fail("a merged .idx entry of no key");
      // Comparing with the previous word is enough to find a repeat, because the order check has
      // already forced equal words next to each other.
      if (count && previous == word) fuzz::fail("a headword twice with merged homonyms");
      if (dict.compare(offset, length, expected->second) != 0) fuzz::fail("a merged article differs");
    }
    previous = word;
    ++count;
    at = nul + 9;
  }
  // With merged homonyms, each entry was found in the map and none repeats, so equal counts also
  // prove that no headword is missing.
  if (count != entries) fuzz::fail(".idx lost or invented entries");
}

// The most significant digit comes first: "BA" is 1 * 64 + 0 = 64. No digits at all give 0.
uint64_t base64Number(std::string_view digits) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  uint64_t value = 0;
  for (char c : digits) {
    size_t d = alphabet.find(c);
    if (d == std::string::npos) fuzz::fail("a dictd number that is not base 64");
    value = value * 64 + d;
  }
  return value;
}

void checkDictd(const std::string& base) {
  std::string index = readAll(base + ".index"), dict = readAll(base + ".dict");
  size_t at = 0;
  while (at < index.size()) {
    size_t end = index.find('\n', at);
    if (end == std::string::npos) fuzz::fail("a dictd index line without line end");
    std::string_view line(index.data() + at, end - at);
    size_t second = line.rfind('\t');
    // A tab at position 0 is excluded because second - 1 would wrap to npos, and rfind would then
    // return the same tab again.
    size_t first = second == std::string_view::npos || second == 0 ? std::string_view::npos
                                                                   : line.rfind('\t', second - 1);
    if (first == std::string_view::npos) fuzz::fail("a dictd index line without two tabs");
    uint64_t offset = base64Number(line.substr(first + 1, second - first - 1));
    uint64_t length = base64Number(line.substr(second + 1));
    if (offset + length > dict.size()) fuzz::fail("a dictd article outside .dict");
    at = end + 1;
  }
}

void checkSqlite(const std::string& file) {
  sqlite3* db = nullptr;
  // Opening read-only keeps SQLite from creating an empty database where the writer left none.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    fuzz::fail("the database does not open");
  sqlite3_stmt* statement = nullptr;
  // The order of the conditions matters: the statement is stepped only if it was prepared, and its
  // column read only if there is a row. An intact database answers with the single text "ok".
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK ||
      sqlite3_step(statement) != SQLITE_ROW ||
      std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "ok") != 0)
    fuzz::fail("the database is not intact");
  // The statement must go first, as sqlite3_close refuses to close a connection with unfinalised
  // statements.
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string error;
  static std::unique_ptr<processor::TextConverter> converter =
      processor::TextConverter::toUtf8("WINDOWS-1251", error);
  if (!converter) fuzz::fail("no Windows-1251 converter");

  fuzz::InputReader input(data, size);
  const uint8_t choice = input.byte();
  const std::string format = kFormats[choice % 4];
  const std::string directory = fuzz::scratchDirectory() + "/index";
  std::filesystem::create_directories(directory);
  // Files left by the previous input must go, or a writer that produced nothing could pass on old
  // output.
  fuzz::emptyDirectory(directory);

  processor::IndexTarget target;
  target.format = format;
  // Text and SQLite name the index file itself, while StarDict and dictd get a base name to which
  // the checks add their extensions.
  target.file = directory + (format == "text" ? "/dict.txt" : format == "sqlite" ? "/dict.db" : "/dict");
  target.name = "fuzz";
  target.encoding = "WINDOWS-1251";
  target.sourceFile = directory + "/source.txt";
  // With four formats, the quotient's lowest bit is free for this choice: byte 1 is StarDict with
  // separate homonyms, byte 5 with merged ones.
  target.mergeHomonyms = format == "stardict" && (choice / 4) % 2 == 1;
  std::unique_ptr<processor::IndexWriter> writer = processor::createIndexWriter(format);
  if (!writer) fuzz::fail("a known format without writer");
  if (!writer->begin(target, error)) fuzz::fail("begin failed in a writable directory");

  processor::KeyNormaliser normaliser;
  processor::TaskSummary summary;
  uint64_t recordNumber = 0;
  size_t entries = 0;
  MergedArticles merged;
  // Starts after the format byte. The test of size keeps an empty input from wrapping to a huge
  // length.
  fuzz::InputReader records(data + 1, size ? size - 1 : 0);
  while (!records.empty()) {
    std::string_view raw = records.textUntil('\0');
    fuzz::InputReader fields(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    std::string article(converter->convert(fields.textUntil('\x01'), summary.invalidBytes));
    while (!article.empty() && article.back() == '\n') article.pop_back();
    ++recordNumber;
    if (!writer->addArticle(recordNumber, article, error)) fuzz::fail("addArticle failed");
    // The set drops keys that become equal after normalising, so a key counts once per record in
    // the expected totals.
    std::set<std::string> keys;
    while (!fields.empty()) {
      std::string_view key = normaliser.normalise(converter->convert(fields.textUntil('\x01'), summary.invalidBytes));
      if (key.empty()) ++summary.emptyKeys;
      else keys.emplace(key);
    }
    for (const std::string& key : keys) writer->addKey(key, recordNumber);
    if (target.mergeHomonyms) {
      // The writer drops the line ends at the article's end; an empty article adds nothing.
      std::string_view text = article;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
      for (const std::string& key : keys) {
        // The lookup creates the headword even if the article is empty, so it still counts as an
        // entry. The separator goes only between non-empty texts: "x", "" and "y" join to "x", an
        // empty line and "y".
        std::string& joined = merged[key];
        if (!joined.empty() && !text.empty()) joined += "\n\n";
        joined += text;
      }
    }
    entries += keys.size();
    if (keys.empty()) ++summary.withoutKey;
  }
  // The totals must be complete before commit, which receives the summary.
  summary.records = recordNumber;
  summary.keys = entries;
  if (!writer->commit(summary, error)) fuzz::fail("commit failed in a writable directory");

  // For keys a and b in one record and a in the next, entries is 3 but the merged map holds 2,
  // hence the different count for StarDict.
  if (format == "text") checkText(target.file, entries);
  else if (format == "stardict") checkStarDict(target.file, target.mergeHomonyms ? merged.size() : entries, merged);
  else if (format == "dictd") checkDictd(target.file);
  else checkSqlite(target.file);
  return 0;
}
