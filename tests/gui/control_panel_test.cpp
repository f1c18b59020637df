#include "gui/panels/control_panel.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/app_core.h"
#include "gui/common/hover_tip.h"
#include "gui/common/theme.h"
#include "gui/panels/bulk_mode_warning.h"
#include "gui/shell/window_services.h"
#include "model/json_reader.h"
#include "support/test_support.h"
#include "themed.h"

namespace quorvel {
namespace {

using namespace std::chrono;
using testing::ScriptedPrompts;

// A left click as the window system delivers it: press, then release at the same place.
void click(QWidget* widget, QPoint pos) {
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
  }
}

class ControlPanelTest : public ::testing::Test {
 protected:
  ControlPanelTest() { core.prompts().set_target(&prompts); }

  // The panel, built after the campaigns a test adds first.
  ControlPanel& panel() {
    if (!panel_) {
      panel_ = std::make_unique<ControlPanel>(control_panel_services(core));
      panel_->resize(1200, 800);
      panel_->show();
      settle();
    }
    return *panel_;
  }
  // Lets the read in flight finish and paints its result.
  void settle() {
    panel_->wait_for_reads();
    env.dispatcher.run_due();
  }
  void refresh() {
    panel().refresh_campaigns_control();
    settle();
  }

  std::shared_ptr<Campaign> add_campaign(const std::string& name,
                                         const std::function<void(CampaignData&)>& setup = {}) {
    auto campaign = std::make_shared<Campaign>(name, env.clock.now());
    const auto lock = core.state().lock();
    if (setup) setup(campaign->edit(lock));
    lock->campaigns.insert({name, campaign});
    return campaign;
  }

