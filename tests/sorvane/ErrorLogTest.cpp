// "errors.log" as the real module writes it when it is unloaded: into the current directory,
// newest line first, each "[Sorvane, <ticks>]: <file>(<line>): <message> <detail>".
#include <regex>

#include "SorvaneHost.h"

using namespace sorvane_test;

namespace {

// The message part of a log line, after "[Sorvane, <ticks>]: ", with the line number
// replaced by "#"; empty when the line is not of the form.
std::string messageOf(const std::string& line) {
  static const std::regex form(R"(^\[Sorvane, -?[0-9]+\]: ([A-Za-z]+\.cpp)\(([0-9]+)\): (.*)$)");
  std::smatch m;
  if (!std::regex_match(line, m, form)) return "";
  return m[1].str() + "(#): " + m[3].str();
}

std::vector<std::string> loggedMessages(const TempWorkDir& dir) {
  std::vector<std::string> messages;
  for (const std::string& line : fileLines(dir.path / "errors.log")) messages.push_back(messageOf(line));
  return messages;
}

TEST(ErrorLogTest, LinesAfterUnloadNewestFirst) {
  TempWorkDir dir;
  const std::string missing = (dir.path / "missing.txt").string();
  const std::string good = dir.write("good.txt", "x\n");
  {
    SorvaneModule module;
    ASSERT_TRUE(module.complete());
    TParamList bad = makeParams({{"SourceFile", missing}});
    EXPECT_EQ(module.open(&bad), 0);
    TParamList stream = makeParams({{"SourceFile", missing}, {"ReaderType", "FILESTREAM"}});
    EXPECT_EQ(module.open(&stream), 0);
    TParamList ok = makeParams({{"SourceFile", good}, {"SymbolMap", "NONE"}});
    EXPECT_EQ(module.open(&ok), 1);
    EXPECT_EQ(module.id_getReaderType(2), -1);   // above the last id: logged
    EXPECT_EQ(module.id_getReaderType(0), -1);   // not logged
    EXPECT_EQ(module.detectSymbolMap(good.c_str()), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.path / "errors.log"));  // written at unload only
    // Reader 1 is still open: unloading closes it.
  }
  EXPECT_EQ(loggedMessages(dir), (std::vector<std::string>{
                                     "TTextUtil.cpp(#): Frequency table not found ",
                                     "TReadersList.cpp(#): Invalid reader ID: 2",
                                     "TTextFileReader.cpp(#): Cannot set specified symbol map: NONE",
                                     "TReadersList.cpp(#): Unbale to create record reader for file:  " + missing,
                                     "TRecordReader.cpp(#): Unable to open file: " + missing,
                                     "TFileStreamReader.cpp(#): Unable to open file: " + missing,
                                     "TReadersList.cpp(#): Unbale to create record reader for file:  " + missing,
                                     "TRecordReader.cpp(#): Unable to open file: " + missing,
                                     "TFileMappingReader.cpp(#): File not found: " + missing,
                                 }));
}

TEST(ErrorLogTest, ClosedReaderIsReportedByTheRecordReader) {
  TempWorkDir dir;
  // Through the stream reader the end of the data closes the stream, so a readNext after the
  // last record finds the reader not open.
  const std::string file = dir.write("s.txt", "only");
  {
    SorvaneModule module;
    ASSERT_TRUE(module.complete());
    TParamList params = makeParams({{"SourceFile", file}, {"RecordType", "RECORD_LINE"}, {"ReaderType", "FILESTREAM"},
                                    {"SymbolMap", "X"}});
    ASSERT_EQ(module.open(&params), 1);
    HostRecord host;
    EXPECT_EQ(host.read(module), vorn::kRecordRead);
    EXPECT_EQ(host.read(module), vorn::kNoMoreRecords);
  }
  EXPECT_EQ(loggedMessages(dir), (std::vector<std::string>{
                                     "TRecordReader.cpp(#): Invalid file state ",
                                     "TTextFileReader.cpp(#): Cannot set specified symbol map: X",
                                 }));
}

TEST(ErrorLogTest, NoFileWhenNothingWasLogged) {
  TempWorkDir dir;
  {
    SorvaneModule module;
    ASSERT_TRUE(module.complete());
    TTaskContext noRecord{0, nullptr};
    EXPECT_EQ(module.readNext(&noRecord), vorn::kNoMoreRecords);
    EXPECT_EQ(module.id_getReaderType(0), -1);
    module.setStr("k", "v");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path / "errors.log"));

  // An existing file is left as it is.
  dir.write("errors.log", "earlier run\n");
  { SorvaneModule module; }
  EXPECT_EQ(fileLines(dir.path / "errors.log"), std::vector<std::string>{"earlier run"});
}

// Each load starts afresh: ids from 1, an empty log, an empty parameter registry.
TEST(ErrorLogTest, ReloadStartsAfresh) {
  TempWorkDir dir;
  const std::string good = dir.write("good.txt", "x\n");
  {
    SorvaneModule module;
    ASSERT_TRUE(module.complete());
    TParamList params = makeParams({{"SourceFile", good}});
    EXPECT_EQ(module.open(&params), 1);
    EXPECT_EQ(module.open(&params), 2);
    module.setInt("kept", 5);
  }
  std::filesystem::remove(dir.path / "errors.log");
  SorvaneModule module;
  ASSERT_TRUE(module.complete());
  TParamList params = makeParams({{"SourceFile", good}, {"SymbolMap", "X"}});
  EXPECT_EQ(module.open(&params), 1);
  EXPECT_FALSE(module.isParam("kept"));
  module.unload();
  EXPECT_EQ(loggedMessages(dir), (std::vector<std::string>{"TTextFileReader.cpp(#): Cannot set specified symbol map: X"}));
}

}  // namespace
