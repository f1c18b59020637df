/*
 * Shows one campaign's scheduled start, time zone and working hours, and writes them back. The
 * constructor copies the fields out under the lock through read_settings and builds the controls
 * from that copy. save_settings checks the controls and turns the local date and time into an
 * instant using the chosen offset. apply then writes the change and a run event in one hold of the
 * lock, and asks for a save, raises campaign_changed, logs and closes only after the lock is
 * released. open_schedule_dialog opens the dialog only when exactly one campaign is ticked.
 */
#include "gui/panels/schedule_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <stdexcept>

#include "base/activity_log.h"
#include "gui/common/theme.h"
#include "base/user_prompts.h"
#include "base/core_events.h"
#include "engine/campaign_commands.h"
#include "engine/working_hours.h"
#include "model/app_state.h"
#include "base/clock.h"
#include "base/save_scheduler.h"

namespace quorvel {
namespace {

using namespace std::chrono;

// Index n names day box n and the value n kept in working_days, so 0 is Monday and 6 is Sunday.
constexpr const char* kDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

QString q(const std::string& s) {
  return QString::fromStdString(s);
}
std::string to_std(const QString& text) {
  return text.toStdString();
}

// Zero-pads, e.g. 5 gives "05", so the text matches the items make_list puts in the hour and
// minute lists and findText can locate it.
QString two_digits(int n) {
  return QString::asprintf("%02d", n);
}

// arg(offset) carries its own minus sign, so 3 gives "UTC+3", -5 gives "UTC-5" and 0 gives
// "UTC+0"; save_settings parses back the part after "UTC".
QString offset_text(int offset) {
  return QStringLiteral("UTC%1%2").arg(offset >= 0 ? "+" : "").arg(offset);
}

// A whole number with an optional sign and nothing else around it.
int parse_int(const std::string& text) {
  // regex_match must cover the whole string, and the limit of 9 digits keeps std::stoi inside int
  // range; "+3" gives 3 and "-12" gives -12.
  static const std::regex number(R"([+-]?\d{1,9})");
  // save_settings catches this and shows it as "Invalid input: …".
  if (!std::regex_match(text, number)) throw std::invalid_argument("not a whole number: '" + text + "'");
  return std::stoi(text);
}

// "YYYY-MM-DD" (month and day may have one digit) and the two lists, as an instant in the zone
// UTC+offset; nullopt when they name no real day and time.
OptTime parse_local_moment(const std::string& date, const std::string& hour, const std::string& minute,
                           int offset) {
  // Only the shape is checked here; a month of 13 or a day of 31 in a short month passes and is
  // caught by ymd.ok() below.
  static const std::regex date_form(R"((\d{4})-(\d{1,2})-(\d{1,2}))");
  static const std::regex two(R"(\d{1,2})");
  std::smatch m;
  if (!std::regex_match(date, m, date_form) || !std::regex_match(hour, two) || !std::regex_match(minute, two))
    return std::nullopt;
  const year_month_day ymd{year{std::stoi(m[1])}, month{unsigned(std::stoi(m[2]))},
                           day{unsigned(std::stoi(m[3]))}};
  const int h = std::stoi(hour), min = std::stoi(minute);
  // The pattern allows up to 99, so the hour and minute need their own range checks.
  if (!ymd.ok() || h > 23 || min > 59) return std::nullopt;
  // Subtracting the offset turns local time into UTC, e.g. 09:00 at UTC+3 becomes 06:00 UTC.
  return TimePoint{sys_days{ymd} + hours{h} + minutes{min} - hours{offset}};
}

// Selects `text`, adding it in order when the list lacks it (a stored value the list never offers).
void select_value(QComboBox* list, const QString& text) {
  // findText needs an exact match, so "7" does not find "07".
  int index = list->findText(text);
  if (index < 0) {
    index = 0;
    while (index < list->count() && list->itemText(index) < text) ++index;
    list->insertItem(index, text);
  }
  list->setCurrentIndex(index);
}

QComboBox* make_list(QWidget* parent, const char* object_name, int first, int last, int step = 1) {
  auto* list = new QComboBox(parent);
  list->setObjectName(QLatin1String(object_name));
  // The minute list uses step 5, which gives the 12 items 00 to 55.
  for (int n = first; n <= last; n += step) list->addItem(two_digits(n));
  return list;
}

QLabel* make_note(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  set_named_style(label, kNoteStyle);
  return label;
}

QHBoxLayout* row(std::initializer_list<QWidget*> widgets) {
  auto* layout = new QHBoxLayout;
  for (QWidget* w : widgets) layout->addWidget(w);
  // The trailing stretch keeps the row's widgets packed to the left.
  layout->addStretch(1);
  return layout;
}

// The lock is released on return, so the dialog never holds it while shown. A campaign that no
// longer exists gives the defaults: no schedule, UTC+0 and 9 to 18 with no days.
ScheduleSettings read_settings(AppState& state, const std::string& name) {
  const auto lock = state.lock();
  const auto campaign = lock->find_campaign(name);
  if (!campaign) return {};
  const CampaignData& c = campaign->view(lock);
  return {c.scheduled_start,     c.schedule_enabled,  c.timezone_offset, c.respect_working_hours,
          c.working_hours_start, c.working_hours_end, c.working_days};
}

std::string working_hours_text(int start, int end, const std::vector<int>& days) {
  // E.g. 9, 18 gives "9:00-18:00 (" followed by the days text and ")"; the hours are not
  // zero-padded.
  return std::to_string(start) + ":00-" + std::to_string(end) + ":00 (" +
         WorkingHours::working_days_text(days) + ")";
}

}  // namespace

ScheduleDialog::ScheduleDialog(const ScheduleDialogServices& services, std::string campaign_name,
                               QWidget* parent)
    : QDialog(parent), services_(services), name_(std::move(campaign_name)) {
  setWindowTitle(q("📅 Campaign Settings: " + name_));
  setModal(true);
  resize(520, 720);
  setMinimumSize(480, 550);
  // read_settings takes the lock itself, which is why the constructor requires that the lock is
  // not held.
  build(read_settings(services_.state, name_));
  // Sets the initial greyed-out state; the toggled signals only cover later changes.
  update_enabled();
}

void ScheduleDialog::build(const ScheduleSettings& settings) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 15, 15, 15);

  // Scheduled start.
  auto* schedule_group = new QGroupBox(q("📅 Scheduled Start (Optional)"), this);
  auto* schedule_layout = new QVBoxLayout(schedule_group);
  schedule_box_ = new QCheckBox(QStringLiteral("Enable scheduled start time"), schedule_group);
  schedule_box_->setObjectName(QLatin1String(kScheduleBox));
  schedule_box_->setChecked(settings.schedule_enabled);
  date_entry_ = new QLineEdit(schedule_group);
  date_entry_->setObjectName(QLatin1String(kDateEntry));
  // Room for ten date characters plus slack: twelve widths of '0' and 20 pixels.
  date_entry_->setFixedWidth(date_entry_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 12 + 20);
  hour_list_ = make_list(schedule_group, kHourList, 0, 23);
  minute_list_ = make_list(schedule_group, kMinuteList, 0, 55, 5);
  if (settings.scheduled_start) {
    // "YYYY-MM-DD HH:MM" in the campaign's zone.
    const std::string when =
        WorkingHours::local_time_text(*settings.scheduled_start, settings.timezone_offset);
    // Positions follow "YYYY-MM-DD HH:MM": the date takes 0 to 9, the hour 11 and 12, the minute
    // 14 and 15.
    date_entry_->setText(q(when.substr(0, 10)));
    select_value(hour_list_, q(when.substr(11, 2)));
    select_value(minute_list_, q(when.substr(14, 2)));
  } else {
    // The suggestion follows the machine's own calendar, the one place its time zone counts.
    const auto ms = duration_cast<milliseconds>(services_.clock.now().time_since_epoch()).count();
    // Only the date part is taken; the time is always suggested as 09:00.
    date_entry_->setText(QDateTime::fromMSecsSinceEpoch(ms).date().toString(QStringLiteral("yyyy-MM-dd")));
    select_value(hour_list_, QStringLiteral("09"));
    select_value(minute_list_, QStringLiteral("00"));
  }
  schedule_layout->addWidget(schedule_box_);
  schedule_layout->addLayout(row({new QLabel(QStringLiteral("Date:"), schedule_group), date_entry_,
                                  new QLabel(QStringLiteral("(YYYY-MM-DD)"), schedule_group)}));
  schedule_layout->addLayout(row({new QLabel(QStringLiteral("Time:"), schedule_group), hour_list_,
                                  new QLabel(QStringLiteral(":"), schedule_group), minute_list_}));
  layout->addWidget(schedule_group);

  // Time zone.
  auto* zone_group = new QGroupBox(q("🌍 Timezone"), this);
  auto* zone_layout = new QVBoxLayout(zone_group);
  timezone_list_ = new QComboBox(zone_group);
  timezone_list_->setObjectName(QLatin1String(kTimezoneList));
  // A stored offset outside -12 to 12 is appended after 12 rather than sorted in, so the
  // setCurrentIndex lookup below always finds an item.
  for (int offset = -12; offset <= 12; ++offset) timezone_list_->addItem(offset_text(offset));
  if (timezone_list_->findText(offset_text(settings.timezone_offset)) < 0)
    timezone_list_->addItem(offset_text(settings.timezone_offset));
  timezone_list_->setCurrentIndex(timezone_list_->findText(offset_text(settings.timezone_offset)));
  zone_layout->addLayout(row({new QLabel(QStringLiteral("Campaign Timezone:"), zone_group), timezone_list_}));
  zone_layout->addWidget(make_note(
      QStringLiteral("This timezone applies to both scheduled start and working hours."), zone_group));
  layout->addWidget(zone_group);

  // Working window.
  auto* hours_group = new QGroupBox(q("🕐 Working Hours (Optional)"), this);
  auto* hours_layout = new QVBoxLayout(hours_group);
  working_hours_box_ = new QCheckBox(QStringLiteral("Only send emails during working hours"), hours_group);
  working_hours_box_->setObjectName(QLatin1String(kWorkingHoursBox));
  working_hours_box_->setChecked(settings.respect_working_hours);
  start_hour_list_ = make_list(hours_group, kStartHourList, 0, 23);
  end_hour_list_ = make_list(hours_group, kEndHourList, 0, 23);
  // select_value inserts any stored hour the list lacks, so a saved value is shown as it is and
  // not replaced by the first item.
  select_value(start_hour_list_, two_digits(settings.working_hours_start));
  select_value(end_hour_list_, two_digits(settings.working_hours_end));
  hours_layout->addWidget(working_hours_box_);
  hours_layout->addWidget(
      make_note(QStringLiteral("When enabled, emails will only be sent during the specified hours and days."),
                hours_group));
  hours_layout->addLayout(row({new QLabel(QStringLiteral("Send emails from:"), hours_group), start_hour_list_,
                               new QLabel(QStringLiteral(":00  to"), hours_group), end_hour_list_,
                               new QLabel(QStringLiteral(":00"), hours_group)}));
  hours_layout->addWidget(new QLabel(QStringLiteral("Working Days:"), hours_group));
  auto* days_row = new QHBoxLayout;
  for (int n = 0; n < 7; ++n) {
    auto* box = new QCheckBox(QLatin1String(kDayNames[n]), hours_group);
    box->setObjectName(QLatin1String(kDayBoxPrefix) + QString::number(n));
    box->setChecked(std::find(settings.working_days.begin(), settings.working_days.end(), n) !=
                    settings.working_days.end());
    day_boxes_.push_back(box);
    days_row->addWidget(box);
  }
  days_row->addStretch(1);
  hours_layout->addLayout(days_row);
  layout->addWidget(hours_group);

  // What is stored now.
  auto* status_group = new QGroupBox(q("📊 Current Status"), this);
  auto* status_layout = new QVBoxLayout(status_group);
  // Reflects the stored copy, not the edits; it needs both the flag and a stored time before it
  // claims a schedule.
  const bool scheduled = settings.schedule_enabled && settings.scheduled_start;
  auto* schedule_status = new QLabel(
      scheduled ? q("✅ Scheduled to start: " +
                    WorkingHours::local_time_text(*settings.scheduled_start, settings.timezone_offset))
                : q("❌ No scheduled start time"),
      status_group);
  schedule_status->setObjectName(QLatin1String(kScheduleStatus));
  auto* hours_status = new QLabel(settings.respect_working_hours
                                      ? q("✅ Working hours: " + std::to_string(settings.working_hours_start) +
                                          ":00 - " + std::to_string(settings.working_hours_end) + ":00 (" +
                                          WorkingHours::working_days_text(settings.working_days) + ")")
                                      : q("❌ Working hours restriction disabled (sends 24/7)"),
                                  status_group);
  hours_status->setObjectName(QLatin1String(kHoursStatus));
  status_layout->addWidget(schedule_status);
  status_layout->addWidget(hours_status);
  layout->addWidget(status_group);
  layout->addStretch(1);

  auto* save = new QPushButton(q("💾 Save Settings"), this);
  save->setObjectName(QLatin1String(kSaveButton));
  auto* clear = new QPushButton(q("🗑️ Clear All"), this);
  clear->setObjectName(QLatin1String(kClearButton));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QLatin1String(kCancelButton));
  // With autoDefault off, focus never makes one of these buttons the dialog's default.
  for (QPushButton* b : {save, clear, cancel}) b->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(save);
  buttons->addWidget(clear);
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  connect(schedule_box_, &QCheckBox::toggled, this, [this] { update_enabled(); });
  connect(working_hours_box_, &QCheckBox::toggled, this, [this] { update_enabled(); });
  connect(save, &QPushButton::clicked, this, [this] { save_settings(); });
  connect(clear, &QPushButton::clicked, this, [this] { clear_all(); });
  // Cancel writes nothing; the campaign keeps what read_settings copied.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Only greys out controls; save_settings also reads the two boxes and ignores the values under an