  QTreeWidget* table() { return panel().findChild<QTreeWidget*>(ControlPanel::kTable); }
  template <typename W = QWidget>
  W* find(const char* name) {
    W* widget = panel().findChild<W*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QString cell(int row, int column) { return table()->topLevelItem(row)->text(column); }
  QString heading() { return table()->headerItem()->text(ControlPanel::kCheckColumn); }
  QStringList tick_column() {
    QStringList ticks;
    for (int i = 0; i < table()->topLevelItemCount(); ++i) ticks << cell(i, ControlPanel::kCheckColumn);
    return ticks;
  }
  void click_tick(int row) {
    const QRect box = table()->visualRect(table()->model()->index(row, ControlPanel::kCheckColumn));
    click(table()->viewport(), box.center());
  }
  void click_heading() {
    QHeaderView* header = table()->header();
    click(header->viewport(),
          QPoint(header->sectionViewportPosition(ControlPanel::kCheckColumn) + 10, header->height() / 2));
  }

  testing::TempDir dir;
  testing::TestEnv env;
  testing::MemorySecretStore secrets;
  ScriptedPrompts prompts;
  AppCore core{env.clock, env.dispatcher, secrets, env.out,
               AppPaths{dir.path(), dir.path(), dir / "config", {}}};
  std::unique_ptr<ControlPanel> panel_;
};

TEST_F(ControlPanelTest, TickColumnAndHeadingTickWithoutSelectingRows) {
  click_heading();  // no rows: nothing happens
  EXPECT_EQ(heading(), "☐");
  EXPECT_TRUE(core.selection().checked_campaigns.empty());

  for (const char* name : {"C", "A", "B"}) add_campaign(name);
  refresh();
  ASSERT_EQ(table()->topLevelItemCount(), 3);
  EXPECT_EQ(cell(0, ControlPanel::kNameColumn), "A");

  // Other columns select rows as usual; the tick column leaves the selection alone.
  click(table()->viewport(),
        table()->visualRect(table()->model()->index(1, ControlPanel::kNameColumn)).center());
  ASSERT_EQ(table()->selectedItems(), QList<QTreeWidgetItem*>{table()->topLevelItem(1)});
  for (int row : {2, 0}) click_tick(row);
  EXPECT_EQ(tick_column(), (QStringList{"☑", "☐", "☑"}));
  EXPECT_EQ(heading(), "☐");
  click_tick(1);
  EXPECT_EQ(heading(), "☑");
  EXPECT_EQ(table()->selectedItems(), QList<QTreeWidgetItem*>{table()->topLevelItem(1)});
  EXPECT_EQ(panel()._get_checked_campaign_names(), (std::vector<std::string>{"C", "A", "B"}));

  click_tick(0);
  EXPECT_EQ(heading(), "☐");
  click_heading();  // not all ticked: ticks all
  EXPECT_EQ(tick_column(), (QStringList{"☑", "☑", "☑"}));
  EXPECT_EQ(heading(), "☑");
  click_heading();  // all ticked: unticks all
  EXPECT_EQ(tick_column(), (QStringList{"☐", "☐", "☐"}));
  EXPECT_EQ(heading(), "☐");
  EXPECT_TRUE(panel()._get_checked_campaign_names().empty());
}

TEST_F(ControlPanelTest, TicksSurviveRefreshButNotDeletion) {
  add_campaign("A");
  add_campaign("B");
  panel();
  click_tick(0);
  click_tick(1);
  refresh();
  EXPECT_EQ(tick_column(), (QStringList{"☑", "☑"}));

  core.state().lock()->campaigns.erase("B");
  refresh();
  add_campaign("B");
  refresh();
  EXPECT_EQ(tick_column(), (QStringList{"☑", "☐"}));
  EXPECT_EQ(heading(), "☐");
  EXPECT_EQ(panel()._get_checked_campaign_names(), std::vector<std::string>{"A"});
}

TEST_F(ControlPanelTest, ScheduledAndTotalLines) {
  auto* scheduled = find<QLabel>(ControlPanel::kScheduledLine);
  auto* total = find<QLabel>(ControlPanel::kTotalLine);
  EXPECT_EQ(scheduled->text(), "No scheduled campaigns");
  EXPECT_EQ(total->text(), "Total Sent Emails: 0");

  const auto with_sends = [&](int sends, OptTime start) {
    return [=](CampaignData& c) {
      c.flow_nodes.insert({"s1", std::make_unique<StepNode>("s1", 0, 0)});
      for (int i = 0; i < sends; ++i) {
        const std::string email = "p" + std::to_string(i) + "@x.org";
        c.contacts.push_back(Json{{"email", email}});
        Json entry = new_tracking_entry();
        entry["steps"]["s1"] = Json{{"status", "sent"}};
        c.email_tracking.put(email, entry);
      }
      c.schedule_enabled = start.has_value();
      c.scheduled_start = start;
    };
  };
  const TimePoint now = env.clock.now();
  add_campaign("C", with_sends(1, now + hours{3}));
  add_campaign("A", with_sends(2, now + hours{1}));
  add_campaign("B", with_sends(4, now + minutes{1}));
  add_campaign("D", with_sends(8, std::nullopt));
  refresh();
  EXPECT_EQ(scheduled->text(), "📅 3 scheduled: A, B...");
  EXPECT_TRUE(scheduled->styleSheet().contains("#00d4c4"));
  EXPECT_EQ(total->text(), "Total Sent Emails (All Campaigns): 15");

  core.state().lock()->active_campaign = "B";
  refresh();
  EXPECT_EQ(total->text(), "Total Sent Emails (\"B\"): 4");
  EXPECT_EQ(cell(1, ControlPanel::kNameColumn), "📌 B");

  core.state().lock()->campaigns.clear();
  refresh();
  EXPECT_EQ(scheduled->text(), "No scheduled campaigns");
  EXPECT_TRUE(scheduled->styleSheet().contains("gray"));
  EXPECT_EQ(total->text(), "Total Sent Emails: 0");
  EXPECT_EQ(table()->topLevelItemCount(), 0);
}

TEST_F(ControlPanelTest, ALineSaysWhileSavingFails) {
  auto* line = find<QLabel>(ControlPanel::kSaveProblemLine);
  EXPECT_FALSE(line->isVisible());
  // A folder where the data file should be: every save fails.
  const auto file = core.data().data_file();
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  ASSERT_FALSE(core.data().save_data());
  env.dispatcher.run_due();
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(line->text(), "⚠️ Saving fails");
  EXPECT_NE(line->toolTip().toStdString().find(file.string()), std::string::npos) << line->toolTip().toStdString();

  std::filesystem::remove(file);
  ASSERT_TRUE(core.data().save_data());
  env.dispatcher.run_due();
  EXPECT_FALSE(line->isVisible());
}

TEST_F(ControlPanelTest, ALineSaysWhileARunningCampaignsOpensCannotBeTracked) {
  auto campaign = add_campaign("C", [](CampaignData& c) { c.status = "Draft"; });
  auto* line = find<QLabel>(ControlPanel::kTrackingProblemLine);
  TrackingIdentity loopback{"app", "secret", "http://127.0.0.1:8787"};
  core.tracking().set_identity(loopback);
  refresh();
  EXPECT_FALSE(line->isVisible());  // nothing runs

  campaign->campaign_running = true;
  refresh();
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(line->text(), "⚠️ Opens are not tracked");
  EXPECT_TRUE(line->toolTip().contains("http://127.0.0.1:8787")) << line->toolTip().toStdString();

  loopback.private_url_ok = true;  // the tracker is meant to run here
  core.tracking().set_identity(loopback);
  refresh();
  EXPECT_FALSE(line->isVisible());
  core.tracking().set_identity({"app", "secret", "https://track.example.org"});
  refresh();
  EXPECT_FALSE(line->isVisible());
}

TEST_F(ControlPanelTest, StatusColumnShowsTheLongestStatusWhole) {
  add_campaign("C", [](CampaignData& c) { c.status = std::string(kStatusSendersSetAside); })->campaign_running = true;
  refresh();
  const QString text = cell(0, ControlPanel::kStatusColumn);
  ASSERT_EQ(text.toStdString(), kStatusSendersSetAside);
  const int needed = QFontMetrics(table()->font()).horizontalAdvance(text);
  EXPECT_GT(table()->header()->sectionSize(ControlPanel::kStatusColumn), needed);
}

TEST_F(ControlPanelTest, RowCellsAndColours) {
  const auto status = [](const char* text) { return [text](CampaignData& c) { c.status = text; }; };
  add_campaign("Active", status("Draft"))->campaign_running = true;
  add_campaign("Done", status("Completed"));
  add_campaign("Opened", [](CampaignData& c) {
    c.status = "Draft";
    for (const char* id : {"s1", "s2", "s3"}) c.flow_nodes.insert({id, std::make_unique<StepNode>(id, 0, 0)});
    for (int i = 0; i < 10; ++i) {
      const std::string email = "o" + std::to_string(i) + "@x.org";
      c.contacts.push_back(Json{{"email", email}});
      Json entry = new_tracking_entry();
      for (int s = 0; s < (i < 4 ? 3 : 0); ++s)
        entry["steps"]["s" + std::to_string(s + 1)] = Json{{"status", "sent"}};
      entry["opened"] = i < 3;
      c.email_tracking.put(email, entry);
    }
  });
  core.state().lock()->active_campaign = "Active";
  refresh();
  const auto colour = [&](int row) {
    return table()->topLevelItem(row)->foreground(ControlPanel::kSentColumn).color();
  };

  EXPECT_EQ(cell(0, ControlPanel::kStatusColumn), "Running");
  // The status tag wins over the active campaign's cyan; on the dark table, in light colours.
  EXPECT_EQ(colour(0), QColor(theme_color("success")));
  EXPECT_EQ(colour(1), QColor(theme_color("primary_blue_2")));
  EXPECT_EQ(cell(2, ControlPanel::kSentColumn), "12");
  EXPECT_EQ(cell(2, ControlPanel::kOpensColumn), "3 / 25%");
  EXPECT_EQ(cell(2, ControlPanel::kRecipientsColumn), "10");
  EXPECT_EQ(table()->topLevelItem(2)->foreground(0).style(), Qt::NoBrush);

  core.state().lock()->find_campaign("Active")->campaign_running = false;
  refresh();
  EXPECT_EQ(colour(0), QColor(theme_color("cyan")));
}

TEST_F(ControlPanelTest, BulkWarningCancelOrCloseFallsBackToSafe) {
  struct Case {
    const char* answer;  // the warning's button, or "close"
    std::string mode;
    std::string log_line;
  };
  core.sending_mode().set("fast");
  panel();
  EXPECT_EQ(core.sending_mode().get(), "normal");  // the mode every start begins with
  for (const Case& t :
       {Case{BulkModeWarning::kCancelButton, "safe", "ℹ️ User cancelled Bulk mode, switched to Safe"},
        Case{"close", "safe", "ℹ️ User cancelled Bulk mode, switched to Safe"},
        Case{BulkModeWarning::kContinueButton, "bulk", "⚠️ User selected Bulk mode"}}) {
    SCOPED_TRACE(t.answer);
    find<QAbstractButton>("mode_fast")->click();
    EXPECT_EQ(core.sending_mode().get(), "fast");
    EXPECT_EQ(panel().findChild<BulkModeWarning*>(), nullptr);
    find<QAbstractButton>("mode_bulk")->click();
    auto* warning = panel().findChild<BulkModeWarning*>();
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(warning->isVisible());
    if (std::string(t.answer) == "close")
      warning->close();
    else
      warning->findChild<QPushButton*>(t.answer)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(panel().findChild<BulkModeWarning*>(), nullptr);
    EXPECT_EQ(core.sending_mode().get(), t.mode);
    EXPECT_TRUE(find<QAbstractButton>(("mode_" + t.mode).c_str())->isChecked());
    EXPECT_EQ(env.log_lines().back(), t.log_line);
  }
}

TEST_F(ControlPanelTest, MessageOptionsStartFromTheStateAndWriteTheDataFile) {
  core.state().lock()->read_receipt_enabled = false;
  auto* receipts = find<QCheckBox>(ControlPanel::kReadReceiptsBox);
  auto* unsubscribe = find<QCheckBox>(ControlPanel::kUnsubscribeBox);
  EXPECT_FALSE(receipts->isChecked());
  EXPECT_TRUE(unsubscribe->isChecked());

  receipts->click();
  unsubscribe->click();
  {
    const auto lock = core.state().lock();
    EXPECT_TRUE(lock->read_receipt_enabled);
    EXPECT_FALSE(lock->include_unsubscribe_enabled);
  }
  core.saver().flush();
  const Json doc = parse_json_file(core.data().data_file());
  EXPECT_EQ(doc["read_receipt_enabled"], true);
  EXPECT_EQ(doc["include_unsubscribe_enabled"], false);
}

TEST_F(ControlPanelTest, WindowButtonsWaitForTheirOpeners) {
  struct Case {
    ControlPanel::Window window;
    const char* button;
    bool own_tip;
  };
  for (const Case& t : {Case{ControlPanel::Window::AccountManager, ControlPanel::kAccountsButton, false},
                        Case{ControlPanel::Window::Unsubscribes, ControlPanel::kUnsubscribesButton, false},
                        Case{ControlPanel::Window::Replies, ControlPanel::kRepliesButton, false},
                        Case{ControlPanel::Window::TestCampaign, ControlPanel::kTestButton, true}}) {
    auto* button = find<QPushButton>(t.button);
    EXPECT_FALSE(button->isEnabled()) << t.button;
    EXPECT_EQ(HoverTip::text_of(button), ControlPanel::kNotAvailableTip);
    int opened = 0;
    panel().set_window_opener(t.window, [&] { ++opened; });
    EXPECT_TRUE(button->isEnabled());
    button->click();
    EXPECT_EQ(opened, 1) << t.button;
    EXPECT_EQ(HoverTip::text_of(button).startsWith("Test Campaign:\n"), t.own_tip) << t.button;
    panel().set_window_opener(t.window, [] {});  // `opened` goes out of scope
  }
}

TEST_F(ControlPanelTest, HardRefreshTellsWhatTheStalledCheckFound) {
  auto* hard = find<QPushButton>(ControlPanel::kHardRefreshButton);
  hard->click();
  settle();
  EXPECT_EQ(prompts.infos,
            std::vector<std::string>{
                "Check Complete: No stalled campaigns found.\nAll active campaigns are running correctly."});
  EXPECT_TRUE(env.logged("🔍 Checking for stalled campaigns..."));
  EXPECT_TRUE(env.logged("✅ No stalled campaigns found - all campaigns are running correctly"));

  // A schedule that came due: the check switches it off and counts it.
  add_campaign("Due", [&](CampaignData& c) {
    c.schedule_enabled = true;
    c.scheduled_start = env.clock.now() - minutes{1};
  });
  hard->click();
  settle();
  ASSERT_EQ(prompts.infos.size(), 2u);
  EXPECT_EQ(prompts.infos[1],
            "Campaigns Resumed: Resumed 1 stalled campaign(s).\nCheck the log for details.");
  ASSERT_EQ(table()->topLevelItemCount(), 1);
  EXPECT_EQ(cell(0, ControlPanel::kStatusColumn), "Stopped");
}

TEST_F(ControlPanelTest, AutomaticRefreshEveryMinuteAlsoRedrawsTheFlowchart) {
  int redraws = 0;  // what the flowchart follows
  const Subscription counting = core.events().campaign_changed.subscribe([&] { ++redraws; });
  const int built = panel().refresh_count();
  add_campaign("Late");
  env.dispatcher.advance(env.clock, milliseconds{59999});
  EXPECT_EQ(panel().refresh_count(), built);
  env.dispatcher.advance(env.clock, milliseconds{1});
  settle();
  EXPECT_EQ(panel().refresh_count(), built + 1);
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(table()->topLevelItemCount(), 1);
  panel().cancel_auto_refresh();
  env.dispatcher.advance(env.clock, minutes{5});
  EXPECT_EQ(panel().refresh_count(), built + 1);
  EXPECT_TRUE(env.logged("UI initialized. Control tab ready."));
}

TEST_F(ControlPanelTest, OneHoverTipAtATimeClosingOnLeaveOrPress) {
  const auto enter = [](QWidget* w) {
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(w->mapToGlobal(QPoint(5, 5))));
    QApplication::sendEvent(w, &event);
  };
  auto* hard = find<QPushButton>(ControlPanel::kHardRefreshButton);
  auto* resend = find<QPushButton>(ControlPanel::kResendButton);
  enter(hard);
  QPointer<QLabel> first = HoverTip::current();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->text().startsWith("Check & Resume Stalled Campaigns:\n"));
  EXPECT_EQ(first->y(), hard->mapToGlobal(QPoint(0, 0)).y() + 2);
  enter(resend);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first);  // the earlier tip is gone
  ASSERT_TRUE(HoverTip::current());
  EXPECT_TRUE(HoverTip::current()->text().startsWith("Reset & Resend Campaign:\n"));
  click(resend, QPoint(5, 5));
  EXPECT_EQ(HoverTip::current(), nullptr);
  enter(hard);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(hard, &leave);
  EXPECT_EQ(HoverTip::current(), nullptr);
}

