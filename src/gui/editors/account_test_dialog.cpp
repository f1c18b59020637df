/*
 * Shows the results of an AccountTester run over a list of accounts while the run proceeds on a
 * worker thread. start() hands the run to services.workers. The tester reports through a Sink
 * whose line, progress and summary callbacks each post a closure to the dispatcher. That closure
 * then calls add_result, set_progress or set_summary on the dialog, and finished() enables Close
 * at the end. Each posted closure checks that the tester is not cancelled and that alive_ still
 * exists. done() and the destructor cancel the tester, so output arriving after either is dropped.
 */
#include "gui/editors/account_test_dialog.h"

#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <exception>
#include <iostream>

#include "base/dispatcher.h"
#include "base/worker_threads.h"
#include "gui/common/theme.h"
#include "gui/common/window_icon.h"

namespace quorvel {
namespace {

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

// "Consolas" where it is installed, else a Linux monospace family.
QFont results_font(int point_size, bool bold) {
  // The first installed family in this list is used. The Monospace hint picks a fixed-width font
  // when none of them is installed.
  QFont font;
  font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                    QStringLiteral("Liberation Mono"), QStringLiteral("Noto Sans Mono"),
                    QStringLiteral("monospace")});
  font.setStyleHint(QFont::Monospace);
  font.setPointSize(point_size);
  font.setBold(bold);
  return font;
}

}  // namespace

// Every line is bold. Info keeps the default light blue at 9 pt, header lines are cyan at 10 pt,
// and the rest use their state colour at 9 pt.
QTextCharFormat AccountTestDialog::line_format(LineStyle style) {
  // The text area is dark: the theme's light state colours.
  const char* color = "primary_blue_2";
  int size = 9;
  switch (style) {
    case LineStyle::success:
      color = "success";
      break;
    case LineStyle::error:
      color = "danger";
      break;
    case LineStyle::warning:
      color = "warning";
      break;
    case LineStyle::info:
      break;
    case LineStyle::header:
      color = "cyan";
      size = 10;
      break;
  }
  QTextCharFormat format;
  format.setFont(results_font(size, true));
  format.setForeground(QColor(theme_color(color)));
  return format;
}

const char* AccountTestDialog::summary_theme_color(SummaryColor color) {
  switch (color) {
    case SummaryColor::green:
      return "success";
    case SummaryColor::orange:
      return "warning";
    case SummaryColor::red:
      break;
  }
  // Red, and any value not named above, maps to danger.
  return "danger";
}

AccountTestDialog::AccountTestDialog(const AccountTestServices& services, std::vector<AccountToTest> accounts,
                                     QWidget* parent)
    : QDialog(parent), services_(services), accounts_(std::move(accounts)) {
  AccountTester::Options options;
  options.ca_file = services_.ca_file;
  options.dial = services_.dial;
  // Shared, so the worker's copy keeps the tester alive after the dialog is deleted. cancel() on
  // the UI thread reaches the same object the run is using.
  tester_ = std::make_shared<AccountTester>(services_.clock, std::move(options));

  const QString count = QString::number(accounts_.size());
  setWindowTitle(QStringLiteral("🔄 Testing %1 Account(s)").arg(count));
  resize(750, 600);
  setModal(true);
  set_window_icon(this, services_.paths);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 15, 15, 15);
  auto* heading = new QLabel(QStringLiteral("Testing %1 Sender Account(s)").arg(count));
  heading->setFont(QFont("Arial", 14, QFont::Bold));
  layout->addWidget(heading);

  progress_ = new QProgressBar;
  progress_->setObjectName(kProgressBar);
  // One step per account: with 3 accounts, the bar is full at set_progress(3, ...).
  progress_->setRange(0, static_cast<int>(accounts_.size()));
  progress_->setValue(0);
  layout->addWidget(progress_);
  progress_label_ = new QLabel(QStringLiteral("Starting tests..."));
  progress_label_->setObjectName(kProgressLabel);
  progress_label_->setFont(QFont("Arial", 10));
  layout->addWidget(progress_label_);

  auto* box = new QGroupBox(QStringLiteral("Test Results"));
  auto* box_layout = new QVBoxLayout(box);
  results_ = new QTextEdit;
  results_->setObjectName(kResults);
  results_->setReadOnly(true);
  results_->setLineWrapMode(QTextEdit::WidgetWidth);
  results_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  results_->setFont(results_font(9, false));
  const QFontMetrics metrics(results_->font());
  results_->setMinimumSize(metrics.horizontalAdvance(QLatin1Char('x')) * 80, metrics.lineSpacing() * 20);
  box_layout->addWidget(results_);
  layout->addWidget(box, 1);

  summary_ = new QLabel;
  summary_->setObjectName(kSummary);
  summary_->setFont(QFont("Arial", 11, QFont::Bold));
  layout->addWidget(summary_);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  close_ = new QPushButton(QStringLiteral("Close"));
  close_->setObjectName(kCloseButton);
  close_->setAutoDefault(false);
  close_->setEnabled(false);
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  bottom->addWidget(close_);
  layout->addLayout(bottom);
}

