// Generated dictionaries with tricky headwords, indexed by the real Kestrun into all four
// formats in one pass, and read back through the real clients: sdcv, dictd with dict, sqlite3,
// and the text index as a file. What each client must show is computed here independently
// from the generated source, by the rules the indexes promise: Windows-1251 to UTF-8 with
// undefined bytes as U+FFFD, keys trimmed, control characters made blanks, cut below 256
// bytes at a character boundary; StarDict's order; the form in which dictd compares.
#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

using namespace writertest;

namespace {

// ---------------------------------------------------------------- the character model

// Appends the UTF-8 form of a character of the Basic Multilingual Plane.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-8 of the Windows-1251 bytes the generator uses: ASCII, А-я, Ё, ё, and 0x98, which
// the code page does not define.
std::string toUtf8(const std::string& bytes) {
  std::string out;
  auto put = [&out](char32_t c) { appendUtf8(out, c); };
  for (unsigned char b : bytes) {
    if (b < 0x80) put(b);
    else if (b >= 0xC0) put(0x410 + (b - 0xC0));
    else if (b == 0xA8) put(0x401);
    else if (b == 0xB8) put(0x451);
    else if (b == 0x98) put(0xFFFD);
    else ADD_FAILURE() << "the generator made byte " << int(b);
  }
  return out;
}

// Windows-1251 of a UTF-8 literal made of ASCII and Russian letters.
std::string cp1251(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char b = utf8[i];
    if (b < 0xC0 || b > 0xDF) {  // ASCII, and bytes given as they are (0x98)
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    char32_t c = ((b & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
    i += 2;
    if (c == 0x401) out += '\xA8';
    else if (c == 0x451) out += '\xB8';
    else out += static_cast<char>(0xC0 + (c - 0x410));
  }
  return out;
}

std::vector<char32_t> decode(const std::string& utf8) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char b = utf8[i];
    size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string encode(const std::vector<char32_t>& text) {
  std::string out;
  for (char32_t c : text) appendUtf8(out, c);
  return out;
}

bool isCyrillic(char32_t c) { return c == 0x401 || c == 0x451 || (c >= 0x410 && c <= 0x44F); }
char32_t lower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  return c == 0x401 ? 0x451 : c;
}
char32_t upper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  return c == 0x451 ? 0x401 : c;
}
std::string mapLetters(const std::string& utf8, char32_t (*f)(char32_t)) {
  std::vector<char32_t> text = decode(utf8);
  for (char32_t& c : text) c = f(c);
  return encode(text);
}
std::string folded(const std::string& utf8) { return mapLetters(utf8, lower); }
std::string upperCase(const std::string& utf8) { return mapLetters(utf8, upper); }

// The key an index holds for a raw key: blanks around it trimmed, control characters made
// blanks, cut at a character boundary below 256 bytes.
std::string normalisedKey(const std::string& rawBytes) {
  std::string key = toUtf8(rawBytes);
  for (char& c : key) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  auto trim = [](std::string& s) {
    s.erase(0, std::min(s.find_first_not_of(' '), s.size()));
    s.erase(s.find_last_not_of(' ') + 1);
  };
  trim(key);
  if (key.size() > 255) {
    size_t cut = 255;
    while ((static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
    key.resize(cut);
    trim(key);
  }
  return key;
}

// StarDict's order: ASCII-case-insensitive bytes (only A-Z folded), ties by plain bytes.
int starDictCompare(const std::string& a, const std::string& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

// The form in which dictd compares headwords of a UTF-8 database: letters and digits in
// lower case, blanks as spaces, everything else left out.
std::string dictdForm(const std::string& utf8) {
  std::vector<char32_t> out;
  for (char32_t c : decode(utf8)) {
    if (c == ' ' || c == '\t') out.push_back(' ');
    else if ((c >= '0' && c <= '9') || ((c | 32) >= 'a' && (c | 32) <= 'z') || isCyrillic(c)) out.push_back(lower(c));
  }
  return encode(out);
}

bool isLetter1251(unsigned char b) { return ((b | 32) >= 'a' && (b | 32) <= 'z') || b >= 0xC0 || b == 0xA8 || b == 0xB8; }

// ---------------------------------------------------------------- the generated dictionaries

struct Record {
  int id = 0;                     // also written into the article as "#id N"
  std::string article;            // UTF-8, as every index must return it
  std::vector<std::string> keys;  // the record's keys as the indexes hold them, distinct
};

struct Dictionary {
  std::string source;            // Windows-1251, CR LF, with a header
  std::vector<Record> records;   // record number = position + 1
  uint64_t withoutKey = 0;
  uint64_t emptyKeys = 0;
  uint64_t undefinedBytes = 0;   // in the articles that are indexed
  uint64_t keys = 0;
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  int below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

  std::string syllable(bool cyrillic) {
    static const char* const latin[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "ze", "qu", "x", "y"};
    static const char* const russian[] = {"ка", "ло", "ми", "не", "ру", "са", "ты", "ёж", "щи", "эр", "ю", "я", "ф", "Ё"};
    return cyrillic ? cp1251(russian[below(14)]) : latin[below(12)];
  }

  // A word of letters, in one of the alphabets or mixed, in some letter case.
  std::string word(int minSyllables = 1) {
    int alphabet = below(3);
    std::string w;
    for (int n = minSyllables + below(4); n > 0; --n) w += syllable(alphabet == 2 ? below(2) == 1 : alphabet == 1);
    return withCase(w, below(4));
  }

  static unsigned char upper1251(unsigned char b) {
    if (b >= 'a' && b <= 'z') return b - 32;
    if (b >= 0xE0) return b - 0x20;
    return b == 0xB8 ? 0xA8 : b;
  }
  static unsigned char lower1251(unsigned char b) {
    if (b >= 'A' && b <= 'Z') return b + 32;
    if (b >= 0xC0 && b < 0xE0) return b + 0x20;
    return b == 0xA8 ? 0xB8 : b;
  }
  // 0 lower, 1 first capital, 2 all capitals, 3 mixed.
  std::string withCase(std::string w, int mode) {
    for (size_t i = 0; i < w.size(); ++i) {
      unsigned char b = w[i];
      bool up = mode == 2 || (mode == 1 && i == 0) || (mode == 3 && below(2) == 1);
      w[i] = static_cast<char>(up ? upper1251(b) : lower1251(b));
    }
    return w;
  }

  // A headword line of the source (Windows-1251, without its line end).
  std::string headword() {
    static const char* const joints[] = {"-", "'", " ", "  ", "\t", ".", " - ", "   "};
    static const char* const suffixes[] = {"++", ".", "...", "'s", "2", "123", "-", "!"};
    static const char controls[] = {'\x01', '\x02', '\x07', '\x08', '\x0B', '\x0C', '\x1B', '\x1F', '\x7F'};
    std::string h = word();
    switch (below(12)) {
      case 0: h += joints[below(8)] + word(); break;
      case 1: h = "-" + h; break;
      case 2: h += suffixes[below(8)]; break;
      case 3: h += "  \t "; break;
      case 4: h = " \t " + h; break;  // the line's indentation, dropped with it
      case 5: h.insert(below(static_cast<int>(h.size()) + 1), 1, controls[below(9)]); break;
      case 6: h.insert(below(static_cast<int>(h.size()) + 1), 1, '\x98'); break;
      case 7: h = std::to_string(below(1000)) + (below(2) ? "" : joints[below(8)] + word()); break;
      case 8: h = controls[below(9)] + h + controls[below(9)]; break;
      default: break;
    }
    return h;
  }

  // A long headword: `count` characters of one alphabet, with an optional byte at a position.
  std::string longHeadword(int count, bool cyrillic, int at = -1, char byte = 0) {
    std::string h;
    while (static_cast<int>(h.size()) < count) h += syllable(cyrillic);
    // Cyrillic syllables are all two letters except a few; cut to the count of bytes.
    h.resize(count);
    if (at >= 0) h[at] = byte;
    return h;
  }

 private:
  std::mt19937 random_;
};

// Adds one record: its headword line, then indented body lines.
void addRecord(Dictionary& dict, const std::string& headLine, const std::vector<std::string>& body, bool multiKey) {
  Record record;
  record.id = static_cast<int>(dict.records.size()) + 1;
  std::vector<std::string> lines = {headLine};
  lines.push_back("    #id " + std::to_string(record.id));
  for (const auto& line : body) lines.push_back("    " + line);
  for (const auto& line : lines) dict.source += line + "\r\n";
  dict.source += "\r\n";

  // The record text: the first line without its indentation, lines joined by line feeds.
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (i == 0) line.erase(0, std::min(line.find_first_not_of(" \t"), line.size()));
    text += (i ? "\n" : "") + line;
  }
  std::set<std::string> keys;
  uint64_t empty = 0;
  if (!multiKey) {
    std::string key = normalisedKey(text.substr(0, text.find('\n')));
    if (key.empty()) ++empty;
    else keys.insert(key);
  } else {
    for (size_t i = 0; i < text.size();) {
      if (!isLetter1251(text[i])) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < text.size() && isLetter1251(text[end])) ++end;
      if (end - i >= 3) keys.insert(toUtf8(text.substr(i, end - i)));
      i = end;
    }
  }
  dict.emptyKeys += empty;
  record.article = toUtf8(text);
  record.keys.assign(keys.begin(), keys.end());
  if (keys.empty()) ++dict.withoutKey;
  else dict.undefinedBytes += std::count(text.begin(), text.end(), '\x98');
  dict.keys += keys.size();
  dict.records.push_back(std::move(record));
}

// Headwords keyed by their first lines: the fixed hard cases, families of words that differ
// only in case, prefixes of one another, repeats, long headwords around the 255-byte limit,
// and random decorated words.
Dictionary firstLineDictionary(int recordCount) {
  Generator gen(20240611);
  Dictionary dict;
  dict.source = ";NAME=Stress\r\n;ENCODING=Windows-1251\r\n";
  auto add = [&](const std::string& head) {
    std::vector<std::string> body = {gen.word() + " " + gen.word()};
    if (gen.below(5) == 0) body.push_back("with \x98 in it, " + gen.word());
    addRecord(dict, head, body, false);
  };
  const char* const fixed[] = {"e-mail", "E-mail", "E-MAIL", "email", "o'clock", "C++", "c++", "C", "-ism", "...",
                               "a.m.", "A.M.", "am", "Ёж", "ёж", "ЁЖ", "еж", "Еж", "дом", "Дом", "ДОМ", "ice cream",
                               "ice  cream", "ice\tcream", "Москва", "москва", "Moskva", "co-op", "coop", "Co-Op",
                               "123", "1.2.3", "1-2-3", "\x01\x02", "\x7F", "\x05 \x06", "- ", "x\x01y", "сл\x98во",
                               "\x98", "a", "A", "я", "Я", "... abc", "abc ...", "ЁЁЁ", "ёёё", "еее"};
  for (const char* head : fixed) add(cp1251(head));
  // Long headwords: bytes of UTF-8 around 255, U+FFFD (3 bytes) straddling the limit, a blank
  // where the cut falls.
  for (int count : {250, 254, 255, 256, 257, 300, 600}) add(gen.longHeadword(count, false));
  for (int count : {126, 127, 128, 129, 200}) add(gen.longHeadword(count, true));
  add(gen.longHeadword(140, true, 126, '\x98'));
  add(gen.longHeadword(140, true, 127, '\x98'));
  add(gen.longHeadword(140, true, 125, '\x98'));
  add(gen.longHeadword(300, false, 254, ' '));
  add(gen.longHeadword(300, false, 255, ' '));
  add(gen.longHeadword(300, false, 200, '\x01'));
  add(gen.longHeadword(253, false) + "  \t  ");
  for (int i = 0; i < 30; ++i) add("dup");
  while (static_cast<int>(dict.records.size()) < recordCount) {
    std::string head = gen.headword();
    switch (gen.below(8)) {
      case 0:  // the same word in three letter cases
        for (int mode : {0, 1, 2}) add(gen.withCase(head, mode));
        break;
      case 1:  // prefixes of one another
        add(head);
        add(head + gen.syllable(false));
        add(head + gen.syllable(true) + gen.syllable(false));
        break;
      case 2:  // repeats
        for (int n = 2 + gen.below(4); n > 0; --n) add(head);
        break;
      default:
        add(head);
    }
  }
  return dict;
}

// Records keyed by every word of three letters or more (several keys per article).
Dictionary multiKeyDictionary(int recordCount) {
  Generator gen(77031);
  Dictionary dict;
  while (static_cast<int>(dict.records.size()) < recordCount) {
    std::vector<std::string> body;
    for (int lines = 1 + gen.below(3); lines > 0; --lines) {
      std::string line = gen.word(2);
      for (int n = gen.below(4); n > 0; --n) line += (gen.below(3) == 0 ? "-" : " ") + gen.word(gen.below(3));
      body.push_back(line);
    }
    addRecord(dict, gen.headword(), body, true);
  }
  return dict;
}

// ---------------------------------------------------------------- the build and the clients

std::string quotedSql(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

uint32_t bigEndian32(const std::string& data, size_t at) {
  return (uint32_t(uint8_t(data[at])) << 24) | (uint32_t(uint8_t(data[at + 1])) << 16) |
         (uint32_t(uint8_t(data[at + 2])) << 8) | uint32_t(uint8_t(data[at + 3]));
}

uint64_t base64Value(const std::string& digits) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  uint64_t value = 0;
  for (char c : digits) value = value * 64 + alphabet.find(c);
  return value;
}

// The "#id N" numbers in a text.
std::set<int> idsIn(const std::string& text) {
  std::set<int> ids;
  for (size_t at = text.find("#id "); at != std::string::npos; at = text.find("#id ", at + 1))
    ids.insert(std::atoi(text.c_str() + at + 4));
  return ids;
}

// The text of one JSON string starting at `i` (the opening quote); `i` ends after it.
std::string jsonString(const std::string& s, size_t& i) {
  std::vector<char32_t> out;
  std::string bytes;
  ++i;
  while (i < s.size() && s[i] != '"') {
    if (s[i] == '\\') {
      char e = s[++i];
      if (e == 'u') {
        char32_t c = std::stoul(s.substr(i + 1, 4), nullptr, 16);
        i += 4;
        bytes += encode({c});
      } else {
        bytes += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e;
      }
    } else {
      bytes += s[i];
    }
    ++i;
  }
  ++i;
  return bytes;
}

// (word, definition) of each object of one line of "sdcv -j" output.
std::vector<std::pair<std::string, std::string>> sdcvResults(const std::string& line) {
  std::vector<std::pair<std::string, std::string>> results;
  std::map<std::string, std::string> object;
  std::string name;
  bool value = false;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '"') {
      std::string text = jsonString(line, i);
      if (value) object[name] = text, value = false;
      else name = text;
    } else {
      if (line[i] == ':') value = true;
      if (line[i] == '}') results.emplace_back(object["word"], object["definition"]), object.clear();
      ++i;
    }
  }
  return results;
}