TEST_F(ControlPanelTest, ActiveCampaignTipFollowsItsNameCell) {
  add_campaign("A");
  add_campaign("B");
  core.state().lock()->active_campaign = "B";
  refresh();
  const auto move_to = [&](int row, int column, QPoint offset = {}) {
    const QPoint pos = table()->visualRect(table()->model()->index(row, column)).center() + offset;
    QMouseEvent event(QEvent::MouseMove, pos, table()->viewport()->mapToGlobal(pos), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(table()->viewport(), &event);
    return table()->viewport()->mapToGlobal(pos);
  };
  move_to(0, ControlPanel::kNameColumn);
  EXPECT_EQ(HoverTip::current(), nullptr);
  const QPoint entered = move_to(1, ControlPanel::kNameColumn);
  QPointer<QLabel> tip = HoverTip::current();
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->text(), "📌 Active Campaign\nThis campaign is currently selected for editing");
  EXPECT_EQ(tip->pos(), entered + QPoint(15, 10));
  move_to(1, ControlPanel::kNameColumn, QPoint(20, 3));
  EXPECT_EQ(HoverTip::current(), tip);
  EXPECT_EQ(tip->pos(), entered + QPoint(15, 10));
  move_to(1, ControlPanel::kStatusColumn);
  EXPECT_EQ(HoverTip::current(), nullptr);
}

