// The file reader operations, one table of cases run against both readers. Where the two
// readers differ by design (the stream reader notices the end only once a read has met it,
// counts a delimiter its getLine took, gives bytes as 0..255 and folds line ends in peek), a
// step carries one expected value per reader.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ReaderTestSupport.h"

namespace {

using readertest::ReaderKind;

// The switch in StepsGiveTheExpectedValues maps each value to one reader call. PutBack, Seek,
// Rewind, Clear and SetMode compare nothing themselves, so a case shows their effect through the
// steps that follow them.
enum class Op {
  Get, Peek, GetLine, Read, PutBack, LastCount, Seek, Tell, IsEof, IsOpen, UpdateState,
  Rewind, Clear, SetMode
};

// One operation and what it must give. For GetLine and Read the text stored is compared as
// well, and `mapped`/`stream` is lastCount afterwards.
struct Step {
  Op op;
  // The first argument of the call: the buffer size for GetLine, the byte count for Read, the
  // character for PutBack, the offset for Seek, the mode for SetMode.
  int a = 0;
  // The second argument: the delimiter for GetLine, the origin for Seek. The other operations
  // ignore it.
  int b = 0;
  int mapped = 0;
  int stream = 0;
  // Compared for GetLine and Read alone; a step of another kind leaves both texts empty.
  std::string textMapped = {};
  std::string textStream = {};
};

Step both(Op op, int value) { return {op, 0, 0, value, value}; }
Step each(Op op, int mapped, int stream) { return {op, 0, 0, mapped, stream}; }
// The expected values stay 0 and are not looked at, so use this just for operations whose switch
// branch checks nothing.
Step action(Op op, int a = 0, int b = 0) { return {op, a, b}; }
// The 256 must match the size of the buffer in the GetLine branch. One place goes to the
// terminator, so a line gives at most 255 characters and a longer one continues in the next step.
Step line(const std::string& text, int mapped, int stream, char delimiter = '\n') {
  return {Op::GetLine, 256, delimiter, mapped, stream, text, text};
}
// For a line where the stored texts differ as well. In Line255 the text fills the buffer exactly:
// the mapped reader leaves the line feed, so its next line is empty, while the stream reader takes
// it (count 256) and goes on with "z".
Step lineEach(const std::string& mappedText, int mapped, const std::string& streamText,
              int stream) {
  return {Op::GetLine, 256, '\n', mapped, stream, mappedText, streamText};
}

struct Case {
  const char* name;
  // A non-null pointer with length 0 is a different case from null: the file is then created, but
  // empty.
  const char* content;  // null: the file does not exist
  size_t length;        // bytes of content (it may hold NUL and high bytes)
  // The value open must return. In these cases it is 3 for a file that opened and 0 for a refusal;
  // an empty file gives 0 mapped and 3 streamed.
  int openMapped;
  int openStream;
  std::vector<Step> steps;
};

// The text depends on the position alone, so a shorter result is a prefix of a longer one. A piece
// cut at the wrong place shows: k256.substr(255) is "v", since 255 % 26 is 21.
std::string letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// These strings live at namespace scope because the cases keep bare pointers into them; a
// temporary would be gone before the test reads it.
const std::string k254 = letters(254), k255 = letters(255), k256 = letters(256),
                  k300 = letters(300);
// Lengths on both sides of the 255 characters that a 256-byte buffer holds, and one line that
// needs two calls and has no line end.
const std::string kLine254 = k254 + "\nz", kLine255 = k255 + "\nz", kLine256 = k256 + "\n",
                  kLine300 = k300;

// Test names and failure messages show the case by name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Fills content and length together. It needs a string literal, since sizeof of a pointer would
// give the pointer's size; the 1 taken off is the terminating NUL, so "ab\nc" has length 4.
#define TEXT(s) s, sizeof(s) - 1
// The string must outlive the case, as just its pointer is stored.
#define STR(s) (s).c_str(), (s).size()

// Steps of a case build on each other, so inserting or removing one shifts what the later ones
// must give. Positions count raw bytes while line ends are folded: in CrLfLines the first line of
// "abc\r\n\r\nxy" stores 3 characters, yet tell gives 5 because CR and LF were both passed.
// BinaryMode turns the folding off, and 13 and 10 then arrive separately.
std::vector<Case> cases() {
  return {
      {"NewLinesLf", TEXT("ab\nc"), 3, 3,
       {both(Op::Get, 'a'), both(Op::Tell, 1), both(Op::LastCount, 1), both(Op::Get, 'b'),
        both(Op::Get, 10), both(Op::Tell, 3), both(Op::Get, 'c'), each(Op::IsEof, 1, 0),
        both(Op::UpdateState, 9), both(Op::Get, -1), both(Op::LastCount, 0),
        both(Op::IsEof, 1), each(Op::IsOpen, 1, 0), each(Op::Tell, 4, 0),
        each(Op::UpdateState, 9, 0)}},
      {"CrLfGet", TEXT("a\r\nb\r\n"), 3, 3,
       {both(Op::Get, 'a'), each(Op::Peek, 13, 10), both(Op::Get, 10), both(Op::Tell, 3),
        both(Op::Get, 'b'), both(Op::Get, 10), both(Op::Tell, 6), each(Op::IsEof, 1, 0)}},
      {"CrLfLines", TEXT("abc\r\n\r\nxy"), 3, 3,
       {line("abc", 3, 4), both(Op::Tell, 5), each(Op::Peek, 13, 10), line("", 0, 1),
        both(Op::Tell, 7), line("xy", 2, 2), both(Op::IsEof, 1)}},
      {"LoneCrGet", TEXT("a\rb\rc"), 3, 3,
       {both(Op::Get, 'a'), both(Op::Get, 10), both(Op::Tell, 2), both(Op::Get, 'b'),
        both(Op::Get, 10), both(Op::Get, 'c'), both(Op::Get, -1)}},
      {"LoneCrLines", TEXT("a\rb\r\rc"), 3, 3,
       {line("a", 1, 2), line("b", 1, 2), line("", 0, 1), line("c", 1, 1),
        both(Op::IsEof, 1)}},
      {"LoneCrAtEnd", TEXT("ab\r"), 3, 3,
       {line("ab", 2, 3), both(Op::Tell, 3), both(Op::Get, -1), both(Op::IsEof, 1)}},
      {"EmptyLinesLf", TEXT("\n\nx\n"), 3, 3,
       {each(Op::Peek, 10, 10), line("", 0, 1), line("", 0, 1), line("x", 1, 2),
        each(Op::IsEof, 1, 0), both(Op::Get, -1), both(Op::IsEof, 1)}},
      {"Line254", STR(kLine254), 3, 3, {line(k254, 254, 255), line("z", 1, 1)}},
      {"Line255", STR(kLine255), 3, 3,
       {lineEach(k255, 255, k255, 256), lineEach("", 0, "z", 1)}},
      {"Line256", STR(kLine256), 3, 3,
       {line(k255, 255, 255), line(k256.substr(255), 1, 2), each(Op::IsEof, 1, 0)}},
      {"Line300WithoutEnd", STR(kLine300), 3, 3,
       {line(k300.substr(0, 255), 255, 255), line(k300.substr(255), 45, 45),
        both(Op::IsEof, 1), both(Op::LastCount, 45)}},
      {"LastLineWithoutEnd", TEXT("ab\ncd"), 3, 3,
       {line("ab", 2, 3), line("cd", 2, 2), both(Op::IsEof, 1), each(Op::UpdateState, 9, 0),
        each(Op::IsOpen, 1, 0)}},
      {"GetLineToOtherDelimiter", TEXT("name=va\r\nlue\n"), 3, 3,
       {line("name", 4, 5, '='), line("va\nlue\n", 7, 7, '=')}},
      {"LoneCrToOtherDelimiter", TEXT("a\rb=c\r\r\n"), 3, 3,
       {line("a\nb", 3, 4, '='), line("c\n", 2, 2, '='), both(Op::IsEof, 1)}},
      {"GetLineAtEndLeavesBuffer", TEXT("q"), 3, 3,
       {both(Op::Get, 'q'), {Op::GetLine, 256, '\n', 0, 0, "keep", ""}}},
      {"PutBack", TEXT("abc"), 3, 3,
       {action(Op::PutBack, 'x'), both(Op::Tell, 0), both(Op::Get, 'a'),
        action(Op::PutBack, 'Z'), both(Op::Tell, 0), both(Op::Get, 'a'), both(Op::Get, 'b'),
        action(Op::PutBack, 0), both(Op::Get, 'b'), both(Op::Tell, 2)}},
      {"PutBackAfterCrLf", TEXT("a\r\nb"), 3, 3,
       {both(Op::Get, 'a'), both(Op::Get, 10), action(Op::PutBack, 10), both(Op::Tell, 2),
        both(Op::Get, 10), both(Op::Get, 'b')}},
      {"PutBackAfterEnd", TEXT("a"), 3, 3,
       {both(Op::Get, 'a'), both(Op::Get, -1), action(Op::PutBack, 'a'),
        each(Op::Tell, 1, 0), both(Op::Get, -1)}},
      {"SeekAndTell", TEXT("0123456789"), 3, 3,
       {action(Op::Seek, 5, 1), both(Op::Tell, 5), both(Op::Get, '5'),
        action(Op::Seek, -3, 2), both(Op::Tell, 3), action(Op::Seek, -20, 2),
        both(Op::Tell, 0), action(Op::Seek, -1, 3), both(Op::Tell, 9), both(Op::Get, '9'),
        action(Op::Seek, 2, 1), action(Op::Seek, 4, 0), each(Op::Tell, 2, 4),
        action(Op::Seek, 1, 3), each(Op::IsEof, 1, 0), both(Op::Get, -1),
        both(Op::IsEof, 1)}},
      {"StateAndRewind", TEXT("ab"), 3, 3,
       {both(Op::UpdateState, 3), both(Op::Get, 'a'), both(Op::UpdateState, 5),
        both(Op::Get, 'b'), both(Op::UpdateState, 9), both(Op::Get, -1),
        each(Op::UpdateState, 9, 0), action(Op::Rewind), each(Op::Tell, 0, 0),
        each(Op::UpdateState, 3, 0), action(Op::Clear), action(Op::Rewind),
        both(Op::UpdateState, 3), both(Op::Get, 'a')}},
      {"HighBytes", TEXT("\xC0\xFF"), 3, 3,
       {each(Op::Peek, -64, 192), each(Op::Get, -64, 192), each(Op::Get, -1, 255),
        both(Op::LastCount, 1)}},
      {"BinaryMode", TEXT("a\r\nb\rc"), 3, 3,
       {action(Op::SetMode, 2), both(Op::Get, 'a'), both(Op::Get, 13), both(Op::Get, 10),
        line("b\rc", 3, 3)}},
      {"ReadBlock", TEXT("ab\r\ncd\ref"), 3, 3,
       {{Op::Read, 6, 0, 6, 6, "ab\ncd\n", "ab\ncd\n"}, both(Op::Tell, 7),
        {Op::Read, 10, 0, 2, 2, "ef", "ef"}, both(Op::IsEof, 1),
        {Op::Read, 10, 0, 0, 0, "", ""}}},
      {"MissingFile", nullptr, 0, 0, 0,
       {both(Op::IsOpen, 0), both(Op::Get, -1), both(Op::Peek, -1), both(Op::LastCount, 0),
        each(Op::Tell, -1, 0), each(Op::IsEof, 1, 0), both(Op::UpdateState, 0),
        {Op::GetLine, 256, '\n', 0, 0, "keep", "keep"}}},
      {"EmptyFile", "", 0, 0, 3,
       {both(Op::Get, -1), both(Op::IsEof, 1), both(Op::IsOpen, 0), both(Op::Peek, -1)}},
  };
}

// The parameter pairs a reader kind with a case, so a failing test names both.
class FileReaderCase : public ::testing::TestWithParam<std::tuple<ReaderKind, Case>> {};

TEST_P(FileReaderCase, StepsGiveTheExpectedValues) {
  readertest::resetLog();
  auto [kind, c] = GetParam();
  readertest::TempDir dir;
  // The length is passed explicitly so that a NUL inside the content would not cut the file short.
  std::string path =
      c.content ? dir.write("source.txt", std::string(c.content, c.length)) : dir.file("none");
  auto reader = readertest::makeReader(kind);
  const bool mapped = kind == ReaderKind::Mapped;
  EXPECT_EQ(reader->open(path.c_str()), mapped ? c.openMapped : c.openStream);

  int index = 0;
  for (const Step& step : c.steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    const int expected = mapped ? step.mapped : step.stream;
    switch (step.op) {
      // The mapped reader gives 0xFF as -1, the same value as the end of the file. HighBytes tells
      // them apart by lastCount, which is 1 after a byte and 0 after the end.
      case Op::Get: EXPECT_EQ(reader->get(), expected); break;
      case Op::Peek: EXPECT_EQ(reader->peek(), expected); break;
      case Op::LastCount: EXPECT_EQ(reader->lastCount(), expected); break;
      case Op::Tell: EXPECT_EQ(reader->tell(), expected); break;
      case Op::IsEof: EXPECT_EQ(reader->isEof(), expected); break;
      case Op::IsOpen: EXPECT_EQ(reader->isOpen(), expected); break;
      // StateAndRewind shows the values on "ab": 3 before the first byte, 5 after 'a', 9 after
      // 'b'. Once a read has met the end, the mapped reader stays at 9 and the stream reader gives
      // 0.
      case Op::UpdateState: EXPECT_EQ(reader->updateState(), expected); break;
      // The character does not change the source: the PutBack case hands over 'Z' and 0 and still
      // reads 'a' and 'b' again. At position 0 the call has no effect.
      case Op::PutBack: reader->putBack(step.a); break;
      // Origins are 1 for the start, 2 for the current position and 3 for the end. In SeekAndTell,
      // -3 from position 6 gives 3, and -20 from there stops at 0. With origin 0 the mapped reader
      // stays where it is and the stream reader counts from the start.
      case Op::Seek: reader->seek(step.a, step.b); break;
      case Op::Rewind: reader->rewind(); break;
      case Op::Clear: reader->clear(); break;
      case Op::SetMode: reader->setMode(step.a); break;
      case Op::GetLine: {
        // The preset text reveals whether getLine wrote at all: at the end of the file the mapped
        // reader leaves "keep", the stream reader stores an empty string.
        char buffer[256] = "keep";
        reader->getLine(buffer, step.a, static_cast<char>(step.b));
        EXPECT_EQ(std::string(buffer), mapped ? step.textMapped : step.textStream);
        EXPECT_EQ(reader->lastCount(), expected);
        break;
      }
      case Op::Read: {
        // Read steps must ask for no more than these 64 bytes.
        char buffer[64] = {};
        reader->read(buffer, step.a);
        EXPECT_EQ(reader->lastCount(), expected);
        // The text is cut by lastCount, not by a terminator. The first step of ReadBlock yields 6
        // characters from 7 raw bytes, since its CR LF became one line feed.
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(reader->lastCount())),
                  mapped ? step.textMapped : step.textStream);
        break;
      }
    }
  }
  // Runs after each case, also when open failed or the end was met, and must leave neither an open
  // state nor a name.
  reader->close();
  EXPECT_EQ(reader->isOpen(), 0);
  EXPECT_EQ(reader->currentFileName(), nullptr);
}

