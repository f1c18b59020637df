/*
 * Drives the control tab: window openers and sending mode, scheduling and status lines, message
 * options, the campaign table with its tick column and progress overlays, the command buttons and
 * the log. A refresh runs the stalled-campaign check on the UI thread, snapshots every campaign on
 * a reader thread, and posts the rows back to finish_refresh, which paints them. Every posted task
 * and the log sink hold a weak copy of alive_ and do nothing once the destructor has reset it. The
 * auto-refresh raises campaign_changed on a timer, and the panel's own subscription turns that
 * into a refresh.
 */
#include "gui/panels/control_panel.h"

#include "model/data_store.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "base/activity_log.h"
#include "base/core_events.h"
#include "base/user_prompts.h"
#include "checks/background_checks.h"
#include "core/app_paths.h"
#include "base/save_scheduler.h"
#include "engine/campaign_commands.h"
#include "engine/campaign_recovery.h"
#include "engine/speed_profile.h"
#include "model/app_state.h"
#include "gui/common/theme.h"
#include "gui/common/window_icon.h"
#include "base/clock.h"
#include "gui/panels/bulk_mode_warning.h"
#include "gui/common/hover_tip.h"
#include "gui/panels/schedule_dialog.h"

namespace quorvel {
namespace {

using namespace std::chrono;

constexpr const char* kUnticked = "☐";
constexpr const char* kTicked = "☑";
constexpr const char* kActiveMark = "📌 ";
constexpr const char* kNoScheduled = "No scheduled campaigns";
// Item data role that carries a row's sent percentage from paint to place_overlays.
constexpr int kSentPercentRole = Qt::UserRole + 1;

struct ColumnSpec {
  const char* heading;
  int width;
  int minimum;
};
// width is the starting width and minimum the floor; build raises both to at least the heading's
// own size hint.
constexpr ColumnSpec kColumns[] = {
    {kUnticked, 35, 35}, {"CAMPAIGN", 130, 100}, {"RECIPIENTS", 70, 50},
    {"STATUS", 100, 80}, {"PROGRESS", 200, 150}, {"SENT", 50, 40},
    {"OPENS", 70, 50},   {"REPLIES", 70, 50},    {"BOUNCES", 70, 50},
};

// Each entry pairs a mode name with its tip. The order must match kModeLabels, because
// build_settings_row uses one index for the label, the tip and the button id.
const char* const kModeTips[][2] = {
    {"safe",
     "Safe Mode:\n• Most deliverability-friendly\n• Between emails: ~30–90s (random)\n• Breaks between small "
     "batches\n• Best for warming up / avoiding spam flags"},
    {"normal",
     "Normal Mode:\n• Balanced speed & safety\n• Between emails: ~15–45s (random)\n• Breaks between "
     "batches\n• "
     "Good default for most campaigns"},
    {"fast",
     "Fast Mode:\n• Faster sending\n• Between emails: ~10–30s (random)\n• Shorter breaks\n• Higher risk of "
     "throttling/spam signals"},
    {"bulk",
     "Bulk Mode:\n• Highest sending speed\n• Between emails: ~3–7s (random)\n• No batch breaks / no hourly "
     "cap\n• "
     "Highest risk of spam flagging / account limits"},
};
constexpr const char* kModeLabels[] = {"🐢 Safe", "⚡ Normal", "🚀 Fast", "⚡ Bulk"};

constexpr const char* kCheckRepliesTip =
    "Manual Check for Replies & Opens:\n• Use this for instant updates without waiting for auto-check• "
    "Immediately scans inbox for new replies\n• Detects read receipts (email opens)\n• Identifies bounced "
    "emails\n• Finds unsubscribe requests\n";
constexpr const char* kReadReceiptsTip =
    "Read Receipts:\n• When enabled, requests a read receipt from recipients\n• Helps track when emails are "
    "opened\n• Some email clients may block or ignore this request\n• Opens are detected when recipients "
    "send "
    "back a receipt";
constexpr const char* kUnsubscribeTip =
    "Include Unsubscribe Link:\n• When enabled, adds unsubscribe instructions to emails\n• Recommended to "
    "comply "
    "with email regulations (CAN-SPAM, GDPR)\n";
constexpr const char* kTestCampaignTip =
    "Test Campaign:\n• Sends a test email of the first step\n• Choose to send to yourself or a custom "
    "email\n• "
    "Uses placeholder data from the first contact\n• Verifies your template and sender account work\n• Does "
    "NOT affect campaign tracking or statistics";
constexpr const char* kHardRefreshTip =
    "Check & Resume Stalled Campaigns:\n• Detects campaigns that should be running but stopped\n• Restarts "
    "campaign threads that crashed or stalled\n• Resumes scheduled campaigns that missed their start time\n• "
    "Useful after app restart or connection recovery\n• Safe to use - won't duplicate emails or reset "
    "progress";
constexpr const char* kResendTip =
    "Reset & Resend Campaign:\n• Clears all sent/opened/replied tracking\n• Resets all contacts to first "
    "step\n• Preserves bounced contacts (won't resend)\n• Preserves unsubscribed contacts (won't resend)\n• "
    "After reset, click 'Start Selected' to send again";
constexpr const char* kActiveCampaignTip =
    "📌 Active Campaign\nThis campaign is currently selected for editing";

// Row text colours of the status tags; an untagged active campaign is cyan. The table is dark,
// so the tags take the theme's light state colours.
QColor tag_color(const std::string& tag) {
  // An unknown tag gives an invalid colour, which lets paint keep the default text colour or use
  // cyan for the active campaign.
  if (tag == kTagRunning) return QColor(theme_color("success"));
  if (tag == kTagPaused) return QColor(theme_color("warning"));
  if (tag == kTagStopped) return QColor(theme_color("danger"));
  if (tag == kTagCompleted) return QColor(theme_color("primary_blue_2"));
  if (tag == kTagScheduled) return QColor(theme_color("cyan"));
  return {};
}

// For example, 12 contacts at 40 percent read "12 / 40%".
QString figure(int count, int percent) {
  return QString("%1 / %2%").arg(count).arg(percent);
}

// The table, asking for five rows of height.
class CampaignTable final : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;
  // The height is five rows of 32 px under the header plus the frame on both sides; the width is
  // left as the base class computes it.
  QSize sizeHint() const override {
    const QSize base = QTreeWidget::sizeHint();
    return {base.width(), header()->sizeHint().height() + 5 * 32 + 2 * frameWidth()};
  }
};

// The padding is put on the inner layout before the box takes it over.
QGroupBox* group(const char* title, QLayout* layout, int padding) {
  auto* box = new QGroupBox(title);
  layout->setContentsMargins(padding, padding, padding, padding);
  box->setLayout(layout);
  return box;
}

}  // namespace