// Strict tabbed output, no spelling correction, and every command of a call sent at once
// (dict's default pipelining waits for answers after each 256 bytes).
std::string dictQuery(const DictdServer& server, std::vector<std::string> arguments) {
  std::vector<std::string> options = {"-f", "-C", "--pipesize", "1000000"};
  options.insert(options.end(), arguments.begin(), arguments.end());
  return server.query(options, 60);
}

// One build of both dictionaries through the real Kestrun, shared by the tests.
struct Build {
  ScratchDirectory dir;
  Dictionary first = firstLineDictionary(3000);
  Dictionary multi = multiKeyDictionary(500);
  CommandResult run;

  Build() {
    writeFile(dir.file("first.txt"), first.source);
    writeFile(dir.file("multi.txt"), multi.source);
    std::string script = "<script>\n";
    for (const auto& [name, extractor, minimum] :
         {std::tuple{"first", "exKeyFirstLine", "1"}, std::tuple{"multi", "exMultikeyAllWordsClean", "3"}}) {
      std::string n = name;
      script += "  <task name=\"" + n + "\">\n    <source>\n      <param name=\"SourceFile\" value=\"" + n +
                ".txt\"/>\n      <param name=\"RecordType\" value=\"RECORD_PARAGRAPH\"/>\n    </source>\n"
                "    <keys extractor=\"" + extractor + "\">\n      <param name=\"CaseSensitive\" value=\"1\"/>\n"
                "      <param name=\"MinWordLength\" value=\"" + minimum + "\"/>\n    </keys>\n"
                "    <index format=\"text\" file=\"out/" + n + ".txt\"/>\n"
                "    <index format=\"stardict\" file=\"out/stardict-" + n + "/" + n + "\" name=\"Stress " + n + "\"/>\n"
                "    <index format=\"dictd\" file=\"out/dictd/" + n + "\" name=\"Stress " + n + "\"/>\n"
                "    <index format=\"sqlite\" file=\"out/" + n + ".db\"/>\n  </task>\n";
    }
    writeFile(dir.file("stress.xml"), script + "</script>\n");
    run = runCommand({std::string(VORN_BUILD_DIR) + "/bin/Kestrun", "-f", dir.file("stress.xml")}, 120);
  }
  std::string out(const std::string& name) const { return dir.file("out/" + name); }

