/*
 * Exercises SenderRotation, which takes sender accounts in turn from the shared AppState, skipping
 * disabled accounts and those at their daily limit, and keeps per-address counters that restart on
 * each new UTC day. Harness fills the account rows and the limit, enabled and usage maps, and
 * gives access to the store's journal and data file. Picks are recorded in the journal and never
 * rewrite the data file, while the resets do save it. restored_usage commits the journal and loads
 * a fresh state to show what a restart would find. Beside picking, the tests cover peeking,
 * concurrent picks, availability checks, resets, give_back and count_delivered.
 */
#include "engine/sender_rotation.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/json_reader.h"
#include "model/send_journal.h"
#include "support/workspace.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToday = "2026-03-10";  // the day of testing::test_epoch()
constexpr const char* kYesterday = "2026-03-09";

// One row of sender_accounts and its entries in the three account maps; unset fields get no entry.
struct Account {
  // An unset email gives a row without an address key; such a row is still pushed but gets no map
  // entries.
  std::optional<std::string> email;
  // An unset limit leaves no entry, which the rotation treats as a limit of 100, as the table
  // shows.
  std::optional<int> limit = std::nullopt;
  std::optional<bool> enabled = std::nullopt;
  // Stored as given, so a counter can carry keys beyond count and last_reset.
  std::optional<Json> usage = std::nullopt;
};

// A counter in the form the rotation keeps it: the sends counted, and the day, as text, on which
// they were counted.
Json usage(int count, const std::string& day) {
  return Json{{"count", count}, {"last_reset", day}};
}

// State, data file and rotation of one test; every public so table cases can build their own.
struct Harness : testing::Workspace {
  // Replaces the rows and sets the index as given, even when it is out of range or negative. The
  // three maps are not cleared, so entries from an earlier call stay unless the new accounts
  // overwrite them.
  void set_accounts(const std::vector<Account>& accounts, int index = 0) {
    auto s = state.lock();
    s->sender_accounts.clear();
    s->current_sender_index = index;
    for (const auto& a : accounts) {
      Json row = Json::object();
      if (a.email) row["email"] = *a.email;
      row["smtp_server"] = "smtp.example.org";
      s->sender_accounts.push_back(row);
      if (!a.email) continue;
      if (a.limit) s->account_limits[*a.email] = *a.limit;
      if (a.enabled) s->account_enabled[*a.email] = *a.enabled;
      if (a.usage) s->account_usage[*a.email] = *a.usage;
    }
  }
  // A real pick: the chosen account's counter goes up and the pick is journalled.
  std::optional<std::string> pick() {
    const auto account = rotation.get_next_available_sender();
    if (!account) return std::nullopt;
    return account->at("email").get<std::string>();
  }
  int index() { return state.lock()->current_sender_index; }
  Json usage_map() { return state.lock()->account_usage; }
  // What full saves have written to disk, read back from the data file.
  Json saved() const { return parse_json_file(store.data_file()); }
  // The counters a restart finds once the journal is on disk: picks never rewrite the data file.
  Json restored_usage() {
    // Commits through the last journal record so that the load below sees every recorded pick.
    EXPECT_TRUE(store.commit(store.journal().last()));
    AppState fresh;
    open_store(fresh)->load_data();
    return fresh.lock()->account_usage;
  }

  // Constructed after the Workspace base, whose state, store, log and clock it is given.
  SenderRotation rotation{state, store, log, clock};
};

class SenderRotationTest : public ::testing::Test, public Harness {};

TEST_F(SenderRotationTest, SameAccountUntilItsLimitThenTheNext) {
  // Account a has a limit of 2 and b has none, so b's limit is 100. Account a is picked until its
  // count reaches 2, then b takes every pick left.
  set_accounts({{"a@example.org", 2, std::nullopt, usage(0, kToday)},
                {"b@example.org", std::nullopt, std::nullopt, usage(0, kToday)}});
  std::vector<std::optional<std::string>> picks;
  for (int i = 0; i < 5; ++i) picks.push_back(pick());
  EXPECT_EQ(picks, (std::vector<std::optional<std::string>>{"a@example.org", "a@example.org", "b@example.org",
                                                            "b@example.org", "b@example.org"}));
  const Json expected = {{"a@example.org", usage(2, kToday)}, {"b@example.org", usage(3, kToday)}};
  EXPECT_EQ(usage_map(), expected);
  // The index stays on the account last picked instead of moving past it.
  EXPECT_EQ(index(), 1);
  // Every pick is in the journal, durable with the send marker that follows it.
  EXPECT_EQ(store.journal().unfolded(), 5u);
  EXPECT_EQ(store.writes(), 0u);
  EXPECT_TRUE(log_lines().empty());
  EXPECT_EQ(restored_usage(), expected);
}