ControlPanel::ControlPanel(const ControlPanelServices& services, QWidget* parent)
    : QWidget(parent), services_(services), snapshotter_(services.state) {
  // Set here to match the normal radio: build checks that radio before connecting its toggled
  // handler, so choose_mode is not called for it.
  services_.mode.set("normal");
  build();
  // A line logged after the destructor has reset alive_ finds the weak copy expired and is
  // dropped.
  std::weak_ptr<int> alive = alive_;
  services_.log.set_sink([this, alive](const std::string& line) {
    if (alive.lock()) append_log_line(line);
  });
  // The returned handles are kept in members, and the destructor resets them before the panel is
  // freed.
  refresh_on_change_ = services_.events.campaign_changed.subscribe([this] { refresh_campaigns_control(); });
  save_state_ = services_.events.save_state_changed.subscribe([this] { show_save_state(); });
  services_.log.log("UI initialized. Control tab ready.");
  // The first refresh runs now, and the auto-refresh loop starts.
  refresh_campaigns_control();
  schedule_control_auto_refresh();
}

void ControlPanel::show_save_state() {
  // With no problem the label is hidden; otherwise the label stays short and the full text goes
  // into its tooltip.
  const std::optional<std::string> problem = services_.store.save_problem();
  save_problem_line_->setVisible(problem.has_value());
  if (!problem) return;
  // Nothing the campaigns do from now on is kept until this is mended.
  save_problem_line_->setText("⚠️ Saving fails");
  save_problem_line_->setToolTip(QString::fromStdString(*problem));
}

// A status such as "Waiting (Sender accounts refused)" is read whole: the column widens to the
// longest one shown and never narrows under the user's hand.
void ControlPanel::fit_status_column() {
  // Example: a widest status of 180 px with a focus margin of 2 px needs 180 + 4 + 12 = 196 px,
  // and the column grows to 196 only if it is narrower.
  const QFontMetrics metrics(table_->font());
  int needed = 0;
  for (int i = 0; i < table_->topLevelItemCount(); ++i)
    needed = std::max(needed, metrics.horizontalAdvance(table_->topLevelItem(i)->text(kStatusColumn)));
  needed += 2 * table_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table_) + 12;
  if (table_->header()->sectionSize(kStatusColumn) < needed) table_->header()->resizeSection(kStatusColumn, needed);
}

// Asked on each paint: the identity may be replaced while the program runs.
void ControlPanel::show_tracking_problem(const std::vector<CampaignRowSnapshot>& rows) {
  // The warning is asked for only while some campaign is running and only when a tracking_warning
  // callback was given; otherwise the line is hidden.
  const bool running =
      std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.status.tag == kTagRunning; });
  const auto problem =
      running && services_.tracking_warning ? services_.tracking_warning() : std::optional<std::string>{};
  tracking_problem_line_->setVisible(problem.has_value());
  if (!problem) return;
  tracking_problem_line_->setText("⚠️ Opens are not tracked");
  tracking_problem_line_->setToolTip(QString::fromStdString(*problem));
}

