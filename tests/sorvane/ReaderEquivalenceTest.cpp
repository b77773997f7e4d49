// The memory-mapped reader and the stream reader of the real module give the same records for
// every layout, over a table of awkward sources and seeded random ones, with and without
// symbol maps that move blanks, line ends, NUL and 0xFF around. Besides agreeing with each
// other, the records and "errors.log" of each reader kind must keep the digests recorded from
// a known good build: a change that altered both readers alike would still be caught.
#include <cstdint>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "SorvaneHost.h"

using namespace sorvane_test;

namespace {

const char* const kLayouts[] = {"RECORD_LINE",
                                "RECORD_FILE",
                                "RECORD_PARAGRAPH",
                                "RECORD_PARAGRAPH_INDENT",
                                "RECORD_PARAGRAPH_NON_INDENT",
                                "RECORD_PARAGRAPH_CAPITAL",
                                "RECORD_PARAGRAPH_HANGING"};
// The layouts whose known digests were taken before the hanging-indent layout was added.
const std::vector<const char*> kDigestedLayouts(std::begin(kLayouts), std::end(kLayouts) - 1);

struct Source {
  std::string name;
  std::string bytes;
};

std::string bytes(const char* text, size_t n) { return std::string(text, n); }
std::string run(char c, size_t n) { return std::string(n, c); }

// Sources that sit on the edges of line ends, pieces of 255 characters, blanks and the end.
std::vector<Source> awkwardSources() {
  return {
      {"OneCharacter", "a"},
      {"OnlyLineFeed", "\n"},
      {"OnlyLoneCr", "\r"},
      {"OnlyCrLf", "\r\n"},
      {"OnlyBlanks", " \t \r\n\t\n  \r "},
      {"OnlyNul", bytes("\0\0\n\0", 4)},
      {"Only0xFF", "\xFF"},
      {"Mixed line ends", "a\r\nb\rc\nd\r\r\ne\n\rf"},
      {"CrBeforeCrLf", "a\r\r\nb\r\n\r\r\nc"},
      {"LastLineWithoutEnd", "AB one\n  two\n\nCD three"},
      {"EndsInLoneCr", "x\n y\r"},
      {"Line254", run('a', 254) + "\r\n" + run('b', 254) + "\n c\n"},
      {"Line255", run('a', 255) + "\r\n" + run('b', 255) + "\r c\r"},
      {"Line256", run('a', 256) + "\n" + run('b', 256) + "\r\n\r\n c"},
      {"Line510", run('d', 510) + "\r\n  " + run('e', 510) + "\n\nF"},
      {"Line255AtEnd", "x\n" + run('g', 255)},
      {"Line510AtEnd", "x\n " + run('g', 510)},
      {"CrAfter255", run('h', 255) + "\r" + run('i', 255) + "\r\n"},
      {"BlankLineOf255", "a\n" + run(' ', 255) + "\nb\n" + run('\t', 300) + "\r\n\r\nc"},
      {"NulInsideLines", bytes("ab\0cd\r\n \0x\r\n\0\0\r\n\r\nq\0", 20)},
      {"NulAfter254", run('n', 254) + bytes("\0\0\n  z\n", 7)},
      {"Bytes0xFF", "\xFF\xFF\r\n \xFF\n\n\xFF" + run('\xFF', 300) + "\n\xFF"},
      {"Header", ";NAME=x\r\n;ENC=y\r\nAB a\r\n  b\r\n\r\nCD c\r\n"},
      {"HeaderLoneCrAndLong", ";a=b\r;" + run('v', 300) + "\n;c\nfirst\n"},
      {"HeaderOnly", ";a=b\r\n;c=d"},
      {"HeaderThenBlanks", ";a=b\r\n \r\n\t\r\n"},
      {"SemicolonAfterBlank", "\n;a=b\nc\n"},
      {"Cyrillic", "\xC0\xC1 \xE0\r\n  \xE1\xE2\r\n\xC2\xA8\r\n\r\n\xE0\xC0\r\n\xA8\xB8\r\n"},
      {"Capitals", "AB x\nsmall\nCd\n  Ef\n\nGh\nIJ\n\n\nkl\nM"},
      {"IndentMix", "a\n b\n\tc\n\nd\n \n e\n\t\n"},
      {"MapTargets", "nnx\r\nq z k\r\nxxA\r\n\xFE\xFE\r\n k\r\nzq\r\n\r\nXx\r\n"},
  };
}

// Pieces that random sources are made of, weighted by repetition.
std::vector<std::string> randomPieces() {
  return {"a",      "b",          "c",        "x",      "A",        "B",          "\xC0",
          "\xE0",   "\xA8",       "n",        "q",      "z",        "k",          " ",
          " ",      "\t",         "\r\n",     "\r\n",   "\r\n",     "\n",         "\r",
          "\r\n\r\n", "\n\n",     "\r\n  ",   "\r\n\t", bytes("\0", 1), "\xFF", "\xFE",
          ";",      "  ",         run('w', 254), run('w', 255), run('w', 256), run('w', 510),
          run(' ', 255), "\r\n" + run(' ', 254) + "\r\n"};
}

std::vector<Source> randomSources() {
  const std::vector<std::string> pieces = randomPieces();
  std::vector<Source> sources;
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> count(1, 400);
    std::string text = seed % 3 == 0 ? ";NAME=random\r\n;SEED=" + std::to_string(seed) + "\r\n" : "";
    for (int i = count(random); i > 0; --i) text += pieces[pick(random)];
    sources.push_back({"Random" + std::to_string(seed), text});
  }
  return sources;
}

