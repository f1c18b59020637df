/*
 * Exercises the data store through a Workspace that supplies a folder, state, clock, dispatcher,
 * injectable file faults, a secret store, events and a log. Loading is covered for repairs,
 * migrations, defaults and rejection of broken files. Saving is covered for exact round trips,
 * escaping, debouncing, saves requested from other threads and failure handling. Further tests
 * cover moving passwords into the secret store, the send journal across restarts, and
 * CampaignWriter slicing. A second AppState opened with open_store acts as a restart that reads
 * back what was written.
 */
#include "model/data_store.h"

#include "base/save_scheduler.h"

#include <gtest/gtest.h>

#include "model/campaign_codec.h"
#include "model/json_reader.h"
#include "model/send_journal.h"
#include "support/workspace.h"

namespace quorvel {
namespace {

using testing::read_file;
using testing::write_file;

class DataStoreTest : public ::testing::Test, protected testing::Workspace {
 protected:
  // file() is the data file path. load writes text there and runs load_data on the fixture's
  // store, and saved() parses what is now on disk.
  std::filesystem::path file() const { return dir / "email_campaign_data.json"; }
  void load(const std::string& text) {
    write_file(file(), text);
    store.load_data();
  }
  Json saved() const { return parse_json_file(file()); }
};

// A legacy flow to repair on load: a step with a zero wait and a single template field, a
// condition with the old type and no position, and a node of an unknown type.
constexpr const char* kLegacyFlow = R"({
  "campaigns": {
    "C": {
      "flow_nodes": {
        "s1": {"node_type": "step", "x": 10, "y": 20, "connections": {"next": "c1"}, "template": "T", "wait_hours": 0},
        "c1": {"node_type": "condition", "connections": {"YES": "b"}, "condition_type": "If no reply"},
        "odd": {"node_type": "note", "x": 1, "y": 1}
      },
      "status": "Running"
    }
  }
})";

// A missing data file is not an error: the defaults stay and nothing is logged.
TEST_F(DataStoreTest, MissingFileKeepsInitialState) {
  store.load_data();
  auto s = state.lock();
  EXPECT_TRUE(s->campaigns.empty());
  EXPECT_EQ(s->schedule_settings, default_schedule_settings());
  EXPECT_TRUE(log_lines().empty());
}

// Key order, indentation and escaping of the fixture must all come back byte for byte after a
// save.
TEST_F(DataStoreTest, LoadAndSaveReproduceTheFileExactly) {
  const std::string original = read_file(testing::fixture("data/roundtrip.json"));
  load(original);
  store.save_data();
  EXPECT_EQ(read_file(file()), original);
}

// Loading drops the unknown node, turns the zero wait into 24 h and wraps the template in a list.
// It also gives the condition x = 100, clears campaign_running and makes the only campaign active.
// Only the condition migration remains for the explicit calls.
TEST_F(DataStoreTest, LegacyNodesAreRepairedAndMigrated) {
  load(kLegacyFlow);
  {
    auto s = state.lock();
    const auto c = s->find_campaign("C");
    const auto& nodes = c->view(s).flow_nodes;
    EXPECT_EQ(nodes.count("odd"), 0u);
    const auto* step = dynamic_cast<const StepNode*>(nodes.at("s1").get());
    EXPECT_DOUBLE_EQ(step->wait_hours, 24);
    EXPECT_EQ(step->templates, std::vector<std::string>{"T"});
    EXPECT_DOUBLE_EQ(nodes.at("c1")->x, 100);
    EXPECT_FALSE(c->campaign_running);
    EXPECT_EQ(s->active_campaign, "C");
  }
  // Zero, because load already raised the wait from 0 to 24, so no Fixing line may appear.
  EXPECT_EQ(store.fix_zero_wait_hours(), 0);
  EXPECT_EQ(store.migrate_old_condition_nodes(), 1);
  EXPECT_TRUE(logged("🔄 Migrated condition 'c1' in 'C': 'If no reply' → 'If replied' (connections swapped)"));
  EXPECT_TRUE(logged("✅ Migrated 1 condition node(s)"));
  for (const auto& line : log_lines()) EXPECT_EQ(line.find("Fixing"), std::string::npos) << line;

  const Json nodes = saved()["campaigns"]["C"]["flow_nodes"];
  EXPECT_FALSE(nodes.contains("odd"));
  EXPECT_EQ(nodes["c1"]["condition_type"], "If replied");
  // The migration renames the type and moves YES's target to NO, leaving YES null.
  EXPECT_EQ(nodes["c1"]["connections"].dump(), R"({"YES":null,"NO":"b"})");
  EXPECT_EQ(nodes["s1"]["wait_hours"], 24);
  // The saved node keeps node_type as its first key.
  EXPECT_EQ(nodes["s1"].begin().key(), "node_type");

  // Running it again finds nothing and logs that it found nothing.
  EXPECT_EQ(store.migrate_old_condition_nodes(), 0);
  EXPECT_TRUE(logged("ℹ️ No 'If no reply' conditions found to migrate"));
}