ControlPanel::~ControlPanel() {
  // alive_ goes first, so any posted task or reader result that runs later does nothing. The
  // reader thread is joined next, because its lambda uses this object's snapshotter_ and
  // services_. Only then are the log sink and the subscriptions dropped.
  alive_.reset();
  wait_for_reads();
  services_.log.set_sink({});
  refresh_on_change_.reset();
  save_state_.reset();
  // The panel's active-campaign tip is closed so that it does not outlive the panel.
  if (active_tip_) HoverTip::close_current();
}

// Every delayed call of the panel goes through here, so a task queued before destruction is
// skipped after it.
void ControlPanel::post(std::function<void()> fn, int delay_ms) {
  std::weak_ptr<int> alive = alive_;
  services_.dispatcher.post(
      [alive, fn = std::move(fn)] {
        if (alive.lock()) fn();
      },
      delay_ms);
}

// ---- layout ----

void ControlPanel::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(0);
  layout->addWidget(build_settings_row());
  layout->addWidget(build_options_row());

  table_ = new CampaignTable;
  table_->setObjectName(kTable);
  table_->setColumnCount(kColumnCount);
  table_->setRootIsDecorated(false);
  table_->setUniformRowHeights(true);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  table_->setMouseTracking(true);
  QStringList headings;
  for (const ColumnSpec& c : kColumns) headings << c.heading;
  table_->setHeaderLabels(headings);
  QHeaderView* header = table_->header();
  header->setStretchLastSection(false);
  header->setSectionsClickable(true);
  header->setSectionsMovable(false);
  header->setDefaultAlignment(Qt::AlignCenter);
  // A heading is never cut: a column is at least as wide as its heading needs in the header's
  // bold font from the style sheet, which the listed widths do not all allow for.
  header->ensurePolished();
  // Example: a heading that needs 92 px in bold raises RECIPIENTS' floor from 50 to 92 and its
  // width from 70 to 92.
  for (int i = 0; i < kColumnCount; ++i) {
    minimum_widths_[i] = std::max(kColumns[i].minimum, header->sectionSizeHint(i));
    table_->setColumnWidth(i, std::max(kColumns[i].width, minimum_widths_[i]));
  }
  // A resize below the floor is undone by resizing again, which emits this signal once more with
  // the floor; the overlays follow every column change.
  connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int size) {
    if (size < minimum_widths_[column]) table_->header()->resizeSection(column, minimum_widths_[column]);
    place_overlays();
  });
  // A click on the tick column's heading ticks or unticks every row.
  connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
    if (column == kCheckColumn) toggle_master_checkbox();
  });
  // The overlays are placed by a task posted after the scroll value changes; post drops that task
  // if the panel is gone.
  connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { post([this] { place_overlays(); }, 1); });
  // The viewport's mouse, leave and resize events go to eventFilter, which handles the tick
  // column, the active-campaign tip and the overlays.
  table_->viewport()->installEventFilter(this);
  auto* table_layout = new QVBoxLayout;
  table_layout->addWidget(table_);
  layout->addWidget(group("Campaigns", table_layout, 5), 3);

  total_line_ = new QLabel("Total Sent Emails: 0");
  total_line_->setObjectName(kTotalLine);
  total_line_->setFont(QFont("Arial", 9, QFont::Bold));
  total_line_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  layout->addWidget(total_line_);
  layout->addWidget(build_buttons_row());

  log_area_ = new QPlainTextEdit;
  log_area_->setObjectName(kLogArea);
  log_area_->setReadOnly(true);
  log_area_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log_area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  log_area_->setStyleSheet(
      QString("QPlainTextEdit { font-family: Consolas; font-size: 9pt; background-color: %1; color: %2;"
              " selection-background-color: #4a90d9; selection-color: #ffffff; border: 1px solid #d0e8f7; }"
              " QPlainTextEdit:focus { border: 1px solid #4a90d9; }")
          .arg(theme_color("card_bg"), theme_color("text")));
  const QFontMetrics metrics(QFont("Consolas", 9));
  // At least six Consolas 9 lines tall, plus a fixed 18 px.
  log_area_->setMinimumHeight(metrics.lineSpacing() * 6 + 2 * 8 + 2);
  auto* log_layout = new QVBoxLayout;
  log_layout->addWidget(log_area_);
  layout->addSpacing(5);
  layout->addWidget(group("Log", log_layout, 5), 1);
}

// Every button of the panel is made here: its object name identifies it, and the action is moved
// into the click handler.
QPushButton* ControlPanel::add_button(const char* text, const char* name, std::function<void()> action) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
  return button;
}