// unticked one.
void ScheduleDialog::update_enabled() {
  const bool scheduled = schedule_box_->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(date_entry_), static_cast<QWidget*>(hour_list_),
                     static_cast<QWidget*>(minute_list_)})
    w->setEnabled(scheduled);
  const bool hours = working_hours_box_->isChecked();
  start_hour_list_->setEnabled(hours);
  end_hour_list_->setEnabled(hours);
  for (QCheckBox* box : day_boxes_) box->setEnabled(hours);
}

// The inner scope ends the lock before save_soon, the campaign_changed listeners, logging and
// accept run. If the campaign has gone, the dialog closes rejected and no save, event or log
// follows.
template <typename Change>
void ScheduleDialog::apply(Change change, RunEvent run_event, const std::string& status,
                           const std::string& log_line) {
  {
    const auto lock = services_.state.lock();
    const auto campaign = lock->find_campaign(name_);
    if (!campaign) {
      reject();  // deleted while the dialog was open: nothing left to set
      return;
    }
    // The edit and the run event happen in the same hold, so no reader sees the new settings with
    // the old run state.
    change(campaign->edit(lock));
    services_.control.apply(*campaign, run_event, lock, std::nullopt, status);
  }
  services_.saver.save_soon();
  services_.events.campaign_changed.raise();
  services_.log.log(log_line);
  accept();
}

