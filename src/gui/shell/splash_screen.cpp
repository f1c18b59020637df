/*
 * Shows a frameless, always-on-top start-up window with a logo, a title, a status line and a bar
 * that bounces on a 15 ms timer, while the main window stays hidden. The splash uses fixed colour
 * constants rather than the theme, and each label carries its own font size in its style sheet.
 * update_status may be called at any time. close() stops the timer, deletes the splash and shows
 * the main window. QPointer members let repeated close() calls and the destructor skip a window
 * that is already gone.
 */
#include "gui/shell/splash_screen.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/common/theme.h"
#include "gui/common/window_icon.h"

namespace quorvel {
namespace {

// The splash is shown before the theme is applied, so it carries its colours itself.
constexpr const char* kNavy = "#17243a";
constexpr const char* kCardBg = "#0f2b43";
constexpr const char* kPrimaryBlue = "#3f8fe8";
constexpr const char* kCyan = "#00d4c4";
constexpr const char* kText = "#e6f0fb";

constexpr int kWidth = 450, kHeight = 280;
constexpr int kBarLength = 300, kBarHeight = 8, kBlockLength = 60;

QLabel* make_label(const QString& text, int point_size, bool bold, const char* color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font(theme_font_family(), point_size);
  font.setBold(bold);
  label->setFont(font);
  label->setAlignment(Qt::AlignCenter);
  // In the label's own sheet too: the application sheet, set once the theme is up, would
  // otherwise bring every label back to size 10.
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent; font-size: %2pt; font-weight: %3;")
                           .arg(QLatin1String(color))
                           .arg(point_size)
                           .arg(bold ? QStringLiteral("bold") : QStringLiteral("normal")));
  return label;
}

}  // namespace

BounceBar::BounceBar(QWidget* parent) : QWidget(parent) {
  setFixedSize(kBarLength, kBarHeight);
}

void BounceBar::advance() {
  // With the 300 px trough and 60 px block, the block travels from 0 to 240. At 3 px per tick it
  // reaches 240 after 80 ticks, 1.2 s at 15 ms, and turns back. The clamp keeps it inside the
  // trough for steps that do not divide the range.
  const int end = kBarLength - kBlockLength;
  position_ += step_;
  if (position_ >= end || position_ <= 0) {
    position_ = std::clamp(position_, 0, end);
    step_ = -step_;
  }
  update();
}

void BounceBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(kNavy));
  painter.fillRect(QRect(position_, 0, kBlockLength, height()), QColor(kCyan));
}

SplashScreen::SplashScreen(QWidget* main_window, const AppPaths& paths) : main_window_(main_window) {
  // Hidden until close() shows it again.
  if (main_window_) main_window_->hide();

  window_ = new QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  // The window system's close does not delete it; only the destructor or close() does, through
  // window_.
  window_->setAttribute(Qt::WA_DeleteOnClose, false);
  window_->setFixedSize(kWidth, kHeight);
  window_->setObjectName(QStringLiteral("splash"));
  window_->setStyleSheet(
      QStringLiteral("QWidget#splash { background-color: %1; }").arg(QLatin1String(kNavy)));

  auto* outer = new QVBoxLayout(window_);
  outer->setContentsMargins(3, 3, 3, 3);
  auto* panel = new QFrame(window_);
  panel->setObjectName(QStringLiteral("splash_panel"));
  panel->setStyleSheet(QStringLiteral("QFrame#splash_panel { background-color: %1; border: 2px solid %2; }")
                           .arg(QLatin1String(kCardBg), QLatin1String(kPrimaryBlue)));
  outer->addWidget(panel);

  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addSpacing(30);

  std::string error;
  const QPixmap logo_image = load_resource_image(paths, "quorvel icon.png", &error);
  QLabel* logo;
  // Without the image file, a large envelope glyph stands in for the logo.
  if (logo_image.isNull()) {
    logo = make_label(QString::fromUtf8("📧"), 48, false, kPrimaryBlue, panel);
  } else {
    logo = new QLabel(panel);
    logo->setPixmap(logo_image.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logo->setAlignment(Qt::AlignCenter);
    logo->setStyleSheet(QStringLiteral("background: transparent;"));
  }
  logo->setObjectName(QLatin1String(kLogo));
  column->addWidget(logo, 0, Qt::AlignHCenter);
  column->addSpacing(15);

  column->addWidget(make_label(QStringLiteral("Quorvel"), 28, true, kCyan, panel), 0, Qt::AlignHCenter);
  column->addSpacing(2);
  column->addWidget(make_label(QStringLiteral("Email Campaign Automation"), 10, false, kText, panel), 0,
                    Qt::AlignHCenter);
  column->addSpacing(15 + 5);
  status_ = make_label(QString::fromStdString(status_text_), 10, false, kPrimaryBlue, panel);
  status_->setObjectName(QLatin1String(kStatus));
  column->addWidget(status_, 0, Qt::AlignHCenter);
  column->addSpacing(8 + 15);
  auto* bar = new BounceBar(panel);
  column->addWidget(bar, 0, Qt::AlignHCenter);
  column->addSpacing(15);
  column->addStretch(1);

  // A child of the splash window, so the timer is destroyed along with it.
  ticker_ = new QTimer(window_);
  QObject::connect(ticker_, &QTimer::timeout, bar, &BounceBar::advance);
  ticker_->start(kTickMs);

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    // Centred on the primary screen's geometry; with no primary screen, the window keeps whatever
    // position Qt gives it.
    window_->move(area.x() + (area.width() - kWidth) / 2, area.y() + (area.height() - kHeight) / 2);
  }
  window_->show();
  window_->raise();
}

SplashScreen::~SplashScreen() {
  delete window_.data();
}

void SplashScreen::update_status(const std::string& text) {
  // Kept even after close(), so status_text() still reports the last step.
  status_text_ = text;
  if (!window_) return;
  status_->setText(QString::fromStdString(text));
  // repaint draws at once, before the event pump below runs.
  window_->repaint();
  // Start-up blocks the event loop between steps; let the window system map and draw the
  // splash (and the bar move) now, as the toolkit's own splash does. No user input is taken.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void SplashScreen::close() {
  if (window_) {
    ticker_->stop();
    // Deleting through the QPointer nulls window_, so a second close() or the destructor deletes
    // nothing.
    delete window_.data();
  }
  // The main window is shown on every call, even when the splash was already gone.
  if (main_window_) {
    main_window_->show();
    main_window_->raise();
    main_window_->activateWindow();
  }
}

}  // namespace quorvel