QWidget* ControlPanel::build_settings_row() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(5);

  auto* settings = new QHBoxLayout;
  settings->setSpacing(2);
  // The three window buttons start disabled with the not-available tip; set_window_opener enables
  // each one once its opener is given.
  const std::pair<Window, std::pair<const char*, const char*>> windows[] = {
      {Window::AccountManager, {"👤 Sender Account Management", kAccountsButton}},
      {Window::Unsubscribes, {"🚫 Manage Unsubscribes", kUnsubscribesButton}},
      {Window::Replies, {"📩 Manage Replies", kRepliesButton}},
  };
  for (const auto& [window, label] : windows) {
    QPushButton* button = add_button(label.first, label.second, [this, w = window] {
      // The opener is looked up at click time, so an opener set after build still reaches the
      // button.
      if (auto it = openers_.find(w); it != openers_.end()) it->second();
    });
    window_buttons_[window] = button;
    button->setEnabled(false);
    HoverTip::_bind_tooltip(button, kNotAvailableTip);
    settings->addWidget(button);
  }
  settings->addSpacing(8);
  QPushButton* check = add_button("📬 Check Replies", kCheckRepliesButton, [this] { check_replies(); });
  HoverTip::_bind_tooltip(check, kCheckRepliesTip);
  settings->addWidget(check);
  settings->addStretch();
  layout->addWidget(group("Settings", settings, 8), 1);

  auto* modes = new QHBoxLayout;
  modes->setSpacing(5);
  mode_group_ = new QButtonGroup(this);
  // Button ids 0 to 3 follow the order of kModeTips, and each mode's name is taken from its first
  // column.
  for (int i = 0; i < 4; ++i) {
    const std::string mode = kModeTips[i][0];
    auto* radio = new QRadioButton(kModeLabels[i]);
    radio->setObjectName(QString(kModePrefix) + mode.c_str());
    HoverTip::_bind_tooltip(radio, kModeTips[i][1]);
    mode_group_->addButton(radio, i);
    mode_buttons_[mode] = radio;
    modes->addWidget(radio);
    if (mode == "normal") radio->setChecked(true);
    // Only the radio that turns on reacts, so a change of mode calls choose_mode once and not also
    // for the radio that turns off.
    connect(radio, &QRadioButton::toggled, this, [this, mode](bool on) {
      if (on) choose_mode(mode);
    });
  }
  layout->addWidget(group("Sending Mode", modes, 8));
  return row;
}

QWidget* ControlPanel::build_options_row() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 5, 0, 5);
  layout->setSpacing(0);
  layout->addWidget(add_button("📅 Schedule Selected Campaign", kScheduleButton, [this] { open_schedule(); }));
  layout->addSpacing(15);
  scheduled_line_ = new QLabel(kNoScheduled);
  scheduled_line_->setObjectName(kScheduledLine);
  scheduled_line_->setStyleSheet("color: gray;");
  layout->addWidget(scheduled_line_);
  layout->addSpacing(15);
  save_problem_line_ = new QLabel;
  save_problem_line_->setObjectName(kSaveProblemLine);
  save_problem_line_->setStyleSheet("color: #c0392b; font-weight: bold;");
  save_problem_line_->setVisible(false);
  layout->addWidget(save_problem_line_);
  tracking_problem_line_ = new QLabel;
  tracking_problem_line_->setObjectName(kTrackingProblemLine);
  tracking_problem_line_->setStyleSheet("color: #e67e22; font-weight: bold;");
  tracking_problem_line_->setVisible(false);
  layout->addSpacing(15);
  layout->addWidget(tracking_problem_line_);
  layout->addStretch();

  // The checkboxes start from the stored options, which are read under the state lock; the lock is
  // released before any widget is made.
  bool read_receipts = true, unsubscribe = true;
  {
    const auto lock = services_.state.lock();
    read_receipts = lock->read_receipt_enabled;
    unsubscribe = lock->include_unsubscribe_enabled;
  }
  unsubscribe_box_ = new QCheckBox("🚫 Include Unsubscribe Instructions");
  unsubscribe_box_->setObjectName(kUnsubscribeBox);
  unsubscribe_box_->setChecked(unsubscribe);
  HoverTip::_bind_tooltip(unsubscribe_box_, kUnsubscribeTip);
  read_receipts_box_ = new QCheckBox("📧 Send Read Receipts");
  read_receipts_box_->setObjectName(kReadReceiptsBox);
  read_receipts_box_->setChecked(read_receipts);
  HoverTip::_bind_tooltip(read_receipts_box_, kReadReceiptsTip);
  for (QCheckBox* box : {unsubscribe_box_, read_receipts_box_}) {
    box->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(box);
  }
  // set_message_option's first argument selects the option: true for read receipts, false for
  // unsubscribe instructions.
  connect(read_receipts_box_, &QCheckBox::toggled, this, [this](bool on) { set_message_option(true, on); });
  connect(unsubscribe_box_, &QCheckBox::toggled, this, [this](bool on) { set_message_option(false, on); });
  return row;
}

