// The reader API of the real module: reader ids, the current reader, closing, reading back a
// record's text by position, the start position and several readers at once.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "SorvaneHost.h"

using namespace sorvane_test;

namespace {

class ReaderApiTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(module.complete()); }
  TempWorkDir dir;
  SorvaneModule module;
};

TEST_F(ReaderApiTest, IdsCountUpAndAreNeverReused) {
  const std::string a = dir.write("a.txt", "alpha\n");
  TParamList params = makeParams({{"SourceFile", a}});
  TParamList missing = makeParams({{"SourceFile", (dir.path / "missing.txt").string()}});

  EXPECT_EQ(module.open(&params), 1);
  EXPECT_EQ(module.open(&missing), 0);  // a failed creation uses no id
  EXPECT_EQ(module.openReader(a.c_str(), &params), 2);
  EXPECT_EQ(module.id_closeReader(1), 1);
  EXPECT_EQ(module.open(&params), 3);  // closing reader 1 frees no id
  EXPECT_EQ(module.id_closeReader(1), 0);
  EXPECT_EQ(module.id_closeReader(0), 0);
  EXPECT_EQ(module.id_closeReader(-5), 0);
}

TEST_F(ReaderApiTest, CloseTwiceAndReadAfterClose) {
  HostRecord host;
  EXPECT_EQ(module.getReaderType(), 0);  // no reader opened yet
  EXPECT_EQ(module.readNext(&host.context), 0);
  TTaskContext noRecord{0, nullptr};
  EXPECT_EQ(module.readNext(&noRecord), vorn::kNoMoreRecords);
  EXPECT_EQ(module.close(), 0);

  const std::string a = dir.write("a.txt", "alpha\n\nbeta\n");
  TParamList params = makeParams({{"SourceFile", a}, {"RecordType", "RECORD_PARAGRAPH_CAPITAL"}});
  ASSERT_EQ(module.open(&params), 1);
  EXPECT_EQ(module.getReaderType(), 6);
  EXPECT_EQ(module.readNext(&noRecord), vorn::kNoMoreRecords);
  EXPECT_EQ(host.read(module), vorn::kRecordRead);
  EXPECT_EQ(module.close(), 1);
  EXPECT_EQ(module.closeReader(), 0);
  EXPECT_EQ(host.read(module), 0);  // the current reader names no reader now
  EXPECT_EQ(module.getReaderType(), -1);
  EXPECT_EQ(module.readRecordText(0, 3), nullptr);
}

TEST_F(ReaderApiTest, RecordTypeAndReaderTypeSelection) {
  const std::string a = dir.write("a.txt", "x\n");
  struct Case {
    const char* recordType;  // null: no "RecordType" entry
    int32_t expected;
  };
  for (const Case& c : {Case{"RECORD_LINE", 1}, Case{"RECORD_FILE", 2}, Case{"RECORD_PARAGRAPH", 3},
                        Case{"RECORD_PARAGRAPH_INDENT", 4}, Case{"RECORD_PARAGRAPH_NON_INDENT", 5},
                        Case{"RECORD_PARAGRAPH_CAPITAL", 6}, Case{"RECORD_PARAGRAPH_HANGING", 7},
                        Case{"record_line", 3},
                        Case{"RECORD_UNKNOWN", 3}, Case{"", 3}, Case{nullptr, 3}}) {
    SCOPED_TRACE(c.recordType ? c.recordType : "(absent)");
    TParamList params = makeParams({{"SourceFile", a}});
    if (c.recordType) params.setStr("RecordType", c.recordType);
    const int32_t id = module.open(&params);
    ASSERT_GT(id, 0);
    EXPECT_EQ(module.id_getReaderType(id), c.expected);
  }
}