// Each case is crossed with both readers. The lambda's result becomes part of the test name, so
// case names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    BothReaders, FileReaderCase,
    ::testing::Combine(::testing::Values(ReaderKind::Mapped, ReaderKind::Stream),
                       ::testing::ValuesIn(cases())),
    [](const auto& info) {
      return std::string(readertest::kindName(std::get<0>(info.param))) + "_" +
             std::get<1>(info.param).name;
    });

// ---------------------------------------------------------------------------------------
// Opening: what is refused, and with which message.

class FileReaderOpen : public ::testing::TestWithParam<ReaderKind> {
 protected:
  // The tests below compare errorCount with exact numbers, so each must start from an empty log.
  void SetUp() override { readertest::resetLog(); }
  bool mapped() const { return GetParam() == ReaderKind::Mapped; }
  std::string source() const { return mapped() ? "TFileMappingReader.cpp" : "TFileStreamReader.cpp"; }
  readertest::TempDir dir;
};

TEST_P(FileReaderOpen, MissingFileIsLoggedAndLeavesTheReaderClosed) {
  auto reader = readertest::makeReader(GetParam());
  std::string path = dir.file("missing.txt");
  EXPECT_EQ(reader->open(path.c_str()), 0);
  EXPECT_EQ(errorCount(), 1);
  readertest::expectLogged(source(), (mapped() ? "File not found: " : "Unable to open file: ") + path);
  EXPECT_EQ(reader->currentState(), 0);
  // Closing a reader that never opened, even twice, must add no message; the count below stays at
  // 1.
  reader->close();
  reader->close();
  EXPECT_EQ(errorCount(), 1);
}

