// The module parameter registry through the exports of the real module.
#include <cstring>

#include "SorvaneHost.h"

using namespace sorvane_test;

namespace {

// Each test gets a new fixture. `dir` is declared before `module`, so it is destroyed after it and
// the directory outlives the unload, which may write files there.
class ParamRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(module.complete()); }
  TempWorkDir dir;
  SorvaneModule module;
};

TEST_F(ParamRegistryTest, IntegersAndTexts) {
  EXPECT_EQ(module.setInt("n", 7), -1);
  EXPECT_EQ(module.getInt("n"), 7);
  const void* raw = module.getParam("n");
  ASSERT_NE(raw, nullptr);
  int32_t stored = 0;
  // Copying the bytes out makes no assumption about the alignment of the returned pointer.
  std::memcpy(&stored, raw, 4);
  EXPECT_EQ(stored, 7);

  EXPECT_EQ(module.setStr("s", "a longer text"), -1);
  EXPECT_STREQ(module.getStr("s"), "a longer text");
  EXPECT_EQ(module.setStr("s", "short"), -1);  // replaced, same entry
  EXPECT_STREQ(module.getStr("s"), "short");
  EXPECT_EQ(module.setInt("n", -123456), -1);
  EXPECT_EQ(module.getInt("n"), -123456);
}

TEST_F(ParamRegistryTest, PresenceAndCase) {
  EXPECT_FALSE(module.isParam("never"));
  // A missing integer reads as 0, just like a stored 0, so only isParam tells them apart.
  EXPECT_EQ(module.getInt("never"), 0);
  EXPECT_EQ(module.getStr("never"), nullptr);
  EXPECT_EQ(module.getParam("never"), nullptr);
  EXPECT_FALSE(module.isParam(nullptr));

  module.setStr("empty", "");
  EXPECT_TRUE(module.isParam("empty"));
  EXPECT_STREQ(module.getStr("empty"), "");

  module.setInt("Name", 1);
  module.setInt("name", 2);
  EXPECT_EQ(module.getInt("Name"), 1);
  EXPECT_EQ(module.getInt("name"), 2);

  // Size 0 takes nothing from "ignored", yet the entry exists and its pointer is not null.
  EXPECT_EQ(module.setParam("zero", "ignored", 0), -1);
  EXPECT_TRUE(module.isParam("zero"));
  EXPECT_NE(module.getParam("zero"), nullptr);
  EXPECT_STREQ(module.getStr("zero"), "");
}

// Values that the registry leaves open: short values, values without a NUL, a null text.
TEST_F(ParamRegistryTest, ShortAndUnterminatedValues) {
  const unsigned char two[2] = {0x34, 0x12};
  module.setParam("two", two, 2);
  // Little-endian bytes 34 12 give 0x1234, with the two missing high bytes read as 0.
  EXPECT_EQ(module.getInt("two"), 0x1234);  // zero-extended
  module.setStr("t", "A");                  // "A" and its NUL: two bytes
  EXPECT_EQ(module.getInt("t"), 0x41);

  module.setParam("raw", "xyz", 3);  // no NUL stored, yet it reads as a terminated text
  EXPECT_STREQ(module.getStr("raw"), "xyz");
  module.setInt("i", 0x00636261);    // bytes "abc\0"
  EXPECT_STREQ(module.getStr("i"), "abc");

  EXPECT_EQ(module.setStr("null", nullptr), -1);
  EXPECT_TRUE(module.isParam("null"));
  EXPECT_STREQ(module.getStr("null"), "");
  // A negative size stores an empty value, as size 0 does.
  EXPECT_EQ(module.setParam("negative", "abc", -4), -1);
  EXPECT_STREQ(module.getStr("negative"), "");
  EXPECT_EQ(module.setParam("nodata", nullptr, 4), -1);
  EXPECT_EQ(module.getInt("nodata"), 0);
}

TEST_F(ParamRegistryTest, ManyEntriesKeepTheirValues) {
  // Each key is a temporary string gone after its call, so the second loop finds entries by
  // content, after all 200 insertions; "k199" must still give 597.
  for (int i = 0; i < 200; ++i) module.setInt(("k" + std::to_string(i)).c_str(), i * 3);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(module.getInt(("k" + std::to_string(i)).c_str()), i * 3);
}

}  // namespace
