/*
 * Checks the main window built over an AppCore whose data and config live in a temporary folder:
 * its tabs and title, the header layout, the campaign selector's order and its choice of active
 * campaign, creating and deleting campaigns, and the connection indicator. Campaigns are seeded
 * under the state lock before build(), since create_ui fills the selector from state. Prompts go
 * to scripted prompts that record messages and answer from a queue; saves are forced with
 * core.saver().flush() before the data file is read.
 */
#include "gui/shell/main_window.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

#include "core/app_core.h"
#include "gui/common/theme.h"
#include "gui/panels/control_panel.h"
#include "gui/shell/window_services.h"
#include "model/json_reader.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  // The prompt target is set before any window exists, so every message reaches `prompts`.
  MainWindowTest() : core(env.clock, env.dispatcher, secrets, env.out, {dir.path(), dir.path(), dir / "config", {}}) {
    core.prompts().set_target(&prompts);
  }

  // Campaigns in this load order; `active` unset when empty.
  void add_campaigns(const std::vector<std::string>& names, const std::string& active = "") {
    auto s = core.state().lock();
    for (const auto& name : names)
      s->campaigns.insert_or_assign(name, std::make_shared<Campaign>(name, env.clock.now()));
    if (!active.empty()) s->active_campaign = active;
  }
  // Empty string when no campaign is active.
  std::string active() { return core.state().lock()->active_campaign.value_or(""); }
  QStringList selector_items() const {
    QStringList items;
    for (int i = 0; i < window->selector()->count(); ++i) items << window->selector()->itemText(i);
    return items;
  }
  // create_ui is a separate step after construction; tests seed campaigns before calling this.
  void build() {
    window = std::make_unique<MainWindow>(main_window_services(core));
    window->create_ui();
  }

  testing::TempDir dir;
  testing::TestEnv env;
  testing::MemorySecretStore secrets;
  testing::ScriptedPrompts prompts;
  // Declared after the members it takes so they exist first; `window` is declared last, so it is
  // destroyed before the core.
  AppCore core;
  std::unique_ptr<MainWindow> window;
};

TEST(Gradient, RowsBlendFromTopTowardBottom) {
  // Three pixels wide, 70 rows; the top row is exactly the first colour.
  const QImage image = vertical_gradient(3, 70, QColor("#3f8fe8"), QColor("#1fc8ff"));
  ASSERT_EQ(image.size(), QSize(3, 70));
  EXPECT_EQ(QColor(image.pixel(2, 0)), QColor("#3f8fe8"));
  // Row 69: m = floor(255·69/70) = 251, so the bottom colour is never quite reached.
  const auto blend = [](int a, int b) { return (a * 4 + b * 251) / 255; };
  // Green, for example: (143·4 + 200·251) / 255 = 199, one short of the bottom colour's 200.
  EXPECT_EQ(QColor(image.pixel(0, 69)), QColor(blend(0x3f, 0x1f), blend(0x8f, 0xc8), blend(0xe8, 0xff)));
  EXPECT_NE(QColor(image.pixel(0, 69)), QColor("#1fc8ff"));
}

TEST_F(MainWindowTest, SixTabsInOrderWithConfigurationFirst) {
  build();
  QStringList labels;
  for (int i = 0; i < window->tabs()->count(); ++i) labels << window->tabs()->tabText(i);
  EXPECT_EQ(labels, (QStringList{"  ⚙️ Configuration  ", "  👥 Contacts  ", "  ✉️ Email Templates  ",
                                 "  🔀 Campaign Flow  ", "  ▶️ Campaign Control  ", "  ⚙️ Settings  "}));
  // The first tab, Configuration, is current.
  EXPECT_EQ(window->tabs()->currentIndex(), 0);
  EXPECT_EQ(window->windowTitle(), "Quorvel-Email Campaign Automation");
}

TEST_F(MainWindowTest, HeaderKeepsTheTitleCentredAndTheGradientFullWidth) {
  build();
  window->show();
  for (int width : {1400, 900}) {
    window->resize(width, 840);
    // Lets the resize and relayout happen before the header is measured.
    QCoreApplication::processEvents();
    HeaderBar* header = window->header();
    EXPECT_EQ(header->gradient().width(), header->width());
    // A tolerance of one allows for rounding when halving an odd width.
    EXPECT_NEAR(header->title_rect().center().x(), header->width() / 2, 1);
  }
}

TEST_F(MainWindowTest, SelectorSortsCaseSensitivelyAndSettlesTheActiveCampaign) {
  // Sorted by character code, upper case first: A, a, b. No active name is set, so the first in
  // the selector, A, becomes active.
  add_campaigns({"b", "A", "a"});
  build();
  EXPECT_EQ(selector_items(), (QStringList{"A", "a", "b"}));
  EXPECT_EQ(active(), "A");
  EXPECT_EQ(window->selector()->currentText(), "A");

  core.state().lock()->active_campaign = "b";
  window->refresh_campaign_combo();
  EXPECT_EQ(window->selector()->currentText(), "b");

  // An active name with no campaign falls back to the selector's first, A, not the first in load
  // order.
  core.state().lock()->active_campaign = "gone";
  window->refresh_campaign_combo();
  EXPECT_EQ(active(), "A");
}

TEST_F(MainWindowTest, NoCampaignsLeavesTheSelectorEmptyAndDeleteDoesNothing) {
  build();
  EXPECT_EQ(window->selector()->count(), 0);
  EXPECT_EQ(active(), "");
  // With no campaign active, delete asks nothing.
  window->delete_campaign();
  EXPECT_TRUE(prompts.questions.empty());
}