  static Build& get() {
    static std::unique_ptr<Build> build = std::make_unique<Build>();
    return *build;
  }
};

class Stress : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_EQ(build().run.exitCode, 0) << build().run.output;
  }
  static Build& build() { return Build::get(); }
  const Dictionary& dictionary() const { return GetParam() == "first" ? build().first : build().multi; }
  std::string name() const { return GetParam(); }

  // Every (key, record) entry the indexes must hold.
  std::vector<std::pair<std::string, int>> entries() const {
    std::vector<std::pair<std::string, int>> all;
    for (const Record& record : dictionary().records)
      for (const std::string& key : record.keys) all.emplace_back(key, record.id);
    return all;
  }
  // The records of each distinct key.
  std::map<std::string, std::set<int>> recordsByKey() const {
    std::map<std::string, std::set<int>> byKey;
    for (const auto& [key, id] : entries()) byKey[key].insert(id);
    return byKey;
  }
  const Record& record(int id) const { return dictionary().records[id - 1]; }
  // The one-key task's StarDict index merges the articles of identical headwords; the
  // multi-key task's keeps an entry for each article.
  bool mergesHomonyms() const { return name() == "first"; }
  // The (headword, article) entries of the StarDict index: for merged homonyms one per
  // headword, its articles in record order with an empty line between them.
  std::vector<std::pair<std::string, std::string>> starDictEntries() const {
    std::vector<std::pair<std::string, std::string>> expected;
    if (!mergesHomonyms()) {
      for (const auto& [key, id] : entries()) expected.emplace_back(key, record(id).article);
      return expected;
    }
    for (const auto& [key, ids] : recordsByKey()) {
      std::string joined;
      for (int id : ids) joined += (joined.empty() ? "" : "\n\n") + record(id).article;
      expected.emplace_back(key, joined);
    }
    return expected;
  }
};

}  // namespace