// One pick from a fresh harness: the rows and start index, the address expected (none if nothing
// is available), and the index and whole counter map after the pick.
struct PickCase {
  std::string name;
  std::vector<Account> accounts;
  int start_index;
  std::optional<std::string> picked;
  int index_after;
  Json usage_after;
};

// Wrapping, traced: start index 2 points at the third account, already at its limit of 1. The pick
// goes on past the end to the first account, whose counter is created at 1, and the index becomes
// 0. When nothing is available, an index in range stays where it was, while one out of range is
// still brought back to 0. A disabled account and one with limit 0 are never picked.
const std::vector<PickCase> kPickCases = {
    {"disabled account at the index is skipped",
     {{"a@x.org", std::nullopt, false, usage(0, kToday)}, {"b@x.org"}, {"c@x.org"}},
     0,
     "b@x.org",
     1,
     {{"a@x.org", usage(0, kToday)}, {"b@x.org", usage(1, kToday)}}},
    {"rows without an address touch no counter",
     {{std::nullopt}, {""}, {"b@x.org", std::nullopt, std::nullopt, usage(4, kToday)}},
     0,
     "b@x.org",
     2,
     {{"b@x.org", usage(5, kToday)}}},
    {"yesterday's full counter restarts today",
     {{"a@x.org", std::nullopt, std::nullopt, usage(100, kYesterday)}},
     0,
     "a@x.org",
     0,
     {{"a@x.org", usage(1, kToday)}}},
    {"missing counter and limit: created, limit 100",
     {{"a@x.org"}},
     0,
     "a@x.org",
     0,
     {{"a@x.org", usage(1, kToday)}}},
    {"all disabled, without address or at their limits",
     {{"a@x.org", 2, std::nullopt, usage(2, kToday)},
      {"b@x.org", std::nullopt, false},
      {""},
      {"d@x.org", std::nullopt, true, usage(100, kToday)}},
     1,
     std::nullopt,
     1,
     // b's counter is created by the look at it, after the existing ones.
     {{"a@x.org", usage(2, kToday)}, {"d@x.org", usage(100, kToday)}, {"b@x.org", usage(0, kToday)}}},
    {"limit 0 never sends",
     {{"a@x.org", 0}, {"b@x.org"}},
     0,
     "b@x.org",
     1,
     {{"a@x.org", usage(0, kToday)}, {"b@x.org", usage(1, kToday)}}},
    {"pick wraps past the last account",
     {{"a@x.org"}, {"b@x.org"}, {"c@x.org", 1, std::nullopt, usage(1, kToday)}},
     2,
     "a@x.org",
     0,
     {{"c@x.org", usage(1, kToday)}, {"a@x.org", usage(1, kToday)}}},
    {"index past the end starts again at the first",
     {{"a@x.org"}, {"b@x.org"}},
     5,
     "a@x.org",
     0,
     {{"a@x.org", usage(1, kToday)}}},
    {"negative index starts again at the first",
     {{"a@x.org"}, {"b@x.org"}},
     -3,
     "a@x.org",
     0,
     {{"a@x.org", usage(1, kToday)}}},
    {"index past the end, first account full",
     {{"a@x.org", 1, std::nullopt, usage(1, kToday)}, {"b@x.org"}},
     7,
     "b@x.org",
     1,
     {{"a@x.org", usage(1, kToday)}, {"b@x.org", usage(1, kToday)}}},
    {"index past the end, nothing available: index back in range",
     {{"a@x.org", std::nullopt, false}},
     3,
     std::nullopt,
     0,
     {{"a@x.org", usage(0, kToday)}}},
    {"no accounts", {}, 0, std::nullopt, 0, Json::object()},
    {"unknown keys of a counter survive",
     {{"a@x.org", std::nullopt, std::nullopt, Json{{"count", 1}, {"note", "kept"}, {"last_reset", kToday}}}},
     0,
     "a@x.org",
     0,
     {{"a@x.org", Json{{"count", 2}, {"note", "kept"}, {"last_reset", kToday}}}}},
};