TEST_F(MainWindowTest, SelectingSwitchesOnceAndLogs) {
  add_campaigns({"A", "B"}, "A");
  build();
  int switches = 0;
  const Subscription counting = core.events().campaign_list_changed.subscribe([&] { ++switches; });
  // Changing the combo text alone switches nothing; on_campaign_selected does, and the second
  // call, with B already active, sends no event.
  window->selector()->setCurrentText("B");
  window->on_campaign_selected();
  window->on_campaign_selected();  // already active: nothing
  EXPECT_EQ(active(), "B");
  EXPECT_EQ(switches, 1);
  EXPECT_TRUE(env.logged("Switched to campaign: B"));
}

TEST_F(MainWindowTest, NewCampaignRefusesEmptyAndDuplicateNames) {
  add_campaigns({"Spring"}, "Spring");
  build();
  struct Case {
    const char* typed;
    bool created;
  };
  // Blank and all-space names are refused; exactly "Spring" is a duplicate; "  spring " is trimmed
  // to "spring", which differs only in case and is accepted.
  for (const Case& c : {Case{"", false}, Case{"   ", false}, Case{"Spring", false}, Case{"  spring ", true}}) {
    SCOPED_TRACE(c.typed);
    prompts.errors.clear();
    NewCampaignDialog* dialog = window->create_new_campaign();
    QTest::keyClicks(dialog->name_entry(), c.typed);
    QTest::keyClick(dialog->name_entry(), Qt::Key_Return);
    if (c.created) {
      EXPECT_TRUE(prompts.errors.empty());
      EXPECT_FALSE(dialog->isVisible());
    } else {
      EXPECT_EQ(prompts.errors, (std::vector<std::string>{"Error: Invalid or duplicate name"}));
      EXPECT_TRUE(dialog->isVisible());
      // Closes a refused dialog before the next case opens another.
      dialog->reject();
    }
  }
  // Lets queued updates reach the selector before it is read.
  QCoreApplication::processEvents();
  EXPECT_EQ(selector_items(), (QStringList{"Spring", "spring"}));
  EXPECT_EQ(active(), "spring");
  EXPECT_TRUE(env.logged("Created new campaign: spring"));
  // Written by the saver, not by the debounced save.
  core.saver().flush();
  const Json doc = parse_json_file(dir / "email_campaign_data.json");
  EXPECT_TRUE(doc["campaigns"].contains("spring"));
  EXPECT_EQ(doc["campaigns"].size(), 2u);
}

TEST_F(MainWindowTest, DeleteAsksThenPicksTheFirstRemainingInLoadOrder) {
  // Load order is zeta, beta, alpha, while the selector sorts alpha first.
  add_campaigns({"zeta", "beta", "alpha"}, "beta");
  build();
  auto beta = core.state().lock()->find_campaign("beta");
  beta->campaign_running = true;
  core.selection().set_checked("beta", true);

  // Declining leaves beta active and in place.
  prompts.answers = {false};
  window->delete_campaign();
  EXPECT_EQ(prompts.questions, (std::vector<std::string>{"Confirm: Delete campaign 'beta'?"}));
  EXPECT_EQ(active(), "beta");

  prompts.answers = {true};
  window->delete_campaign();
  EXPECT_FALSE(beta->campaign_running);  // its thread ends at its next check
  EXPECT_EQ(active(), "zeta");           // not "alpha", the selector's first
  EXPECT_EQ(selector_items(), (QStringList{"alpha", "zeta"}));
  EXPECT_EQ(window->selector()->currentText(), "zeta");
  // Deleting also drops the campaign from the checked selection.
  EXPECT_FALSE(core.selection().is_checked("beta"));
  EXPECT_TRUE(env.logged("Deleted campaign: beta"));
  core.saver().flush();
  const Json doc = parse_json_file(dir / "email_campaign_data.json");
  EXPECT_FALSE(doc["campaigns"].contains("beta"));
}

// Each switch of the indicator also refreshes the control panel, with no campaign to pause.
TEST_F(MainWindowTest, ConnectivityIndicatorFollowsTheMonitorAndRefreshesThePanel) {
  build();
  ControlPanel* panel = window->control_panel();
  // Waits for the panel's pending reads, then runs whatever the dispatcher has due, so the label
  // and the panel refresh count are up to date.
  const auto settle = [&] {
    panel->wait_for_reads();
    env.dispatcher.run_due();
  };
  settle();
  EXPECT_EQ(window->connection_label()->text(), "🟢 Connected");
  const struct {
    bool online;
    const char* text;
    const char* colour;
  } switches[] = {{false, "🔴 No Internet", "danger"}, {true, "🟢 Connected", "cyan"}};
  for (const auto& s : switches) {
    const int refreshes = panel->refresh_count();
    // Each switch, off then on again, must change the label's text and colour and refresh the
    // panel exactly once.
    core.recovery().on_connection_status_changed(s.online);
    settle();
    EXPECT_EQ(window->connection_label()->text(), s.text);
    EXPECT_TRUE(window->connection_label()->styleSheet().contains(theme_color(s.colour))) << s.colour;
    EXPECT_EQ(panel->refresh_count(), refreshes + 1) << s.text;
  }
}

}  // namespace
}  // namespace quorvel