// Anything that is not a regular file: a directory, and a FIFO without a writer (which must
// neither hang the open nor be read).
TEST_P(FileReaderOpen, NonRegularFilesAreRefusedWithTheOpenFailure) {
  std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {dir.path().string(), fifo}) {
    SCOPED_TRACE(path);
    auto reader = readertest::makeReader(GetParam());
    EXPECT_EQ(reader->open(path.c_str()), 0);
    readertest::expectLogged(source(),
                             (mapped() ? "File not found: " : "Unable to open file: ") + path);
    EXPECT_EQ(reader->isOpen(), 0);
    EXPECT_EQ(reader->get(), -1);
  }
}

TEST_P(FileReaderOpen, FileOf2GiBIsRefused) {
  std::string path = dir.file("huge.bin");
  { std::ofstream(path, std::ios::binary); }
  // The size is one more than INT32_MAX, so it does not fit a signed 32-bit position. resize_file
  // needs an existing file, hence the empty one created first.
  std::filesystem::resize_file(path, uint64_t{1} << 31);
  auto reader = readertest::makeReader(GetParam());
  EXPECT_EQ(reader->open(path.c_str()), 0);
  readertest::expectLogged(source(), (mapped() ? "Unable to map file:  " : "Unable to open file: ") + path);
  EXPECT_EQ(reader->isOpen(), 0);
}