TEST_F(ReaderApiTest, OpenWithoutSourceFileKeepsTheCurrentReader) {
  const std::string a = dir.write("a.txt", "alpha\n");
  TParamList params = makeParams({{"SourceFile", a}, {"RecordType", "RECORD_LINE"}});
  ASSERT_EQ(module.open(&params), 1);
  TParamList none;
  TParamList empty = makeParams({{"SourceFile", ""}});
  EXPECT_EQ(module.open(&none), 0);
  EXPECT_EQ(module.open(&empty), 0);
  EXPECT_EQ(module.open(nullptr), 0);
  EXPECT_EQ(module.getReaderType(), 1);  // reader 1 is still current
}

TEST_F(ReaderApiTest, FailedOpenLeavesNoCurrentReaderButTheEarlierOneOpen) {
  const std::string a = dir.write("a.txt", "alpha\nbeta\n");
  TParamList params = makeParams({{"SourceFile", a}, {"RecordType", "RECORD_LINE"}});
  // A missing file through either file reader, and openReader, which passes an empty or null
  // name on untested (unlike open, which keeps the current reader without "SourceFile").
  struct Case {
    const char* name;
    int32_t (*attempt)(const SorvaneModule&, const std::string& missingFile);
  } cases[] = {
      {"open, mapped",
       [](const SorvaneModule& m, const std::string& f) {
         TParamList missing = makeParams({{"SourceFile", f}});
         return m.open(&missing);
       }},
      {"open, stream",
       [](const SorvaneModule& m, const std::string& f) {
         TParamList missing = makeParams({{"SourceFile", f}, {"ReaderType", "FILESTREAM"}});
         return m.open(&missing);
       }},
      {"openReader, empty name",
       [](const SorvaneModule& m, const std::string&) {
         TParamList none;
         return m.openReader("", &none);
       }},
      {"openReader, null name",
       [](const SorvaneModule& m, const std::string& f) {
         TParamList withSource = makeParams({{"SourceFile", f}});
         return m.openReader(nullptr, &withSource);
       }},
  };
  ASSERT_EQ(module.open(&params), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t current = module.open(&params);  // a reader that is current before the attempt
    ASSERT_GT(current, 1);
    EXPECT_EQ(module.getReaderType(), 1);
    EXPECT_EQ(c.attempt(module, (dir.path / "missing.txt").string()), 0);
    EXPECT_EQ(module.getReaderType(), 0);  // current reader is 0
    HostRecord host;
    EXPECT_EQ(host.read(module), 0);
    EXPECT_EQ(module.id_getReaderType(current), 1);  // still open
  }
  EXPECT_EQ(module.id_getReaderType(1), 1);
  char* text = module.id_readRecordText(1, 6, 4);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "beta");
  vorn::freeText(text);
}

TEST_F(ReaderApiTest, TwoReadersAtOnce) {
  for (const char* readerType : {"", "FILESTREAM"}) {
    SCOPED_TRACE(readerType);
    const std::string a = dir.write("a.txt", "first file\n");
    const std::string b = dir.write("b.txt", "second file\nmore\n");
    TParamList pa = makeParams({{"SourceFile", a}, {"RecordType", "RECORD_LINE"}, {"ReaderType", readerType}});
    TParamList pb = makeParams({{"SourceFile", b}, {"RecordType", "RECORD_LINE"}, {"ReaderType", readerType}});
    const int32_t first = module.open(&pa);
    const int32_t second = module.open(&pb);
    ASSERT_GT(first, 0);
    ASSERT_EQ(second, first + 1);

    HostRecord host;
    ReadRecord r;
    ASSERT_EQ(host.read(module, &r), vorn::kRecordRead);
    EXPECT_EQ(r.text, "second file");  // the plain exports act on the second
    char* text = module.id_readRecordText(first, 0, 5);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "first");
    vorn::freeText(text);

    EXPECT_EQ(module.id_closeReader(first), 1);  // the second stays reachable
    ASSERT_EQ(host.read(module, &r), vorn::kRecordRead);
    EXPECT_EQ(r.text, "more");
    EXPECT_EQ(module.id_getReaderType(second), 1);
    EXPECT_EQ(module.close(), 1);
  }
}

