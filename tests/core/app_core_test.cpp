/*
 * Tests AppCore's start-up against files written into a temporary folder. run_startup_data_steps
 * gets a status callback, and the tests compare the statuses it reports, the lines it logs and the
 * data file it writes back. Each fixture gives the core a clock, dispatcher and output from
 * TestEnv plus an in-memory secret store. The same core is also asked for the tracking warning and
 * resource paths. The reset dates in the expectations show that the test clock's date is
 * 2026-03-10.
 */
#include "core/app_core.h"

#include <gtest/gtest.h>

#include <map>

#include "model/json_reader.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

class AppCoreTest : public ::testing::Test {
 protected:
  // The temporary folder fills both of the first two AppPaths members, the config folder sits
  // under it, and the last member is left empty.
  AppPaths paths() const { return {dir.path(), dir.path(), dir / "config", {}}; }
  testing::TempDir dir;
  testing::TestEnv env;
  testing::MemorySecretStore secrets;
};

TEST_F(AppCoreTest, StartupStepsRunInOrder) {
  // One address in the list gives the "Loaded 1" line.
  testing::write_file(dir / "unsubscribed.json", R"({"unsubscribed": ["a@x.org"]})");
  testing::write_file(dir / "replied.json", R"({"replied": {}})");
  testing::write_file(dir / "email_campaign_data.json", R"({
    "account_usage": {"old@x.org": {"count": 9, "last_reset": "2026-03-09"},
                      "new@x.org": {"count": 4, "last_reset": "2026-03-10"}},
    "campaigns": {"C": {"flow_nodes": {"c1": {"node_type": "condition", "connections": {"YES": "b"},
                                               "condition_type": "If no reply"}}}}})");
  AppCore core(env.clock, env.dispatcher, secrets, env.out, paths());
  std::vector<std::string> statuses;
  core.run_startup_data_steps([&](const std::string& s) { statuses.push_back(s); });

  // Exactly these three statuses are reported, in this order, and no status is sent after
  // migration.
  EXPECT_EQ(statuses, (std::vector<std::string>{"Initializing variables...", "Loading saved data...", "Migrating data..."}));
  const std::vector<std::string> expected{
      "📋 Loaded 1 unsubscribed email(s)",
      "📋 Loaded 0 replied email(s)",
      "📊 Daily reset for old@x.org",
      "🔄 Migrated condition 'c1' in 'C': 'If no reply' → 'If replied' (connections swapped)",
      "✅ Migrated 1 condition node(s)",
  };
  // One extra line reports that no credentials file exists, because none was written here. It is
  // removed by its prefix below so the other lines can be compared in order.
  EXPECT_EQ(env.log_lines().size(), expected.size() + 1);  // plus the identity file's line
  std::vector<std::string> logged;
  // rfind with a start position of 0 only matches at the beginning, so this keeps every line that
  // does not begin with the credentials notice.
  for (const auto& line : env.log_lines())
    if (line.rfind("ℹ️ No credentials file", 0) != 0) logged.push_back(line);
  EXPECT_EQ(logged, expected);

  // Reading the file back shows that the reset and the migration were saved, not only logged.
  const Json doc = parse_json_file(dir / "email_campaign_data.json");
  // The reset sets count to 0 and last_reset to the clock's date.
  EXPECT_EQ(doc["account_usage"]["old@x.org"], (Json{{"count", 0}, {"last_reset", "2026-03-10"}}));
  EXPECT_EQ(doc["account_usage"]["new@x.org"]["count"], 4);
  EXPECT_EQ(doc["campaigns"]["C"]["flow_nodes"]["c1"]["condition_type"], "If replied");
}

TEST_F(AppCoreTest, EmptyFolderStartsCleanAndWritesTheDataFile) {
  AppCore core(env.clock, env.dispatcher, secrets, env.out, paths());
  core.run_startup_data_steps([](const std::string&) {});
  // With no data file, the state starts with no campaigns.
  EXPECT_TRUE(core.state().lock()->campaigns.empty());
  // The daily reset always writes the file.
  EXPECT_TRUE(std::filesystem::exists(dir / "email_campaign_data.json"));
  // Files that are absent must not produce any logged error.
  for (const auto& line : env.log_lines()) EXPECT_EQ(line.find("Error"), std::string::npos) << line;
}

TEST_F(AppCoreTest, TrackingUrlThatRecipientsCannotReachIsWarnedAbout) {
  AppCore core(env.clock, env.dispatcher, secrets, env.out, paths());
  EXPECT_FALSE(core.tracking_warning());  // no identity: no pixel, nothing to say
  struct Case {
    std::string url;
    bool private_ok;
    bool warned;
  };
  // Loopback and LAN addresses are warned about unless private_url_ok is set. A public https
  // address gets no warning even with the flag off.
  for (const Case& c : {Case{"http://127.0.0.1:8787", false, true}, Case{"http://192.168.0.7", false, true},
                        Case{"http://127.0.0.1:8787", true, false}, Case{"https://track.example.org", false, false}}) {
    // The identity's third member is the tracking URL. Each case replaces the identity on the same
    // core before the warning is read.
    TrackingIdentity id{"app", "secret", c.url};
    id.private_url_ok = c.private_ok;
    core.tracking().set_identity(id);
    const auto warning = core.tracking_warning();
    EXPECT_EQ(warning.has_value(), c.warned) << c.url;
    // Any warning must name the URL it is about.
    if (warning) EXPECT_NE(warning->find(c.url), std::string::npos) << *warning;
  }
}