// Only a node built in memory can bypass the constructor. The fix raises its 0 to 0.1 h rather
// than the 24 h used on load, then saves.
TEST_F(DataStoreTest, ZeroWaitCreatedInMemoryIsRepairedAndSaved) {
  {
    auto s = state.lock();
    auto c = std::make_shared<Campaign>("C", clock.now());
    auto node = std::make_unique<StepNode>("s1", 0, 0, "T");
    node->wait_hours = 0;  // bypassing the constructor's rules
    c->edit(s).flow_nodes.insert({"s1", std::move(node)});
    s->campaigns.insert({"C", c});
  }
  EXPECT_EQ(store.fix_zero_wait_hours(), 1);
  EXPECT_TRUE(logged("⚠️ Fixing 's1' in 'C': 0.0h → 0.1h"));
  EXPECT_TRUE(logged("✅ Fixed 1 step node(s) with invalid wait times"));
  EXPECT_DOUBLE_EQ(saved()["campaigns"]["C"]["flow_nodes"]["s1"]["wait_hours"].get<double>(), 0.1);
}

// A campaign without its own working days, hours or timezone takes all four from
// schedule_settings. D keeps the working_days it gives.
TEST_F(DataStoreTest, MissingWorkingHoursComeFromScheduleSettings) {
  load(R"({"schedule_settings": {"timezone_offset": -2, "working_days": [5, 6], "working_hours_start": 7,
           "working_hours_end": 11}, "campaigns": {"C": {}, "D": {"working_days": [1]}}})");
  auto s = state.lock();
  const auto& c = s->find_campaign("C")->view(s);
  EXPECT_EQ(c.working_days, (std::vector<int>{5, 6}));
  EXPECT_EQ(c.working_hours_start, 7);
  EXPECT_EQ(c.working_hours_end, 11);
  EXPECT_EQ(c.timezone_offset, -2);
  EXPECT_EQ(s->find_campaign("D")->view(s).working_days, std::vector<int>{1});
}

TEST_F(DataStoreTest, AccentedNameIsEscapedAndReadsBack) {
  {
    auto s = state.lock();
    auto c = std::make_shared<Campaign>("C", clock.now());
    c->edit(s).contacts.push_back(Json{{"name", "Jos\xc3\xa9 M\xc3\xbcller \xf0\x9f\x98\x80"}, {"email", "j@x.org"}});
    s->campaigns.insert({"C", c});
  }
  store.save_data();
  const std::string text = read_file(file());
  EXPECT_NE(text.find(R"("Jos\u00e9 M\u00fcller \ud83d\ude00")"), std::string::npos);
  for (unsigned char ch : text) ASSERT_LT(ch, 0x80);

  AppState fresh;
  open_store(fresh)->load_data();
  auto s = fresh.lock();
  EXPECT_EQ(s->find_campaign("C")->view(s).contacts[0]["name"].str(), "Jos\xc3\xa9 M\xc3\xbcller \xf0\x9f\x98\x80");
}

// Each request restarts a 1000 ms wait. After ten requests 100 ms apart, the last was 100 ms ago,
// so 899 ms more leaves 1 ms to go. The next millisecond writes once, and ten further seconds add
// nothing.
TEST_F(DataStoreTest, BurstOfRequestsGivesOneWriteAfterTheLast) {
  for (int i = 0; i < 10; ++i) {
    store.schedule_save();
    dispatcher.advance(clock, std::chrono::milliseconds(100));
  }
  // The last request was 100 ms ago.
  dispatcher.advance(clock, std::chrono::milliseconds(899));
  EXPECT_EQ(store.writes(), 0u);
  dispatcher.advance(clock, std::chrono::milliseconds(1));
  EXPECT_EQ(store.writes(), 1u);
  dispatcher.advance(clock, std::chrono::seconds(10));
  EXPECT_EQ(store.writes(), 1u);
}

