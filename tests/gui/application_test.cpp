/*
 * Tests the application's start and close through EmailCampaignTool built by start() over a
 * temporary directory, the test environment's clock, dispatcher and output stream, and an
 * in-memory secret store. start() records the splash statuses, counts quit requests and turns a
 * forced process end into a test failure. Tests write data files into the directory before
 * start(), then advance the dispatcher's clock so that the delayed steps run: showing the window,
 * starting the services, resuming campaigns. They then inspect the window, its log area, the
 * campaign threads and the files left on disk.
 */
#include "gui/shell/application.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabWidget>

#include "engine/campaign_threads.h"
#include "gui/common/hover_tip.h"
#include "gui/editors/account_settings_window.h"
#include "gui/editors/accounts_tab.h"
#include "gui/editors/spreadsheet_grid.h"
#include "gui/panels/control_panel.h"
#include "gui/panels/replied_manager.h"
#include "gui/panels/settings_tab.h"
#include "gui/shell/main_window.h"
#include "gui/shell/splash_screen.h"
#include "gui/shell/unreadable_lists_notice.h"
#include "model/app_state.h"
#include "model/campaign.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

class ApplicationTest : public ::testing::Test {
 protected:
  std::unique_ptr<EmailCampaignTool> start() {
    ApplicationOptions options;
    // Every probe names only loopback addresses, so no check leaves the machine.
    options.probes = {"localhost", "http://127.0.0.1:1/", "127.0.0.1", 1, std::chrono::seconds(1)};
    // Counted rather than acted on; the closing test expects exactly one call.
    options.quit = [this] { ++quits; };
    options.on_status = [this](const std::string& s) { statuses.push_back(s); };
    // Never _Exit the test program: a thread left behind at closing is a failure here.
    options.program_end.end_process = [] { ADD_FAILURE() << "threads were still running at closing"; };
    return std::make_unique<EmailCampaignTool>(env.clock, env.dispatcher, secrets, env.out,
                                               AppPaths{dir.path(), dir.path(), dir / "config", {}}, options);
  }
  QString log_area(EmailCampaignTool& app) {
    return app.window().findChild<QPlainTextEdit*>(ControlPanel::kLogArea)->toPlainText();
  }

  testing::TempDir dir;
  testing::TestEnv env;
  testing::MemorySecretStore secrets;
  std::vector<std::string> statuses;
  int quits = 0;
};

TEST_F(ApplicationTest, FirstRunShowsTheSixStatusesThenTheWindowHalfASecondLater) {
  auto app = start();
  EXPECT_EQ(statuses, (std::vector<std::string>{"Initializing variables...", "Loading saved data...",
                                                "Migrating data...", "Building interface...",
                                                "Starting services...", "Ready!"}));
  ASSERT_NE(app->splash(), nullptr);
  EXPECT_FALSE(app->window().isVisible());
  // No data file exists on a first run, so the campaign selector is empty.
  EXPECT_EQ(app->window().selector()->count(), 0);

  // The splash is still up at 499 ms and gone at 500 ms, when the window becomes visible.
  env.dispatcher.advance(env.clock, 499ms);
  EXPECT_NE(app->splash(), nullptr);
  env.dispatcher.advance(env.clock, 1ms);
  EXPECT_EQ(app->splash(), nullptr);
  EXPECT_TRUE(app->window().isVisible());
  EXPECT_TRUE(log_area(*app).contains("UI initialized. Control tab ready."));
}

// The list managers and the test open from the control tab; the last tab holds the settings.
TEST_F(ApplicationTest, ToolButtonsWorkAndTheSettingsTabIsBuilt) {
  auto app = start();
  for (const char* name :
       {ControlPanel::kAccountsButton, ControlPanel::kUnsubscribesButton, ControlPanel::kRepliesButton,
        ControlPanel::kTestButton}) {
    auto* button = app->window().control_panel()->findChild<QAbstractButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_TRUE(button->isEnabled()) << name;
    // An enabled button must not carry the tip that marks a tool as unavailable.
    EXPECT_NE(HoverTip::text_of(button), ControlPanel::kNotAvailableTip) << name;
  }
  QTabWidget* tabs = app->window().tabs();
  EXPECT_EQ(tabs->widget(tabs->count() - 1), app->window().settings_tab());
  app->window().control_panel()->findChild<QAbstractButton*>(ControlPanel::kRepliesButton)->click();
  auto* manager = app->window().findChild<RepliedManager*>();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->windowTitle(), "📩 Manage Replied Emails");
  manager->close();
  app->window().control_panel()->findChild<QAbstractButton*>(ControlPanel::kAccountsButton)->click();
  auto* accounts = app->window().findChild<QDialog*>("account_settings");
  ASSERT_NE(accounts, nullptr);
  EXPECT_EQ(accounts->windowTitle(), "Manage Account Settings");
  accounts->close();

  // The Start command's "add an account" brings the Configuration tab with a new row to fill.
  tabs->setCurrentIndex(4);
  // The request must switch to the accounts tab and add a row whose column 3 reads 587, with the
  // selection anchored on its first cell.
  app->core().events().sender_setup_requested.raise(SenderSetup::new_account);
  EXPECT_EQ(tabs->currentWidget(), app->window().accounts_tab());
  EXPECT_EQ(app->window().accounts_tab()->grid()->cell(0, 3), "587");
  EXPECT_EQ(app->window().accounts_tab()->grid()->selection_anchor(), (GridCell{0, 0}));
}

