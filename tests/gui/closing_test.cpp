#include "gui/shell/closing.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

#include "core/app_core.h"
#include "gui/shell/tray_manager.h"
#include "gui/shell/window_services.h"
#include "model/flow_node.h"
#include "model/json_reader.h"
#include "support/net_support.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono;

struct Given {
  bool running = false;
  bool paused = false;
  std::optional<hours> schedule_in{};  // schedule on, starting this long from now (negative: past)
  std::string status = "Stopped";
};

// A core on a temporary folder, a shown main window, the tray and the controller, whose close
// question answers `answer`.
struct Rig {
  Rig() {
    window.show();
    closing.set_ask([this](int running, int scheduled) {
      asked.emplace_back(running, scheduled);
      return answer;
    });
  }

  void add(const std::string& name, const Given& setup) {
    auto campaign = std::make_shared<Campaign>(name, env.clock.now());
    campaign->campaign_running = setup.running;
    campaign->campaign_paused = setup.paused;
    const auto s = core.state().lock();
    CampaignData& c = campaign->edit(s);
    c.status = setup.status;
    if (setup.schedule_in) {
      c.schedule_enabled = true;
      c.scheduled_start = env.clock.now() + *setup.schedule_in;
    }
    s->campaigns.insert({name, campaign});
  }

  // Runs a tray menu command the way a click does: through the UI thread's queue.
  void tray_command(int index) {
    tray.menu()->actions().at(index)->trigger();
    env.dispatcher.run_due();
  }
  int tray_icons_shown() const {
    int n = 0;
    for (const QSystemTrayIcon* icon : tray.findChildren<QSystemTrayIcon*>()) n += icon->isVisible();
    return n;
  }
  bool exists(const char* file) const { return std::filesystem::exists(dir / file); }
  Json stored(const std::string& name) const {
    return parse_json_file(dir / "email_campaign_data.json")["campaigns"][name];
  }
  bool running(const std::string& name) { return core.state().lock()->find_campaign(name)->campaign_running; }

  // A running campaign of one contact whose sender delivers through 127.0.0.1:`smtp_port`.
  void start_sending_campaign(const std::string& name, int smtp_port) {
    {
      const auto s = core.state().lock();
      s->sender_accounts.push_back(Json{{"email", "sender@example.com"}, {"password", "pw"},
                                        {"smtp_server", "127.0.0.1"}, {"smtp_port", smtp_port},
                                        {"name", "Sender"}});
      s->account_limits["sender@example.com"] = 100;
      s->templates.push_back(Json{{"name", "T"}, {"subject", "Hello"}, {"body", "Hi {name}"},
                                  {"attachments", Json::array()}});
      auto campaign = std::make_shared<Campaign>(name, env.clock.now());
      CampaignData& c = campaign->edit(s);
      c.contacts.push_back(Json{{"name", "Ann"}, {"email", "ann@example.com"}});
      c.flow_nodes.emplace("s1", std::make_unique<StepNode>("s1", 0, 0, "T", 24));
      c.start_node_id = "s1";
      s->campaigns.insert({name, campaign});
    }
    core.runner().start_campaign(name);
  }
  // Runs the UI queue and moves the virtual clock whenever the campaign threads all sleep (the
  // pauses before a send), until `done` holds; false after 20 s of real time.
  bool drive_until(const std::function<bool()>& done) {
    return testing::wait_until(
        [&] {
          env.dispatcher.run_due();
          if (done()) return true;
          if (env.clock.sleeping() > 0 && env.clock.sleeping() == env.clock.waiting())
            if (const OptTime next = env.clock.next_deadline()) env.clock.set(*next);
          return false;
        },
        seconds(20));
  }

