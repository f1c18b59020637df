/*
 * Tests the unsubscribe and replied lists. Addresses are trimmed and lowercased when added or
 * removed, anything empty or without an at sign is refused, and each change rewrites its JSON
 * file. Loading reads both files back but normalises only unsubscribed addresses, and a file that
 * cannot be read is moved aside and, for the unsubscribe list, reported. Bulk calls return how
 * many addresses changed, and concurrent adds must all reach the file.
 */
#include "model/suppression_lists.h"

#include <gtest/gtest.h>

#include <thread>

#include "model/json_reader.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

class SuppressionListsTest : public ::testing::Test {
 protected:
  std::filesystem::path unsub() const { return dir / "unsubscribed.json"; }
  std::filesystem::path replied() const { return dir / "replied.json"; }
  testing::TempDir dir;
  testing::TestEnv env;
  // Members are built in declaration order, so dir and env exist before lists calls unsub() and
  // replied().
  SuppressionLists lists{env.log, env.clock, unsub(), replied()};
};

TEST_F(SuppressionListsTest, UnsubscribeAddIsNormalisedAndOnce) {
  EXPECT_TRUE(lists.add_unsubscribed_email("  Zed@Example.COM "));
  EXPECT_TRUE(env.logged("🚫 Added to unsubscribe list: zed@example.com"));
  EXPECT_FALSE(lists.add_unsubscribed_email("zed@EXAMPLE.com"));
  // An empty string, spaces that trim to nothing and text with no at sign are all refused.
  for (const char* bad : {"", "   ", "no-at-sign"}) EXPECT_FALSE(lists.add_unsubscribed_email(bad)) << bad;
  EXPECT_TRUE(lists.is_unsubscribed(" ZED@example.com"));
}

TEST_F(SuppressionListsTest, UnsubscribeFileIsSortedAfterEveryChange) {
  for (const char* e : {"m@x.org", "b@x.org", "z@x.org", "a@x.org"}) lists.add_unsubscribed_email(e);
  lists.remove_unsubscribed_email("Z@x.org");
  EXPECT_TRUE(env.logged("✅ Removed from unsubscribe list: z@x.org"));
  EXPECT_FALSE(lists.remove_unsubscribed_email("z@x.org"));
  const Json doc = parse_json_file(unsub());
  EXPECT_EQ(doc["unsubscribed"], (Json{"a@x.org", "b@x.org", "m@x.org"}));
  // last_updated is taken from the test clock.
  EXPECT_EQ(doc["last_updated"], "2026-03-10T12:00:00Z");
  // The list is written before last_updated, so the key order in the file is fixed.
  EXPECT_EQ(doc.begin().key(), "unsubscribed");
}

TEST_F(SuppressionListsTest, RepliedKeepsTheFirstReply) {
  EXPECT_TRUE(lists.add_replied_email(" Ann@X.org", "Spring"));
  env.clock.advance(std::chrono::hours(5));
  // A second reply for the same address is refused and keeps Spring and the earlier time; the five
  // hours show up only in bob's time.
  EXPECT_FALSE(lists.add_replied_email("ann@x.org", "Autumn"));
  // With no campaign given, the record says Unknown.
  EXPECT_TRUE(lists.add_replied_email("bob@x.org"));
  EXPECT_FALSE(lists.add_replied_email("nobody"));
  EXPECT_TRUE(env.logged("📩 Added to replied list: ann@x.org"));
  const Json r = parse_json_file(replied())["replied"];
  EXPECT_EQ(r.dump(), R"({"ann@x.org":{"replied_at":"2026-03-10T12:00:00Z","campaign":"Spring"},)"
                      R"("bob@x.org":{"replied_at":"2026-03-10T17:00:00Z","campaign":"Unknown"}})");
  EXPECT_TRUE(lists.remove_replied_email("ANN@x.org"));
  EXPECT_EQ(lists.replied_emails().size(), 1u);
}

TEST_F(SuppressionListsTest, LoadNormalisesUnsubscribedButKeepsRepliedKeys) {
  testing::write_file(unsub(), R"({"unsubscribed": ["  Mixed@Case.org ", "b@x.org"]})");
  testing::write_file(replied(), R"({"replied": {" Odd@Key.org": {"replied_at": "2026-01-01T00:00:00Z", "campaign": "C"}}})");
  lists.load_unsubscribed_emails();
  lists.load_replied_emails();
  EXPECT_EQ(lists.unsubscribed_emails(), (std::set<std::string>{"b@x.org", "mixed@case.org"}));
  // The key keeps its leading space and its case, exactly as read.
  EXPECT_TRUE(lists.replied_emails().contains(" Odd@Key.org"));
  EXPECT_TRUE(env.logged("📋 Loaded 2 unsubscribed email(s)"));
  EXPECT_TRUE(env.logged("📋 Loaded 1 replied email(s)"));
}