// Checks run in order: offset, then schedule, then working hours. The first failure shows one
// error box and returns, leaving the dialog open with its inputs intact.
void ScheduleDialog::save_settings() {
  UserPrompts& prompts = services_.prompts;
  const bool scheduled = schedule_box_->isChecked();
  const bool hours = working_hours_box_->isChecked();
  int offset = 0, start_hour = 0, end_hour = 0;
  TimePoint start{};
  std::vector<int> days;
  try {
    const std::string zone = to_std(timezone_list_->currentText());
    // "UTC+3" gives "+3" and then 3. Text without "UTC" leaves the offset at 0, and any other
    // trailing text makes parse_int throw.
    if (const auto at = zone.find("UTC"); at != std::string::npos) offset = parse_int(zone.substr(at + 3));
    if (scheduled) {
      const OptTime moment =
          parse_local_moment(to_std(date_entry_->text()), to_std(hour_list_->currentText()),
                             to_std(minute_list_->currentText()), offset);
      // A malformed date and an impossible date both arrive as nullopt and get the same message.
      if (!moment) return prompts.show_error("Error", "Invalid date format. Use YYYY-MM-DD");
      // A time equal to now is rejected as well as past times.
      if (*moment <= services_.clock.now())
        return prompts.show_error("Error", "Scheduled time must be in the future");
      start = *moment;
    }
    if (hours) {
      start_hour = parse_int(to_std(start_hour_list_->currentText()));
      end_hour = parse_int(to_std(end_hour_list_->currentText()));
      // The window cannot wrap past midnight: 22 to 06 is refused, and so is an equal start and
      // end.
      if (start_hour >= end_hour) return prompts.show_error("Error", "Start hour must be before end hour");
      // Days are collected in ascending order, 0 (Mon) to 6 (Sun).
      for (int n = 0; n < 7; ++n)
        if (day_boxes_[n]->isChecked()) days.push_back(n);
      if (days.empty()) return prompts.show_error("Error", "Please select at least one working day");
    }
  } catch (const std::exception& e) {
    return prompts.show_error("Error", std::string("Invalid input: ") + e.what());
  }

  // Computed even when no schedule is set, in which case start is the default TimePoint; the log
  // only shows it when scheduled.
  const std::string when = WorkingHours::local_time_text(start, offset);
  std::vector<std::string> pieces;
  if (scheduled) pieces.push_back("scheduled for " + when);
  if (hours) pieces.push_back("working hours " + working_hours_text(start_hour, end_hour, days));
  std::string summary;
  // Joins the pieces with ", ", e.g. both set gives "scheduled for …, working hours …"; nothing
  // set logs "Cleared all scheduling settings".
  for (const auto& piece : pieces) summary += (summary.empty() ? "" : ", ") + piece;
  apply(
      [&](CampaignData& c) {
        // The offset is written even when both features are off.
        c.timezone_offset = offset;
        if (scheduled) {
          c.scheduled_start = start;
          c.schedule_enabled = true;
        } else {
          c.scheduled_start.reset();
          c.schedule_enabled = false;
        }
        c.respect_working_hours = hours;
        // With working hours unticked, the stored hours and days are left as they were, so the
        // next opening shows them again.
        if (hours) {
          c.working_hours_start = start_hour;
          c.working_hours_end = end_hour;
          c.working_days = days;
        }
      },
      scheduled ? RunEvent::schedule_set : RunEvent::schedule_cleared, "Scheduled: " + when,
      "📅 '" + name_ + "': " + (summary.empty() ? "Cleared all scheduling settings" : summary));
}