TEST_P(Stress, SummaryLineCountsRecordsKeysAndLosses) {
  const Dictionary& dict = dictionary();
  std::string line = "Task '" + name() + "': " + std::to_string(dict.records.size()) + " records, " +
                     std::to_string(dict.keys) + " keys, " + std::to_string(dict.withoutKey) + " without key -> ";
  size_t at = build().run.output.find(line);
  ASSERT_NE(at, std::string::npos) << line << "\n" << build().run.output;
  std::string rest = build().run.output.substr(at, build().run.output.find('\n', at) - at);
  std::string losses;
  if (dict.undefinedBytes) losses += ", " + std::to_string(dict.undefinedBytes) + " undefined bytes";
  if (dict.emptyKeys) losses += ", " + std::to_string(dict.emptyKeys) + " empty keys";
  EXPECT_TRUE(rest.size() >= losses.size() && rest.compare(rest.size() - losses.size(), losses.size(), losses) == 0)
      << rest << "\nexpected at its end: " << losses;
  std::string beforeLosses = rest.substr(0, rest.size() - std::min(rest.size(), losses.size()));
  EXPECT_EQ(beforeLosses.find(" undefined bytes"), std::string::npos) << rest;
  EXPECT_EQ(beforeLosses.find(" empty keys"), std::string::npos) << rest;
  EXPECT_GT(dict.keys, dict.records.size() / 2);
}