// A reader whose records are read ahead on a thread of its own is closed in the middle of its
// source while another one is read to its end: each gives its records in order, and the
// closed one's reading stops with it (the sanitizer builds see what is left running).
TEST_F(ReaderApiTest, ReaderClosedInTheMiddleOfItsSourceWhileAnotherIsRead) {
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "line " + std::to_string(i) + "\n";
  const std::string a = dir.write("a.txt", many);
  const std::string b = dir.write("b.txt", many);
  TParamList pa = makeParams({{"SourceFile", a}, {"RecordType", "RECORD_LINE"}});
  TParamList pb = makeParams({{"SourceFile", b}, {"RecordType", "RECORD_LINE"}});
  const int32_t first = module.open(&pa);
  ASSERT_GT(first, 0);
  HostRecord host;
  ReadRecord r;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(host.read(module, &r), vorn::kRecordRead);
    ASSERT_EQ(r.text, "line " + std::to_string(i));
  }
  ASSERT_EQ(module.open(&pb), first + 1);
  int32_t last = 0;
  const std::vector<ReadRecord> records = readAll(module, &last);
  EXPECT_EQ(last, vorn::kNoMoreRecords);
  ASSERT_EQ(records.size(), 5000u);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(records[i].text, "line " + std::to_string(i));
  EXPECT_EQ(module.id_closeReader(first), 1);
  EXPECT_EQ(module.getRecordPosition(), -1);  // the last readNext of the second found none
  EXPECT_EQ(host.read(module), vorn::kNoMoreRecords);
  EXPECT_EQ(module.close(), 1);
}

// readRecordText reads from the position given, and reading goes on from the end of that text.
TEST_F(ReaderApiTest, ReadRecordTextMovesTheReadPosition) {
  for (const char* readerType : {"", "FILESTREAM"}) {
    SCOPED_TRACE(readerType);
    const std::string a = dir.write("a.txt", "one\ntwo\nthree\nfour\n");
    TParamList params = makeParams({{"SourceFile", a}, {"RecordType", "RECORD_LINE"}, {"ReaderType", readerType}});
    ASSERT_GT(module.open(&params), 0);
    HostRecord host;
    ReadRecord r;
    ASSERT_EQ(host.read(module, &r), vorn::kRecordRead);
    EXPECT_EQ(r.text, "one");
    char* text = module.readRecordText(8, 3);  // "thr"
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "thr");
    vorn::freeText(text);
    ASSERT_EQ(host.read(module, &r), vorn::kRecordRead);
    EXPECT_EQ(r.text, "ee");
    ASSERT_EQ(host.read(module, &r), vorn::kRecordRead);
    EXPECT_EQ(r.text, "four");
    text = module.readRecordText(0, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    vorn::freeText(text);
    EXPECT_EQ(module.readRecordText(0, -1), nullptr);
    EXPECT_EQ(module.close(), 1);
  }
}