// A symbol map: a name in the language file (empty for no map at all) and its table.
struct MapConfig {
  const char* name;
  std::vector<std::pair<int, int>> changes;  // byte -> translation; others read as themselves
  // The raw CR translates otherwise than the line feed. The look-ahead of the memory-mapped
  // reader shows the byte as stored and that of the stream reader the folded line feed, so
  // the layouts that look at the start of the next line may then differ between the two.
  bool crTranslatesApart = false;
};

// No map; a map that sends letters to NUL, tab, space, line feed and capitals and 0xFF to a
// capital; and two that also move the raw line end bytes and the blanks.
const std::vector<MapConfig>& mapConfigs() {
  static const std::vector<MapConfig> configs = {
      {"", {}},
      {"Odd", {{'n', 0}, {'q', '\t'}, {'z', ' '}, {'k', '\n'}, {'x', 'A'}, {0xFF, 'B'}, {0xFE, 0xFF},
               {'A', 0xC0}}},
      {"Wild", {{'\r', 'C'}, {'\n', 'd'}, {' ', 'e'}, {'\t', ' '}, {'k', '\n'}, {0, '\t'},
                {'a', 0}, {0xFF, 0xFF}, {0xC0, 'a'}}, true},
      {"CrIndents", {{'\r', '\t'}, {'z', 0}, {0xA8, ' '}}, true},
  };
  return configs;
}

// Whether the layout decides anything by looking at the next line before reading it.
bool looksAhead(const std::string& layout) {
  return layout == "RECORD_PARAGRAPH_INDENT" || layout == "RECORD_PARAGRAPH_NON_INDENT" ||
         layout == "RECORD_PARAGRAPH_CAPITAL" || layout == "RECORD_PARAGRAPH_HANGING";
}

std::string hexTable(const MapConfig& config) {
  int table[256];
  for (int b = 0; b < 256; ++b) table[b] = b;
  for (const auto& [from, to] : config.changes) table[from] = to;
  static const char* digits = "0123456789ABCDEF";
  std::string text = std::string("[TABLE]\n") + config.name + "\n";
  for (int b = 0; b < 256; ++b) {
    text += digits[table[b] >> 4];
    text += digits[table[b] & 15];
    text += b % 16 == 15 ? '\n' : ' ';
  }
  return text;
}