QWidget* ControlPanel::build_buttons_row() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(5);
  CampaignCommands& commands = services_.commands;
  layout->addWidget(
      add_button("▶️ Start", kStartButton, [&commands] { commands.start_all_campaigns(); }));
  layout->addWidget(add_button("⏹️ Stop", kStopButton, [&commands] { commands.stop_all_campaigns(); }));
  layout->addWidget(
      add_button("⏸️ Pause", kPauseButton, [&commands] { commands.pause_selected_campaigns(); }));
  layout->addWidget(
      add_button("▶️ Resume", kResumeButton, [&commands] { commands.resume_selected_campaigns(); }));
  auto* separator = new QFrame;
  separator->setFrameShape(QFrame::VLine);
  layout->addSpacing(3);  // with the row's 5 px: 8 px either side
  layout->addWidget(separator);
  layout->addSpacing(3);
  QPushButton* test = add_button("📧 Test Campaign", kTestButton, [this] {
    if (auto it = openers_.find(Window::TestCampaign); it != openers_.end()) it->second();
  });
  // The test button works like the window buttons: it stays disabled until set_window_opener gives
  // it an opener.
  test->setEnabled(false);
  HoverTip::_bind_tooltip(test, kNotAvailableTip);
  window_buttons_[Window::TestCampaign] = test;
  layout->addWidget(test);
  QPushButton* hard = add_button("🔄 Hard Refresh", kHardRefreshButton, [this] { hard_refresh(); });
  HoverTip::_bind_tooltip(hard, kHardRefreshTip);
  layout->addWidget(hard);
  layout->addStretch();
  QPushButton* resend =
      add_button("🔄 Resend", kResendButton, [&commands] { commands.reset_selected_campaigns_for_resend(); });
  HoverTip::_bind_tooltip(resend, kResendTip);
  layout->addWidget(resend);
  layout->addWidget(add_button("🔄 Refresh", kRefreshButton, [this] { refresh_campaigns_control(); }));
  QPushButton* del = add_button("🗑️ Delete Selected", kDeleteButton,
                                [&commands] { commands.delete_selected_campaigns(); });
  set_named_style(del, kDangerStyle);
  layout->addWidget(del);
  return row;
}

// The window must have a button made in build. The test button gets its own tip, and the other
// buttons have their not-available tip replaced by an empty one.
void ControlPanel::set_window_opener(Window window, std::function<void()> open) {
  QPushButton* button = window_buttons_.at(window);
  openers_[window] = std::move(open);
  button->setEnabled(true);
  HoverTip::_bind_tooltip(button, window == Window::TestCampaign ? kTestCampaignTip : "");
}

// ---- refresh ----

void ControlPanel::refresh_campaigns_control() {
  // A refresh asked for during a read is only remembered; finish_refresh starts one more pass when
  // the read ends, so several requests in that time make a single extra pass.
  if (reading_) {
    refresh_again_ = true;
    return;
  }
  pass_started_ = steady_clock::now();
  stats_ = {};
  // Campaigns resume only once the services run, the connectivity monitor first: the refresh
  // made while the window is being built only paints.
  if (!services_.campaigns_resumable || services_.campaigns_resumable())
    services_.recovery._check_and_resume_stalled_campaigns(false);
  // The stalled check is timed as the first slice of UI-thread work, and paint later adds the
  // second.
  stats_.stalled_check = steady_clock::now() - pass_started_;
  stats_.busy = stats_.longest_slice = stats_.stalled_check;

  // The campaigns are read on a thread of their own: a save or a campaign thread may hold
  // campaign_lock for a while, and the UI thread must not wait for it.
  if (reader_.joinable()) reader_.join();
  // Set only after any earlier reader is joined. That reader has already posted its result,
  // because reading_ was false, so the join waits only for its thread to exit.
  reading_ = true;
  std::weak_ptr<int> alive = alive_;
  // The clock is read once on the UI thread and passed in, so every row of one pass is judged at
  // the same instant.
  const TimePoint now = services_.clock.now();
  reader_ = std::thread([this, alive, now] {
    // Only the snapshotter is used on this thread; widgets are touched only after the result has
    // been posted back.
    auto rows = snapshotter_.snapshot_all(now);
    auto read = snapshotter_.stats();
    services_.dispatcher.post(
        [this, alive, rows = std::move(rows), read] {
          // The rows are moved into the task, and if the panel is gone by the time it runs they
          // are dropped unpainted.
          if (alive.lock()) finish_refresh(rows, read);
        },
        0);
  });
}

void ControlPanel::wait_for_reads() {
  if (reader_.joinable()) reader_.join();
}

void ControlPanel::finish_refresh(const std::vector<CampaignRowSnapshot>& rows,
                                  const CampaignSnapshotter::Stats& read) {
  const auto painting = steady_clock::now();
  reading_ = false;
  paint(rows);
  const auto finished = steady_clock::now();
  stats_.paint = finished - painting;
  stats_.busy += stats_.paint;
  stats_.longest_slice = std::max(stats_.longest_slice, stats_.paint);
  stats_.read = read;
  // total runs from the start of the pass to the end of paint and includes the reader thread's
  // time, while busy counts only work on the UI thread.
  stats_.total = finished - pass_started_;
  last_stats_ = stats_;
  ++refresh_count_;
  // The extra pass starts through the queue rather than by a direct call from here.
  if (refresh_again_) {
    refresh_again_ = false;
    post([this] { refresh_campaigns_control(); }, 0);
  }
}