TEST(SenderRotationPickTest, PickTable) {
  // Each case runs in its own Harness, so no counter or journal record carries over from another
  // case.
  for (const auto& c : kPickCases) {
    SCOPED_TRACE(c.name);
    Harness f;
    f.set_accounts(c.accounts, c.start_index);
    // The peek names the account the pick takes, and changes nothing.
    const Json before = f.usage_map();
    const auto peeked = f.rotation.peek_next_available_sender();
    EXPECT_EQ(peeked ? std::optional(peeked->at("email").get<std::string>()) : std::nullopt, c.picked);
    EXPECT_EQ(f.usage_map(), before);
    EXPECT_EQ(f.index(), c.start_index);
    EXPECT_EQ(f.pick(), c.picked);
    EXPECT_EQ(f.index(), c.index_after);
    EXPECT_EQ(f.usage_map(), c.usage_after);
    // Only a successful pick is recorded; the pick logs nothing either way.
    EXPECT_EQ(f.store.journal().unfolded(), c.picked ? 1u : 0u);
    EXPECT_TRUE(f.log_lines().empty());
  }
}

TEST_F(SenderRotationTest, CountersRollOverAtUtcMidnight) {
  // Limits of 2 and 1 with no counters: three picks use them up and the fourth finds nothing.
  set_accounts({{"a@x.org", 2}, {"b@x.org", 1}});
  EXPECT_EQ(pick(), "a@x.org");
  EXPECT_EQ(pick(), "a@x.org");
  EXPECT_EQ(pick(), "b@x.org");
  EXPECT_EQ(pick(), std::nullopt);
  EXPECT_EQ(index(), 1);

  // The test epoch is at noon UTC, so this is the last microsecond of its day, and nothing is
  // available yet.
  clock.advance(12h - 1us);  // 23:59:59.999999 UTC
  EXPECT_EQ(pick(), std::nullopt);
  clock.advance(1us);
  // At UTC midnight both counters restart. The pick begins at the index left on the second
  // account, then moves to the first.
  EXPECT_EQ(pick(), "b@x.org");
  EXPECT_EQ(pick(), "a@x.org");
  const Json expected = {{"a@x.org", usage(1, "2026-03-11")}, {"b@x.org", usage(1, "2026-03-11")}};
  EXPECT_EQ(usage_map(), expected);
  EXPECT_EQ(restored_usage(), expected);
}

TEST_F(SenderRotationTest, PicksFromManyThreadsNeverExceedALimit) {
  // Eight threads ask for 48 picks while only 5 + 7 + 3 = 15 sends are allowed, so every limit is
  // reached, and any pick that raced past a limit would show up in the tally.
  const std::map<std::string, int> limits = {{"a@x.org", 5}, {"b@x.org", 7}, {"d@x.org", 3}};
  // The start index points at the disabled account; neither it nor the last row is ever picked.
  set_accounts({{"a@x.org", 5}, {"b@x.org", 7}, {"c@x.org", std::nullopt, false}, {"d@x.org", 3}, {""}}, 2);
  constexpr int kThreads = 8;
  constexpr int kPicksEach = 6;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPicksEach; ++i)
        if (const auto a = rotation.get_next_available_sender())
          got[t].push_back(a->at("email").get<std::string>());
    });
  }
  // The UI thread reads the counters meanwhile, as the account grid does.
  for (int i = 0; i < 50; ++i) (void)usage_map();
  for (auto& th : threads) th.join();

  std::map<std::string, int> per_account;
  for (const auto& list : got)
    for (const auto& email : list) ++per_account[email];
  EXPECT_EQ(per_account, limits);
  const Json u = usage_map();
  for (const auto& [email, limit] : limits) EXPECT_EQ(u.at(email).at("count"), limit) << email;
  EXPECT_EQ(store.journal().unfolded(), 15u);
  const Json restored = restored_usage();
  for (const auto& [email, limit] : limits) EXPECT_EQ(restored.at(email), u.at(email)) << email;
}