// A sender whose address is null or a number must not stop the start-up: the steps all run,
// the data file stays where it is and the rest of it is read.
TEST_F(AppCoreTest, SenderWithoutATextAddressNeitherStopsStartupNorMovesTheFileAside) {
  // Each value is spliced into the JSON text raw, so the sender's address is a JSON null in one
  // case and a number in the other.
  for (const char* email : {"null", "42"}) {
    SCOPED_TRACE(email);
    testing::TempDir folder;
    testing::TestEnv log_env;
    testing::write_file(folder / "email_campaign_data.json",
                        std::string(R"({"sender_accounts": [{"email": )") + email +
                            R"(}, {"email": "a@x.org"}], "campaigns": {"C": {"status": "Running"}}})");
    AppCore core(log_env.clock, log_env.dispatcher, secrets, log_env.out,
                 {folder.path(), folder.path(), folder / "config", {}});
    std::vector<std::string> statuses;
    ASSERT_NO_THROW(core.run_startup_data_steps([&](const std::string& s) { statuses.push_back(s); }));
    EXPECT_EQ(statuses.back(), "Migrating data...");
    // A data file moved aside would carry "unreadable" in its name, so no entry in the folder may
    // contain it.
    for (const auto& e : std::filesystem::directory_iterator(folder.path()))
      EXPECT_EQ(e.path().filename().string().find("unreadable"), std::string::npos) << e.path();
    for (const auto& line : log_env.log_lines()) EXPECT_EQ(line.find("Error"), std::string::npos) << line;
    // The campaign listed after the bad sender still resumes, which shows the rest of the file was
    // read.
    EXPECT_TRUE(log_env.logged("🔁 'C' was running when the application closed - resuming"));
    const Json doc = parse_json_file(folder / "email_campaign_data.json");
    // The non-text address is written back exactly as it was read.
    EXPECT_EQ(doc["sender_accounts"][0]["email"], Json::parse(email));
    // The valid sender still gets a usage entry starting at count 0.
    EXPECT_EQ(doc["account_usage"]["a@x.org"]["count"], 0);
  }
}

TEST_F(AppCoreTest, ResourcePathFallsBackToTheWorkingFolder) {
  AppCore dev(env.clock, env.dispatcher, secrets, env.out, paths());
  // With no resource folder set, the name is joined to the working folder made absolute.
  EXPECT_EQ(dev.resource_path("icon.ico"), std::filesystem::absolute(dir.path()) / "icon.ico");
  AppPaths installed = paths();
  installed.resource_dir = "/opt/q/res";
  AppCore inst(env.clock, env.dispatcher, secrets, env.out, installed);
  // A set resource folder is used as given, and spaces in the file name are kept.
  EXPECT_EQ(inst.resource_path("quorvel icon.png"), std::filesystem::path("/opt/q/res/quorvel icon.png"));
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Campaigns whose thread was working when the application ended are marked running for the
// first stalled check; stopped, completed and user-paused ones are left as they are.
TEST_F(AppCoreTest, StartupMarksInterruptedCampaignsRunning) {
  // Running, outside-hours waiting and paused for no internet count as interrupted. The user pause
  // has campaign_paused set but no waiting_for_connection.
  testing::write_file(dir / "email_campaign_data.json", R"js({"campaigns": {
    "Run": {"status": "Running"}, "Hours": {"status": "Waiting (Outside hours)"},
    "Net": {"status": "Paused (No Internet)", "campaign_paused": true, "waiting_for_connection": true},
    "User": {"status": "Paused", "campaign_paused": true}, "Done": {"status": "Completed"},
    "Off": {"status": "Stopped"}}})js");
  AppCore core(env.clock, env.dispatcher, secrets, env.out, paths());
  core.run_startup_data_steps([](const std::string&) {});
  std::map<std::string, std::pair<bool, std::string>> seen;
  {
    auto s = core.state().lock();
    // campaign_running is atomic and read with load(). The status is read through view(s) while
    // the state lock is held.
    for (const auto& [name, c] : s->campaigns) seen[name] = {c->campaign_running.load(), c->view(s).status};
  }
  // All three interrupted campaigns end as Running with the flag set. The others keep their status
  // and have the flag off.
  EXPECT_EQ(seen, (std::map<std::string, std::pair<bool, std::string>>{{"Run", {true, "Running"}},
                                                                       {"Hours", {true, "Running"}},
                                                                       {"Net", {true, "Running"}},
                                                                       {"User", {false, "Paused"}},
                                                                       {"Done", {false, "Completed"}},
                                                                       {"Off", {false, "Stopped"}}}));
  EXPECT_TRUE(env.logged("🔁 'Run' was running when the application closed - resuming"));
}

}  // namespace
}  // namespace quorvel