void ControlPanel::paint(const std::vector<CampaignRowSnapshot>& rows) {
  table_->clear();
  // The items under any open tip are gone, so the tip is closed.
  if (active_tip_) HoverTip::close_current();

  // A tick of a campaign that is gone must not come back with a new campaign of that name.
  CampaignSelection& selection = services_.selection;
  std::vector<std::string> gone;
  for (const auto& [name, checked] : selection.checked_campaigns)
    if (std::none_of(rows.begin(), rows.end(), [&](const auto& r) { return r.name == name; }))
      gone.push_back(name);
  // Names are collected first and forgotten afterwards, so checked_campaigns is not changed while
  // it is being iterated.
  for (const auto& name : gone) selection.forget(name);

  // With no campaigns every overlay is deleted and the total and schedule lines go back to their
  // defaults.
  if (rows.empty()) {
    show_tracking_problem(rows);
    clear_overlays();
    total_line_->setText("Total Sent Emails: 0");
    scheduled_line_->setText(kNoScheduled);
    scheduled_line_->setStyleSheet("color: gray;");
    return;
  }

  QList<QTreeWidgetItem*> items;
  std::vector<std::string> scheduled;
  long long sum_sent = 0;
  const CampaignRowSnapshot* active = nullptr;
  for (const CampaignRowSnapshot& row : rows) {
    const CampaignMetrics& m = row.metrics;
    auto* item = new QTreeWidgetItem;
    const QString name = QString::fromStdString(row.name);
    // The plain name is stored as item data because the shown text may carry the active mark;
    // ticks, overlays and toggles all find rows by this name.
    item->setData(kNameColumn, Qt::UserRole, name);
    item->setData(kProgressColumn, kSentPercentRole, m.percents.sent);
    item->setText(kCheckColumn, selection.is_checked(row.name) ? kTicked : kUnticked);
    item->setText(kNameColumn, row.is_active ? kActiveMark + name : name);
    item->setText(kRecipientsColumn, QString::number(row.recipients));
    item->setText(kStatusColumn, QString::fromStdString(row.status.text));
    item->setText(kSentColumn, QString::number(m.emails_sent));
    item->setText(kOpensColumn, figure(m.open_contacts, m.percents.open));
    item->setText(kRepliesColumn, figure(m.reply_contacts, m.percents.reply));
    item->setText(kBouncesColumn, figure(m.bounce_contacts, m.percents.bounce));
    QColor color = tag_color(row.status.tag);
    // An active campaign whose tag has no colour is shown in cyan, while a tagged one keeps its
    // tag's colour.
    if (!color.isValid() && row.is_active) color = QColor(theme_color("cyan"));
    for (int c = 0; c < kColumnCount; ++c) {
      item->setTextAlignment(c, Qt::AlignCenter);
      if (color.isValid()) item->setForeground(c, color);
    }
    items.push_back(item);
    if (row.scheduled_in_future) scheduled.push_back(row.name);
    sum_sent += m.emails_sent;
    // When several rows are marked active, the last one is used.
    if (row.is_active) active = &row;
  }
  table_->addTopLevelItems(items);
  fit_status_column();
  show_tracking_problem(rows);

  // When a campaign is active only its count is shown; otherwise the line shows the sum over all
  // rows, which is kept in a long long.
  if (active)
    total_line_->setText(QString("Total Sent Emails (\"%1\"): %2")
                             .arg(QString::fromStdString(active->name))
                             .arg(active->metrics.emails_sent));
  else
    total_line_->setText(QString("Total Sent Emails (All Campaigns): %1").arg(sum_sent));

  if (scheduled.empty()) {
    scheduled_line_->setText(kNoScheduled);
    scheduled_line_->setStyleSheet("color: gray;");
  } else {
    // Example: with A, B and C scheduled the line reads "📅 3 scheduled: A, B...".
    QString names = QString::fromStdString(scheduled[0]);
    if (scheduled.size() > 1) names += ", " + QString::fromStdString(scheduled[1]);
    if (scheduled.size() > 2) names += "...";
    scheduled_line_->setText(QString("📅 %1 scheduled: %2").arg(scheduled.size()).arg(names));
    scheduled_line_->setStyleSheet("color: #00d4c4;");
  }

  // Overlays of campaigns that are gone go; the others are updated in place.
  for (auto it = overlays_.begin(); it != overlays_.end();) {
    const std::string name = it.key().toStdString();
    if (std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.name == name; })) {
      ++it;
      continue;
    }
    // Labels and bars are children of the viewport and not items, so clearing the table does not
    // remove them; they are deleted here by hand.
    delete it->label;
    delete it->bar;
    it = overlays_.erase(it);
  }
  // The kept and new overlays are then placed for the rows in view, and the header tick is set
  // from the new rows.
  place_overlays();
  _update_master_checkbox_state();
}

void ControlPanel::clear_overlays() {
  for (const Overlay& o : std::as_const(overlays_)) {
    delete o.label;
    delete o.bar;
  }
  overlays_.clear();
}

