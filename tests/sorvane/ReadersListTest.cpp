// The reader registry's own state, which no export shows: the copy of the parameters that
// each reader keeps, and the readers it owns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ErrorLog.h"
#include "TReadersList.h"
#include "TRecordReader.h"

namespace {

class ReadersListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setErrorModule("test");
    dir = std::filesystem::temp_directory_path() / ("readers-list-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    setErrorModule(nullptr);
    std::filesystem::remove_all(dir);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string file = (dir / name).string();
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  std::filesystem::path dir;
};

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
  const int32_t logged = errorCount();
  EXPECT_EQ(list.findReader(0), nullptr);
  EXPECT_EQ(list.findReader(-1), nullptr);
  EXPECT_EQ(errorCount(), logged);
  EXPECT_EQ(list.removeReader(1), 1);
  EXPECT_EQ(list.findReader(1), nullptr);
  EXPECT_EQ(errorCount(), logged);
  EXPECT_EQ(list.findReader(3), nullptr);
  EXPECT_EQ(errorCount(), logged + 1);
  EXPECT_NE(list.findReader(2), nullptr);
}

TEST_F(ReadersListTest, RecordTypeNames) {
  EXPECT_EQ(recordTypeFromName("RECORD_PARAGRAPH_NON_INDENT"), 5);
  EXPECT_EQ(recordTypeFromName("RECORD_LINE "), 0);
  EXPECT_EQ(recordTypeFromName(nullptr), 0);
}

}  // namespace