TEST_F(SuppressionListsTest, MissingFilesAreSilentAndBrokenOnesKeptAside) {
  lists.load_unsubscribed_emails();
  EXPECT_TRUE(env.log_lines().empty());
  testing::write_file(replied(), "not json");
  lists.load_replied_emails();
  // rfind with position 0 tests that the line starts with the prefix.
  EXPECT_EQ(env.log_lines().at(0).rfind("Error loading replied emails: ", 0), 0u);
  // The broken file is renamed, not deleted: it appears as replied.json.unreadable- plus a suffix,
  // with its bytes unchanged.
  EXPECT_FALSE(std::filesystem::exists(replied()));
  int kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind("replied.json.unreadable-", 0) == 0) {
      ++kept;
      EXPECT_EQ(testing::read_file(e.path()), "not json");
    }
  EXPECT_EQ(kept, 1);
}

// The lists report an unreadable unsubscribe file (where it went), so that the application can
// hold its campaigns; a missing file is no problem, and a readable one ends the report.
TEST_F(SuppressionListsTest, UnreadableUnsubscribeFileIsReportedWithWhereItWent) {
  lists.load_unsubscribed_emails();
  EXPECT_FALSE(lists.unsubscribed_problem());
  // Three ways to be unreadable: text that is not JSON, a top-level array, and an object whose
  // list is a string.
  for (const char* broken : {"not json", "[\"a@x.org\"]", R"({"unsubscribed": "a@x.org"})"}) {
    testing::write_file(unsub(), broken);
    lists.load_unsubscribed_emails();
    const auto problem = lists.unsubscribed_problem();
    ASSERT_TRUE(problem) << broken;
    EXPECT_EQ(problem->file, unsub());
    EXPECT_FALSE(problem->error.empty()) << broken;
    EXPECT_EQ(problem->kept_as.parent_path(), dir.path());
    EXPECT_EQ(testing::read_file(problem->kept_as), broken);
    EXPECT_TRUE(lists.unsubscribed_emails().empty());
    EXPECT_FALSE(lists.replied_problem());
  }
  // A good load clears the report.
  testing::write_file(unsub(), R"({"unsubscribed": ["a@x.org"]})");
  lists.load_unsubscribed_emails();
  EXPECT_FALSE(lists.unsubscribed_problem());
}

// Many addresses at once; duplicates in any letter case are counted once.
TEST_F(SuppressionListsTest, BulkChangesCountWhatChanged) {
  lists.add_unsubscribed_email("old@x.org");
  EXPECT_EQ(lists.add_unsubscribed_emails({"New@x.org", "OLD@x.org", " new@X.org ", "no-at", "", "z@x.org"}),
            2);
  EXPECT_FALSE(env.logged("🚫 Added to unsubscribe list: new@x.org"));  // the import logs its own total
  EXPECT_EQ(parse_json_file(unsub())["unsubscribed"], (Json{"new@x.org", "old@x.org", "z@x.org"}));
  EXPECT_EQ(lists.add_unsubscribed_emails({"OLD@x.org"}), 0);

  EXPECT_EQ(lists.remove_unsubscribed_emails({"Z@x.org", "old@x.org", "gone@x.org"}), 2);
  EXPECT_TRUE(env.logged("✅ Removed from unsubscribe list: z@x.org"));
  EXPECT_EQ(parse_json_file(unsub())["unsubscribed"], (Json{"new@x.org"}));

  testing::write_file(replied(), R"({"replied": {" Odd@Key.org": {}, "a@x.org": {}, "b@x.org": {}}})");
  lists.load_replied_emails();
  EXPECT_EQ(lists.remove_replied_emails({" Odd@Key.org", "A@x.org", "b@x.org", "c@x.org"}), 3);
  EXPECT_TRUE(env.logged("✅ Removed from replied list: b@x.org"));
  EXPECT_TRUE(parse_json_file(replied())["replied"].empty());
}

TEST_F(SuppressionListsTest, ConcurrentAddsAllLandInTheFile) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Four threads add 25 distinct addresses each, so the file must list 100.
      for (int i = 0; i < 25; ++i) lists.add_unsubscribed_email("u" + std::to_string(t) + "-" + std::to_string(i) + "@x.org");
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(parse_json_file(unsub())["unsubscribed"].size(), 100u);
}

}  // namespace
}  // namespace quorvel
