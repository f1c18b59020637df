/*
 * Tests claim_working_folder, which tries to take a FolderLock on the working folder. It returns a
 * lock when the folder is free and nullptr when the folder is held or cannot be locked. A refusal
 * is added to the prompts' error list, and for a folder in use it is also written to the error
 * stream.
 */
#include "core/app_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "model/folder_lock.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

TEST(ClaimWorkingFolder, AFolderInUseIsRefusedWithABoxAndALineAndNothingChanges) {
  testing::TempDir dir;
  testing::write_file(dir / "email_campaign_data.json", R"({"campaigns": {}})");
  // This process holds the lock, so the refusal names this process's pid.
  const auto other = FolderLock::acquire(dir.path());
  ASSERT_TRUE(other.lock);
  // The folder is recorded first so the test can show that a refused claim writes nothing.
  const auto before = testing::folder_contents(dir.path());

  testing::ScriptedPrompts prompts;
  std::ostringstream err;
  EXPECT_EQ(claim_working_folder(AppPaths{dir.path(), {}, {}, {}}, prompts, err), nullptr);
  const std::string text = "The folder " + dir.path().string() + " is in use by another Quorvel (process " +
                           std::to_string(::getpid()) +
                           "). Close that one first, or start Quorvel in another folder.";
  // The box text starts with "Error: ", while the stream line starts with "Quorvel: " and ends
  // with a newline.
  EXPECT_EQ(prompts.errors, (std::vector<std::string>{"Error: " + text}));
  EXPECT_EQ(err.str(), "Quorvel: " + text + "\n");
  EXPECT_EQ(testing::folder_contents(dir.path()), before);
}

TEST(ClaimWorkingFolder, AFreeFolderIsTakenSilentlyAndAnUnusableOneIsRefused) {
  testing::TempDir dir;
  testing::ScriptedPrompts prompts;
  std::ostringstream err;
  const auto lock = claim_working_folder(AppPaths{dir.path(), {}, {}, {}}, prompts, err);
  EXPECT_NE(lock, nullptr);
  EXPECT_TRUE(prompts.errors.empty());
  EXPECT_EQ(err.str(), "");

  // A folder that does not exist cannot be opened for locking, so the claim is refused and the
  // message names that cause.
  EXPECT_EQ(claim_working_folder(AppPaths{dir / "missing", {}, {}, {}}, prompts, err), nullptr);
  ASSERT_EQ(prompts.errors.size(), 1u);
  EXPECT_NE(prompts.errors[0].find("cannot be locked for this Quorvel (cannot open"), std::string::npos)
      << prompts.errors[0];
}

}  // namespace
}  // namespace quorvel
