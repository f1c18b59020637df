#include "model/folder_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_support.h"

namespace quorvel {
namespace {

// flock belongs to the open file, so a second lock of this very process is refused just as
// another process's would be; that makes the rule testable in one process.
TEST(FolderLock, ASecondLockIsRefusedWithTheHoldersIdUntilTheFirstEnds) {
  testing::TempDir dir;
  auto first = FolderLock::acquire(dir.path());
  ASSERT_TRUE(first.lock) << first.detail;
  EXPECT_EQ(first.refusal, FolderLock::Refusal::none);
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(testing::read_file(dir / FolderLock::kFileName), pid + "\n");

  const auto second = FolderLock::acquire(dir.path());
  EXPECT_FALSE(second.lock);
  EXPECT_EQ(second.refusal, FolderLock::Refusal::in_use);
  EXPECT_EQ(second.detail, pid);

  first.lock.reset();
  const auto third = FolderLock::acquire(dir.path());
  EXPECT_TRUE(third.lock) << third.detail;
}

TEST(FolderLock, AFolderThatCannotHoldTheFileIsAnErrorNotInUse) {
  testing::TempDir dir;
  testing::write_file(dir / "plain-file", "x");
  for (const auto& folder : {dir / "missing", dir / "plain-file"}) {
    SCOPED_TRACE(folder.string());
    const auto attempt = FolderLock::acquire(folder);
    EXPECT_FALSE(attempt.lock);
    EXPECT_EQ(attempt.refusal, FolderLock::Refusal::error);
    EXPECT_NE(attempt.detail.find("cannot open"), std::string::npos) << attempt.detail;
  }
}

}  // namespace
}  // namespace quorvel
