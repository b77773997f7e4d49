// TParamList: lookups, setStr's growth and replacement, deep copies, host-built lists.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "HostInterface.h"

namespace {

// Fills `list` as the host builds one: arrays of exactly the entries, allocated by the host
// memory rule. A null value stands for a parameter without value.
void buildAsHost(TParamList& list, const std::vector<std::pair<const char*, const char*>>& entries) {
  // Writes the fields directly, so the list must be empty on entry: arrays it already held would
  // be overwritten without being freed. Going round setStr is also what lets a name occur twice.
  list.count = static_cast<int32_t>(entries.size());
  list.names = new char*[entries.size()];
  list.values = new char*[entries.size()];
  for (size_t i = 0; i < entries.size(); ++i) {
    list.names[i] = vorn::duplicateText(entries[i].first);
    list.values[i] = vorn::duplicateText(entries[i].second);
  }
}

TEST(TParamList, AnEmptyListAnswersEverythingAsAbsentAndCopiesEmpty) {
  TParamList empty;
  EXPECT_EQ(empty.count, 0);
  EXPECT_EQ(empty.names, nullptr);
  EXPECT_EQ(empty.values, nullptr);
  EXPECT_EQ(empty.find("SourceFile"), -1);
  EXPECT_FALSE(empty.isParam("SourceFile"));
  EXPECT_EQ(empty.getStr("SourceFile"), nullptr);
  // An absent name reads as 0, the same as a stored "0"; isParam is what tells the two apart.
  EXPECT_EQ(empty.getInt("StartPosition"), 0);
  EXPECT_EQ(empty.valueAt(0), nullptr);
  EXPECT_EQ(empty.find(nullptr), -1);
  // Copying must leave null arrays null; allocating for zero entries would give non-null pointers
  // and fail the checks below.
  TParamList copy(empty);
  EXPECT_EQ(copy.count, 0);
  EXPECT_EQ(copy.names, nullptr);
  EXPECT_EQ(copy.values, nullptr);
}

TEST(TParamList, SetStrAppendsNewNamesInOrderAndReplacesExistingOnes) {
  TParamList list;
  list.setStr("SourceFile", "dict.txt");
  list.setStr("RecordType", "2");
  list.setStr("ReaderType", "FILESTREAM");
  ASSERT_EQ(list.count, 3);
  EXPECT_STREQ(list.names[0], "SourceFile");
  EXPECT_STREQ(list.names[1], "RecordType");
  EXPECT_STREQ(list.names[2], "ReaderType");
  EXPECT_EQ(list.find("ReaderType"), 2);

  list.setStr("RecordType", "5");  // same index, same length, new value
  EXPECT_EQ(list.count, 3);
  EXPECT_EQ(list.find("RecordType"), 1);
  EXPECT_STREQ(list.getStr("RecordType"), "5");
  EXPECT_STREQ(list.valueAt(1), "5");
  // With three entries the valid indexes are 0 to 2, so 3 is the first one past the end; it and a
  // negative index both give null.
  EXPECT_EQ(list.valueAt(3), nullptr);
  EXPECT_EQ(list.valueAt(-1), nullptr);
}

TEST(TParamList, EmptyAndNullValuesMakeAParameterPresentWithoutValue) {
  // Null and "" must end in the same state: the name is found, but its value reads as null and as
  // 0. Presence therefore has to be asked with isParam or find, not with getStr.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    TParamList list;
    list.setStr("SymbolMap", value);
    EXPECT_EQ(list.count, 1);
    EXPECT_TRUE(list.isParam("SymbolMap"));
    EXPECT_EQ(list.getStr("SymbolMap"), nullptr);
    EXPECT_EQ(list.getInt("SymbolMap"), 0);
    // A value set before is cleared the same way.
    list.setStr("SymbolMap", "koi8r");
    list.setStr("SymbolMap", value);
    EXPECT_EQ(list.getStr("SymbolMap"), nullptr);
    EXPECT_EQ(list.count, 1);
  }
}

