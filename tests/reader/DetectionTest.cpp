// Code page detection: the map under which a source's byte distribution comes closest to the
// frequency table wins.
#include "ReaderTestSupport.h"

namespace {

using readertest::Table;

class Detection : public ::testing::Test {
 protected:
  void SetUp() override { readertest::resetLog(); }

  // A language file of the given maps (in order) and, when given, a frequency table.
  void loadLanguage(const std::vector<std::pair<std::string, Table>>& maps,
                    const Table* frequency) {
    std::string text;
    for (const auto& [name, table] : maps) text += readertest::tableSection("TABLE", name, table);
    if (frequency) text += readertest::tableSection("FREQUENCY", "Expected", *frequency);
    data.load(dir.write("detect.lng", text).c_str());
  }
  std::string source(const std::string& bytes) { return dir.write("source.txt", bytes); }
  const char* detect(const std::string& path) { return data.detectSymbolMap(path.c_str()); }

  static Table mapping(uint8_t from, uint8_t to) {
    Table t = readertest::identityTable();
    t[from] = to;
    return t;
  }

  readertest::TempDir dir;
  TLanguageData data;
};

TEST_F(Detection, TheMapThatFitsTheFrequencyTableWins) {
  Table f{};
  f[0xEE] = 254;
  const Table identity = readertest::identityTable();
  const Table shift = mapping(0x4F, 0xEE);
  std::string path = source(std::string(300, '\x4F'));

  loadLanguage({{"Identity", identity}, {"Shift", shift}}, &f);
  ASSERT_NE(detect(path), nullptr);
  EXPECT_STREQ(detect(path), "Shift");
  loadLanguage({{"Shift", shift}, {"Identity", identity}}, &f);
  EXPECT_STREQ(detect(path), "Shift");
  EXPECT_EQ(errorCount(), 0);
}

TEST_F(Detection, OfTwoIdenticalMapsTheFirstWins) {
  Table f{};
  f['a'] = 100;
  loadLanguage({{"First", readertest::identityTable()}, {"Second", readertest::identityTable()}},
               &f);
  EXPECT_STREQ(detect(source("abcabc")), "First");
}

TEST_F(Detection, ShortSourceIsComparedWithoutScaling) {
  // 100 bytes 'a'. Unscaled, "Same" (a = 100) and "ToB" (b = 100) are both 254 away and the
  // first wins; were the count scaled up to 254, "ToB" would be nearer.
  Table f{};
  f['a'] = 100;
  f['b'] = 254;
  loadLanguage({{"Same", readertest::identityTable()}, {"ToB", mapping('a', 'b')}}, &f);
  EXPECT_STREQ(detect(source(std::string(100, 'a'))), "Same");
}

// Counting stops once one compared byte value has been seen 2794 times. The source holds n
// bytes 'A' and then 3000 bytes 'B'; "Hide" reads 'B' as 'Z'. With n = 2794 only the 'A's are
// counted, both maps are equally far and the first ("Hide") wins; with n = 2793 the 'B's come
// into the count and "Same" fits better.
TEST_F(Detection, CountingStopsAtThe2794thOccurrence) {
  Table f{};
  f['A'] = 254;
  f['B'] = 254;
  loadLanguage({{"Hide", mapping('B', 'Z')}, {"Same", readertest::identityTable()}}, &f);
  EXPECT_STREQ(detect(source(std::string(2794, 'A') + std::string(3000, 'B'))), "Hide");
  EXPECT_STREQ(detect(source(std::string(2793, 'A') + std::string(3000, 'B'))), "Same");
}

// Frequency 255 marks a byte value that neither adds to the distance nor sets the scale.
TEST_F(Detection, EntriesOf255AreIgnored) {
  Table f{};
  f['A'] = 255;
  f['B'] = 100;
  // Distance: "Same" counts 100 'B' (distance 0); "Fold" reads 'B' as the ignored 'A'
  // (distance 100). Were 'A' compared, both would be 155 away and "Fold" would win.
  loadLanguage({{"Fold", mapping('B', 'A')}, {"Same", readertest::identityTable()}}, &f);
  EXPECT_STREQ(detect(source(std::string(100, 'A') + std::string(100, 'B'))), "Same");

  // Scale: 1000 'A' must not raise the divisor. Unscaled, "Same" is 33 away and "ToE" 167;
  // scaled by 3 both would be 100 and the first ("ToE") would win.
  f['B'] = 100;
  f['E'] = 33;
  loadLanguage({{"ToE", mapping('B', 'E')}, {"Same", readertest::identityTable()}}, &f);
  EXPECT_STREQ(detect(source(std::string(1000, 'A') + std::string(100, 'B'))), "Same");
}

TEST_F(Detection, CrLfCountsAsOneLineFeed) {
  Table f{};
  f['\n'] = 10;
  f['\r'] = 0;
  loadLanguage({{"Same", readertest::identityTable()}, {"LfToCr", mapping('\n', '\r')}}, &f);
  std::string text;
  for (int i = 0; i < 10; ++i) text += "\r\n";
  EXPECT_STREQ(detect(source(text)), "Same");
}

TEST_F(Detection, NoFrequencyTableGivesNoneWithoutALogLine) {
  loadLanguage({{"Same", readertest::identityTable()}}, nullptr);
  EXPECT_EQ(detect(source("abc")), nullptr);
  EXPECT_EQ(errorCount(), 0);
}

TEST_F(Detection, NoSymbolMapsGivesNone) {
  Table f{};
  loadLanguage({}, &f);
  EXPECT_EQ(detect(source("abc")), nullptr);
  EXPECT_EQ(errorCount(), 0);
}

TEST_F(Detection, SourceThatCannotBeOpenedGivesNoneAfterTheReadersMessage) {
  Table f{};
  loadLanguage({{"Same", readertest::identityTable()}}, &f);
  std::string missing = dir.file("missing.txt");
  EXPECT_EQ(detect(missing), nullptr);
  readertest::expectLogged("TFileMappingReader.cpp", "File not found: " + missing);
  std::string empty = source("");
  EXPECT_EQ(detect(empty), nullptr);
  readertest::expectLogged("TFileMappingReader.cpp",
                           "Unable to create filemapping for file:  " + empty);
}

TEST_F(Detection, ModuleLanguageDataHasNoFrequencyTableAndSaysSo) {
  std::string path = source("abc");
  EXPECT_EQ(moduleLanguageData().frequency(), nullptr);
  EXPECT_EQ(moduleLanguageData().charClass(0xC0), 256);
  EXPECT_EQ(detectModuleSymbolMap(path.c_str()), nullptr);
  EXPECT_EQ(errorCount(), 1);
  readertest::expectLogged("TTextUtil.cpp", "Frequency table not found ");
}

}  // namespace