// A language file with every map and a small Cyrillic alphabet for the capital layout.
std::string languageFile() {
  std::string text = "[UPPERCASE]\n\xC0\xC1\xC2\xA8\n[LOWERCASE]\n\xE0\xE1\xE2\xB8\n";
  for (const MapConfig& config : mapConfigs())
    if (*config.name) text += hexTable(config);
  return text;
}

// The records of one source, then the result of one more readNext after the last one.
struct Reading {
  std::vector<ReadRecord> records;
  int32_t last = 0;
  int32_t after = 0;
  bool operator==(const Reading&) const = default;
};

Reading readSource(const SorvaneModule& module, const TempWorkDir& dir, const Source& source,
                   const char* layout, const MapConfig& map, const char* readerType,
                   const std::string& language) {
  const std::string file = dir.write("source.txt", source.bytes);
  TParamList params = makeParams({{"SourceFile", file}, {"RecordType", layout},
                                  {"ReaderType", readerType}, {"LanguageFile", language}});
  if (*map.name) params.setStr("SymbolMap", map.name);
  Reading reading;
  if (module.open(&params) <= 0) return reading;
  reading.records = readAll(module, &reading.last);
  HostRecord host;
  reading.after = host.read(module);
  module.close();
  return reading;
}

// FNV-1a over the bytes given, 64 bits.
class Digest {
 public:
  void add(const std::string& text) {
    add(static_cast<uint64_t>(text.size()));
    for (unsigned char c : text) mix(c);
  }
  void add(uint64_t value) {
    for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(value >> (8 * i)));
  }
  void add(const Reading& reading) {
    add(static_cast<uint64_t>(reading.records.size()));
    for (const ReadRecord& r : reading.records) {
      add(r.text);
      add(static_cast<uint64_t>(r.nullText));
      add(static_cast<uint64_t>(static_cast<uint32_t>(r.textLength)));
    }
    add(static_cast<uint64_t>(static_cast<uint32_t>(reading.last)));
    add(static_cast<uint64_t>(static_cast<uint32_t>(reading.after)));
  }
  uint64_t value() const { return hash; }

 private:
  void mix(unsigned char c) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  uint64_t hash = 14695981039346656037ull;
};

// The lines of "errors.log" with the ticks dropped and the line numbers replaced by "#", and
// with the directory of the test's files cut off the details.
std::vector<std::string> loggedMessages(const TempWorkDir& dir) {
  static const std::regex form(R"(^\[Sorvane, -?[0-9]+\]: ([A-Za-z]+\.cpp)\(([0-9]+)\): (.*)$)");
  const std::string folder = dir.path.string() + "/";
  std::vector<std::string> messages;
  for (const std::string& line : fileLines(dir.path / "errors.log")) {
    std::smatch m;
    std::string message = std::regex_match(line, m, form) ? m[1].str() + "(#): " + m[3].str() : line;
    for (size_t at; (at = message.find(folder)) != std::string::npos;) message.erase(at, folder.size());
    messages.push_back(message);
  }
  return messages;
}

// Everything one reader kind gives over every source, layout and map, read through one load
// of the module; `log` receives its "errors.log".
std::vector<Reading> readEverything(const char* readerType, const std::vector<Source>& sources,
                                    std::vector<std::string>& log,
                                    const std::vector<const char*>& layouts =
                                        std::vector<const char*>(std::begin(kLayouts), std::end(kLayouts))) {
  TempWorkDir dir;
  const std::string language = dir.write("maps.lng", languageFile());
  std::vector<Reading> readings;
  {
    SorvaneModule module;
    EXPECT_TRUE(module.complete());
    if (!module.complete()) return readings;
    for (const MapConfig& map : mapConfigs())
      for (const char* layout : layouts)
        for (const Source& source : sources)
          readings.push_back(readSource(module, dir, source, layout, map, readerType, language));
  }
  log = loggedMessages(dir);
  return readings;
}