// Overlays exist only for rows that have been in view; creating and styling a widget pair per
// row of a long table on every refresh would cost the UI thread more than the whole read.
void ControlPanel::place_overlays() {
  // The progress column's position and width are read once and used for every row.
  const QRect view = table_->viewport()->rect();
  const int x = table_->header()->sectionViewportPosition(kProgressColumn);
  const int width = table_->header()->sectionSize(kProgressColumn);
  for (int i = 0; i < table_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = table_->topLevelItem(i);
    const QString name = item->data(kNameColumn, Qt::UserRole).toString();
    const QRect row = table_->visualItemRect(item);
    const QRect cell(x, row.y(), width, row.height());
    // A row counts as visible when its progress cell meets the viewport; the overlay pair of a
    // hidden row is kept, hidden, for when it scrolls back into view.
    const bool visible = row.isValid() && view.intersects(cell);
    auto it = overlays_.find(name);
    if (!visible) {
      if (it != overlays_.end()) {
        it->label->hide();
        it->bar->hide();
      }
      continue;
    }
    if (it == overlays_.end()) {
      Overlay o;
      o.label = new QLabel(table_->viewport());
      o.label->setObjectName("progress_label");
      o.label->setFont(QFont("Arial", 9, QFont::Bold));
      o.label->setAlignment(Qt::AlignCenter);
      o.bar = new QProgressBar(table_->viewport());
      o.bar->setObjectName("progress_bar");
      set_named_style(o.bar, kGreenStyle);
      o.bar->setRange(0, 100);
      o.bar->setTextVisible(false);
      // Overlays are keyed by the plain campaign name, so a row keeps its pair across refreshes.
      it = overlays_.insert(name, o);
    }
    const int percent = item->data(kProgressColumn, kSentPercentRole).toInt();
    it->label->setText(QString("%1%").arg(percent));
    it->bar->setValue(percent);
    // Example: a 200 px cell at x 400 puts the label at 402 with a width of 50, and the bar at 458
    // with a width of 200 − 62 = 138; the bar is never narrower than 50 px.
    it->label->setGeometry(cell.x() + 2, cell.y() + 2, 50, cell.height() - 4);
    it->bar->setGeometry(cell.x() + 50 + 8, cell.y() + 2, std::max(cell.width() - 50 - 8 - 4, 50),
                         cell.height() - 4);
    it->label->show();
    it->bar->show();
  }
}

// ---- ticks ----

void ControlPanel::toggle_row(QTreeWidgetItem* item) {
  const std::string name = item->data(kNameColumn, Qt::UserRole).toString().toStdString();
  const bool checked = !services_.selection.is_checked(name);
  services_.selection.set_checked(name, checked);
  // Only this row's text and the header tick change; the table is not repainted from a new
  // snapshot.
  item->setText(kCheckColumn, checked ? kTicked : kUnticked);
  _update_master_checkbox_state();
}

void ControlPanel::toggle_master_checkbox() {
  const int count = table_->topLevelItemCount();
  if (count == 0) return;
  CampaignSelection& selection = services_.selection;
  // If every row is ticked, all are unticked; otherwise all are ticked. An empty table is left as
  // it is.
  bool all = true;
  for (int i = 0; i < count; ++i)
    all = all && selection.is_checked(
                     table_->topLevelItem(i)->data(kNameColumn, Qt::UserRole).toString().toStdString());
  for (int i = 0; i < count; ++i) {
    QTreeWidgetItem* item = table_->topLevelItem(i);
    selection.set_checked(item->data(kNameColumn, Qt::UserRole).toString().toStdString(), !all);
    item->setText(kCheckColumn, all ? kUnticked : kTicked);
  }
  master_checked_ = !all;
  table_->headerItem()->setText(kCheckColumn, master_checked_ ? kTicked : kUnticked);
}

void ControlPanel::_update_master_checkbox_state() {
  const int count = table_->topLevelItemCount();
  // The header tick shows only when there is at least one row and every row is ticked.
  bool all = count > 0;
  for (int i = 0; i < count && all; ++i)
    all = services_.selection.is_checked(
        table_->topLevelItem(i)->data(kNameColumn, Qt::UserRole).toString().toStdString());
  master_checked_ = all;
  table_->headerItem()->setText(kCheckColumn, all ? kTicked : kUnticked);
}

std::vector<std::string> ControlPanel::_get_checked_campaign_names() const {
  // The state lock is held for the duration of the selection's call.
  return services_.selection._get_checked_campaign_names(*services_.state.lock());
}