// A text read past the end of the file leaves the stream reader as the memory-mapped one: it
// reads on from the end of the text (so nothing is left), with nothing in the error log.
TEST_F(ReaderApiTest, ReadRecordTextPastTheEndLeavesTheStreamReaderAsTheMappedOne) {
  struct Read {
    std::vector<std::string> texts;
    std::vector<int32_t> results;
    std::vector<std::string> log;
    bool operator==(const Read&) const = default;
  };
  std::map<std::string, Read> reads;
  for (const char* readerType : {"FILEMAPPING", "FILESTREAM"}) {
    SCOPED_TRACE(readerType);
    Read& read = reads[readerType];
    {
      TempWorkDir work;
      SorvaneModule own;
      ASSERT_TRUE(own.complete());
      const std::string a = work.write("a.txt", "one\ntwo\nthree\n");
      TParamList params = makeParams({{"SourceFile", a}, {"RecordType", "RECORD_LINE"}, {"ReaderType", readerType}});
      ASSERT_GT(own.open(&params), 0);
      HostRecord host;
      ReadRecord r;
      read.results.push_back(host.read(own, &r));
      read.texts.push_back(r.text);
      for (auto [position, length] : {std::pair{4, 100}, std::pair{100, 3}, std::pair{0, 3}}) {
        char* text = own.readRecordText(position, length);
        read.texts.push_back(text ? text : "(null)");
        vorn::freeText(text);
        r = {};
        read.results.push_back(host.read(own, &r));
        read.texts.push_back(r.text);
      }
      EXPECT_EQ(own.close(), 1);
      own.unload();
      read.log = fileLines(work.path / "errors.log");
    }
  }
  const Read expected{{"one", "two\nthree\n", "", "", "", "one", "two"},
                      {vorn::kRecordRead, vorn::kNoMoreRecords, vorn::kNoMoreRecords, vorn::kRecordRead},
                      {}};
  EXPECT_EQ(reads["FILEMAPPING"].texts, expected.texts);
  EXPECT_EQ(reads["FILEMAPPING"].results, expected.results);
  EXPECT_EQ(reads["FILESTREAM"].texts, expected.texts);
  EXPECT_EQ(reads["FILESTREAM"].results, expected.results);
  EXPECT_EQ(reads["FILEMAPPING"].log, std::vector<std::string>{});
  EXPECT_EQ(reads["FILESTREAM"].log, std::vector<std::string>{});
}

// The process's virtual memory in bytes, from /proc/self/status (0 when it cannot be read).
uint64_t virtualMemoryBytes() {
  for (const std::string& line : fileLines("/proc/self/status"))
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// A record whose text finds no memory is a failed read, not an empty record: readNext gives
// 0 and the error log names the record text and its length. The record is one line of 96 MiB;
// once the source is open, the reading child process may grow by 16 MiB only.
TEST(RecordTextAllocation, ARecordThatCannotBeHeldFailsTheRead) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves its shadow memory up front; a limit of the address "
                  "space cannot apply";
#else
  constexpr int32_t kLineLength = 96 << 20;
  for (const char* readerType : {"FILEMAPPING", "FILESTREAM"}) {
    SCOPED_TRACE(readerType);
    TempWorkDir work;
    const std::string source = work.write("long.txt", std::string(kLineLength, 'W') + "\nnext\n");
    const pid_t child = fork();
    if (child == 0) {
      SorvaneModule module;
      TParamList params =
          makeParams({{"SourceFile", source}, {"RecordType", "RECORD_LINE"}, {"ReaderType", readerType}});
      if (!module.complete() || module.open(&params) <= 0) _exit(10);
      const rlim_t limit = virtualMemoryBytes() + (16 << 20);
      const struct rlimit space{limit, limit};
      if (setrlimit(RLIMIT_AS, &space) != 0) _exit(11);
      TRecord record{};
      TTaskContext context{0, &record};
      const int32_t result = module.readNext(&context);
      if (result != 0) _exit(12);
      if (record.text != nullptr || record.textLength != 0) _exit(13);
      module.close();
      module.unload();  // writes errors.log
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: not opened, 11: no limit, 12: not result 0, 13: text";
    const std::vector<std::string> log = fileLines(work.path / "errors.log");
    const std::string line = "Unable to allocate record text " + std::to_string(kLineLength);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [&](const std::string& l) { return l.find(line) != std::string::npos; }),
              1)
        << testing::PrintToString(log);
  }
#endif
}

TEST_F(ReaderApiTest, StartPosition) {
  // The header ends at byte 15; position 5 lies inside it and is read as record text.
  const std::string a = dir.write("a.txt", ";name=12345678\nbody\nlast\n");
  struct Case {
    const char* start;
    std::vector<std::string> expected;
  };
  for (const char* readerType : {"", "FILESTREAM"}) {
    for (const Case& c : {Case{"5", {"=12345678", "body", "last"}}, Case{"0", {"body", "last"}},
                          Case{"abc", {"body", "last"}}, Case{"20", {"last"}}, Case{"-3", {";name=12345678", "body", "last"}}}) {
      SCOPED_TRACE(std::string(readerType) + " start " + c.start);
      TParamList params = makeParams({{"SourceFile", a}, {"RecordType", "RECORD_LINE"},
                                      {"StartPosition", c.start}, {"ReaderType", readerType}});
      ASSERT_GT(module.open(&params), 0);
      std::vector<std::string> texts;
      for (const ReadRecord& r : readAll(module)) texts.push_back(r.text);
      EXPECT_EQ(texts, c.expected);
      module.close();
    }
  }
}

