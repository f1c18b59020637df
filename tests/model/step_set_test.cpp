#include <gtest/gtest.h>

#include "model/campaign.h"

namespace quorvel {
namespace {

TEST(StepSet, KeepsIdsOfAnyLengthAndContentInOrderOnce) {
  const std::string long_id(300, 's');          // its length takes two bytes
  const std::string with_nul("a\0b", 3);
  StepSet set;
  EXPECT_TRUE(set.empty());
  for (const std::string& id : {std::string("step_1"), long_id, with_nul, std::string("step_1"), std::string()})
    set.insert(id);
  EXPECT_FALSE(set.insert(long_id));
  EXPECT_EQ(std::vector<std::string>(set.begin(), set.end()),
            (std::vector<std::string>{"step_1", long_id, with_nul, ""}));
  EXPECT_EQ(set.size(), 4u);
  EXPECT_TRUE(set.contains(with_nul));
  EXPECT_TRUE(set.contains(""));
  EXPECT_FALSE(set.contains("a"));
  EXPECT_FALSE(set.contains(std::string(299, 's')));
  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.contains("step_1"));
}

// Ids kept inside the set and on the heap, across the point where they no longer fit: copies
// and moves keep every id, and a moved-from set is empty.
TEST(StepSet, CopiesAndMovesKeepIdsInsideAndOnTheHeap) {
  std::vector<std::string> ids;
  StepSet set;
  for (int i = 0; i < 12; ++i) {
    ids.push_back("step_" + std::to_string(i));
    ASSERT_TRUE(set.insert(ids.back()));
    const std::vector<std::string> expected(ids);
    StepSet copy(set);
    StepSet assigned;
    assigned.insert("other");
    assigned = copy;
    StepSet moved(std::move(copy));
    StepSet move_assigned;
    move_assigned.insert(std::string(40, 'o'));
    move_assigned = std::move(assigned);
    for (const StepSet* s : {&set, &moved, &move_assigned})
      EXPECT_EQ(std::vector<std::string>(s->begin(), s->end()), expected) << i;
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(assigned.empty());
  }
}

}  // namespace
}  // namespace quorvel
