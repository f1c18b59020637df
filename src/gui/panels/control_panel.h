#pragma once
// The campaign control tab: every campaign in one table with its figures and progress, the bulk
// buttons, the sending mode and message options, and the activity log. UI thread only.
// A refresh reads the campaigns on a reader thread, each under its own short hold of
// campaign_lock (metrics of unchanged campaigns are reused), and paints on the UI thread from
// what was read; the UI thread itself takes campaign_lock only in the stalled-campaign check.
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/core_events.h"
#include "engine/campaign_metrics.h"
#include "gui/panels/control_panel_services.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorvel {

class ControlPanel final : public QWidget {
 public:
  // Builds the tab, attaches the activity log's sink to its log area, refreshes on every
  // campaign_changed, sets the sending mode to `normal`, logs "UI initialized. Control tab
  // ready.", fills the table once and starts the 60 s refresh.
  explicit ControlPanel(const ControlPanelServices& services, QWidget* parent = nullptr);
  // Detaches the log sink and ends the subscription.
  ~ControlPanel() override;

  // Runs the stalled check (once campaigns are resumable) and starts reading the campaigns;
  // once read, the table, the two lines, the overlays and the heading are rebuilt on the UI
  // thread (posted with delay 0).
  // A request while a read is in flight runs once that read is painted.
  void refresh_campaigns_control();
  // The line that says saving fails, kept to the data store's state.
  void show_save_state();
  // Blocks until the read in flight, if any, has posted its result.
  void wait_for_reads();
  // Cancels a pending automatic refresh and schedules the next one 60 s from now. The automatic
  // refresh raises campaign_changed, so every view of the campaigns redraws with the panel.
  void schedule_control_auto_refresh();
  // Closing the application: no further automatic refresh.
  void cancel_auto_refresh();

  // Windows that other parts of the application add. Until an opener is set the button is
  // disabled with a tip saying the window is not available yet.
  enum class Window { AccountManager, Unsubscribes, Replies, TestCampaign };
  void set_window_opener(Window window, std::function<void()> open);

  // The heading tick box: ticks every row, or unticks them all when all are ticked.
  void toggle_master_checkbox();
  void _update_master_checkbox_state();
  std::vector<std::string> _get_checked_campaign_names() const;

  // What the last completed refresh cost the UI thread.
  struct RefreshStats {
    std::chrono::nanoseconds total{0};          // request to painted, including the gaps between slices
    std::chrono::nanoseconds busy{0};           // time spent on the UI thread (stalled check, paint)
    std::chrono::nanoseconds longest_slice{0};  // the longest single stretch on the UI thread
    std::chrono::nanoseconds stalled_check{0};
    std::chrono::nanoseconds paint{0};
    CampaignSnapshotter::Stats read;  // the reader thread's lock waits and holds
  };
  const RefreshStats& last_refresh_stats() const { return last_stats_; }
  // Completed refreshes since construction.
  int refresh_count() const { return refresh_count_; }
  bool refresh_in_progress() const { return reading_; }

  static constexpr int control_auto_refresh_ms = 60000;

  // Object names of the controls, for tests and style rules.
  static constexpr const char* kTable = "campaigns_table";
  static constexpr const char* kTotalLine = "total_sent";
  static constexpr const char* kScheduledLine = "scheduled_campaigns";
  static constexpr const char* kSaveProblemLine = "save_problem";
  static constexpr const char* kTrackingProblemLine = "tracking_problem";
  static constexpr const char* kLogArea = "activity_log";
  static constexpr const char* kReadReceiptsBox = "read_receipts";
  static constexpr const char* kUnsubscribeBox = "include_unsubscribe";
  static constexpr const char* kModePrefix = "mode_";  // followed by safe, normal, fast, bulk
  static constexpr const char* kAccountsButton = "account_manager";
  static constexpr const char* kUnsubscribesButton = "manage_unsubscribes";
  static constexpr const char* kRepliesButton = "manage_replies";
  static constexpr const char* kCheckRepliesButton = "check_replies";
  static constexpr const char* kScheduleButton = "schedule_selected";
  static constexpr const char* kStartButton = "start";
  static constexpr const char* kStopButton = "stop";
  static constexpr const char* kPauseButton = "pause";
  static constexpr const char* kResumeButton = "resume";
  static constexpr const char* kTestButton = "test_campaign";
  static constexpr const char* kHardRefreshButton = "hard_refresh";
  static constexpr const char* kResendButton = "resend";
  static constexpr const char* kRefreshButton = "refresh";
  static constexpr const char* kDeleteButton = "delete_selected";
  static constexpr const char* kNotAvailableTip = "This window is not available yet";

  enum Column {
    kCheckColumn,
    kNameColumn,
    kRecipientsColumn,
    kStatusColumn,
    kProgressColumn,
    kSentColumn,
    kOpensColumn,
    kRepliesColumn,
    kBouncesColumn,
    kColumnCount
  };

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The line that says opens are not tracked, shown while a campaign runs with such a URL.
  void show_tracking_problem(const std::vector<CampaignRowSnapshot>& rows);
  void fit_status_column();
  void build();
  QWidget* build_settings_row();
  QWidget* build_options_row();
  QWidget* build_buttons_row();
  QPushButton* add_button(const char* text, const char* name, std::function<void()> action);

  void finish_refresh(const std::vector<CampaignRowSnapshot>& rows, const CampaignSnapshotter::Stats& read);
  void paint(const std::vector<CampaignRowSnapshot>& rows);
  void clear_overlays();
  void place_overlays();
  void toggle_row(QTreeWidgetItem* item);
  void choose_mode(const std::string& mode);
  void set_message_option(bool read_receipt, bool enabled);
  void hard_refresh();
  void check_replies();
  void open_schedule();
  void append_log_line(const std::string& line);
  void update_active_tip(const QPoint& viewport_pos);
  void auto_refresh_tick();
  // Runs `fn` on the UI thread after `delay_ms`, unless the panel is gone by then.
  void post(std::function<void()> fn, int delay_ms);

  const ControlPanelServices services_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  Subscription refresh_on_change_;
  Subscription save_state_;
  CampaignSnapshotter snapshotter_;  // used by reader_ only while reading_
  std::thread reader_;
  bool reading_ = false;  // UI thread
  bool refresh_again_ = false;
  std::chrono::steady_clock::time_point pass_started_;
  RefreshStats stats_, last_stats_;
  int refresh_count_ = 0;
  uint64_t auto_refresh_generation_ = 0;
  bool master_checked_ = false;
  int minimum_widths_[kColumnCount] = {};  // a column's width never goes below

  QTreeWidget* table_ = nullptr;
  QLabel* total_line_ = nullptr;
  QLabel* scheduled_line_ = nullptr;
  QLabel* save_problem_line_ = nullptr;  // shown while saving fails
  QLabel* tracking_problem_line_ = nullptr;  // shown while a campaign runs without a usable pixel
  QPlainTextEdit* log_area_ = nullptr;
  QCheckBox* read_receipts_box_ = nullptr;
  QCheckBox* unsubscribe_box_ = nullptr;
  QButtonGroup* mode_group_ = nullptr;
  std::map<std::string, QAbstractButton*> mode_buttons_;
  std::map<Window, QPushButton*> window_buttons_;
  std::map<Window, std::function<void()>> openers_;
  struct Overlay {
    QLabel* label = nullptr;
    QProgressBar* bar = nullptr;
  };
  QHash<QString, Overlay> overlays_;  // by campaign name; children of the table's viewport
  QPointer<QWidget> active_tip_;
};

}  // namespace quorvel
