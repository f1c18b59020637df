/*
 * Builds a fixed-size modal warning with a heading, explanatory text and Continue and Cancel
 * buttons, and turns its one outcome into a single call of the answer callback. Both buttons end
 * the dialog through accept or reject, and the finished signal maps the result to true or false,
 * so Escape or closing the window also reports false. open_over creates the dialog on the heap,
 * centres it over the parent's top-level window and opens it without blocking.
 */
#include "gui/panels/bulk_mode_warning.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/common/theme.h"

namespace quorvel {

BulkModeWarning::BulkModeWarning(std::function<void(bool)> on_answer, QWidget* parent) : QDialog(parent) {
  setObjectName(kObjectName);
  setWindowTitle("⚠️ Bulk Mode Warning");
  setFixedSize(450, 290);
  setModal(true);
  // Closing deletes the dialog, so the pointer open_over returns must not be used once the answer
  // has arrived.
  setAttribute(Qt::WA_DeleteOnClose);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(0);

  auto* heading = new QLabel("⚠️ Warning: Bulk Mode Selected", this);
  heading->setFont(QFont("Arial", 12, QFont::Bold));
  heading->setStyleSheet("color: #e74c3c;");
  heading->setAlignment(Qt::AlignCenter);
  layout->addWidget(heading);
  layout->addSpacing(10);

  auto* text = new QLabel(
      "Sending a large number of emails in bulk mode may result in\nyour email being flagged as SPAM.\n\n"
      "Your sender account may be temporarily blocked and your\nsender reputation may be damaged.\n\n"
      "Do you want to continue with Bulk mode?",
      this);
  text->setFont(QFont("Arial", 10));
  text->setAlignment(Qt::AlignCenter);
  layout->addWidget(text);
  layout->addSpacing(15);

  auto* buttons = new QHBoxLayout;
  // The outer layout already has 20 px margins, so 30 px more here gives the 50.
  buttons->setContentsMargins(50 - 20, 0, 50 - 20, 0);  // 50 px from the window's edges
  auto* continue_button = new QPushButton("Continue", this);
  continue_button->setObjectName(kContinueButton);
  auto* cancel_button = new QPushButton("Cancel", this);
  cancel_button->setObjectName(kCancelButton);
  for (QPushButton* b : {continue_button, cancel_button})
    b->setMinimumWidth(QFontMetrics(b->font()).averageCharWidth() * 12);
  set_named_style(continue_button, kConfirmStyle);
  set_named_style(cancel_button, kCancelStyle);
  buttons->addWidget(continue_button);
  buttons->addStretch();
  buttons->addWidget(cancel_button);
  layout->addLayout(buttons);
  layout->addStretch();

  connect(continue_button, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
  // Closing the window rejects, so it counts as Cancel.
  connect(this, &QDialog::finished, this,
          [on_answer = std::move(on_answer)](int result) { on_answer(result == QDialog::Accepted); });
}

BulkModeWarning* BulkModeWarning::open_over(QWidget* parent, std::function<void(bool)> on_answer) {
  auto* dialog = new BulkModeWarning(std::move(on_answer), parent);
  if (parent) {
    const QRect over = parent->window()->frameGeometry();
    // Example: a 1000×800 frame at (100, 50) has its centre at (599, 449), because Qt's right edge
    // is x + width − 1; taking off half of 450×290 puts the dialog at (374, 304).
    dialog->move(over.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
  }
  // open() shows the dialog window-modal and returns at once, so the answer arrives later through
  // finished and not as a return value.
  dialog->open();
  return dialog;
}

}  // namespace quorvel