// With a saver, the debounced write leaves the UI thread.
TEST_F(DataStoreTest, DebouncedSaveWritesOnTheSaversThread) {
  // Records which thread ran the save callback.
  std::thread::id wrote_on;
  SaveScheduler saver([&] {
    wrote_on = std::this_thread::get_id();
    store.save_data();
  });
  // With a saver set, the debounced write is handed to the SaveScheduler instead of running on the
  // dispatcher.
  store.set_saver(&saver);
  store.schedule_save();
  dispatcher.advance(clock, std::chrono::milliseconds(1000));
  saver.flush();
  EXPECT_EQ(store.writes(), 1u);
  EXPECT_NE(wrote_on, std::this_thread::get_id());
  // Cleared so the store keeps no pointer to the local saver after it is destroyed.
  store.set_saver(nullptr);
}

// request_save from another thread writes nothing there. The write comes from the dispatcher once
// the 1000 ms debounce passes.
TEST_F(DataStoreTest, BackgroundRequestGoesThroughTheUiThread) {
  std::thread([&] { store.request_save(); }).join();
  EXPECT_EQ(store.writes(), 0u);
  dispatcher.advance(clock, std::chrono::milliseconds(1000));
  EXPECT_EQ(store.writes(), 1u);
}

// Both an edit through edit(s) and a flag set directly on the campaign must reach the second save.
TEST_F(DataStoreTest, ChangesAfterASaveAreWrittenByTheNext) {
  load(read_file(testing::fixture("data/roundtrip.json")));
  store.save_data();
  {
    auto s = state.lock();
    auto c = s->find_campaign("Second");
    c->edit(s).status = "Stopped";
    s->find_campaign("Spring Outreach \xc3\xa9")->campaign_paused = true;  // a flag, not an edit
  }
  store.save_data();
  const Json doc = saved();
  EXPECT_EQ(doc["campaigns"]["Second"]["status"], "Stopped");
  EXPECT_EQ(doc["campaigns"]["Spring Outreach \xc3\xa9"]["campaign_paused"], true);
}

// A file that fails to parse is copied aside under the "email_campaign_data.json.unreadable-"
// prefix and the copy is logged. A later save writes a new data file and leaves the copy as it
// was.
TEST_F(DataStoreTest, UnreadableFileIsKeptAsideAndNeverOverwritten) {
  const std::string garbage = "{\"campaigns\": {\"C\": ";
  load(garbage);
  EXPECT_TRUE(log_lines().at(0).rfind("Error loading data: ", 0) == 0);
  std::filesystem::path aside;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind("email_campaign_data.json.unreadable-", 0) == 0) aside = e.path();
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(read_file(aside), garbage);
  EXPECT_TRUE(logged("⚠️ The data file could not be read completely; it was kept as " + aside.string() +
                     " and a new one will be written"));
  store.save_data();
  EXPECT_EQ(read_file(aside), garbage);
  EXPECT_TRUE(saved().is_object());
}

// Reading stops at B's bad timestamp: A, read before it, is kept and becomes active, while B and C
// are not loaded.
TEST_F(DataStoreTest, BadTimestampKeepsWhatWasReadBefore) {
  load(R"({"campaigns": {"A": {"status": "Stopped"}, "B": {"campaign_start_time": "not a time"}, "C": {}}})");
  auto s = state.lock();
  EXPECT_EQ(s->campaigns.size(), 1u);
  EXPECT_TRUE(s->find_campaign("A"));
  EXPECT_EQ(s->active_campaign, "A");
}

// Unlike a bad value, a syntax error discards everything, including top-level fields, so
// current_sender_index stays 0.
TEST_F(DataStoreTest, SyntaxErrorAnywhereLoadsNothing) {
  load(R"({"current_sender_index": 4, "campaigns": {"A": {}, "B": {"status": tru}}})");
  auto s = state.lock();
  EXPECT_TRUE(s->campaigns.empty());
  EXPECT_EQ(s->current_sender_index, 0);
  EXPECT_EQ(log_lines().at(0).rfind("Error loading data: ", 0), 0u);
}

