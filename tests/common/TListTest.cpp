// TList: dense indexes after every removal, lookups, and pointers it does not own.
#include <gtest/gtest.h>

#include <vector>

#include "TList.h"

namespace {

int a, b, c, d;

// The elements in index order, read through at().
std::vector<void*> elementsOf(const TList& list) {
  std::vector<void*> result;
  for (uint32_t i = 0; i < list.size(); ++i) result.push_back(list.at(i));
  return result;
}

TEST(TList, RemovalsKeepIndexesDense) {
  struct Case {
    uint32_t removeIndex;
    std::vector<void*> remaining;
  } cases[] = {
      {0, {&b, &c, &d}},
      {1, {&a, &c, &d}},
      {2, {&a, &b, &d}},
      {3, {&a, &b, &c}},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.removeIndex);
    TList list;
    for (int* p : {&a, &b, &c, &d}) ASSERT_EQ(list.add(p), 1);
    EXPECT_EQ(list.removeAt(testCase.removeIndex), 1);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(elementsOf(list), testCase.remaining);
    EXPECT_EQ(list.at(3), nullptr);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(list.find(testCase.remaining[i]), static_cast<int32_t>(i));
    // Appending after a removal continues the dense numbering.
    list.add(&a);
    EXPECT_EQ(list.at(3), &a);
  }
}

TEST(TList, RemovingDownToEmptyAndStartingAgain) {
  TList list;
  list.add(&a);
  EXPECT_EQ(list.removeAt(0), 1);
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(list.at(0), nullptr);
  EXPECT_EQ(list.removeAt(0), 0);
  list.add(&b);
  list.add(&c);
  EXPECT_EQ(elementsOf(list), (std::vector<void*>{&b, &c}));
  EXPECT_EQ(list.removeAll(), 1);
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(list.find(&b), -1);
  list.add(&d);
  EXPECT_EQ(list.find(&d), 0);
}

TEST(TList, FindRemoveAndDuplicates) {
  TList list;
  list.add(&a);
  list.add(&b);
  list.add(&a);  // the same pointer twice occupies two indexes
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(list.find(&a), 0);
  EXPECT_EQ(list.remove(&c), 0);  // not in the list: nothing changes
  EXPECT_EQ(elementsOf(list), (std::vector<void*>{&a, &b, &a}));
  EXPECT_EQ(list.remove(&a), 1);  // removes the first one
  EXPECT_EQ(elementsOf(list), (std::vector<void*>{&b, &a}));
  EXPECT_EQ(list.find(&a), 1);
  EXPECT_EQ(list.removeAt(5), 0);
  EXPECT_EQ(list.find(nullptr), -1);
  list.add(nullptr);  // a null element is an element like any other
  EXPECT_EQ(list.find(nullptr), 2);
}

}  // namespace