TEST_F(SenderRotationTest, HasAvailableSenderResetsOldCountersWithoutCounting) {
  // The only enabled account has used all 3 of its sends today, so none is available.
  set_accounts({{"a@x.org", std::nullopt, false}, {"b@x.org", 3, std::nullopt, usage(3, kToday)}});
  EXPECT_FALSE(rotation.has_available_sender());
  // With the same count dated yesterday, the check restarts the counter at 0 for today but counts
  // no send.
  set_accounts({{"a@x.org", std::nullopt, false}, {"b@x.org", 3, std::nullopt, usage(3, kYesterday)}});
  EXPECT_TRUE(rotation.has_available_sender());
  EXPECT_EQ(usage_map()["b@x.org"], usage(0, kToday));
  set_accounts({});
  EXPECT_FALSE(rotation.has_available_sender());
  EXPECT_EQ(store.writes(), 0u);
}

TEST_F(SenderRotationTest, ResetAllUsageZeroesEveryExistingCounter) {
  set_accounts(
      {{"a@x.org", std::nullopt, std::nullopt, Json{{"count", 9}, {"last_reset", kYesterday}, {"x", 1}}},
       {"b@x.org", std::nullopt, std::nullopt, usage(4, kToday)},
       {"c@x.org"}});
  // Zeroes only counters that exist, so the third account still has none. An extra key survives,
  // and every counter's day becomes today. The reset saves the data file and logs one line.
  rotation._reset_all_usage();
  const Json expected = {{"a@x.org", Json{{"count", 0}, {"last_reset", kToday}, {"x", 1}}},
                         {"b@x.org", usage(0, kToday)}};
  EXPECT_EQ(usage_map(), expected);
  EXPECT_EQ(saved()["account_usage"], expected);
  EXPECT_EQ(log_lines(),
            std::vector<std::string>{"All account usage counters reset from Account Management popup."});
}

TEST_F(SenderRotationTest, GiveBackUndoesOnlyTodaysCount) {
  set_accounts({{"a@x.org", std::nullopt, std::nullopt, usage(3, kToday)},
                {"b@x.org", std::nullopt, std::nullopt, usage(5, kYesterday)},
                {"c@x.org", std::nullopt, std::nullopt, usage(0, kToday)}});
  // Traced: 3 today becomes 2, yesterday's 5 stays, 0 today stays 0, and an unknown address gets
  // no counter.
  for (const char* email : {"a@x.org", "b@x.org", "c@x.org", "nobody@x.org"}) rotation.give_back(email);
  // A counter of an earlier day was for other messages; none goes below zero.
  EXPECT_EQ(usage_map(), (Json{{"a@x.org", usage(2, kToday)}, {"b@x.org", usage(5, kYesterday)},
                               {"c@x.org", usage(0, kToday)}}));
}

// A test message counts when a server took it, on the counter of the day it went out.
TEST_F(SenderRotationTest, CountDeliveredCountsOnTodaysCounter) {
  set_accounts({{"a@x.org", std::nullopt, std::nullopt, usage(3, kToday)},
                {"b@x.org", std::nullopt, std::nullopt, usage(5, kYesterday)},
                {"c@x.org"}});
  // Today's 3 becomes 4, yesterday's 5 restarts at 1 for today, and a missing counter is created
  // at 1; the journal restores the same map.
  for (const char* email : {"a@x.org", "b@x.org", "c@x.org"}) rotation.count_delivered(email);
  EXPECT_EQ(
      usage_map(),
      (Json{{"a@x.org", usage(4, kToday)}, {"b@x.org", usage(1, kToday)}, {"c@x.org", usage(1, kToday)}}));
  EXPECT_EQ(restored_usage(), usage_map());
}

TEST_F(SenderRotationTest, DailyResetTouchesOnlyEarlierDaysAndAlwaysSaves) {
  set_accounts({{"a@x.org", std::nullopt, std::nullopt, usage(9, kYesterday)},
                {"b@x.org", std::nullopt, std::nullopt, usage(4, kToday)}});
  // Only the counter from an earlier day is reset and logged; today's 4 is kept.
  rotation._reset_daily_usage();
  EXPECT_EQ(usage_map(), (Json{{"a@x.org", usage(0, kToday)}, {"b@x.org", usage(4, kToday)}}));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"📊 Daily reset for a@x.org"});
  EXPECT_EQ(store.writes(), 1u);
  // A second run finds nothing to reset and logs nothing, yet still writes the data file.
  rotation._reset_daily_usage();
  EXPECT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(store.writes(), 2u);
}

}  // namespace
}  // namespace quorvel
