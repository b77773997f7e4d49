// Very large records through the real Kestrun into all four formats at once: the peak
// resident memory of the run stays within 320 MB plus twice the largest record, and the
// articles come out whole. The source is Windows-1251 text converted to UTF-8, so that each
// article's converted form is about twice its source bytes.
#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

using namespace writertest;

namespace {

constexpr size_t kRecordBytes = size_t{40} << 20;
constexpr int kRecords = 3;

// Appends a line of `words` pseudo-random words of 2 to 9 letters, each a byte from `first`
// on, one of `letters`, to `text`; `state` carries the sequence on.
void appendWordLine(std::string& text, uint32_t& state, int words, unsigned char first, uint32_t letters) {
  for (int word = 0; word < words; ++word) {
    state = state * 1103515245u + 12345u;
    const int length = 2 + static_cast<int>((state >> 16) % 8);
    for (int l = 0; l < length; ++l) {
      state = state * 1103515245u + 12345u;
      text += static_cast<char>(first + (state >> 16) % letters);
    }
    text += ' ';
  }
  text += '\n';
}

// One record: a headword line and lines of Cyrillic words (bytes 0xE0..0xFF), `bytes` long.
std::string largeRecord(int number, size_t bytes) {
  std::string text = "\xEA\xEE\xF2" + std::to_string(number) + "\n";
  uint32_t state = 12345u + static_cast<uint32_t>(number);
  while (text.size() < bytes) appendWordLine(text, state, 10, 0xE0, 32);
  while (text.back() == '\n') text.pop_back();
  return text;
}

// What the article of `record` becomes in UTF-8 (А..я are U+0410..U+044F).
std::string toUtf8(const std::string& record) {
  std::string out;
  out.reserve(record.size() * 2);
  for (unsigned char b : record) {
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      const unsigned c = 0x410 + (b - 0xC0);
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Adds `text` at the end of the file at `path`.
void appendToFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

struct PeakRun {
  int exitCode = -1;
  long peakKiB = 0;  // the child's largest resident set
};

// Runs Kestrun on `script` and reads its peak resident memory from the kernel's accounting.
// The child's figure starts from this process's own peak (the kernel carries the peak of the
// memory an exec replaces over to the new program), so a test keeps no large source in memory
// before the run.
PeakRun runMeasured(const std::string& script, const std::string& log) {
  const std::string program = std::string(VORN_BUILD_DIR) + "/bin/Kestrun";
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("-f"),
                             const_cast<char*>(script.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  PeakRun run;
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peakKiB = usage.ru_maxrss;
  return run;
}

TEST(LargeRecords, FourFormatsStayWithinTwiceTheLargestRecord) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine and shadow memory beside "
                  "it; resident memory says nothing of the program's own then";
#else
  ScratchDirectory dir;
  for (int r = 0; r < kRecords; ++r) appendToFile(dir.file("large.txt"), largeRecord(r, kRecordBytes) + "\n\n");
  const std::string script =
      "<script>\n  <task name=\"large\">\n    <source>\n"
      "      <param name=\"SourceFile\" value=\"" + dir.file("large.txt") + "\"/>\n"
      "      <param name=\"RecordType\" value=\"RECORD_PARAGRAPH\"/>\n    </source>\n"
      "    <keys extractor=\"exKeyFirstLine\"/>\n"
      "    <index format=\"text\" file=\"" + dir.file("out/large.txt") + "\" encoding=\"WINDOWS-1251\"/>\n"
      "    <index format=\"stardict\" file=\"" + dir.file("out/stardict/large") + "\" name=\"Large\" encoding=\"WINDOWS-1251\" homonyms=\"separate\"/>\n"
      "    <index format=\"dictd\" file=\"" + dir.file("out/dictd/large") + "\" name=\"Large\" encoding=\"WINDOWS-1251\"/>\n"
      "    <index format=\"sqlite\" file=\"" + dir.file("out/large.db") + "\" encoding=\"WINDOWS-1251\"/>\n"
      "  </task>\n</script>\n";
  writeFile(dir.file("large.xml"), script);

  const PeakRun run = runMeasured(dir.file("large.xml"), dir.file("log.txt"));
  ASSERT_EQ(run.exitCode, 0) << readFile(dir.file("log.txt"));
  const long boundKiB = (320L << 10) + 2 * static_cast<long>(kRecordBytes >> 10);
  EXPECT_LE(run.peakKiB, boundKiB) << "peak " << run.peakKiB / 1024 << " MiB";

  // The articles are whole: StarDict's .dict holds them one after the other, in order.
  std::string expected;
  for (int r = 0; r < kRecords; ++r) expected += toUtf8(largeRecord(r, kRecordBytes));
  const std::string dict = readFile(dir.file("out/stardict/large.dict"));
  ASSERT_EQ(dict.size(), expected.size());
  EXPECT_TRUE(dict == expected);
  if (programInstalled("sqlite3")) {
    const CommandResult rows = runCommand(
        {"sqlite3", dir.file("out/large.db"), "SELECT count(*), sum(length(CAST(body AS BLOB))) FROM articles;"}, 60);
    EXPECT_EQ(rows.output, std::to_string(kRecords) + "|" + std::to_string(expected.size()) + "\n");
  }
#endif
}

// Code page detection reads a source through every map of the language file until enough of
// the language's letters have been counted; a source without them (ASCII alone) is read to its
// end. The pages read are given back as it goes, so a source larger than the bound is detected
// within it too.
TEST(LargeRecords, DetectingALargeSourceWithoutTheLanguagesLettersStaysWithinTheBound) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory makes resident memory meaningless here";
#else
  constexpr size_t kSourceBytes = size_t{360} << 20;
  ScratchDirectory dir;
  {
    // Paragraphs of ASCII words, a headword line each; one block written again and again.
    std::string block;
    uint32_t state = 777;
    int article = 0;
    while (block.size() < (size_t{1} << 20)) {
      block += "head" + std::to_string(article++) + "\n";
      for (int line = 0; line < 3; ++line) appendWordLine(block, state, 8, 'a', 26);
      block += "\n";
    }
    std::ofstream out(dir.file("ascii.txt"), std::ios::binary);
    for (size_t written = 0; written < kSourceBytes; written += block.size()) out << block;
  }
  const std::string script =
      "<script>\n  <task name=\"ascii\">\n    <source>\n"
      "      <param name=\"SourceFile\" value=\"" + dir.file("ascii.txt") + "\"/>\n"
      "      <param name=\"RecordType\" value=\"RECORD_PARAGRAPH\"/>\n"
      "      <param name=\"LanguageFile\" value=\"" + std::string(VORN_SOURCE_DIR) + "/data/languages/russian.lng\"/>\n"
      "      <param name=\"SymbolMap\" value=\"autodetect\"/>\n    </source>\n"
      "    <keys extractor=\"exKeyFirstLine\"/>\n"
      "    <index format=\"stardict\" file=\"" + dir.file("out/ascii") + "\" name=\"ASCII\" homonyms=\"separate\"/>\n"
      "  </task>\n</script>\n";
  writeFile(dir.file("ascii.xml"), script);

  const PeakRun run = runMeasured(dir.file("ascii.xml"), dir.file("log.txt"));
  const std::string log = readFile(dir.file("log.txt"));
  ASSERT_EQ(run.exitCode, 0) << log;
  EXPECT_NE(log.find("(detected)"), std::string::npos) << log;
  EXPECT_LE(run.peakKiB, 320L << 10) << "peak " << run.peakKiB / 1024 << " MiB";
#endif
}

}  // namespace
