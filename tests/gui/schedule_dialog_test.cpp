/*
 * Drives ScheduleDialog through its named child widgets against the shared workspace's state,
 * store, log and clock, then checks what reached the campaign data, the data file, the activity
 * log and the change notifications. The fixture builds the dialog's services from the workspace
 * pieces and counts campaign_changed events in refreshes. Its helpers find widgets by the dialog's
 * object-name constants and fill them the way a user would. Each test adds campaigns under the
 * state lock, opens a dialog, edits and clicks, and compares snapshots taken with stored().
 * written() flushes the saver before counting writes, so tests call it only after their last
 * action.
 */
#include "gui/panels/schedule_dialog.h"

#include "base/save_scheduler.h"
#include "engine/campaign_threads.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <memory>

#include "engine/campaign_commands.h"
#include "support/workspace.h"

// Readable QString values in failure messages (found by argument lookup in the global namespace).
void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace quorvel {
namespace {

using namespace std::chrono;
using testing::ScriptedPrompts;

// The stored fields the dialog touches, plus the run state.
struct Stored {
  // Snapshot of one campaign's scheduling fields together with its status line, compared as a
  // whole so a test can prove that a refused or declined action left nothing changed.
  ScheduleSettings settings;
  std::string status;
  // Compares the status and the seven settings fields that stored() copies; a field of
  // ScheduleSettings not listed here and there is not part of the comparison.
  bool operator==(const Stored& o) const {
    const auto& a = settings;
    const auto& b = o.settings;
    return status == o.status && a.scheduled_start == b.scheduled_start &&
           a.schedule_enabled == b.schedule_enabled && a.timezone_offset == b.timezone_offset &&
           a.respect_working_hours == b.respect_working_hours &&
           a.working_hours_start == b.working_hours_start && a.working_hours_end == b.working_hours_end &&
           a.working_days == b.working_days;
  }
};

// Turns an ISO UTC literal into a TimePoint so expectations state instants in UTC, for example
// at("2026-03-11T08:00:00Z") for 10:00 in UTC+2.
TimePoint at(const char* iso) {
  return *parse_iso_utc(iso);
}

// The workspace's clock stands at test_epoch(): Tuesday 2026-03-10 12:00 UTC.
class ScheduleDialogTest : public ::testing::Test, protected testing::Workspace {
 protected:
  ScheduleDialogTest() {
    // Every campaign_changed event bumps refreshes; the handle returned by subscribe is kept in
    // counting_ alongside the fixture's other members.
    counting_ = events.campaign_changed.subscribe([this] { ++refreshes; });
  }

  // Writes of the data file, once the saver has done what it was asked.
  uint64_t written() {
    // The SaveScheduler can hold saves back, so flushing first makes the count include every save
    // already requested.
    saver.flush();
    return store.writes();
  }

  void add_campaign(const std::string& name, const std::function<void(CampaignData&)>& setup = {}) {
    // Created with the workspace clock's time; setup edits the data under the same lock that then
    // inserts the campaign, so no reader sees it half set up.
    auto campaign = std::make_shared<Campaign>(name, clock.now());
    const auto lock = state.lock();
    if (setup) setup(campaign->edit(lock));
    lock->campaigns.insert({name, campaign});
  }

  // Copies the fields under the state lock; the campaign must exist, since the result of
  // find_campaign is used directly.
  Stored stored(const std::string& name) {
    const auto lock = state.lock();
    const CampaignData& c = lock->find_campaign(name)->view(lock);
    return {{c.scheduled_start, c.schedule_enabled, c.timezone_offset, c.respect_working_hours,
             c.working_hours_start, c.working_hours_end, c.working_days},
            c.status};
  }

  std::unique_ptr<ScheduleDialog> open(const std::string& name) {
    // The dialog is shown but not run with exec(), so clicks return at once and the test can
    // inspect it while it stays open; it is destroyed with the returned pointer.
    auto dialog = std::make_unique<ScheduleDialog>(services, name);
    dialog->show();
    return dialog;
  }

  template <typename T>
  static T* child(const QWidget& dialog, const QString& name) {
    // Looks the widget up by object name; the non-fatal expectation puts the missing name in the
    // failure message.
    T* widget = dialog.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
  }
  static QCheckBox* box(const QWidget& d, const char* name) {
    return child<QCheckBox>(d, QLatin1String(name));
  }
  static QComboBox* list(const QWidget& d, const char* name) {
    return child<QComboBox>(d, QLatin1String(name));
  }
  static QLineEdit* entry(const QWidget& d) {
    return child<QLineEdit>(d, QLatin1String(ScheduleDialog::kDateEntry));
  }
  static QString label(const QWidget& d, const char* name) {
    return child<QLabel>(d, QLatin1String(name))->text();
  }
  static QCheckBox* day(const QWidget& d, int n) {
    // Day boxes are named by the prefix plus 0 to 6; the expectations below read 0 as Monday and 2
    // as Wednesday.
    return child<QCheckBox>(d, QLatin1String(ScheduleDialog::kDayBoxPrefix) + QString::number(n));
  }
  static void click(const QWidget& d, const char* button) {
    child<QPushButton>(d, QLatin1String(button))->click();
  }
  // Chooses an entry of a read-only list the way the user does; fails for one it lacks.
  static void choose(QComboBox* list, const char* text) {
    const int index = list->findText(QString::fromUtf8(text));
    // ASSERT inside a void helper returns from choose only; the calling test goes on with the list
    // left at its previous entry.
    ASSERT_GE(index, 0) << text;
    list->setCurrentIndex(index);
  }
  static void set_schedule(const QWidget& d, const char* date, const char* hour, const char* minute,
                           const char* zone) {
    // The box is ticked first, as a user would, since the dialog keeps the date and time controls
    // disabled while it is unticked.
    box(d, ScheduleDialog::kScheduleBox)->setChecked(true);
    entry(d)->setText(QString::fromUtf8(date));
    choose(list(d, ScheduleDialog::kHourList), hour);
    choose(list(d, ScheduleDialog::kMinuteList), minute);
    choose(list(d, ScheduleDialog::kTimezoneList), zone);
  }
  static void set_hours(const QWidget& d, const char* start, const char* end, std::vector<int> days) {
    box(d, ScheduleDialog::kWorkingHoursBox)->setChecked(true);
    choose(list(d, ScheduleDialog::kStartHourList), start);
    choose(list(d, ScheduleDialog::kEndHourList), end);
    // Sets all seven boxes, so days not listed are unticked and the order of days is irrelevant:
    // {2, 0} ends up stored as {0, 2}.
    for (int n = 0; n < 7; ++n) day(d, n)->setChecked(std::find(days.begin(), days.end(), n) != days.end());
  }

  ScriptedPrompts prompts;
  // Saves go to the workspace store. Members are initialised in declaration order, so the saver,
  // threads and control exist before services takes them.
  SaveScheduler saver{[this] { store.save_data(); }};
  CampaignThreads threads{clock};
  CampaignControl control{state, threads, clock};
  ScheduleDialogServices services{state, saver, log, events, prompts, clock, control};
  CampaignSelection selection;
  // Number of campaign_changed notifications seen since the fixture was built.
  int refreshes = 0;
  Subscription counting_;
};

TEST_F(ScheduleDialogTest, ScheduleIsStoredInUtcAndShownAgainInTheCampaignZone) {
  add_campaign("A");
  {
    const auto dialog = open("A");
    // 10:00 in UTC+2 on 2026-03-11 is 08:00 UTC, which is what must be stored; the status line
    // keeps the local 10:00.
    set_schedule(*dialog, "2026-03-11", "10", "00", "UTC+2");
    set_hours(*dialog, "08", "17", {2, 0});
    // Saving a valid form accepts and hides the dialog; the block destroys it before the checks
    // below.
    click(*dialog, ScheduleDialog::kSaveButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
  }
  EXPECT_TRUE(prompts.errors.empty());
  const Stored after = stored("A");
  EXPECT_EQ(after.settings.scheduled_start, at("2026-03-11T08:00:00Z"));
  EXPECT_TRUE(after.settings.schedule_enabled);
  EXPECT_EQ(after.settings.timezone_offset, 2);
  EXPECT_EQ(after.status, "Scheduled: 2026-03-11 10:00");
  EXPECT_TRUE(after.settings.respect_working_hours);
  EXPECT_EQ(after.settings.working_hours_start, 8);
  EXPECT_EQ(after.settings.working_hours_end, 17);
  EXPECT_EQ(after.settings.working_days, (std::vector<int>{0, 2}));
  // One save of the data file, and the saved text holds the UTC instant rather than the local
  // time.
  EXPECT_EQ(written(), 1u);
  EXPECT_NE(testing::read_file(store.data_file()).find("2026-03-11T08:00:00Z"), std::string::npos);
  EXPECT_EQ(refreshes, 1);
  // Hours in the log and status lines have no leading zero, while the hour lists show 08.
  EXPECT_TRUE(logged("📅 'A': scheduled for 2026-03-11 10:00, working hours 8:00-17:00 (Mon, Wed)"));

  // A fresh dialog turns the stored 08:00 UTC back into 10:00 using the campaign's offset of 2.
  const auto again = open("A");
  EXPECT_EQ(entry(*again)->text(), QStringLiteral("2026-03-11"));
  EXPECT_EQ(list(*again, ScheduleDialog::kHourList)->currentText(), QStringLiteral("10"));
  EXPECT_EQ(list(*again, ScheduleDialog::kMinuteList)->currentText(), QStringLiteral("00"));
  EXPECT_EQ(list(*again, ScheduleDialog::kTimezoneList)->currentText(), QStringLiteral("UTC+2"));
  EXPECT_EQ(list(*again, ScheduleDialog::kStartHourList)->currentText(), QStringLiteral("08"));
  EXPECT_EQ(list(*again, ScheduleDialog::kEndHourList)->currentText(), QStringLiteral("17"));
  EXPECT_TRUE(day(*again, 0)->isChecked() && day(*again, 2)->isChecked() && !day(*again, 1)->isChecked());
  EXPECT_EQ(label(*again, ScheduleDialog::kScheduleStatus),
            QString::fromUtf8("✅ Scheduled to start: 2026-03-11 10:00"));
  EXPECT_EQ(label(*again, ScheduleDialog::kHoursStatus),
            QString::fromUtf8("✅ Working hours: 8:00 - 17:00 (Mon, Wed)"));
}

// Each refusal shows one error box, writes nothing and leaves the campaign and the dialog as
// they were; the first failing check in order is the one reported.
TEST_F(ScheduleDialogTest, InvalidInputIsRefusedAndNothingChanges) {
  struct Case {
    const char* what;
    std::function<void(const QWidget&)> fill;
    const char* error;
  };
  // The clock stands at 12:00 UTC on 2026-03-10, so 13:00 in UTC+2 is 11:00 UTC, an hour past, and
  // 14:00 in UTC+2 is exactly now, which is refused too: the start must be strictly later.
  const std::vector<Case> cases{
      {"an hour ago in the chosen zone",
       [](const QWidget& d) { set_schedule(d, "2026-03-10", "13", "00", "UTC+2"); },
       "Error: Scheduled time must be in the future"},
      {"exactly now", [](const QWidget& d) { set_schedule(d, "2026-03-10", "14", "00", "UTC+2"); },
       "Error: Scheduled time must be in the future"},
      {"no such day", [](const QWidget& d) { set_schedule(d, "2026-02-30", "10", "00", "UTC+0"); },
       "Error: Invalid date format. Use YYYY-MM-DD"},
      {"other date form", [](const QWidget& d) { set_schedule(d, "11/03/2026", "10", "00", "UTC+0"); },
       "Error: Invalid date format. Use YYYY-MM-DD"},
      {"end before start", [](const QWidget& d) { set_hours(d, "18", "09", {0}); },
       "Error: Start hour must be before end hour"},
      {"empty window", [](const QWidget& d) { set_hours(d, "09", "09", {0}); },
       "Error: Start hour must be before end hour"},
      {"no working day", [](const QWidget& d) { set_hours(d, "09", "18", {}); },
       "Error: Please select at least one working day"},
      {"date checked before hours",
       [](const QWidget& d) {
         // Both the date and the hours are wrong here; only the date error may appear, which pins
         // the order of the checks.
         set_schedule(d, "2026-13-01", "10", "00", "UTC+0");
         set_hours(d, "18", "09", {});
       },
       "Error: Invalid date format. Use YYYY-MM-DD"},
  };
  // A non-default status and zone make any stray write show up in the comparison with before.
  add_campaign("A", [](CampaignData& c) {
    c.status = "Paused";
    c.timezone_offset = -5;
  });
  const Stored before = stored("A");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per case so each case must produce exactly one error of its own.
    prompts.errors.clear();
    // A new dialog per case starts from the stored values and is destroyed at the end of the
    // iteration.
    const auto dialog = open("A");
    c.fill(*dialog);
    click(*dialog, ScheduleDialog::kSaveButton);
    EXPECT_EQ(prompts.errors, std::vector<std::string>{c.error});
    // A refusal leaves the dialog open for correction.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(stored("A") == before);
  }
  // Checked once for all cases: none of them saved, notified or logged.
  EXPECT_EQ(written(), 0u);
  EXPECT_EQ(refreshes, 0);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(ScheduleDialogTest, UntickingTheScheduleStopsOnlyACampaignThatIsNotRunning) {
  // Separate campaigns R and S, so the second pass does not see the first one's cleared state.
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running ? "running" : "not running");
    const std::string name = running ? "R" : "S";
    add_campaign(name, [](CampaignData& c) {
      c.scheduled_start = at("2026-03-12T09:00:00Z");
      c.schedule_enabled = true;
      c.status = "Running";
    });
    // campaign_running is set on the Campaign object under the lock, apart from its data; the
    // status says Running in both passes.
    state.lock()->find_campaign(name)->campaign_running = running;
    const auto dialog = open(name);
    ASSERT_TRUE(box(*dialog, ScheduleDialog::kScheduleBox)->isChecked());
    box(*dialog, ScheduleDialog::kScheduleBox)->setChecked(false);
    click(*dialog, ScheduleDialog::kSaveButton);
    const Stored after = stored(name);
    // Unticking resets the status to Stopped only for a campaign whose flag says it is not
    // running; a running one keeps Running.
    EXPECT_EQ(after.status, running ? "Running" : "Stopped");
    EXPECT_FALSE(after.settings.scheduled_start);
    EXPECT_FALSE(after.settings.schedule_enabled);
    EXPECT_TRUE(logged("📅 '" + name + "': Cleared all scheduling settings"));
  }
}

TEST_F(ScheduleDialogTest, ClearAllAsksThenKeepsHoursDaysAndZone) {
  add_campaign("A", [](CampaignData& c) {
    c.scheduled_start = at("2026-03-12T09:00:00Z");
    c.schedule_enabled = true;
    c.status = "Scheduled: 2026-03-12 04:00";
    c.timezone_offset = -5;
    c.respect_working_hours = true;
    c.working_hours_start = 7;
    c.working_hours_end = 15;
    c.working_days = {1, 3};
  });
  const Stored before = stored("A");
  const auto dialog = open("A");

  // The scripted prompt answers the confirmation; a no must leave the dialog open and the campaign
  // exactly as before.
  prompts.answers = {false};
  click(*dialog, ScheduleDialog::kClearButton);
  EXPECT_EQ(prompts.questions,
            std::vector<std::string>{"Confirm: Clear all scheduling and working hours settings?"});
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(stored("A") == before);

  // With yes, the schedule and the working-hours switch are cleared and the status becomes
  // Stopped, while zone, hours and days stay as they were.
  prompts.answers = {true};
  click(*dialog, ScheduleDialog::kClearButton);
  EXPECT_FALSE(dialog->isVisible());
  const Stored after = stored("A");
  EXPECT_FALSE(after.settings.scheduled_start);
  EXPECT_FALSE(after.settings.schedule_enabled);
  EXPECT_FALSE(after.settings.respect_working_hours);
  EXPECT_EQ(after.status, "Stopped");
  EXPECT_EQ(after.settings.timezone_offset, -5);
  EXPECT_EQ(after.settings.working_hours_start, 7);
  EXPECT_EQ(after.settings.working_hours_end, 15);
  EXPECT_EQ(after.settings.working_days, (std::vector<int>{1, 3}));
  EXPECT_EQ(written(), 1u);
  EXPECT_EQ(refreshes, 1);
  // Exactly one line: the declined first attempt logged nothing.
  EXPECT_EQ(log_lines(), std::vector<std::string>{"📅 Cleared all settings for 'A'"});
}

TEST_F(ScheduleDialogTest, WithoutSettingsSuggestsTodayAtNineAndDisablesTheControls) {
  add_campaign("A");
  const auto dialog = open("A");
  // Built from the clock's instant in the machine's local time, so the expected date of 12:00 UTC
  // is 2026-03-10 in any zone from UTC-12 to UTC+11.
  const QString today =
      QDateTime::fromSecsSinceEpoch(duration_cast<seconds>(clock.now().time_since_epoch()).count())
          .date()
          .toString(Qt::ISODate);
  EXPECT_EQ(entry(*dialog)->text(), today);
  EXPECT_EQ(list(*dialog, ScheduleDialog::kHourList)->currentText(), QStringLiteral("09"));
  // A campaign added with defaults shows UTC+3 as its zone.
  EXPECT_EQ(list(*dialog, ScheduleDialog::kTimezoneList)->currentText(), QStringLiteral("UTC+3"));
  EXPECT_EQ(list(*dialog, ScheduleDialog::kTimezoneList)->count(), 25);
  EXPECT_EQ(list(*dialog, ScheduleDialog::kMinuteList)->count(), 12);
  EXPECT_EQ(label(*dialog, ScheduleDialog::kScheduleStatus), QString::fromUtf8("❌ No scheduled start time"));
  EXPECT_EQ(label(*dialog, ScheduleDialog::kHoursStatus),
            QString::fromUtf8("❌ Working hours restriction disabled (sends 24/7)"));
  EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("📅 Campaign Settings: A"));

  // With both boxes unticked their controls start disabled; each box enables only its own group,
  // as the next checks show.
  EXPECT_FALSE(entry(*dialog)->isEnabled());
  EXPECT_FALSE(day(*dialog, 0)->isEnabled());
  box(*dialog, ScheduleDialog::kScheduleBox)->setChecked(true);
  EXPECT_TRUE(entry(*dialog)->isEnabled());
  EXPECT_TRUE(list(*dialog, ScheduleDialog::kMinuteList)->isEnabled());
  EXPECT_FALSE(list(*dialog, ScheduleDialog::kStartHourList)->isEnabled());
  box(*dialog, ScheduleDialog::kWorkingHoursBox)->setChecked(true);
  EXPECT_TRUE(list(*dialog, ScheduleDialog::kEndHourList)->isEnabled());
  EXPECT_TRUE(day(*dialog, 6)->isEnabled());

  // Cancel closes without touching the data file.
  click(*dialog, ScheduleDialog::kCancelButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(written(), 0u);
}

TEST_F(ScheduleDialogTest, OpensOnlyForExactlyOneTickedCampaign) {
  add_campaign("A");
  add_campaign("B");
  // Each case lists the campaigns ticked in the selection; warning holds the one expected warning.
  struct Case {
    std::vector<std::string> ticked;
    const char* warning;  // nullptr: the dialog opens
  };
  const std::vector<Case> cases{
      {{}, "Warning: Please select a campaign to schedule"},
      {{"A", "B"}, "Warning: Please select only one campaign to schedule"},
      {{"B", "Gone"}, nullptr},  // a tick of a deleted campaign does not count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticked.size());
    // A fresh selection per case so ticks do not carry over.
    selection = CampaignSelection{};
    for (const auto& name : c.ticked) selection.set_checked(name, true);
    prompts.warnings.clear();
    // A refused open is expected to give no dialog; QPointer also turns null if the dialog object
    // is deleted.
    const QPointer<ScheduleDialog> dialog = open_schedule_dialog(services, selection);
    if (c.warning) {
      EXPECT_TRUE(dialog.isNull());
      EXPECT_EQ(prompts.warnings, std::vector<std::string>{c.warning});
    } else {
      ASSERT_FALSE(dialog.isNull());
      EXPECT_TRUE(prompts.warnings.empty());
      EXPECT_TRUE(dialog->isVisible() && dialog->isModal());
      EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("📅 Campaign Settings: B"));
      // Deleted here before the next case so no dialog is left open.
      delete dialog.data();
    }
  }
}

}  // namespace
}  // namespace quorvel