// The panel under the application's theme, as the window shows it.
class ThemedControlPanelTest : public ControlPanelTest {
 protected:
  void SetUp() override { testing::apply_theme(); }
  void TearDown() override {
    panel_.reset();
    testing::undo_theme();
  }
};

// The style sheet must not take away the fonts the panel sets: the bold total line, the bold
// progress labels and the Bulk warning's heading.
TEST_F(ThemedControlPanelTest, FontsSetInCodeSurviveTheStyleSheet) {
  add_campaign("Spring");
  refresh();
  find<QAbstractButton>("mode_bulk")->click();
  auto* warning = panel().findChild<BulkModeWarning*>();
  ASSERT_NE(warning, nullptr);
  QLabel* heading = nullptr;
  for (QLabel* label : warning->findChildren<QLabel*>())
    if (label->text().startsWith("⚠️ Warning")) heading = label;
  ASSERT_NE(heading, nullptr);

  const struct {
    const char* what;
    QWidget* widget;
    int point_size;
  } labels[] = {{"total line", find<QLabel>(ControlPanel::kTotalLine), 9},
                {"progress label", table()->viewport()->findChild<QLabel*>("progress_label"), 9},
                {"bulk heading", heading, 12}};
  for (const auto& l : labels) {
    ASSERT_NE(l.widget, nullptr) << l.what;
    l.widget->ensurePolished();
    EXPECT_TRUE(l.widget->font().bold()) << l.what;
    EXPECT_EQ(l.widget->font().pointSize(), l.point_size) << l.what;
  }
  warning->reject();
}