  testing::TempDir dir;
  testing::TestEnv env;
  testing::MemorySecretStore secrets;
  AppCore core{env.clock, env.dispatcher, secrets, env.out,
               AppPaths{dir.path(), dir.path(), dir / "config", {}}};
  QWidget window;
  TrayManager tray{core.dispatcher(), core.paths()};
  int quits = 0, panel_refresh_cancels = 0;
  // Threads still running at the bound end the process: here they count instead.
  int processes_ended = 0;
  std::ostringstream diagnostics;
  ClosingController closing{closing_services(core), window, tray, [this] { ++panel_refresh_cancels; },
                            [this] { ++quits; },
                            ProgramEnd{milliseconds(300), [this] { ++processes_ended; }, &diagnostics}};
  std::optional<CloseAnswer> answer;
  std::vector<std::pair<int, int>> asked;
};

class ClosingTest : public ::testing::Test, protected Rig {};

TEST_F(ClosingTest, NothingRunningAndOnlyAPastScheduleEndsWithoutAsking) {
  add("Past", {.schedule_in = hours(-1)});
  add("Done", {.status = "Completed"});
  closing.on_closing();
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(exists("email_campaign_data.json"));
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(processes_ended, 0);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(panel_refresh_cancels, 1);
  EXPECT_TRUE(env.logged("Stopping connection monitor..."));
}

// The session ends with a campaign thread asleep before its send: the thread is told to stop
// without a change to the campaign's run state, ends at once, and the program ends normally.
TEST_F(ClosingTest, EndOfSessionWakesASleepingCampaignThreadAndEndsNormally) {
  testing::LoopbackSocket never_used(true);
  start_sending_campaign("C", never_used.port());
  ASSERT_TRUE(testing::wait_until([&] { return env.clock.sleeping() > 0; }, seconds(20)));

  closing.end_session();
  EXPECT_EQ(core.threads().live_threads(), 0);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(processes_ended, 0);
  EXPECT_FALSE(never_used.has_pending_connection());
  EXPECT_EQ(stored("C")["status"], "Running");  // the next start resumes it
}

// A delivery hangs on a server that accepts and never answers (its own time-out is 30 s):
// closing still ends, at its bound, after writing the data file; it does not wait for the send.
TEST_F(ClosingTest, AHangingDeliveryDoesNotKeepTheProgramPastTheBound) {
  auto silent = std::make_unique<testing::LoopbackSocket>(true);
  start_sending_campaign("C", silent->port());
  ASSERT_TRUE(drive_until([&] { return silent->has_pending_connection(); }));

  answer = CloseAnswer::NO;
  closing.on_closing();
  EXPECT_EQ(processes_ended, 1);
  EXPECT_EQ(quits, 0);
  EXPECT_FALSE(window.isVisible());
  EXPECT_NE(diagnostics.str().find("⚠️ Threads still running 300 ms after closing"), std::string::npos)
      << diagnostics.str();
  EXPECT_EQ(stored("C")["status"], "Stopped");

  // The server goes: the delivery fails, and its thread ends before the core does.
  silent.reset();
  EXPECT_TRUE(testing::wait_until([&] { return core.threads().live_threads() == 0; }, seconds(20)));
}