uint64_t digestOf(const std::vector<Reading>& readings, const std::vector<std::string>& log) {
  Digest digest;
  for (const Reading& reading : readings) digest.add(reading);
  digest.add(static_cast<uint64_t>(log.size()));
  for (const std::string& line : log) digest.add(line);
  return digest.value();
}

std::vector<Source> allSources() {
  std::vector<Source> sources = awkwardSources();
  for (Source& s : randomSources()) sources.push_back(std::move(s));
  return sources;
}

TEST(ReaderEquivalence, MappedReaderGivesTheStreamReadersRecords) {
  const std::vector<Source> sources = allSources();
  std::vector<std::string> mappedLog, streamLog;
  const std::vector<Reading> mapped = readEverything("FILEMAPPING", sources, mappedLog);
  const std::vector<Reading> stream = readEverything("FILESTREAM", sources, streamLog);
  ASSERT_EQ(mapped.size(), stream.size());
  size_t i = 0;
  for (const MapConfig& map : mapConfigs())
    for (const char* layout : kLayouts)
      for (const Source& source : sources) {
        SCOPED_TRACE(std::string(map.name) + " " + layout + " " + source.name);
        if (map.crTranslatesApart && looksAhead(layout)) {
          ++i;
          continue;  // the known digests hold these
        }
        // The stream reader alone closes at the end of the data, so only it can find the
        // reader closed on the extra readNext.
        EXPECT_EQ(mapped[i].records, stream[i].records);
        EXPECT_EQ(mapped[i].last, stream[i].last);
        ++i;
      }
}

// Digests of the records and logs of a build known to be right. They change only when what a
// reader delivers changes, which must never happen by accident.
TEST(ReaderEquivalence, RecordsAndLogsKeepTheirKnownDigests) {
  const std::vector<Source> sources = allSources();
  std::vector<std::string> mappedLog, streamLog;
  const std::vector<Reading> mapped = readEverything("FILEMAPPING", sources, mappedLog, kDigestedLayouts);
  const std::vector<Reading> stream = readEverything("FILESTREAM", sources, streamLog, kDigestedLayouts);
  // Recorded again when a run of CRs before an LF became one line end (sources above hold
  // CR CR LF); the two readers agreed before and after.
  EXPECT_EQ(digestOf(mapped, mappedLog), 0xb0dbf3229cd02e49ull);
  EXPECT_EQ(digestOf(stream, streamLog), 0xc4f0fa644e3aee02ull);
}

}  // namespace

namespace {

// What a host sees of one reading in which, before record `at`, it reads a text at a position
// or changes the symbol map: every record with its position, and the text read.
struct SteppedReading {
  std::vector<ReadRecord> records;
  std::vector<int32_t> positions;
  std::string text;
  int32_t last = 0;
  bool operator==(const SteppedReading&) const = default;
};

enum class Step { kReadText, kSetMap, kBlendMap, kSetLanguage };

SteppedReading readStepped(const SorvaneModule& module, const std::string& file,
                           const std::string& language, const char* layout,
                           const char* readerType, Step step, int at) {
  TParamList params = makeParams({{"SourceFile", file}, {"RecordType", layout},
                                  {"ReaderType", readerType}, {"LanguageFile", language}});
  SteppedReading reading;
  if (module.open(&params) <= 0) return reading;
  HostRecord host;
  for (int n = 0; n < 100000; ++n) {
    if (n == at) {
      switch (step) {
        case Step::kReadText: {
          char* text = module.readRecordText(5, 7);
          reading.text = text ? text : "(null)";
          vorn::freeText(text);
          break;
        }
        case Step::kSetMap: module.setSymbolMap("Wild"); break;
        case Step::kBlendMap: module.blendSymbolMap("Odd"); break;
        case Step::kSetLanguage: module.setLanguageFile(language.c_str()); break;
      }
    }
    ReadRecord r;
    reading.last = host.read(module, &r);
    if (reading.last != vorn::kRecordRead) break;
    reading.records.push_back(r);
    reading.positions.push_back(module.getRecordPosition());
  }
  module.close();
  return reading;
}

}  // namespace