TEST_P(FileReaderOpen, FileJustBelow2GiBOpensWithItsFullSize) {
  std::string path = dir.file("large.bin");
  { std::ofstream(path, std::ios::binary); }
  std::filesystem::resize_file(path, (uint64_t{1} << 31) - 1);
  auto reader = readertest::makeReader(GetParam());
  ASSERT_EQ(reader->open(path.c_str()), 3);
  EXPECT_EQ(reader->fileSize(), INT32_MAX);
  // Moves to the last byte, position 2147483646. The extended file reads as zeros, so get gives 0,
  // which is a byte and not the end.
  reader->seek(-1, kSeekEnd);
  EXPECT_EQ(reader->tell(), INT32_MAX - 1);
  EXPECT_EQ(reader->get(), 0);
  EXPECT_EQ(reader->updateState(), 9);
  reader->close();
  EXPECT_EQ(errorCount(), 0);
}

TEST_P(FileReaderOpen, ReopenAfterCloseReadsTheNewFile) {
  auto reader = readertest::makeReader(GetParam());
  std::string first = dir.write("one.txt", "1");
  std::string second = dir.write("two.txt", "2");
  ASSERT_EQ(reader->open(first.c_str()), 3);
  EXPECT_STREQ(reader->currentFileName(), first.c_str());
  reader->close();
  ASSERT_EQ(reader->open(second.c_str()), 3);
  EXPECT_STREQ(reader->currentFileName(), second.c_str());
  EXPECT_EQ(reader->get(), '2');
  reader->close();
}

