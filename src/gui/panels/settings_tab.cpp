/*
 * Builds the Settings tab and the health-check dialog it opens, and moves their slow work onto
 * worker threads. Each widget owns a shared_ptr<int> alive_ that its destructor resets, and a
 * worker holds only a weak_ptr copy of it. The worker sends every result back through the
 * dispatcher with post_if_alive, which drops the result once the widget is gone. The Health Check
 * button creates a HealthCheckWindow, opens it and calls start(). The check's sink posts each line
 * to append() and each status to the status label, and a final post to finished() is what enables
 * Close.
 */
#include "gui/panels/settings_tab.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include "base/activity_log.h"
#include "base/dispatcher.h"
#include "base/worker_threads.h"
#include "checks/tracking_client.h"
#include "gui/common/theme.h"
#include "gui/common/window_icon.h"
#include "model/tracking_credentials.h"

namespace quorvel {
namespace {

// QString::fromStdString reads the bytes as UTF-8, so the emoji and any non-ASCII text in messages
// come through intact.
QString q(const std::string& s) {
  return QString::fromStdString(s);
}

// Runs `fn` on the UI thread unless the widget that `alive` stands for is gone by then.
void post_if_alive(Dispatcher& dispatcher, const std::weak_ptr<int>& alive, std::function<void()> fn) {
  dispatcher.post(
      [alive, fn = std::move(fn)] {
        // lock() is tested just before fn runs; once the owner's destructor has reset alive_,
        // every fn still waiting in the dispatcher is skipped.
        if (alive.lock()) fn();
      },
      0);
}

}  // namespace

// ---- health check window ----

QColor HealthCheckWindow::shown_color(HealthColor color) {
  // The text area is dark: the plain lines take the theme's text colour, the others its light
  // state colours.
  switch (color) {
    case HealthColor::green:
      return QColor(theme_color("success"));
    case HealthColor::red:
      return QColor(theme_color("danger"));
    case HealthColor::orange:
      return QColor(theme_color("warning"));
    case HealthColor::blue:
      return QColor(theme_color("primary_blue_2"));
    case HealthColor::normal:
      break;
  }
  // HealthColor::normal, and any value the switch does not list, fall through to the theme's text
  // colour.
  return QColor(theme_color("text"));
}

// Everything starts in the running state: a busy progress bar, Close disabled and a starting
// status. Only finished() changes the bar and the button.
HealthCheckWindow::HealthCheckWindow(const SettingsServices& services, QWidget* parent)
    : QDialog(parent), services_(services) {
  setWindowTitle(QStringLiteral("🏥 Server Health Check"));
  resize(650, 550);
  setModal(true);
  set_window_icon(this, services_.paths);
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(QStringLiteral("🏥 Server Health Check"));
  QFont font = heading->font();
  font.setPointSize(14);
  font.setBold(true);
  heading->setFont(font);
  layout->addWidget(heading);

  auto* box = new QGroupBox(QStringLiteral("Check Results"));
  auto* box_layout = new QVBoxLayout(box);
  results_ = new QTextEdit;
  results_->setObjectName(kResults);
  results_->setReadOnly(true);
  results_->setLineWrapMode(QTextEdit::WidgetWidth);
  results_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSize(9);
  results_->setFont(mono);
  const QFontMetrics metrics(mono);
  // The minimum size comes from the fixed font: 70 'x' advances wide and 20 line spacings tall, so
  // the area fits about 70 columns by 20 rows at any point size.
  results_->setMinimumSize(metrics.horizontalAdvance(QLatin1Char('x')) * 70, metrics.lineSpacing() * 20);
  box_layout->addWidget(results_);
  layout->addWidget(box, 1);

  progress_ = new QProgressBar;
  progress_->setObjectName(kProgress);
  progress_->setRange(0, 0);  // moving until the check ends
  progress_->setTextVisible(false);
  layout->addWidget(progress_);
  status_ = new QLabel(QStringLiteral("Starting health check..."));
  status_->setObjectName(kStatus);
  layout->addWidget(status_);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  close_ = new QPushButton(QStringLiteral("Close"));
  close_->setObjectName(kCloseButton);
  close_->setAutoDefault(false);
  // The enabled state of Close is the one switch that reject() and closeEvent() also test, so the
  // window cannot be closed by any route until finished() runs.
  close_->setEnabled(false);
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  bottom->addWidget(close_);
  layout->addLayout(bottom);
}

HealthCheckWindow::~HealthCheckWindow() {
  // Resetting alive_ first expires every weak_ptr the worker holds, so any line, status or
  // finished() call posted after this is skipped.
  alive_.reset();
}

void HealthCheckWindow::start() {
  // Only a weak_ptr goes to the worker; a shared_ptr copy would keep the token alive, and the
  // alive check would always pass.
  const std::weak_ptr<int> alive = alive_;
  HealthCheck::Options options;
  options.ca_file = services_.ca_file;
  options.pause = services_.health_check_pause;
  // The CA file, the pause and the credentials path are read here, on the UI thread, before the
  // worker starts.
  options.credentials_path = services_.tracking._get_credentials_path().string();
  auto check = std::make_shared<HealthCheck>(services_.check_connection, services_.tracking.identity(),
                                             services_.clock, std::move(options));
  // The worker lambda captures `this` but touches the window only inside posted lambdas, after the
  // alive check. The shared_ptr to the HealthCheck keeps the check in existence for as long as the
  // worker holds it.
  services_.workers.start([this, alive, check, &dispatcher = services_.dispatcher] {
    HealthCheck::Sink sink;
    // The [&] captures refer to this worker lambda's own copies of dispatcher and alive, which
    // stay valid while check->run executes inside it.
    sink.line = [&](const std::string& text, HealthColor color) {
      post_if_alive(dispatcher, alive, [this, text, color] { append(text, color); });
    };
    sink.status = [&](const std::string& text) {
      post_if_alive(dispatcher, alive, [this, text] { status_->setText(q(text)); });
    };
    check->run(sink);
    // This is posted once run has returned, whatever the check reported, so Close becomes usable
    // at the end of every run.
    post_if_alive(dispatcher, alive, [this] { finished(); });
  });
}

// Closing is for after the check: the window-system close and Escape wait for it as "Close" does.
void HealthCheckWindow::reject() {
  if (close_->isEnabled()) QDialog::reject();
}

void HealthCheckWindow::closeEvent(QCloseEvent* event) {
  if (close_->isEnabled())
    QDialog::closeEvent(event);
  else
    event->ignore();
}

void HealthCheckWindow::append(const std::string& text, HealthColor color) {
  QTextCharFormat format;
  format.setForeground(shown_color(color));
  QTextCursor cursor(results_->document());
  cursor.movePosition(QTextCursor::End);
  // A new block is inserted only when text already exists, so the first line does not follow an
  // empty paragraph and each later line gets a paragraph of its own.
  if (!results_->document()->isEmpty()) cursor.insertBlock();
  cursor.insertText(q(text), format);
  // The view jumps to the bottom after each line, so the latest result stays in view.
  results_->verticalScrollBar()->setValue(results_->verticalScrollBar()->maximum());
}

void HealthCheckWindow::finished() {
  // Changing the range from 0..0 to 0..1 and setting 1 stops the busy animation and shows a full
  // bar.
  progress_->setRange(0, 1);
  progress_->setValue(1);
  close_->setEnabled(true);
}

// ---- tab ----

SettingsTab::SettingsTab(const SettingsServices& services, QWidget* parent)
    : QWidget(parent), services_(services) {
  setObjectName(QStringLiteral("settings_tab"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  auto* title = new QLabel(QStringLiteral("⚙️ Settings"));
  QFont font = title->font();
  font.setPointSize(16);
  font.setBold(true);
  title->setFont(font);
  layout->addWidget(title);

  // The identity is read once here, so whether the Test Tracking button exists and the URL the
  // entry shows stay fixed for this tab's lifetime.
  const TrackingIdentity identity = services_.tracking.identity();
  auto* service = new QGroupBox(QString::fromUtf8(kServiceFrameTitle));
  auto* service_layout = new QVBoxLayout(service);
  auto* buttons = new QHBoxLayout;
  auto* health = new QPushButton(QStringLiteral("🏥 Health Check"));
  health->setObjectName(kHealthCheckButton);
  connect(health, &QPushButton::clicked, this, [this] { _run_health_check(); });
  buttons->addWidget(health);
  if (identity.configured()) {
    auto* test = new QPushButton(QStringLiteral("🧪 Test Tracking"));
    test->setObjectName(kTestTrackingButton);
    connect(test, &QPushButton::clicked, this, [this] { _test_tracking_from_settings(); });
    buttons->addWidget(test);
  }
  buttons->addStretch();
  service_layout->addLayout(buttons);
  settings_action_status_ = new QLabel;
  settings_action_status_->setObjectName(QStringLiteral("settings_action_status"));
  service_layout->addWidget(settings_action_status_);
  layout->addWidget(service);

  auto* server = new QGroupBox(QStringLiteral("Server Settings"));
  auto* server_layout = new QHBoxLayout(server);
  server_layout->addWidget(new QLabel(QStringLiteral("Tracking Server URL:")));
  settings_server_entry_ = new QLineEdit(q(identity.tracking_server_url));
  settings_server_entry_->setObjectName(QStringLiteral("settings_server_entry"));
  // The entry is read-only, for display and selection; Copy takes the URL from the identity, not
  // from this text.
  settings_server_entry_->setReadOnly(true);
  settings_server_entry_->setFixedWidth(
      settings_server_entry_->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 60);
  server_layout->addWidget(settings_server_entry_);
  auto* copy = new QPushButton(QStringLiteral("📋 Copy"));
  copy->setObjectName(kCopyButton);
  connect(copy, &QPushButton::clicked, this, [this] { _copy_server_url(); });
  server_layout->addWidget(copy);
  server_layout->addStretch();
  layout->addWidget(server);
  layout->addStretch();
}

SettingsTab::~SettingsTab() {
  alive_.reset();
}

// `color` is a theme key such as "success" or "danger", looked up by theme_color. The font size is
// set in the same sheet because setStyleSheet replaces the label's previous sheet.
void SettingsTab::set_status(const QString& text, const char* color) {
  settings_action_status_->setText(text);
  settings_action_status_->setStyleSheet(QString("color: %1; font-size: 10pt;").arg(theme_color(color)));
}

void SettingsTab::_test_tracking_from_settings() {
  set_status(QStringLiteral("⏳ Testing tracking pixel..."), "primary_blue_2");
  // Up to 10 s of waiting for the service: on a worker, so the window stays responsive.
  const std::weak_ptr<int> alive = alive_;
  services_.workers.start(
      [this, alive, &client = services_.tracking_client, &dispatcher = services_.dispatcher] {
        const TrackingTestResult result = client.test_tracking_pixel();
        post_if_alive(dispatcher, alive, [this, result] {
          // Kind::ok maps to the success colour, Kind::warning to warning, and any other kind to
          // danger.
          const char* color = result.kind == TrackingTestResult::Kind::ok        ? "success"
                              : result.kind == TrackingTestResult::Kind::warning ? "warning"
                                                                                 : "danger";
          set_status(q(result.text), color);
        });
      });
}

void SettingsTab::_copy_server_url() {
  // The URL is read from the identity again, rather than from the entry's text, which was filled
  // once at construction.
  const std::string url = services_.tracking.identity().tracking_server_url;
  QApplication::clipboard()->setText(q(url));
  set_status(QStringLiteral("✅ Server URL copied to clipboard"), "success");
  services_.log.log("📋 Server URL copied: " + url);
}

HealthCheckWindow* SettingsTab::_run_health_check() {
  // The window is parented to the top-level window, not to the tab. WA_DeleteOnClose frees it when
  // it closes, and open() returns at once, so start() runs with the window already shown.
  auto* window = new HealthCheckWindow(services_, this->window());
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->open();
  window->start();
  // The returned pointer is valid only until the window is closed and deleted.
  return window;
}

}  // namespace quorvel