AccountTestDialog::~AccountTestDialog() {
  // Cancelling first makes the worker stop posting. Resetting alive_ then expires the weak copies,
  // so closures already queued, which use this, skip their call.
  tester_->cancel();
  alive_.reset();
}

void AccountTestDialog::done(int result) {
  // Covers Close, Escape and every other way the dialog ends. The run is cancelled before the
  // dialog hides and, with WA_DeleteOnClose, is deleted.
  tester_->cancel();
  QDialog::done(result);
}

void AccountTestDialog::start() {
  // The worker lambda captures this but uses it only inside posted closures, which run after the
  // alive check.
  const std::weak_ptr<int> alive = alive_;
  services_.workers.start(
      [this, alive, tester = tester_, accounts = accounts_, &dispatcher = services_.dispatcher] {
        // Output of a stopped run is dropped here and, if it was already on its way, on arrival.
        const auto post = [&](std::function<void()> fn) {
          if (tester->cancelled()) return;
          dispatcher.post(
              [alive, tester, fn = std::move(fn)] {
                if (alive.lock() && !tester->cancelled()) fn();
              },
              0);
        };
        AccountTester::Sink sink;
        // The sink functions capture the local post by reference, so they are valid only while
        // tester->run() runs inside this lambda.
        sink.line = [&](const std::string& text, LineStyle style) {
          post([this, text, style] { add_result(text, style); });
        };
        sink.progress = [&](int tested, const std::string& label) {
          post([this, tested, label] { set_progress(tested, label); });
        };
        sink.summary = [&](const std::string& text, SummaryColor color) {
          post([this, text, color] { set_summary(text, color); });
        };
        try {
          // finished() is posted only when run() returns true. A run that throws also posts it,
          // after the error is written to standard error.
          if (tester->run(accounts, sink)) post([this] { finished(); });
        } catch (const std::exception& e) {
          std::cerr << "Account test failed: " << e.what() << std::endl;
          post([this] { finished(); });
        }
      });
}

void AccountTestDialog::add_result(const std::string& text, LineStyle style) {
  // A separate cursor appends at the end whatever the user has selected. Moving the view's cursor
  // to the end then scrolls the new line into view.
  QTextCursor cursor(results_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(q(text + "\n"), line_format(style));
  results_->moveCursor(QTextCursor::End);
  results_->ensureCursorVisible();
}

void AccountTestDialog::set_progress(int tested, const std::string& label) {
  progress_->setValue(tested);
  progress_label_->setText(q(label));
}

void AccountTestDialog::set_summary(const std::string& text, SummaryColor color) {
  summary_->setText(q(text));
  summary_->setStyleSheet(QStringLiteral("color: %1;").arg(theme_color(summary_theme_color(color))));
}

void AccountTestDialog::finished() {
  close_->setEnabled(true);
}

AccountTestDialog* _show_account_test_dialog(const AccountTestServices& services,
                                             std::vector<AccountToTest> accounts, QWidget* parent) {
  auto* dialog = new AccountTestDialog(services, std::move(accounts), parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  // start() comes after open() and after construction is complete, because the worker's posted
  // closures call into this dialog.
  dialog->start();
  return dialog;
}

}  // namespace quorvel