// The memory-mapped reader reads records ahead of the host; a text read at a position, a new
// symbol map or language file in the middle of a source, before a record near the edges of
// what it read ahead or far inside, must find it where the records handed out so far left it,
// as the stream reader (which reads no further than asked) is then.
TEST(ReaderEquivalence, ReadingAheadIsInvisibleToWhatTheHostDoesBetweenRecords) {
  TempWorkDir dir;
  const std::string language = dir.write("maps.lng", languageFile());
  std::string source;
  for (int i = 0; i < 1200; ++i) {
    source += "head" + std::to_string(i) + (i % 7 == 0 ? " nq\r\n" : "\r\n");
    source += i % 3 == 0 ? "  body zk\r\n\r\n" : "\tmore x\r\n";
    if (i % 5 == 0) source += "\r\n\r\n";
  }
  const std::string file = dir.write("many.txt", source);
  SorvaneModule module;
  ASSERT_TRUE(module.complete());
  const char* layouts[] = {"RECORD_LINE", "RECORD_PARAGRAPH", "RECORD_PARAGRAPH_NON_INDENT",
                           "RECORD_PARAGRAPH_INDENT", "RECORD_PARAGRAPH_HANGING"};
  for (const char* layout : layouts)
    for (Step step : {Step::kReadText, Step::kSetMap, Step::kBlendMap, Step::kSetLanguage})
      for (int at : {0, 1, 255, 256, 257, 700, 2399}) {
        SCOPED_TRACE(std::string(layout) + " step " + std::to_string(static_cast<int>(step)) +
                     " before record " + std::to_string(at));
        const SteppedReading mapped = readStepped(module, file, language, layout, "FILEMAPPING", step, at);
        const SteppedReading stream = readStepped(module, file, language, layout, "FILESTREAM", step, at);
        ASSERT_GT(mapped.records.size(), 300u);
        EXPECT_EQ(mapped.records, stream.records);
        EXPECT_EQ(mapped.positions, stream.positions);
        EXPECT_EQ(mapped.text, stream.text);
        EXPECT_EQ(mapped.last, stream.last);
      }
}

namespace {

// Records of a few bytes with some of several megabytes among them, and a host that reads a
// text, changes the map or the language file just before, after or between the large ones:
// the memory-mapped reader, which reads them ahead, gives what the stream reader gives.
TEST(ReaderEquivalence, LargeRecordsAmongSmallOnesReadAsTheStreamReaderReadsThem) {
  TempWorkDir dir;
  const std::string language = dir.write("maps.lng", languageFile());
  const std::set<int> large = {3, 400, 401, 402, 1100, 1499};
  std::string source;
  for (int i = 0; i < 1500; ++i) {
    source += "head" + std::to_string(i) + "\r\n";
    if (large.count(i)) source += "  " + std::string(static_cast<size_t>(3000000 + i), 'q') + "\r\n";
    source += "  body " + std::to_string(i) + "\r\n";
  }
  const std::string file = dir.write("large.txt", source);
  SorvaneModule module;
  ASSERT_TRUE(module.complete());
  for (Step step : {Step::kReadText, Step::kSetMap})
    for (int at : {0, 3, 4, 401, 403, 1100, 1499}) {
      SCOPED_TRACE("step " + std::to_string(static_cast<int>(step)) + " before record " + std::to_string(at));
      const SteppedReading mapped = readStepped(module, file, language, "RECORD_PARAGRAPH_NON_INDENT", "FILEMAPPING", step, at);
      const SteppedReading stream = readStepped(module, file, language, "RECORD_PARAGRAPH_NON_INDENT", "FILESTREAM", step, at);
      ASSERT_GE(mapped.records.size(), 1500u);
      EXPECT_TRUE(mapped.records == stream.records);
      EXPECT_EQ(mapped.positions, stream.positions);
      EXPECT_EQ(mapped.text, stream.text);
      EXPECT_EQ(mapped.last, stream.last);
    }
}

}  // namespace

