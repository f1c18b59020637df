#pragma once
// The window shown while the application starts: logo, title, the current start-up step and a
// bouncing bar. It hides the main window until close(). UI thread only; the start-up runs on
// the UI thread between update_status calls, so each call repaints at once.
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

class QLabel;
class QTimer;

namespace quorvel {

struct AppPaths;

// The bouncing bar: a block that runs to one end of its trough and back, one step per tick.
class BounceBar final : public QWidget {
 public:
  explicit BounceBar(QWidget* parent = nullptr);
  void advance();
  int position() const { return position_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int position_ = 0;
  int step_ = 3;
};

class SplashScreen {
 public:
  // Object names of the parts tests look at.
  static constexpr const char* kLogo = "splash_logo";
  static constexpr const char* kStatus = "splash_status";
  static constexpr int kTickMs = 15;

  // Shows the splash centred on the screen and hides `main_window`.
  SplashScreen(QWidget* main_window, const AppPaths& paths);
  ~SplashScreen();
  SplashScreen(const SplashScreen&) = delete;
  SplashScreen& operator=(const SplashScreen&) = delete;

  // Shows `text` as the status line and repaints the splash before returning.
  void update_status(const std::string& text);
  // Stops the bar, destroys the splash window, then shows and raises the main window.
  void close();

  std::string status_text() const { return status_text_; }
  // The splash window; null once closed.
  QWidget* window() const { return window_; }

 private:
  QPointer<QWidget> main_window_;
  QPointer<QWidget> window_;
  QLabel* status_ = nullptr;
  QTimer* ticker_ = nullptr;
  std::string status_text_ = "Initializing...";
};

}  // namespace quorvel
