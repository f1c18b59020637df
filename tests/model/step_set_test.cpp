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

}  // namespace
}  // namespace quorvel
