// Code page detection through the real module: "SymbolMap" "autodetect" with a small language
// file of a few symbol maps and a frequency table, and the exported detectSymbolMap.
#include <array>
#include <cstdio>
#include <map>

#include "SorvaneHost.h"

using namespace sorvane_test;

namespace {

using Table = std::array<uint8_t, 256>;

Table identity() {
  Table t{};
  for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(b);
  return t;
}
Table mapping(std::map<uint8_t, uint8_t> changes) {
  Table t = identity();
  for (auto [from, to] : changes) t[from] = to;
  return t;
}
Table frequencies(std::map<uint8_t, uint8_t> values, uint8_t rest = 0) {
  Table t;
  t.fill(rest);
  for (auto [b, f] : values) t[b] = f;
  return t;
}

// A language file: the maps in order, then the frequency table, LF line breaks.
std::string languageFile(const std::vector<std::pair<std::string, Table>>& maps, const Table& frequency) {
  auto section = [](const char* header, const std::string& name, const Table& t) {
    std::string out = std::string("[") + header + "]\n" + name + "\n";
    char hex[4];
    for (int b = 0; b < 256; ++b) {
      std::snprintf(hex, sizeof hex, "%02X", t[b]);
      out += hex;
      out += (b % 16 == 15) ? '\n' : ' ';
    }
    return out;
  };
  std::string out = "; test language\n[LANGUAGE]\nTest\n";
  for (const auto& [name, t] : maps) out += section("TABLE", name, t);
  out += section("FREQUENCY", "FREQ", frequency);
  return out;
}

class DetectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(module.complete()); }

  // Opens the source with "SymbolMap" "autodetect" and the language file; the value of
  // "SymbolMap" in the caller's list afterwards.
  std::string detect(const std::string& source, const std::string& language, const char* readerType = "") {
    const std::string src = dir.write("source.txt", source);
    const std::string lng = dir.write("test.lng", language);
    TParamList params = makeParams({{"SourceFile", src}, {"LanguageFile", lng}, {"SymbolMap", "autodetect"},
                                    {"RecordType", "RECORD_FILE"}, {"ReaderType", readerType}});
    EXPECT_GT(module.open(&params), 0);
    module.close();
    const char* value = params.getStr("SymbolMap");
    return value ? value : "(none)";
  }

  TempWorkDir dir;
  SorvaneModule module;
};

TEST_F(DetectionTest, TheClosestMapWinsAndTheFirstOfTwoIdenticalMaps) {
  // 300 bytes 4F; the frequency table expects only EE. Through TO_EE the distance is 0 (the
  // count 300 is cut to 254), through the identity 508.
  const Table f = frequencies({{0xEE, 254}});
  const std::string source(300, '\x4F');
  EXPECT_EQ(detect(source, languageFile({{"IDENTITY", identity()}, {"TO_EE", mapping({{0x4F, 0xEE}})},
                                         {"TO_EE_AGAIN", mapping({{0x4F, 0xEE}})}}, f)),
            "TO_EE");
  EXPECT_EQ(detect(source, languageFile({{"TO_EE_AGAIN", mapping({{0x4F, 0xEE}})}, {"IDENTITY", identity()},
                                         {"TO_EE", mapping({{0x4F, 0xEE}})}}, f)),
            "TO_EE_AGAIN");
  // A short source (100 bytes) is compared unscaled: 100 EE against 254 is still the closest.
  EXPECT_EQ(detect(std::string(100, '\x4F'), languageFile({{"IDENTITY", identity()}, {"TO_EE", mapping({{0x4F, 0xEE}})}}, f)),
            "TO_EE");
}

TEST_F(DetectionTest, CountingStopsAtTheValue2794) {
  // Only 'a' is expected. The identity map and Z_TO_A tie at distance 0 when counting stops at
  // the 2794th 'a', before any 'z'; one 'a' fewer and the z's are counted against the identity.
  const Table f = frequencies({{'a', 254}});
  const std::string language = languageFile({{"IDENTITY", identity()}, {"Z_TO_A", mapping({{'z', 'a'}})}}, f);
  EXPECT_EQ(detect(std::string(2794, 'a') + std::string(2794, 'z'), language), "IDENTITY");
  EXPECT_EQ(detect(std::string(2793, 'a') + std::string(2794, 'z'), language), "Z_TO_A");
}

