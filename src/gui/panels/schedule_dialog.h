#pragma once
// The settings dialog of one campaign: scheduled start, time zone and working window.
// UI thread only. The dialog reads the campaign under campaign_lock once when built and writes
// it under the lock on Save / Clear All; it never holds the lock while a box is shown.
#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "base/time_utils.h"
#include "engine/campaign_control.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel {

class ActivityLog;
class AppState;
class CampaignControl;
class CampaignSelection;
class Clock;
class SaveScheduler;
class UserPrompts;
struct CoreEvents;

// What the dialog needs from the application; all outlive the dialog.
struct ScheduleDialogServices {
  AppState& state;
  SaveScheduler& saver;
  ActivityLog& log;
  CoreEvents& events;
  UserPrompts& prompts;
  const Clock& clock;
  CampaignControl& control;
};

// The campaign fields the dialog edits, copied out from under the lock.
struct ScheduleSettings {
  OptTime scheduled_start;
  bool schedule_enabled = false;
  int timezone_offset = 0;
  bool respect_working_hours = false;
  int working_hours_start = 9;
  int working_hours_end = 18;
  std::vector<int> working_days;
};

class ScheduleDialog final : public QDialog {
 public:
  // REQUIRES: the campaign exists; campaign_lock not held.
  ScheduleDialog(const ScheduleDialogServices& services, std::string campaign_name,
                 QWidget* parent = nullptr);

  // "💾 Save Settings": checks the inputs, writes them and closes, or shows the first error.
  void save_settings();
  // "🗑️ Clear All": after a yes, switches schedule and working hours off and closes.
  void clear_all();

  // Object names of the controls, so that tests and style rules can find them.
  static constexpr const char* kScheduleBox = "schedule_enabled";
  static constexpr const char* kDateEntry = "schedule_date";
  static constexpr const char* kHourList = "schedule_hour";
  static constexpr const char* kMinuteList = "schedule_minute";
  static constexpr const char* kTimezoneList = "timezone";
  static constexpr const char* kWorkingHoursBox = "respect_working_hours";
  static constexpr const char* kStartHourList = "working_hours_start";
  static constexpr const char* kEndHourList = "working_hours_end";
  static constexpr const char* kDayBoxPrefix = "working_day_";  // followed by 0 (Mon) … 6 (Sun)
  static constexpr const char* kScheduleStatus = "schedule_status";
  static constexpr const char* kHoursStatus = "working_hours_status";
  static constexpr const char* kSaveButton = "save_settings";
  static constexpr const char* kClearButton = "clear_all";
  static constexpr const char* kCancelButton = "cancel";

 private:
  void build(const ScheduleSettings& settings);
  void update_enabled();
  // Writes `change` to the campaign under the lock, then asks for a save, refreshes, logs and
  // closes.
  // Writes `change` and the run-state event (the status it shows) in one hold.
  template <typename Change>
  void apply(Change change, RunEvent run_event, const std::string& status, const std::string& log_line);

  ScheduleDialogServices services_;
  const std::string name_;

  QCheckBox* schedule_box_ = nullptr;
  QLineEdit* date_entry_ = nullptr;
  QComboBox* hour_list_ = nullptr;
  QComboBox* minute_list_ = nullptr;
  QComboBox* timezone_list_ = nullptr;
  QCheckBox* working_hours_box_ = nullptr;
  QComboBox* start_hour_list_ = nullptr;
  QComboBox* end_hour_list_ = nullptr;
  std::vector<QCheckBox*> day_boxes_;
};

// The control panel's "📅 Schedule Selected Campaign": exactly one campaign must be ticked,
// else a warning box and nullptr. Otherwise shows a new modal dialog (deleted on close) and
// returns it. Does not block. UI thread; campaign_lock not held.
ScheduleDialog* open_schedule_dialog(const ScheduleDialogServices& services,
                                     const CampaignSelection& selection, QWidget* parent = nullptr);

}  // namespace quorvel