// No light patch on the dark theme: the table below its rows and the heading row beyond its
// last column are drawn in the theme's colours, and no heading is cut.
TEST_F(ThemedControlPanelTest, TableIsDarkToItsEdgesAndEveryHeadingFits) {
  add_campaign("Spring");
  refresh();
  QTreeWidget* t = table();
  const QImage viewport = t->viewport()->grab().toImage();
  const QRect row = t->visualItemRect(t->topLevelItem(0));
  ASSERT_LT(row.bottom() + 10, viewport.height());
  EXPECT_EQ(QColor(viewport.pixel(5, viewport.height() - 5)), QColor(theme_color("card_bg")));

  QHeaderView* header = t->header();
  const QImage heading = header->grab().toImage();
  const int end = header->sectionViewportPosition(ControlPanel::kColumnCount - 1) +
                  header->sectionSize(ControlPanel::kColumnCount - 1);
  ASSERT_LT(end + 10, heading.width());
  EXPECT_EQ(QColor(heading.pixel(heading.width() - 5, heading.height() / 2)),
            QColor(theme_color("header_bg")));

  for (int column = 0; column < ControlPanel::kColumnCount; ++column)
    EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column))
        << t->headerItem()->text(column).toStdString();
}

}  // namespace
}  // namespace quorvel
