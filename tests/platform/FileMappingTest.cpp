// Read-only file mapping: regular files map whole; everything else is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Platform.h"
#include "TestSupport.h"

namespace {

using platform_test::ScratchDirectory;

TEST(FileMapping, MapsTheWholeFileReadOnly) {
  ScratchDirectory scratch;
  std::string content = "headword\r\n\tarticle text\n";
  content.push_back('\0');
  content += "\xCF\xF0\xE8\xE2\xE5\xF2";
  platform_test::writeFile(scratch.file("source.txt"), content);

  platform::MappedFile file;
  ASSERT_TRUE(platform::openReadOnly(scratch.file("source.txt").c_str(), file));
  EXPECT_GE(file.descriptor, 0);
  EXPECT_EQ(file.size, static_cast<int64_t>(content.size()));
  EXPECT_EQ(file.data, nullptr);
  ASSERT_TRUE(platform::mapWhole(file));
  ASSERT_NE(file.data, nullptr);
  EXPECT_EQ(std::memcmp(file.data, content.data(), content.size()), 0);
  platform::unmap(file);
  EXPECT_EQ(file.data, nullptr);
  ASSERT_TRUE(platform::mapWhole(file));  // the file stays open for a new view
  platform::closeFile(file);
  EXPECT_EQ(file.descriptor, -1);
  EXPECT_EQ(file.data, nullptr);
  EXPECT_EQ(file.size, 0);
  platform::closeFile(file);  // closing a closed file does nothing
}

TEST(FileMapping, AnEmptyFileOpensButDoesNotMap) {
  ScratchDirectory scratch;
  platform_test::writeFile(scratch.file("empty.txt"), "");
  platform::MappedFile file;
  ASSERT_TRUE(platform::openReadOnly(scratch.file("empty.txt").c_str(), file));
  EXPECT_EQ(file.size, 0);
  EXPECT_FALSE(platform::mapWhole(file));
  EXPECT_EQ(file.data, nullptr);
  platform::closeFile(file);
}

TEST(FileMapping, RefusesWhatIsNotARegularFileAndLeavesTheRecordAlone) {
  ScratchDirectory scratch;
  ASSERT_EQ(mkfifo(scratch.file("pipe").c_str(), 0600), 0);
  const std::string missing = scratch.file("missing.txt").string();
  const std::string directory = scratch.path().string();
  const std::string pipe = scratch.file("pipe").string();
  for (const char* path : {missing.c_str(), directory.c_str(), pipe.c_str(), "/dev/null", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(path ? path : "(null)");
    platform::MappedFile file;
    file.size = 99;  // unchanged on failure
    EXPECT_FALSE(platform::openReadOnly(path, file));
    EXPECT_EQ(file.descriptor, -1);
    EXPECT_EQ(file.size, 99);
  }
}

TEST(FileMapping, MapWholeNeedsAnOpenFile) {
  platform::MappedFile file;
  EXPECT_FALSE(platform::mapWhole(file));
  platform::unmap(file);
}

}  // namespace

namespace {

// Another program shrinking a mapped file: the lost part reads as zero bytes instead of
// ending the process, what is still in the file reads as before, and the view says so.
TEST(FileMapping, AFileThatShrinksWhileMappedReadsZerosPastItsNewEnd) {
  ScratchDirectory scratch;
  const long page = sysconf(_SC_PAGESIZE);
  std::string content(static_cast<size_t>(page) * 3, 'x');
  content[0] = 'A';
  platform_test::writeFile(scratch.file("shrinking.txt"), content);

  platform::MappedFile file;
  ASSERT_TRUE(platform::openReadOnly(scratch.file("shrinking.txt").c_str(), file));
  ASSERT_TRUE(platform::mapWhole(file));
  EXPECT_FALSE(platform::mappingLostData(file));
  ASSERT_EQ(truncate(scratch.file("shrinking.txt").c_str(), page), 0);

  EXPECT_EQ(file.data[0], 'A');
  EXPECT_EQ(file.data[page - 1], 'x');
  EXPECT_EQ(file.data[page + 10], 0);       // faults, then reads a zero byte
  EXPECT_EQ(file.data[3 * page - 1], 0);
  EXPECT_TRUE(platform::mappingLostData(file));

  platform::unmap(file);
  ASSERT_TRUE(platform::mapWhole(file));     // a new view of the same file starts clean
  EXPECT_FALSE(platform::mappingLostData(file));
  platform::closeFile(file);
}

}  // namespace