// An account with an address gets enabled = true and a usage record with count 0 and last_reset
// from the clock's date. An existing limit is kept. The account with an empty address gets no
// entries.
TEST_F(DataStoreTest, AccountDefaultsAreAddedOnLoad) {
  load(R"({"sender_accounts": [{"email": "a@x.org"}, {"email": ""}], "account_limits": {"a@x.org": 5}})");
  auto s = state.lock();
  EXPECT_EQ(s->account_limits["a@x.org"], 5);
  EXPECT_EQ(s->account_enabled["a@x.org"], true);
  EXPECT_EQ(s->account_usage["a@x.org"], (Json{{"count", 0}, {"last_reset", "2026-03-10"}}));
  EXPECT_EQ(s->account_enabled.size(), 1u);
}

// A sender account whose address is not text loads as a row without an address: the loading
// completes, the file is not moved aside, the rest is read, and a save writes the row back as
// it was (without its password).
TEST(DataStoreAccounts, AccountWithAnAddressThatIsNotTextKeepsTheFile) {
  // Six JSON values of kinds other than text, each tried in its own fresh workspace so no files or
  // secrets carry over.
  for (const char* email : {"null", "42", "4.5", "true", "[\"a@x.org\"]", "{\"at\": \"x.org\"}"}) {
    SCOPED_TRACE(email);
    testing::Workspace ws;
    const std::string bad =
        std::string(R"({"email": )") + email + R"(, "password": "pw", "smtp_server": "s"})";
    write_file(ws.store.data_file(),
               R"({"templates": [{"name": "T"}], "sender_accounts": [)" + bad +
                   R"(, {"email": "a@x.org"}], "campaigns": {"C": {"status": "Stopped"}}})");
    ASSERT_NO_THROW(ws.store.load_data());
    for (const auto& line : ws.log_lines()) EXPECT_EQ(line.find("Error"), std::string::npos) << line;
    for (const auto& e : std::filesystem::directory_iterator(ws.dir))
      EXPECT_EQ(e.path().filename().string().find("unreadable"), std::string::npos) << e.path();
    {
      auto s = ws.state.lock();
      EXPECT_TRUE(s->find_campaign("C"));
      EXPECT_EQ(s->templates.size(), 1u);
      ASSERT_EQ(s->sender_accounts.size(), 2u);
      EXPECT_EQ(s->sender_accounts[0]["email"], Json::parse(email));
      // Only the account with a text address gets an enabled flag and the default limit of 100.
      EXPECT_EQ(s->account_enabled, (Json{{"a@x.org", true}}));
      EXPECT_EQ(s->account_limits, (Json{{"a@x.org", 100}}));
    }
    ASSERT_NO_THROW(ws.store.save_data());
    const Json doc = parse_json_file(ws.store.data_file());
    // The row is written back without its password, and the secret store stays empty because there
    // is no address to key the password by.
    EXPECT_EQ(doc["sender_accounts"][0], (Json{{"email", Json::parse(email)}, {"smtp_server", "s"}}));
    EXPECT_EQ(doc["campaigns"]["C"]["status"], "Stopped");
    EXPECT_TRUE(ws.secrets.contents().empty());
  }
}

// A save moves the plain password out of the file into the secret store under "account:" plus the
// address. A fresh load puts it back into the account record in key order.
TEST_F(DataStoreTest, PlainPasswordIsMovedToTheSecretStore) {
  load(R"({"sender_accounts": [{"email": "a@x.org", "password": "hunter2-secret", "smtp_server": "s"}]})");
  {
    auto s = state.lock();
    EXPECT_EQ(s->sender_accounts[0]["password"], "hunter2-secret");
  }
  store.save_data();
  EXPECT_EQ(read_file(file()).find("hunter2-secret"), std::string::npos);
  EXPECT_EQ(secrets.contents().at("account:a@x.org"), "hunter2-secret");

  AppState fresh;
  open_store(fresh)->load_data();
  auto s = fresh.lock();
  EXPECT_EQ(s->sender_accounts[0].dump(), R"({"email":"a@x.org","password":"hunter2-secret","smtp_server":"s"})");
}

// When the secret store refuses, the password is left out of the file rather than written in
// plain. The warning names the account but not the password, and the copy in memory lets the next
// save store it.
TEST_F(DataStoreTest, PasswordStoreFailureNeverWritesItInPlain) {
  secrets.fail_writes = true;
  load(R"({"sender_accounts": [{"email": "a@x.org", "password": "hunter2-secret"}]})");
  store.save_data();
  EXPECT_EQ(read_file(file()).find("hunter2-secret"), std::string::npos);
  bool warned = false;
  for (const auto& line : log_lines()) {
    EXPECT_EQ(line.find("hunter2"), std::string::npos);
    warned = warned || line.rfind("⚠️ Could not keep the password of a@x.org", 0) == 0;
  }
  EXPECT_TRUE(warned);
  secrets.fail_writes = false;
  store.save_data();  // retried at the next save
  EXPECT_EQ(secrets.contents().at("account:a@x.org"), "hunter2-secret");
}