// Only the two features are switched off; the time zone, hours and days stay stored, and the
// status text is empty.
void ScheduleDialog::clear_all() {
  if (!services_.prompts.ask_yes_no("Confirm", "Clear all scheduling and working hours settings?")) return;
  apply(
      [](CampaignData& c) {
        c.scheduled_start.reset();
        c.schedule_enabled = false;
        c.respect_working_hours = false;
      },
      RunEvent::schedule_cleared, "", "📅 Cleared all settings for '" + name_ + "'");
}

ScheduleDialog* open_schedule_dialog(const ScheduleDialogServices& services,
                                     const CampaignSelection& selection, QWidget* parent) {
  std::vector<std::string> names;
  {
    const auto lock = services.state.lock();
    // The names are copied and the lock released before the constructor, which locks again.
    names = selection._get_checked_campaign_names(*lock);
  }
  if (names.empty()) {
    services.prompts.show_warning("Warning", "Please select a campaign to schedule");
    return nullptr;
  }
  if (names.size() > 1) {
    services.prompts.show_warning("Warning", "Please select only one campaign to schedule");
    return nullptr;
  }
  // The parent only positions the dialog here; WA_DeleteOnClose frees it when it closes, and show
  // returns at once although the dialog is modal.
  auto* dialog = new ScheduleDialog(services, names.front(), parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
  return dialog;
}

}  // namespace quorvel
