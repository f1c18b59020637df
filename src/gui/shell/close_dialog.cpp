/*
 * Builds the modal close question: a count message, three check boxes that behave like radio
 * buttons, and OK and Cancel. OK turns the ticked box's position into YES, NO or CANCEL, or into
 * no answer when none is ticked; Cancel always gives CANCEL. finish() stores the answer and ends
 * exec() as accepted only when there is one. The window's close event and reject() are swallowed,
 * so only the two buttons end it.
 */
#include "gui/shell/close_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/common/theme.h"
#include "gui/common/window_icon.h"

namespace quorvel {

CloseDialog::CloseDialog(int running, int scheduled, bool tray_available, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Running Campaigns"));
  setModal(true);
  setFixedSize(400, 300);

  auto* panel = add_dialog_panel(this);
  // Relies on add_dialog_panel giving the panel a vertical box layout; the cast does not check it.
  auto* column = static_cast<QVBoxLayout*>(panel->layout());
  column->setSpacing(0);

  auto* message = new QLabel(message_text(running, scheduled), panel);
  message->setObjectName(QLatin1String(kMessage));
  message->setWordWrap(true);
  message->setMaximumWidth(340);
  message->setStyleSheet(QStringLiteral("font-size: 11pt;"));
  column->addWidget(message);
  column->addSpacing(15);

  // Parallel to boxes_: index 0 is the tray choice and maps to YES, 1 to NO, 2 to CANCEL.
  const char* names[] = {kTrayBox, kStopBox, kStayBox};
  const char* texts[] = {"Minimize to tray and keep campaigns active",
                         "Stop all campaigns (running + scheduled) and exit", "Stay in application"};
  for (int i = 0; i < 3; ++i) {
    auto* box = new QCheckBox(QString::fromUtf8(texts[i]), panel);
    box->setObjectName(QLatin1String(names[i]));
    connect(box, &QCheckBox::toggled, this, [this, box](bool checked) { tick(box, checked); });
    column->addWidget(box, 0, Qt::AlignLeft);
    boxes_[i] = box;
  }
  if (!tray_available) {
    boxes_[0]->setEnabled(false);
    // The panel's sheet gives every box the same text colour; dim the one that cannot be chosen.
    boxes_[0]->setStyleSheet(QStringLiteral("QCheckBox:disabled { color: %1; }")
                                 .arg(QColor(theme_color("text")).darker(170).name()));
    boxes_[0]->setToolTip(
        QStringLiteral("This desktop has no system tray, so the window cannot be hidden there."));
  }
  column->addSpacing(20);

  auto* ok = new QPushButton(QStringLiteral("OK"), panel);
  ok->setObjectName(QLatin1String(kOkButton));
  set_named_style(ok, kConfirmStyle);
  ok->setStyleSheet(QStringLiteral("padding: 5px 25px;"));  // wider than the common confirm button
  ok->setCursor(Qt::PointingHandCursor);
  ok->setAutoDefault(false);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), panel);
  cancel->setObjectName(QLatin1String(kCancelButton));
  set_named_style(cancel, kCancelStyle);
  cancel->setStyleSheet(QStringLiteral("padding: 5px 20px;"));
  cancel->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(5);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  column->addLayout(buttons);
  column->addStretch(1);

  connect(ok, &QPushButton::clicked, this, [this] {
    // At most one box is ticked, so the first found decides: the stay box alone gives i = 2,
    // CANCEL, and an accepted dialog.
    static constexpr CloseAnswer order[] = {CloseAnswer::YES, CloseAnswer::NO, CloseAnswer::CANCEL};
    for (int i = 0; i < 3; ++i)
      if (boxes_[i]->isChecked()) return finish(order[i]);
    // Nothing ticked: no answer and a rejected dialog; on_closing then does nothing and the window
    // stays.
    finish(std::nullopt);
  });
  connect(cancel, &QPushButton::clicked, this, [this] { finish(CloseAnswer::CANCEL); });
}

QString CloseDialog::message_text(int running, int scheduled) {
  // running 2, scheduled 1 gives "2 campaign(s) running + 1 scheduled."; both zero falls to the
  // scheduled text with 0.
  if (running > 0 && scheduled > 0)
    return QStringLiteral("%1 campaign(s) running + %2 scheduled.\nChoose an action:")
        .arg(running)
        .arg(scheduled);
  if (running > 0) return QStringLiteral("%1 campaign(s) are running.\nChoose an action:").arg(running);
  return QStringLiteral("%1 campaign(s) are scheduled.\nChoose an action:").arg(scheduled);
}

void CloseDialog::tick(QCheckBox* box, bool checked) {
  // Unticking the others fires their toggled(false), which returns here at once, so there is no
  // loop.
  if (!checked) return;
  for (QCheckBox* other : boxes_)
    if (other != box) other->setChecked(false);
}

void CloseDialog::finish(std::optional<CloseAnswer> answer) {
  answer_ = answer;
  done(answer ? QDialog::Accepted : QDialog::Rejected);
}

void CloseDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
}

// The dialog lives on the stack: answer() is read after exec() returns and before the dialog is
// destroyed.
std::optional<CloseAnswer> ask_checkbox_close_action(QWidget* parent, const AppPaths& paths, int running,
                                                     int scheduled, bool tray_available) {
  CloseDialog dialog(running, scheduled, tray_available, parent);
  set_window_icon(&dialog, paths);
  dialog.exec();
  return dialog.answer();
}

}  // namespace quorvel