// The module's `open` and `close` exports must not take the place of the C library's: a host
// that has loaded the module still reaches the C library, and so does the module itself (the
// stream reader opens and closes its files through it).
TEST_F(ReaderApiTest, CLibraryOpenAndCloseStayTheCLibrarys) {
  const std::string a = dir.write("a.txt", "stream line\n");
  const int fd = ::open(a.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char c = 0;
  EXPECT_EQ(::read(fd, &c, 1), 1);
  EXPECT_EQ(c, 's');
  EXPECT_EQ(::close(fd), 0);

  for (int round = 0; round < 3; ++round) {
    TParamList params = makeParams({{"SourceFile", a}, {"RecordType", "RECORD_LINE"}, {"ReaderType", "FILESTREAM"}});
    ASSERT_GT(module.open(&params), 0);
    std::vector<ReadRecord> records = readAll(module);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "stream line");
    EXPECT_EQ(module.close(), 1);
  }
}

}  // namespace

namespace {

// Where every record of the source begins, by getRecordPosition after each readNext, for
// every layout and both file readers: the source's bytes at that offset are the record's
// first line, past a header, blank lines, indentation and CR LF line ends alike.
TEST(RecordPositionTest, EachRecordBeginsWhereItsFirstLineStandsInTheSource) {
  const std::string source =
      ";NAME=positions\r\n"
      "\r\n"
      "Alpha first\r\n"
      "  alpha body\r\n"
      "\r\n"
      "\r\n"
      "   Beta indented\r\n"
      "beta body\r\n"
      "\r\n"
      "Gamma last";
  const char* layouts[] = {"RECORD_LINE",           "RECORD_FILE",
                           "RECORD_PARAGRAPH",      "RECORD_PARAGRAPH_INDENT",
                           "RECORD_PARAGRAPH_NON_INDENT", "RECORD_PARAGRAPH_CAPITAL",
                           "RECORD_PARAGRAPH_HANGING"};
  for (const char* readerType : {"FILESTREAM", "FILEMAPPING"}) {
    for (const char* layout : layouts) {
      SCOPED_TRACE(std::string(readerType) + " " + layout);
      TempWorkDir dir;
      SorvaneModule module;
      ASSERT_TRUE(module.complete());
      const std::string file = dir.write("s.txt", source);
      TParamList params = makeParams(
          {{"SourceFile", file}, {"RecordType", layout}, {"ReaderType", readerType}});
      const int32_t id = module.open(&params);
      ASSERT_GT(id, 0);
      EXPECT_EQ(module.getRecordPosition(), -1);  // nothing read yet
      HostRecord host;
      int records = 0;
      for (;;) {
        ReadRecord record;
        if (host.read(module, &record) != vorn::kRecordRead) break;
        ++records;
        const int32_t position = module.getRecordPosition();
        EXPECT_EQ(module.id_getRecordPosition(id), position);
        ASSERT_GE(position, 0);
        ASSERT_LT(static_cast<size_t>(position), source.size());
        const std::string firstLine = record.text.substr(0, record.text.find_first_of("\r\n"));
        EXPECT_EQ(source.compare(position, firstLine.size(), firstLine), 0)
            << "record '" << firstLine << "' at " << position;
      }
      EXPECT_GT(records, 0);
      EXPECT_EQ(module.getRecordPosition(), -1);  // the last readNext found none
      EXPECT_EQ(module.id_getRecordPosition(id + 1), -1);
      EXPECT_EQ(module.close(), 1);
      EXPECT_EQ(module.getRecordPosition(), -1);  // the current reader names no reader
    }
  }
}

}  // namespace
