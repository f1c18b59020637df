#include "model/send_journal.h"

#include <gtest/gtest.h>

#include "support/faulty_file_system.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using testing::FaultyFileSystem;
using Fault = FaultyFileSystem::Fault;
using Records = std::vector<std::string>;

class SendJournalTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir.path() / "data.json.journal"; }
  std::unique_ptr<SendJournal> open(const std::string& base, SendJournal::Recovered* recovered = nullptr) {
    auto journal = std::make_unique<SendJournal>(files, path());
    auto r = journal->recover(base);
    if (recovered) *recovered = std::move(r);
    return journal;
  }
  Records replayed(const std::string& base) {
    SendJournal::Recovered r;
    open(base, &r);
    return r.records;
  }
  // Puts a data file in place as a save would, so that the fold has something to install.
  std::function<Status()> install() {
    return [] { return Status::ok(); };
  }

  testing::TempDir dir;
  FaultyFileSystem files;
};

TEST_F(SendJournalTest, CommittedRecordsComeBackInOrderForTheirDataFileOnly) {
  {
    auto journal = open("7");
    journal->add("A", "one");
    const uint64_t two = journal->add("B", "two {\"x\": \"a\\nb\"}");
    ASSERT_TRUE(journal->commit(two));
    journal->add("A", "never committed");  // lost with the process, as it was never durable
  }
  EXPECT_EQ(replayed("7"), (Records{"one", "two {\"x\": \"a\\nb\"}"}));

  // Another data file (an edited or restored copy): nothing is replayed, the records are kept.
  SendJournal::Recovered other;
  open("8", &other);
  EXPECT_TRUE(other.records.empty());
  ASSERT_EQ(other.notes.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(path().string() + ".unmatched-7"));
  EXPECT_TRUE(replayed("8").empty());
}

TEST_F(SendJournalTest, TornLastRecordIsIgnoredAndCutOff) {
  {
    auto journal = open("1");
    ASSERT_TRUE(journal->commit(journal->add("A", "whole")));
  }
  const std::string whole = testing::read_file(path());
  for (const std::string tail : {"5", "12 0000", "3 00000000 ab", "3 deadbeef abc\n"}) {
    SCOPED_TRACE(tail);
    testing::write_file(path(), whole + tail);
    SendJournal::Recovered r;
    auto journal = open("1", &r);
    EXPECT_EQ(r.records, (Records{"whole"}));
    ASSERT_EQ(r.notes.size(), 1u);
    // A record appended now follows the last whole one, so it is read back.
    ASSERT_TRUE(journal->commit(journal->add("A", "after")));
    journal.reset();
    EXPECT_EQ(replayed("1"), (Records{"whole", "after"}));
    testing::write_file(path(), whole);
  }
}

TEST_F(SendJournalTest, FoldKeepsOnlyWhatTheNewDataFileLacks) {
  auto journal = open("1");
  journal->add("A", "a1");
  journal->add("B", "b1");
  const uint64_t a_taken = journal->last();
  journal->add("A", "a2");  // after campaign A was taken for the new file
  const uint64_t b_taken = journal->last();
  journal->add("B", "b2");
  journal->add("", "shared");
  bool installed = false;
  ASSERT_TRUE(journal->fold("2", {{"A", a_taken}, {"B", b_taken}}, b_taken, [&] {
    installed = true;
    return Status::ok();
  }));
  EXPECT_TRUE(installed);
  EXPECT_EQ(journal->unfolded(), 3u);
  ASSERT_TRUE(journal->commit(journal->add("A", "a3")));
  journal.reset();
  EXPECT_EQ(replayed("2"), (Records{"a2", "b2", "shared", "a3"}));
}

TEST_F(SendJournalTest, FailedInstallLeavesTheJournalAsItWas) {
  auto journal = open("1");
  ASSERT_TRUE(journal->commit(journal->add("A", "a1")));
  EXPECT_FALSE(journal->fold("2", {}, journal->last(), [] { return Status::error("disk full"); }));
  ASSERT_TRUE(journal->commit(journal->add("A", "a2")));
  journal.reset();
  EXPECT_EQ(replayed("1"), (Records{"a1", "a2"}));
}

TEST_F(SendJournalTest, NewDataFileWhoseJournalWasNotRenamedStillFindsIt) {
  auto journal = open("1");
  journal->add("A", "taken");
  const uint64_t taken = journal->last();
  journal->add("A", "newer");
  files.inject(Fault::rename_fails, "data.json.journal");
  ASSERT_TRUE(journal->fold("2", {}, taken, install()));
  ASSERT_TRUE(journal->commit(journal->add("A", "after")));
  files.heal();
  journal.reset();
  // As after a crash between putting the data file in place and renaming its journal.
  EXPECT_EQ(replayed("2"), (Records{"newer", "after"}));
  EXPECT_TRUE(replayed("1").empty());
}

TEST_F(SendJournalTest, WriteFaultsAreReportedAndLeaveNoGarbage) {
  for (const Fault fault : {Fault::disk_full, Fault::sync_fails}) {
    SCOPED_TRACE(static_cast<int>(fault));
    std::filesystem::remove(path());
    auto journal = open("1");
    ASSERT_TRUE(journal->commit(journal->add("A", "before")));
    files.inject(fault, ".journal");
    const uint64_t failing = journal->add("A", "during");
    const Status st = journal->commit(failing);
    ASSERT_FALSE(st);
    EXPECT_NE(st.message().find("data.json.journal"), std::string::npos) << st.message();
    files.heal();
    // The failed record is written by the next commit, after what was synced before.
    ASSERT_TRUE(journal->commit(journal->add("A", "after")));
    journal.reset();
    EXPECT_EQ(replayed("1"), (Records{"before", "during", "after"}));
  }
}

}  // namespace
}  // namespace quorvel
