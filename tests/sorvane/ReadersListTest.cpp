// The reader registry's own state, which no export shows: the copy of the parameters that
// each reader keeps, and the readers it owns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ErrorLog.h"
#include "TFileMappingReader.h"
#include "TFileStreamReader.h"
#include "TLineRecordReader.h"
#include "TParagraphRecordReaders.h"
#include "TReadersList.h"
#include "TRecordReader.h"

namespace {

// Drives the registry classes directly, over small files in a directory that the fixture makes
// before each test and removes after it. A test fills a parameter list, lets createReader make a
// numbered reader and then inspects the entry that findReader returns. Failures show up in the
// error count, which some tests compare with a value taken beforehand and others expect as an
// absolute total, so those need it to be zero at their start. One test counts open files through
// /proc and therefore needs Linux.
class ReadersListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setErrorModule("test");
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir = std::filesystem::temp_directory_path() / ("readers-list-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    setErrorModule(nullptr);
    // The registry is a local of the test body, so it and its readers are already destroyed when
    // the directory goes.
    std::filesystem::remove_all(dir);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string file = (dir / name).string();
    // The unnamed stream is closed at the end of this statement, so the bytes are on file before a
    // reader opens it; binary mode keeps CR and LF as given.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  std::filesystem::path dir;
};

// Builds one section of a language file: header, name and 256 hex bytes, 16 to a line. A header
// beginning with 'F' gives 254 at `to` and 0 elsewhere, ignoring `from`; any other gives the
// identity map with `from` turned into `to`, so 0, 0 changes nothing.
std::string table(const char* header, const char* name, int from, int to) {
  std::string out = std::string("[") + header + "]\n" + name + "\n";
  char hex[4];
  for (int b = 0; b < 256; ++b) {
    int value = header[0] == 'F' ? (b == to ? 254 : 0) : (b == from ? to : b);
    std::snprintf(hex, sizeof hex, "%02X", value);
    out += hex;
    out += (b % 16 == 15) ? '\n' : ' ';
  }
  return out;
}

TEST_F(ReadersListTest, ReaderKeepsACopyWithTheDetectedMap) {
  // PLAIN leaves the 300 'o' bytes of the source as they are, where the frequency table holds 0;
  // O_TO_E turns them into 'e', where it holds 254. Detection must therefore choose O_TO_E.
  const std::string lng = write("t.lng", table("TABLE", "PLAIN", 0, 0) + table("TABLE", "O_TO_E", 'o', 'e') +
                                             table("FREQUENCY", "F", 0, 'e'));
  const std::string src = write("s.txt", std::string(300, 'o') + "\n");
  TParamList params;
  params.setStr("SourceFile", src.c_str());
  params.setStr("LanguageFile", lng.c_str());
  params.setStr("SymbolMap", "autodetect");
  TReadersList list;
  const int32_t id = list.createReader(src.c_str(), &params);
  ASSERT_EQ(id, 1);
  // Detection writes the name it found back into the caller's own list, replacing "autodetect".
  EXPECT_STREQ(params.getStr("SymbolMap"), "O_TO_E");
  TReaderEntry* entry = list.findReader(id);
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->reader->getParams(), nullptr);
  EXPECT_NE(entry->reader->getParams(), &params);
  EXPECT_STREQ(entry->reader->getParams()->getStr("SymbolMap"), "O_TO_E");
  EXPECT_STREQ(entry->reader->getParams()->getStr("LanguageFile"), lng.c_str());
  EXPECT_EQ(errorCount(), 0);
}

TEST_F(ReadersListTest, FindReaderReportsOnlyIdsAboveTheLast) {
  const std::string src = write("s.txt", "x\n");
  TParamList params;
  params.setStr("SymbolMap", "none");
  TReadersList list;
  ASSERT_EQ(list.createReader(src.c_str(), &params), 1);
  ASSERT_EQ(list.createReader(src.c_str(), nullptr), 2);  // a null list reads as empty
  // Neither creation is free of messages, as the second has no symbol map, so the lookups are
  // measured from here.
  const int32_t logged = errorCount();
  EXPECT_EQ(list.findReader(0), nullptr);
  EXPECT_EQ(list.findReader(-1), nullptr);
  EXPECT_EQ(errorCount(), logged);
  // Removal doesn't renumber: id 1 is then silently not found, id 2 still is, and only 3, above
  // the last id given, adds a message.
  EXPECT_EQ(list.removeReader(1), 1);
  EXPECT_EQ(list.findReader(1), nullptr);
  EXPECT_EQ(errorCount(), logged);
  EXPECT_EQ(list.findReader(3), nullptr);
  EXPECT_EQ(errorCount(), logged + 1);
  EXPECT_NE(list.findReader(2), nullptr);
}