TEST_F(DetectionTest, ValuesMarked255TakeNoPart) {
  // X is marked 255. X_TO_A and KEEP both reach distance 0 when X is left out, so the first
  // map wins; were X compared, KEEP would be closer (its X counts against 255).
  const Table f = frequencies({{'a', 254}, {'X', 255}});
  const std::string language = languageFile({{"X_TO_A", mapping({{'X', 'a'}})}, {"KEEP", identity()}}, f);
  EXPECT_EQ(detect(std::string(300, 'a') + std::string(300, 'X'), language), "X_TO_A");
}

// The detected map is written into the caller's list and set on the reader: a KOI8 source
// reads as the language's code page.
TEST_F(DetectionTest, DetectedMapIsWrittenBackAndUsed) {
  const Table koiToWin = mapping({{0xC1, 0xE0}, {0xC2, 0xE1}});  // two letters suffice here
  const Table f = frequencies({{0xE0, 254}, {0xE1, 127}});
  const std::string lng = dir.write("test.lng", languageFile({{"WINDOWS-1251", identity()}, {"KOI8-R", koiToWin}}, f));
  std::string source;
  for (int i = 0; i < 400; ++i) source += (i % 3 == 2) ? "\xC2" : "\xC1";
  source += "\n";
  for (const char* readerType : {"", "FILESTREAM"}) {
    SCOPED_TRACE(readerType);
    const std::string src = dir.write("koi.txt", source);
    TParamList params = makeParams({{"SourceFile", src}, {"LanguageFile", lng}, {"SymbolMap", "autodetect"},
                                    {"RecordType", "RECORD_LINE"}, {"ReaderType", readerType}});
    ASSERT_GT(module.open(&params), 0);
    EXPECT_STREQ(params.getStr("SymbolMap"), "KOI8-R");
    std::vector<ReadRecord> records = readAll(module);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].text.size(), 400u);
    EXPECT_EQ(records[0].text.substr(0, 3), "\xE0\xE0\xE1");
    module.close();
  }
}

TEST_F(DetectionTest, WithoutFrequencyTableTheListKeepsAutodetect) {
  const std::string src = dir.write("source.txt", "abc\n");
  TParamList params = makeParams({{"SourceFile", src}, {"SymbolMap", "autodetect"}, {"RecordType", "RECORD_LINE"}});
  ASSERT_GT(module.open(&params), 0);
  EXPECT_STREQ(params.getStr("SymbolMap"), "autodetect");
  std::vector<ReadRecord> records = readAll(module);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "abc");  // identity translation
}

TEST_F(DetectionTest, ExportedDetectionHasNoFrequencyTable) {
  const std::string src = dir.write("source.txt", "abc\n");
  EXPECT_EQ(module.detectSymbolMap(src.c_str()), nullptr);
}

// setSymbolMap and blendSymbolMap of the exports act on the current reader's translation.
TEST_F(DetectionTest, SetAndBlendThroughTheExports) {
  const std::string lng = dir.write("t.lng", languageFile({{"A_TO_B", mapping({{'a', 'b'}})}, {"B_TO_C", mapping({{'b', 'c'}})}},
                                                         frequencies({})));
  const std::string src = dir.write("s.txt", "a\na\na\na\n");
  TParamList params = makeParams({{"SourceFile", src}, {"RecordType", "RECORD_LINE"}, {"LanguageFile", lng},
                                  {"SymbolMap", "A_TO_B"}});
  const int32_t id = module.open(&params);
  ASSERT_GT(id, 0);
  HostRecord host;
  ReadRecord r;
  host.read(module, &r);
  EXPECT_EQ(r.text, "b");
  module.blendSymbolMap("B_TO_C");
  host.read(module, &r);
  EXPECT_EQ(r.text, "c");
  module.id_setSymbolMap(id, "A_TO_B");
  host.read(module, &r);
  EXPECT_EQ(r.text, "b");
  module.setSymbolMap("NO_SUCH_MAP");  // keeps the map in force
  host.read(module, &r);
  EXPECT_EQ(r.text, "b");
}

}  // namespace