TEST_P(Stress, TextIndexIsEveryEntryInByteOrderThenRecord) {
  auto all = entries();
  std::sort(all.begin(), all.end());
  std::string expected;
  for (const auto& [key, id] : all) expected += key + "\t" + std::to_string(id) + "\n";
  std::string actual = readFile(build().out(name() + ".txt"));
  EXPECT_EQ(actual.size(), expected.size());
  EXPECT_TRUE(actual == expected) << "the text index differs from the expected entries";
}

TEST_P(Stress, StarDictIdxHoldsEveryEntryInStarDictsOrder) {
  std::string base = build().out("stardict-" + name() + "/" + name());
  std::string idx = readFile(base + ".idx");
  std::string data = readFile(base + ".dict");
  std::vector<std::pair<std::string, std::string>> actual;  // headword, article
  std::string previous;
  for (size_t at = 0; at < idx.size();) {
    size_t end = idx.find('\0', at);
    ASSERT_NE(end, std::string::npos);
    ASSERT_LE(end + 9, idx.size());
    std::string word = idx.substr(at, end - at);
    uint32_t offset = bigEndian32(idx, end + 1), size = bigEndian32(idx, end + 5);
    ASSERT_LE(uint64_t(offset) + size, data.size());
    ASSERT_LT(word.size(), 256u);
    if (!actual.empty()) {
      EXPECT_LE(starDictCompare(previous, word), 0) << "'" << previous << "' before '" << word << "'";
    }
    previous = word;
    actual.emplace_back(word, data.substr(offset, size));
    at = end + 9;
  }
  std::vector<std::pair<std::string, std::string>> expected = starDictEntries();
  std::sort(actual.begin(), actual.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(actual.size(), expected.size());
  EXPECT_TRUE(actual == expected) << "the .idx entries differ from the expected entries";
  std::string ifo = readFile(base + ".ifo");
  EXPECT_NE(ifo.find("\nwordcount=" + std::to_string(expected.size()) + "\n"), std::string::npos) << ifo;
  EXPECT_NE(ifo.find("\nidxfilesize=" + std::to_string(idx.size()) + "\n"), std::string::npos) << ifo;
}

// sdcv shows one entry per dictionary for a word: of repeated identical headwords it finds
// one (with merged homonyms the one that holds all their articles); every other headword it
// finds with exactly its own article.
TEST_P(Stress, SdcvFindsEveryHeadwordExactly) {
  if (!programInstalled("sdcv")) GTEST_SKIP() << "sdcv is not installed";
  auto byKey = recordsByKey();
  std::map<std::string, std::string> merged;
  if (mergesHomonyms())
    for (const auto& [key, article] : starDictEntries()) merged[key] = article;
  size_t homonyms = 0;
  std::vector<std::string> words;
  for (const auto& [key, ids] : byKey) {
    words.push_back(key);
    homonyms += ids.size() > 1;
  }
  if (mergesHomonyms()) {
    EXPECT_GT(homonyms, 0u) << "the dictionary has no homonyms to merge";
  }
  std::string dir = build().out("stardict-" + name());
  size_t missing = 0;
  for (size_t start = 0; start < words.size(); start += 400) {
    std::vector<std::string> argv = {"sdcv", "-x", "-2", dir, "-n", "-e", "-j", "--"};
    size_t end = std::min(words.size(), start + 400);
    argv.insert(argv.end(), words.begin() + start, words.begin() + end);
    CommandResult result = runCommand(argv, 120, dir);
    std::vector<std::string> lines;
    std::istringstream output(result.output);
    for (std::string line; std::getline(output, line);) lines.push_back(line);
    // GLib keeps the "--" that ends sdcv's options among the words when a word after it
    // begins with "-", and sdcv then looks it up too.
    if (lines.size() == end - start + 1) lines.erase(lines.begin());
    ASSERT_EQ(lines.size(), end - start) << result.output.substr(0, 2000);
    for (size_t i = start; i < end; ++i) {
      const std::set<int>& ids = byKey[words[i]];
      auto results = sdcvResults(lines[i - start]);
      bool found = false;
      for (const auto& [word, definition] : results) {
        EXPECT_EQ(word, words[i]);
        if (mergesHomonyms()) found = found || definition == "\n" + merged[words[i]];
        else
          for (int id : ids) found = found || definition == "\n" + record(id).article;
      }
      if (!found && ++missing < 20) ADD_FAILURE() << "sdcv does not find '" << words[i] << "': " << lines[i - start];
      if (ids.size() == 1 || mergesHomonyms()) {
        EXPECT_EQ(results.size(), 1u) << words[i];
      }
    }
  }
  EXPECT_EQ(missing, 0u) << "of " << words.size() << " headwords";
}

TEST_P(Stress, DictdIndexIsInTheOrderTheServerSearches) {
  std::string base = build().out("dictd/" + name());
  std::string index = readFile(base + ".index");
  std::string data = readFile(base + ".dict");
  std::set<std::pair<std::string, int>> actual;
  std::string previous;
  std::istringstream lines(index);
  size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    ASSERT_NE(tab2, std::string::npos) << line;
    std::string headword = line.substr(0, tab1);
    uint64_t offset = base64Value(line.substr(tab1 + 1, tab2 - tab1 - 1)), length = base64Value(line.substr(tab2 + 1));
    ASSERT_LE(offset + length, data.size()) << line;
    // The server folds only the word asked for, so the headwords stand in that form, sorted
    // by its bytes.
    EXPECT_EQ(dictdForm(headword), headword);
    EXPECT_LE(previous, headword);
    previous = headword;
    if (headword.rfind("00database", 0) == 0) continue;
    std::set<int> ids = idsIn(data.substr(offset, length));
    ASSERT_EQ(ids.size(), 1u) << line;
    actual.emplace(headword, *ids.begin());
  }
  std::set<std::pair<std::string, int>> expected;
  for (const auto& [key, id] : entries())
    if (!dictdForm(key).empty()) expected.emplace(dictdForm(key), id);
  EXPECT_EQ(actual.size(), expected.size());
  EXPECT_TRUE(actual == expected) << "the dictd index differs from the expected entries";
}

