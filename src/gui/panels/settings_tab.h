#pragma once
// The Settings tab: the open-tracking service's base URL with Copy, the pixel test and the
// health check, whose window follows the check's steps as they come. The pixel test and the
// check run on worker threads; everything here runs on the UI thread.
#include <QDialog>
#include <QWidget>
#include <memory>
#include <string>

#include "checks/health_check.h"
#include "gui/panels/settings_services.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace quorvel {

class HealthCheckWindow final : public QDialog {
 public:
  // Builds the window; start() runs the check.
  HealthCheckWindow(const SettingsServices& services, QWidget* parent = nullptr);
  ~HealthCheckWindow() override;

  // Starts the check on a worker thread; its lines and status come back through the dispatcher.
  void start();

  static constexpr const char* kResults = "results";
  static constexpr const char* kProgress = "progress";
  static constexpr const char* kStatus = "status";
  static constexpr const char* kCloseButton = "close";

  // The colour a line of `color` is drawn in, in the theme.
  static QColor shown_color(HealthColor color);

  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void append(const std::string& text, HealthColor color);
  void finished();

  const SettingsServices services_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  QTextEdit* results_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* close_ = nullptr;
};

class SettingsTab final : public QWidget {
 public:
  explicit SettingsTab(const SettingsServices& services, QWidget* parent = nullptr);
  ~SettingsTab() override;

  // "🧪 Test Tracking": the pixel test, on a worker thread, reported in the status line.
  void _test_tracking_from_settings();
  // "📋 Copy": the base URL to the clipboard.
  void _copy_server_url();
  // "🏥 Health Check": a new modal window (deleted on close) running the check. Does not block.
  HealthCheckWindow* _run_health_check();

  QLabel* settings_action_status() const { return settings_action_status_; }
  QLineEdit* settings_server_entry() const { return settings_server_entry_; }

  static constexpr const char* kHealthCheckButton = "health_check";
  static constexpr const char* kTestTrackingButton = "test_tracking";
  static constexpr const char* kCopyButton = "copy_url";
  static constexpr const char* kServiceFrameTitle = "Open-Tracking Service";

 private:
  void set_status(const QString& text, const char* color);

  const SettingsServices services_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  QLabel* settings_action_status_ = nullptr;
  QLineEdit* settings_server_entry_ = nullptr;
};

}  // namespace quorvel