// putBack steps back over one byte wherever the position stands, also where the stream
// reader's buffer has just been refilled.
TEST_P(FileReaderOpen, PutBackWorksAtEveryPositionOfALongFile) {
  std::string content;
  // As 7 and 26 share no factor, neighbouring letters always differ (A, H, O, V, ...), and a
  // position that is off by one shows at once.
  for (int i = 0; i < 150000; ++i) content += static_cast<char>('A' + (i * 7) % 26);
  std::string path = dir.write("long.txt", content);
  auto reader = readertest::makeReader(GetParam());
  ASSERT_EQ(reader->open(path.c_str()), 3);
  for (size_t i = 0; i < content.size(); ++i) {
    int c = reader->get();
    reader->putBack(c);
    int again = reader->get();
    // Compared by hand so that the loop stops at the first mismatch instead of reporting up to
    // 150000 of them.
    if (c != content[i] || again != content[i]) {
      ADD_FAILURE() << "at " << i << ": " << c << " then " << again;
      break;
    }
  }
  // Each round reads twice and steps back once, a net advance of one byte.
  EXPECT_EQ(reader->tell(), static_cast<int32_t>(content.size()));
  reader->close();
}

INSTANTIATE_TEST_SUITE_P(BothReaders, FileReaderOpen,
                         ::testing::Values(ReaderKind::Mapped, ReaderKind::Stream),
                         [](const auto& info) { return readertest::kindName(info.param); });

// Stands outside the shared suite because the stream reader opens an empty file, as the EmptyFile
// case expects.
TEST(FileMappingReaderOpen, EmptyFileCannotBeMapped) {
  readertest::resetLog();
  readertest::TempDir dir;
  std::string path = dir.write("empty.txt", "");
  TFileMappingReader reader;
  EXPECT_EQ(reader.open(path.c_str()), 0);
  readertest::expectLogged("TFileMappingReader.cpp",
                           "Unable to create filemapping for file:  " + path);
  reader.close();
}

// No file is opened here: the name can be set on a closed reader, and the second call replaces the
// first.
TEST(FileReaderName, SetFileNameKeepsOnlyTheLastName) {
  TFileMappingReader reader;
  reader.setFileName("first");
  reader.setFileName("second");
  EXPECT_STREQ(reader.currentFileName(), "second");
}

}  // namespace