// Through dict: every headword as written, in capitals and in small letters gives the
// articles of every headword that the server takes for the same word; a prefix lists every
// headword that begins with it.
TEST_P(Stress, DictdServesEveryHeadwordInAnyLetterCase) {
  if (!programInstalled("dictd") || !programInstalled("dict")) GTEST_SKIP() << "dictd or dict is not installed";
  DictdServer server(build().out("dictd"), {"first", "multi"});
  ASSERT_TRUE(server.ready()) << "dictd did not start";
  std::map<std::string, std::set<int>> byForm;
  std::map<std::string, std::string> oneKey;  // a headword of each form
  for (const auto& [key, id] : entries()) {
    std::string form = dictdForm(key);
    if (form.empty()) continue;  // nothing the server could be asked for
    byForm[form].insert(id);
    oneKey.emplace(form, key);
  }
  std::vector<std::pair<std::string, std::string>> queries;  // word, form
  for (const auto& [form, key] : oneKey) {
    queries.emplace_back(key, form);
    queries.emplace_back(upperCase(key), form);
    queries.emplace_back(folded(key), form);
  }
  size_t wrong = 0;
  for (size_t start = 0; start < queries.size(); start += 200) {
    size_t end = std::min(queries.size(), start + 200);
    std::vector<std::string> argv = {"-d", name(), "--"};
    for (size_t i = start; i < end; ++i) argv.push_back(queries[i].first);
    std::string output = dictQuery(server, argv);
    // Each word's definitions begin with "N definition(s) found"; a word without any
    // definition says so on standard error only.
    std::vector<std::string> blocks;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" found") != std::string::npos && line.find("definition") != std::string::npos &&
          std::isdigit(static_cast<unsigned char>(line[0])))
        blocks.emplace_back();
      else if (!blocks.empty())
        blocks.back() += line + "\n";
    }
    if (blocks.size() != end - start) {
      // Find the words that were not served, one query each.
      for (size_t i = start; i < end; ++i) {
        std::string one = dictQuery(server, {"-d", name(), "--", queries[i].first});
        if (idsIn(one) != byForm[queries[i].second] && ++wrong < 20)
          ADD_FAILURE() << "dict '" << queries[i].first << "' (" << queries[i].second << "): " << one.substr(0, 300);
      }
      continue;
    }
    for (size_t i = start; i < end; ++i) {
      std::set<int> ids = idsIn(blocks[i - start]);
      if (ids != byForm[queries[i].second] && ++wrong < 20)
        ADD_FAILURE() << "dict '" << queries[i].first << "' (" << queries[i].second << "): " << ids.size()
                      << " articles, expected " << byForm[queries[i].second].size();
    }
  }
  EXPECT_EQ(wrong, 0u) << "of " << queries.size() << " queries";

  // Prefixes of a sample of forms, asked in capitals.
  std::set<std::string> prefixes;
  size_t n = 0;
  for (const auto& [form, key] : oneKey) {
    if (n++ % 97 != 0) continue;
    std::vector<char32_t> chars = decode(form);
    for (size_t length : {1, 2, 3})
      if (chars.size() >= length && chars[length - 1] != ' ')
        prefixes.insert(encode(std::vector<char32_t>(chars.begin(), chars.begin() + length)));
  }
  for (const std::string& prefix : prefixes) {
    std::string output = dictQuery(server, {"-d", name(), "-m", "-s", "prefix", "--", upperCase(prefix)});
    std::set<std::string> listed;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      size_t tab = line.rfind('\t');
      if (tab != std::string::npos) listed.insert(line.substr(tab + 1));
    }
    std::set<std::string> expected;
    for (const auto& [form, ids] : byForm)
      if (form.compare(0, prefix.size(), prefix) == 0) expected.insert(form);
    EXPECT_TRUE(listed == expected) << "prefix '" << prefix << "': " << listed.size() << " listed, expected "
                                    << expected.size();
  }
}