bool ControlPanel::eventFilter(QObject* watched, QEvent* event) {
  // Only the table's viewport is handled here; other watched objects go to the base class.
  if (watched != table_->viewport()) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
      if (active_tip_) HoverTip::close_current();
      const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
      if (table_->header()->logicalIndexAt(pos.x()) != kCheckColumn) break;
      // The tick column is ours: the click flips the tick and never reaches the selection.
      if (event->type() == QEvent::MouseButtonPress &&
          static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        if (QTreeWidgetItem* item = table_->itemAt(pos)) toggle_row(item);
      // Releases and double clicks in the tick column are swallowed too, so the view never sees
      // part of a click there.
      return true;
    }
    case QEvent::MouseMove:
      // The active-campaign tip follows the mouse over the name column.
      update_active_tip(static_cast<QMouseEvent*>(event)->position().toPoint());
      break;
    case QEvent::Leave:
      if (active_tip_) HoverTip::close_current();
      break;
    case QEvent::Resize:
      place_overlays();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void ControlPanel::update_active_tip(const QPoint& pos) {
  const QTreeWidgetItem* item = table_->itemAt(pos);
  // The mark is read from the shown text, so the tip appears only over the name cell of the active
  // row.
  const bool over_active = item && table_->header()->logicalIndexAt(pos.x()) == kNameColumn &&
                           item->text(kNameColumn).startsWith("📌");
  if (!over_active) {
    if (active_tip_) HoverTip::close_current();
    return;
  }
  // An open tip stays where it first appeared and does not move with the mouse.
  if (!active_tip_)
    active_tip_ =
        HoverTip::show_at(kActiveCampaignTip, table_->viewport()->mapToGlobal(pos) + QPoint(15, 10));
}

// ---- actions ----

void ControlPanel::choose_mode(const std::string& mode) {
  // The mode is set before the warning is answered, so bulk is in force while the warning is open.
  services_.mode.set(mode);
  if (mode != "bulk") return;
  auto* warning = BulkModeWarning::open_over(this, [this](bool continued) {
    if (continued) {
      services_.log.log("⚠️ User selected Bulk mode");
      return;
    }
    // Cancelling falls back to the safest mode, not to the one chosen before.
    services_.mode.set("safe");
    // Checking the safe radio fires toggled and so calls choose_mode("safe"), which sets the same
    // mode again.
    mode_buttons_.at("safe")->setChecked(true);
    services_.log.log("ℹ️ User cancelled Bulk mode, switched to Safe");
  });
  // The warning gets the application's window icon after it has been opened.
  set_window_icon(warning, services_.paths);
}

void ControlPanel::set_message_option(bool read_receipt, bool enabled) {
  {
    // The option is changed under the state lock, and the save is requested after the lock is
    // released.
    const auto lock = services_.state.lock();
    (read_receipt ? lock->read_receipt_enabled : lock->include_unsubscribe_enabled) = enabled;
  }
  services_.saver.save_soon();
}

void ControlPanel::hard_refresh() {
  services_.log.log("🔍 Checking for stalled campaigns...");
  // The number of resumed campaigns decides which message appears, and the table is refreshed
  // either way.
  const int count = services_.recovery._check_and_resume_stalled_campaigns(false);
  if (count == 0) {
    services_.log.log("✅ No stalled campaigns found - all campaigns are running correctly");
    services_.prompts.show_info("Check Complete",
                                "No stalled campaigns found.\nAll active campaigns are running correctly.");
  } else {
    services_.prompts.show_info("Campaigns Resumed", "Resumed " + std::to_string(count) +
                                                         " stalled campaign(s).\nCheck the log for details.");
  }
  refresh_campaigns_control();
}

void ControlPanel::check_replies() {
  // The active campaign is copied out under the lock, which is released before the check starts.
  const std::optional<std::string> active = services_.state.lock()->active_campaign;
  services_.checks.manual_check_replies_and_opens(active);
}

void ControlPanel::open_schedule() {
  // The schedule dialog receives a subset of the panel's services together with the campaign
  // selection.
  const ScheduleDialogServices services{services_.state,   services_.saver, services_.log,    services_.events,
                                        services_.prompts, services_.clock, services_.control};
  open_schedule_dialog(services, services_.selection, this);
}

void ControlPanel::append_log_line(const std::string& line) {
  log_area_->appendPlainText(QString::fromStdString(line));
  QScrollBar* bar = log_area_->verticalScrollBar();
  // Each new line scrolls the log to its end.
  bar->setValue(bar->maximum());
}

// ---- automatic refresh ----

void ControlPanel::schedule_control_auto_refresh() {
  // Each schedule bumps the generation, and a pending tick whose generation is no longer current
  // does nothing, so cancel_auto_refresh or a newer schedule ends the older loop.
  const uint64_t generation = ++auto_refresh_generation_;
  post(
      [this, generation] {
        if (generation == auto_refresh_generation_) auto_refresh_tick();
      },
      control_auto_refresh_ms);
}

void ControlPanel::cancel_auto_refresh() {
  // A tick already posted sees a different generation and does not run, so the loop stays stopped
  // until it is scheduled again.
  ++auto_refresh_generation_;
}

void ControlPanel::auto_refresh_tick() {
  // Waiting times and progress move with the clock: the panel refreshes through its own
  // subscription, and the other views of the campaigns (the flowchart) with it.
  services_.events.campaign_changed.raise();
  // The next tick is scheduled only after this one has run, so ticks never overlap.
  schedule_control_auto_refresh();
}

}  // namespace quorvel