TEST(TParamList, NamesAreCaseSensitive) {
  TParamList list;
  list.setStr("SourceFile", "a");
  list.setStr("sourcefile", "b");
  EXPECT_EQ(list.count, 2);
  EXPECT_STREQ(list.getStr("SourceFile"), "a");
  EXPECT_STREQ(list.getStr("sourcefile"), "b");
  EXPECT_FALSE(list.isParam("SOURCEFILE"));
}

// Leading white space and one sign are accepted, then digits up to the first other character: "3
// 4" gives 3, while "abc" and "-" have no digits and give 0. The last case is the lower limit,
// whose magnitude 2147483648 is one more than an int32_t can hold as a positive number.
TEST(TParamList, GetIntReadsAsAtoiDoes) {
  struct Case {
    const char* value;
    int32_t expected;
  } cases[] = {
      {"42", 42},  {"17abc", 17}, {"  -12", -12}, {"\t+8", 8}, {"abc", 0},
      {"-", 0},    {"0", 0},      {"007", 7},     {"3 4", 3},  {"-2147483648", INT32_MIN},
  };
  for (const Case& c : cases) {
    TParamList list;
    list.setStr("MinWordLength", c.value);
    EXPECT_EQ(list.getInt("MinWordLength"), c.expected) << '"' << c.value << '"';
  }
}

TEST(TParamList, ACopyIsIndependentOfItsSource) {
  // Declared outside the block so that it outlives the source; strings shared between the two
  // would be dangling by the final checks.
  auto copy = std::make_unique<TParamList>();
  {
    TParamList source;
    source.setStr("SourceFile", "dict.txt");
    source.setStr("StartPosition", nullptr);
    copy = std::make_unique<TParamList>(source);
    // Both levels have to be separate, the array of pointers and the strings they point to: a
    // copied array alone would still share the text.
    EXPECT_NE(copy->names, source.names);
    EXPECT_NE(copy->names[0], source.names[0]);
    source.setStr("SourceFile", "other.txt");
    source.setStr("LanguageFile", "ru.lng");
    EXPECT_STREQ(copy->getStr("SourceFile"), "dict.txt");
    EXPECT_FALSE(copy->isParam("LanguageFile"));
    copy->setStr("SourceFile", "third.txt");
    EXPECT_STREQ(source.getStr("SourceFile"), "other.txt");
  }
  // The source is gone; the copy still holds its own strings.
  EXPECT_EQ(copy->count, 2);
  EXPECT_TRUE(copy->isParam("StartPosition"));
  EXPECT_EQ(copy->getStr("StartPosition"), nullptr);
  EXPECT_STREQ(copy->getStr("SourceFile"), "third.txt");
}

// Lookup and replacement both stop at the first match: setStr turns index 0 from "3" into "4" and
// leaves the "6" at index 2 untouched.
TEST(TParamList, AHostBuiltListWithADuplicateNameAnswersWithTheFirst) {
  TParamList list;
  buildAsHost(list, {{"RecordType", "3"}, {"SourceFile", nullptr}, {"RecordType", "6"}});
  EXPECT_EQ(list.find("RecordType"), 0);
  EXPECT_EQ(list.getInt("RecordType"), 3);
  EXPECT_TRUE(list.isParam("SourceFile"));
  EXPECT_EQ(list.getStr("SourceFile"), nullptr);
  list.setStr("RecordType", "4");
  EXPECT_STREQ(list.valueAt(0), "4");
  EXPECT_STREQ(list.valueAt(2), "6");
  // The copy has to go entry by entry. Rebuilding it through setStr would merge the two RecordType
  // entries and give a count of 2 instead of 3.
  TParamList copy(list);
  EXPECT_EQ(copy.count, 3);
  EXPECT_EQ(copy.values[1], nullptr);
  EXPECT_STREQ(copy.values[2], "6");
}

TEST(TParamList, SettingAValueToItsOwnCurrentValueKeepsIt) {
  TParamList list;
  list.setStr("SymbolMap", "cp1251");
  // The argument points into the very string being replaced, so setStr must duplicate it before
  // freeing the old value; the other order would read freed memory.
  list.setStr("SymbolMap", list.getStr("SymbolMap"));
  EXPECT_STREQ(list.getStr("SymbolMap"), "cp1251");
}

}  // namespace