TEST_F(ClosingTest, MinimizeSavesHidesAndShowsTheTrayIcon) {
  const struct {
    const char* name;
    std::map<std::string, Given> campaigns;
    std::pair<int, int> counts;
    const char* line;
  } cases[] = {
      // A paused campaign still counts as running.
      {"running only",
       {{"A", {.running = true, .paused = true}}, {"Past", {.schedule_in = hours(-2)}}},
       {1, 0},
       "📥 Minimized to tray - 1 campaign(s) still running"},
      {"scheduled only",
       {{"S1", {.schedule_in = hours(1)}}, {"S2", {.schedule_in = hours(30)}}},
       {0, 2},
       "📥 Minimized to tray - 2 scheduled campaign(s) will auto-start"},
      {"both",
       {{"R", {.running = true, .status = "Running"}}, {"S", {.schedule_in = hours(5)}}},
       {1, 1},
       "📥 Minimized to tray - 1 running + 1 scheduled campaign(s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    for (const auto& [name, setup] : c.campaigns) r.add(name, setup);
    r.answer = CloseAnswer::YES;
    r.closing.on_closing();
    EXPECT_EQ(r.asked, (std::vector<std::pair<int, int>>{c.counts}));
    r.core.saver().flush();
    EXPECT_TRUE(r.exists("campaign_state.json"));
    EXPECT_TRUE(r.exists("email_campaign_data.json"));
    EXPECT_FALSE(r.window.isVisible());
    EXPECT_TRUE(r.tray.is_shown());
    EXPECT_EQ(r.env.log_lines(), (std::vector<std::string>{c.line}));
    EXPECT_EQ(r.quits, 0);
  }
}

TEST_F(ClosingTest, StopAllStopsEveryCampaignAndEnds) {
  add("Run", {.running = true, .paused = true, .schedule_in = hours(-1), .status = "Paused"});
  add("Later", {.schedule_in = hours(3)});
  add("Done", {.status = "Completed"});
  answer = CloseAnswer::NO;
  closing.on_closing();
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{1, 1}}));
  for (const char* name : {"Run", "Later", "Done"}) {
    SCOPED_TRACE(name);
    const Json c = stored(name);
    EXPECT_EQ(c["status"], "Stopped");
    EXPECT_EQ(c["schedule_enabled"], false);
    EXPECT_TRUE(c["scheduled_start"].is_null());
    EXPECT_EQ(c["campaign_paused"], false);
    EXPECT_FALSE(running(name));
  }
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(tray.is_shown());
  EXPECT_TRUE(env.logged("Stopping connection monitor..."));
}

TEST_F(ClosingTest, StayOrNoAnswerChangesNothing) {
  add("Run", {.running = true, .status = "Running"});
  for (const std::optional<CloseAnswer> a :
       {std::optional(CloseAnswer::CANCEL), std::optional<CloseAnswer>()}) {
    answer = a;
    closing.on_closing();
    core.saver().flush();
    EXPECT_FALSE(exists("email_campaign_data.json"));
    EXPECT_FALSE(exists("campaign_state.json"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(tray.is_shown());
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(running("Run"));
  }
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(env.log_lines().empty());
}

// The tray's exit stops the running campaigns but keeps schedules and paused flags, so a
// scheduled campaign still starts at the next run.
TEST_F(ClosingTest, TrayExitStopsRunningCampaignsAndKeepsSchedules) {
  add("Run", {.running = true, .status = "Running"});
  add("Held", {.running = true, .paused = true, .status = "Paused"});
  add("Later", {.schedule_in = hours(2)});
  answer = CloseAnswer::YES;
  closing.on_closing();
  ASSERT_TRUE(tray.is_shown());

  tray_command(1);  // "Stop campaign(s) and exit"
  EXPECT_EQ(tray.menu()->actions().at(1)->text(), QStringLiteral("Stop campaign(s) and exit"));
  for (const char* name : {"Run", "Held", "Later"}) {
    EXPECT_EQ(stored(name)["status"], "Stopped") << name;
    EXPECT_FALSE(running(name)) << name;
  }
  EXPECT_EQ(stored("Held")["campaign_paused"], true);
  EXPECT_EQ(stored("Later")["schedule_enabled"], true);
  EXPECT_EQ(stored("Later")["scheduled_start"], isoformat_utc(env.clock.now() + hours(2)));
  EXPECT_FALSE(tray.is_shown());
  EXPECT_EQ(quits, 1);
}

TEST_F(ClosingTest, MinimizingTwiceWithARestoreBetweenShowsOneIcon) {
  add("Run", {.running = true, .status = "Running"});
  answer = CloseAnswer::YES;
  closing.on_closing();
  EXPECT_EQ(tray_icons_shown(), 1);

  tray_command(0);  // "Open App"
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(tray.is_shown());
  EXPECT_EQ(tray_icons_shown(), 0);

  closing.on_closing();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(tray_icons_shown(), 1);
  tray.minimize_to_tray();  // a second show replaces the icon
  EXPECT_EQ(tray_icons_shown(), 1);
  EXPECT_EQ(quits, 0);
}

}  // namespace
}  // namespace quorvel