// Saving keeps secrets only for the accounts that exist at that moment.
TEST_F(DataStoreTest, RemovedAccountLosesItsSecret) {
  load(R"({"sender_accounts": [{"email": "a@x.org", "password": "p1"}]})");
  store.save_data();
  state.lock()->sender_accounts.clear();
  store.save_data();
  EXPECT_TRUE(secrets.contents().empty());
}

// The snapshot lists running campaigns in name order with the clock's timestamp, indented two
// spaces.
TEST_F(DataStoreTest, CampaignStateSnapshotListsRunningCampaigns) {
  load(R"({"campaigns": {"A": {}, "B": {}, "C": {}}})");
  {
    auto s = state.lock();
    s->find_campaign("A")->campaign_running = true;
    s->find_campaign("C")->campaign_running = true;
  }
  store.save_campaign_states();
  EXPECT_EQ(read_file(dir / "campaign_state.json"),
            "{\n  \"running_campaigns\": [\n    \"A\",\n    \"C\"\n  ],\n  \"timestamp\": \"2026-03-10T12:00:00Z\"\n}");
}

// For each fault: both saves fail, the file, writes() and the log entry count stay as before, and
// save_problem holds the message. After heal, a save succeeds, the problem clears and the recovery
// is logged. Two state changes per fault over four faults give 8.
TEST_F(DataStoreTest, FailedSaveKeepsThePreviousFileIsLoggedOnceAndTheNextSaveSucceeds) {
  using Fault = testing::FaultyFileSystem::Fault;
  const std::string original = read_file(testing::fixture("data/roundtrip.json"));
  load(original);
  int changes = 0;
  const Subscription watching = events.save_state_changed.subscribe([&] { ++changes; });
  for (const Fault fault : {Fault::disk_full, Fault::sync_fails, Fault::rename_fails, Fault::read_only}) {
    SCOPED_TRACE(static_cast<int>(fault));
    // Changes the state so each save has something new and the recovered file can be checked
    // against it.
    state.lock()->current_sender_index += 1;
    files.inject(fault, "email_campaign_data.json");
    const uint64_t writes = store.writes();
    const Status first = store.save_data();
    ASSERT_FALSE(first);
    // The same cause twice must produce a single log line.
    EXPECT_FALSE(store.save_data());  // the same cause again: not logged again
    EXPECT_EQ(read_file(file()), original);
    EXPECT_EQ(store.writes(), writes);
    EXPECT_EQ(store.save_problem(), first.message());
    const auto lines = log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Error saving data: " + first.message()), 1);

    files.heal();
    ASSERT_TRUE(store.save_data());
    EXPECT_EQ(saved()["current_sender_index"], state.lock()->current_sender_index);
    EXPECT_FALSE(store.save_problem());
    EXPECT_EQ(log_lines().back(), "✅ Saving works again");
    // Restores and reloads the file so each fault starts from the same data.
    write_file(file(), original);
    store.load_data();
  }
  EXPECT_EQ(changes, 8);
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

// A contact change recorded with journal_contact and commit must survive a restart with no
// save_data. After a save, nothing is left unfolded and the data file itself holds the change.
TEST_F(DataStoreTest, JournalledChangeSurvivesARestartWithoutASaveAndIsFoldedByTheNext) {
  load(R"({"campaigns": {"C": {"contacts": [{"email": "a@x.test"}], "email_tracking": {}}}})");
  const Json entry = {{"opened", false}, {"replied", false}, {"bounced", false}, {"steps", {{"s1", {{"status", "sent"}}}}}};
  uint64_t record;
  {
    auto s = state.lock();
    const auto c = s->find_campaign("C");
    CampaignData& d = c->edit(s);
    d.email_tracking["a@x.test"] = entry;
    d.contact_current_nodes["a@x.test"] = std::nullopt;
    d.contact_timelines["a@x.test"].steps_sent.insert("s1");
    // journal_contact is called while the state lock is held, and its record is passed to commit
    // afterwards.
    record = store.journal_contact(s, *c, "a@x.test");
  }
  ASSERT_TRUE(store.commit(record));
  // Kept to show that the later save, not the commit, rewrites the file.
  const std::string before_save = read_file(file());

  // Loads from disk into a new AppState, as a new process would.
  auto restart = [&] {
    auto fresh = std::make_unique<AppState>();
    open_store(*fresh)->load_data();
    return fresh;
  };
  // The first pass must rebuild the change from the journal alone; the second reads it after the
  // save has folded it in.
  for (const bool saved_between : {false, true}) {
    SCOPED_TRACE(saved_between);
    if (saved_between) {
      ASSERT_TRUE(store.save_data());
      EXPECT_NE(read_file(file()), before_save);
      EXPECT_EQ(store.journal().unfolded(), 0u);
    }
    const auto fresh = restart();
    auto s = fresh->lock();
    const CampaignData& d = s->find_campaign("C")->view(s);
    EXPECT_EQ(d.email_tracking.at("a@x.test"), entry);
    EXPECT_EQ(d.contact_current_nodes.at("a@x.test"), std::nullopt);
    EXPECT_TRUE(d.contact_timelines.at("a@x.test").steps_sent.contains("s1"));
  }
}

// Overwriting the data file in place with other contents makes the journal unmatched. It is not
// applied, is kept aside under the "journal.unmatched-" prefix, and a warning is logged.
TEST_F(DataStoreTest, JournalOfAnotherDataFileIsKeptAsideNotApplied) {
  load(R"({"campaigns": {"C": {"contacts": [{"email": "a@x.test"}]}}})");
  {
    auto s = state.lock();
    const auto c = s->find_campaign("C");
    c->edit(s).email_tracking["a@x.test"] = Json{{"from_journal", true}};
    ASSERT_TRUE(store.commit(store.journal_contact(s, *c, "a@x.test")));
  }
  // The user puts an older copy in place, written over the file itself (same inode).
  write_file(file(), R"({"campaigns": {"C": {"contacts": [{"email": "a@x.test"}, {"email": "b@x.test"}]}}})");
  AppState fresh;
  open_store(fresh)->load_data();
  auto s = fresh.lock();
  EXPECT_FALSE(s->find_campaign("C")->view(s).email_tracking.contains("a@x.test"));
  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    kept |= entry.path().filename().string().rfind("email_campaign_data.json.journal.unmatched-", 0) == 0;
  EXPECT_TRUE(kept);
  EXPECT_EQ(log_lines().back().rfind("⚠️ The send journal did not belong to the data file; it was kept as ", 0), 0u);
}

// A CampaignWriter limited to a number of rows per write_some call must give the same text as
// write_campaign in one go; write_some returns true when finished. Four per-contact collections of
// 50 give 200 rows, so rows = 7 needs at least 28 calls.
TEST(CampaignWriterTest, SlicesGiveTheSameTextAsOnePiece) {
  CampaignData d(testing::test_epoch());
  for (int i = 0; i < 50; ++i) {
    const std::string email = "c" + std::to_string(i) + "@x.test";
    d.contacts.push_back(Json{{"email", email}, {"name", "N" + std::to_string(i)}});
    d.email_tracking[email] = new_tracking_entry();
    // Odd-numbered contacts sit at s1 and even-numbered ones at no node.
    d.contact_current_nodes[email] = i % 2 ? std::optional<std::string>("s1") : std::nullopt;
    d.contact_timelines[email].steps_sent.insert("s1");
  }
  d.flow_nodes.insert({"s1", std::make_unique<StepNode>("s1", 1, 2, "T", 24.0)});
  std::string whole;
  write_campaign(d, true, false, whole);
  for (const size_t rows : {size_t{1}, size_t{7}, size_t{50}}) {
    std::string pieces;
    CampaignWriter writer(pieces, true, false);
    int calls = 1;
    while (!writer.write_some(d, rows)) ++calls;
    EXPECT_EQ(pieces, whole) << rows;
    EXPECT_GE(calls, static_cast<int>(4 * 50 / rows)) << rows;
  }
}

TEST_F(DataStoreTest, FailedWriteIsLoggedAndMemoryKept) {
  // A directory where the file should be makes the write fail. Memory keeps its value and writes()
  // stays 0.
  std::filesystem::create_directory(file());  // a folder where the file should be
  state.lock()->current_sender_index = 3;
  store.save_data();
  EXPECT_EQ(log_lines().back().rfind("Error saving data: ", 0), 0u);
  EXPECT_EQ(state.lock()->current_sender_index, 3);
  EXPECT_EQ(store.writes(), 0u);
}

}  // namespace
}  // namespace quorvel