TEST_F(ApplicationTest, LinesBeforeTheWindowReachStandardOutputOnly) {
  // A campaign stored with an older condition form, so loading logs a migration line.
  testing::write_file(dir / "email_campaign_data.json", R"({"campaigns": {"C": {"flow_nodes": {
    "c1": {"node_type": "condition", "connections": {"YES": "b"}, "condition_type": "If no reply"}}}}})");
  auto app = start();
  EXPECT_NE(env.out.str().find("Migrated condition 'c1'"), std::string::npos);
  // The migration ran before the window existed, so its line went only to the output stream.
  EXPECT_FALSE(log_area(*app).contains("Migrated condition"));
  EXPECT_EQ(app->window().selector()->currentText(), "C");
}

// Stored as running when the application ended, its one contact due for the second step only
// in 47 hours: a resumed thread just waits.
constexpr const char* kInterruptedCampaign = R"({"campaigns": {"C": {
  "contacts": [{"name": "A", "email": "a@example.org"}],
  "flow_nodes": {
    "step_1": {"node_type": "step", "connections": {"next": "step_2"}, "template": "T", "wait_hours": 48},
    "step_2": {"node_type": "step", "connections": {}, "template": "T", "wait_hours": 48}},
  "start_node_id": "step_1",
  "email_tracking": {"a@example.org": {"opened": false, "replied": false, "bounced": false,
    "steps": {"step_1": {"sent_at": "2026-03-10T11:00:00Z", "status": "sent", "template": "T"}}}},
  "contact_current_nodes": {"a@example.org": "step_2"},
  "contact_timelines": {"a@example.org": {"last_step_completed_at": "2026-03-10T11:00:00Z",
                                          "steps_sent": ["step_1"]}},
  "status": "Running"}}})";

// Building the window (the control panel's first refresh) must not resume campaigns: they
// resume after the services, the connectivity monitor first, have started.
TEST_F(ApplicationTest, InterruptedCampaignResumesOnlyAfterTheServicesStart) {
  testing::write_file(dir / "email_campaign_data.json", kInterruptedCampaign);
  auto app = start();
  const auto campaign = app->core().state().lock()->find_campaign("C");
  ASSERT_NE(campaign, nullptr);
  EXPECT_TRUE(campaign->campaign_running);  // marked for resumption
  EXPECT_FALSE(CampaignThreads::has_live_thread(*campaign));

  // Two seconds of dispatcher time is long enough for the services to start, and only then does a
  // thread exist.
  env.dispatcher.advance(env.clock, 2000ms);
  EXPECT_TRUE(CampaignThreads::has_live_thread(*campaign));
}

// An unreadable unsubscribe list starts empty: no campaign sends until the user has seen, in a
// box over the window, where the old file went. The log says why a campaign waits.
TEST_F(ApplicationTest, UnreadableUnsubscribeListHoldsCampaignsUntilTheBoxIsAcknowledged) {
  testing::write_file(dir / "email_campaign_data.json", kInterruptedCampaign);
  // Cut-off JSON, so the list cannot be read and starts empty.
  testing::write_file(dir / "unsubscribed.json", R"({"unsubscribed": ["a@example.org")");
  auto app = start();
  const auto campaign = app->core().state().lock()->find_campaign("C");
  ASSERT_NE(campaign, nullptr);
  // The box appears once the window is shown at 500 ms.
  env.dispatcher.advance(env.clock, 500ms);
  auto* box = app->window().findChild<QMessageBox*>(kUnreadableListsNotice);
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  // The unreadable file is kept under a path that must exist and be named in the box.
  const auto kept = app->core().lists().unsubscribed_problem()->kept_as;
  EXPECT_TRUE(std::filesystem::exists(kept));
  EXPECT_TRUE(box->text().contains(QString::fromStdString(kept.string()))) << box->text().toStdString();

  // Two minutes later the campaign still has no thread, and the log gives the reason.
  env.dispatcher.advance(env.clock, 2min);  // the stalled and scheduled checks have run
  EXPECT_FALSE(CampaignThreads::has_live_thread(*campaign));
  EXPECT_TRUE(log_area(*app).contains("⏸️ 'C' does not start: the unsubscribe list could not be read"));

  // Acknowledging the box lifts the hold and starts the waiting campaign at once.
  box->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(CampaignThreads::has_live_thread(*campaign));
  EXPECT_FALSE(app->core().control().starts_held());
}

TEST_F(ApplicationTest, ClosingTheWindowWithNothingActiveEndsTheProgram) {
  auto app = start();
  env.dispatcher.advance(env.clock, 500ms);
  // The data file is removed so that its return proves closing saved the state.
  std::filesystem::remove(dir / "email_campaign_data.json");
  app->window().close();
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(std::filesystem::exists(dir / "email_campaign_data.json"));
}

}  // namespace
}  // namespace quorvel