// The kinds of record reader and file reader that "RecordType" and "ReaderType" select; either
// may be absent (null here) or without value (""). Each creation without "SymbolMap" logs the
// one failure of setting no map.
TEST_F(ReadersListTest, RecordTypeAndReaderTypeSelectTheReaders) {
  const std::string src = write("s.txt", "x\n");
  // Names must match exactly: "filestream" in small letters and "FILESTREAM " with a trailing
  // blank both fall back to the mapped reader, and an unmatched record type falls back to 3.
  struct Case {
    const char* recordType;
    const char* readerType;
    int32_t expectedType;
    bool expectStream;
  } cases[] = {
      {"RECORD_LINE", "FILESTREAM", 1, true},
      {nullptr, "filestream", 3, false},
      {"record_line", "FILESTREAM ", 3, false},
      {"RECORD_UNKNOWN", "MAPPING", 3, false},
      {"", "", 3, false},
      {nullptr, nullptr, 3, false},
      {"RECORD_PARAGRAPH_CAPITAL", "FILESTREAM", 6, true},
      {"RECORD_PARAGRAPH_HANGING", "FILESTREAM", 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.recordType ? c.recordType : "(absent)") + " / " +
                 (c.readerType ? c.readerType : "(absent)"));
    TParamList params;
    if (c.recordType) params.setStr("RecordType", c.recordType);
    if (c.readerType) params.setStr("ReaderType", c.readerType);
    // A new registry for each case starts its ids at 1 again.
    TReadersList list;
    const int32_t logged = errorCount();
    ASSERT_EQ(list.createReader(src.c_str(), &params), 1);
    EXPECT_EQ(errorCount(), logged + 1);  // "Cannot set specified symbol map:"
    TRecordReader* reader = list.findReader(1)->reader;
    EXPECT_EQ(reader->getRecordType(), c.expectedType);
    const bool ofItsClass = c.expectedType == 1   ? dynamic_cast<TLineRecordReader*>(reader) != nullptr
                            : c.expectedType == 6 ? dynamic_cast<TParagraphCapitalRecordReader*>(reader) != nullptr
                            : c.expectedType == 7 ? dynamic_cast<TParagraphHangingRecordReader*>(reader) != nullptr
                                                  : dynamic_cast<TParagraphRecordReader*>(reader) != nullptr;
    EXPECT_TRUE(ofItsClass);
    EXPECT_EQ(dynamic_cast<TFileStreamReader*>(reader->getFileReader()) != nullptr, c.expectStream);
    EXPECT_EQ(dynamic_cast<TFileMappingReader*>(reader->getFileReader()) != nullptr, !c.expectStream);
  }
}

// "autodetect" without a language file: no frequency table, so the caller's list and the
// reader's copy keep "autodetect" and setting no map is logged.
TEST_F(ReadersListTest, AutodetectWithoutLanguageFileKeepsAutodetect) {
  const std::string src = write("s.txt", std::string(300, 'o') + "\n");
  TParamList params;
  params.setStr("SymbolMap", "autodetect");
  TReadersList list;
  ASSERT_EQ(list.createReader(src.c_str(), &params), 1);
  EXPECT_STREQ(params.getStr("SymbolMap"), "autodetect");
  EXPECT_STREQ(list.findReader(1)->reader->getParams()->getStr("SymbolMap"), "autodetect");
  EXPECT_EQ(errorCount(), 1);
}

// Open file descriptors and mappings of the process whose target lies in `dir`.
int openFilesIn(const std::filesystem::path& dir) {
  // One file can count more than once, through its descriptor and through several lines of the
  // maps file, so the result serves only for comparison with an earlier count.
  int count = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(fd.path(), error);
    if (!error && target.string().rfind(dir.string(), 0) == 0) ++count;
  }
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(dir.string()) != std::string::npos) ++count;
  return count;
}

TEST_F(ReadersListTest, DestroyingTheRegistryClosesEveryReader) {
  const std::string src = write("s.txt", "alpha\n\nbeta\n");
  const int before = openFilesIn(dir);
  {
    TReadersList list;
    for (const char* readerType : {"FILESTREAM", "", "FILESTREAM"}) {
      // This list dies at the end of each pass while its reader lives on in the registry, which is
      // why the reader needs its own copy.
      TParamList params;
      params.setStr("ReaderType", readerType);
      ASSERT_GT(list.createReader(src.c_str(), &params), 0);
    }
    EXPECT_EQ(list.size(), 3u);
    EXPECT_GT(openFilesIn(dir), before);
  }
  EXPECT_EQ(openFilesIn(dir), before);
}

// An unmatched or null name gives 0 here, although createReader still makes a reader of type 3 for
// one.
TEST_F(ReadersListTest, RecordTypeNames) {
  EXPECT_EQ(recordTypeFromName("RECORD_PARAGRAPH_NON_INDENT"), 5);
  EXPECT_EQ(recordTypeFromName("RECORD_LINE "), 0);
  EXPECT_EQ(recordTypeFromName(nullptr), 0);
}

}  // namespace