// The README's queries: by the folded key (lower() folds A-Z, other letters given in lower
// case), by the exact key, and a prefix listing in order.
TEST_P(Stress, SqliteFindsEveryHeadwordWithTheDocumentedQueries) {
  if (!programInstalled("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
  auto byKey = recordsByKey();
  std::map<std::string, std::set<int>> byFolded;
  for (const auto& [key, id] : entries()) byFolded[folded(key)].insert(id);
  std::vector<std::string> keys;
  std::string script = ".mode list\n.separator |\n";
  for (const auto& [key, ids] : byKey) {
    size_t i = keys.size();
    keys.push_back(key);
    // A-Z in capitals for lower() to fold, the other letters already in lower case.
    std::string asked;
    for (char32_t c : decode(key)) asked += encode({c < 0x80 ? upper(c) : lower(c)});
    script += "SELECT 'F" + std::to_string(i) + "', hex(body) FROM (SELECT body FROM articles WHERE id IN "
              "(SELECT article FROM keys WHERE folded = lower(" + quotedSql(asked) + ")) ORDER BY id);\n";
    script += "SELECT 'E" + std::to_string(i) + "', hex(body) FROM (SELECT body FROM articles WHERE id IN "
              "(SELECT article FROM keys WHERE key = " + quotedSql(key) + ") ORDER BY id);\n";
  }
  std::vector<std::string> prefixes = {"a", "e", "ка", "ё", "я", "qu", "x", "1", "-", "."};
  for (size_t p = 0; p < prefixes.size(); ++p)
    script += "SELECT 'P" + std::to_string(p) + "', key FROM (SELECT DISTINCT key FROM keys WHERE folded GLOB " +
              quotedSql(prefixes[p] + "*") + " ORDER BY folded, key);\n";
  writeFile(build().dir.file(name() + "-queries.sql"), script);
  CommandResult result = runCommand({"sqlite3", "-batch", "-noheader", build().out(name() + ".db"),
                                     ".read " + build().dir.file(name() + "-queries.sql")}, 120);
  ASSERT_EQ(result.exitCode, 0) << result.output.substr(0, 2000);
  std::map<std::string, std::vector<std::string>> answers;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    size_t bar = line.find('|');
    ASSERT_NE(bar, std::string::npos) << line;
    answers[line.substr(0, bar)].push_back(line.substr(bar + 1));
  }
  size_t wrong = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    for (const auto& [tag, ids] : {std::pair{"F", byFolded[folded(keys[i])]}, std::pair{"E", byKey[keys[i]]}}) {
      std::vector<std::string> expected;
      for (int id : ids) expected.push_back(record(id).article);
      std::vector<std::string> actual;
      for (const auto& hex : answers[tag + std::to_string(i)]) actual.push_back(fromHex(hex));
      if (actual != expected && ++wrong < 20)
        ADD_FAILURE() << tag << " query of '" << keys[i] << "': " << actual.size() << " articles, expected "
                      << expected.size();
    }
  }
  EXPECT_EQ(wrong, 0u) << "of " << keys.size() << " headwords";
  for (size_t p = 0; p < prefixes.size(); ++p) {
    std::vector<std::pair<std::string, std::string>> matching;
    for (const auto& [key, ids] : byKey)
      if (folded(key).compare(0, prefixes[p].size(), prefixes[p]) == 0) matching.emplace_back(folded(key), key);
    std::sort(matching.begin(), matching.end());
    std::vector<std::string> expected;
    for (const auto& [form, key] : matching) expected.push_back(key);
    EXPECT_EQ(answers["P" + std::to_string(p)], expected) << "prefix '" << prefixes[p] << "'";
  }
}

INSTANTIATE_TEST_SUITE_P(Dictionaries, Stress, ::testing::Values("first", "multi"),
                         [](const auto& info) { return info.param == "first" ? "FirstLineKeys" : "MultiKeys"; });
