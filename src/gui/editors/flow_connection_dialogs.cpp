/*
 * Builds the two connection dialogs from the shared FlowDialog parts and checks their answers
 * before closing. PathTypeDialog sets path_ only in confirm, so ask() returns nothing after
 * Cancel, Escape or closing the window. ConnectionEditDialog lists every node but the source in
 * sorted order and preselects the current target. On Save it checks the chosen text against the
 * full id list and the source, then hands target and label to the save handler, whose answer
 * decides whether the dialog closes.
 */
#include "gui/editors/flow_connection_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "base/user_prompts.h"
#include "gui/common/theme.h"

namespace quorvel {

using namespace flow_dialog_parts;

namespace {

// Converts the std::string ids and labels for Qt as UTF-8, the encoding QString::fromStdString
// reads.
QString q(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace

// --- PathTypeDialog -----------------------------------------------------------------------------

PathTypeDialog::PathTypeDialog(QWidget* parent) : FlowDialog(parent, true) {
  // The widgets are created on the panel that dress returns as the column's parent, not on the
  // dialog itself.
  QVBoxLayout* column = dress(this, QStringLiteral("Select Path Type"), {280, 230}, false);
  QWidget* panel = column->parentWidget();
  column->addWidget(new QLabel(QStringLiteral("Choose path type for condition:"), panel));

  yes_ = new QCheckBox(QStringLiteral("YES path"), panel);
  // The object names come from the header constants, so each box can be found by name.
  yes_->setObjectName(QLatin1String(kYesBox));
  // YES starts ticked, and the exclusive group then keeps exactly one box ticked, so confirm never
  // sees neither.
  yes_->setChecked(true);
  auto* no = new QCheckBox(QStringLiteral("NO path"), panel);
  no->setObjectName(QLatin1String(kNoBox));
  // An exclusive group: ticking one unticks the other, and the ticked one cannot be unticked.
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  group->addButton(yes_);
  group->addButton(no);
  auto* boxes = new QVBoxLayout;
  // The left margin of 20 indents the boxes under the prompt.
  boxes->setContentsMargins(20, 0, 0, 0);
  boxes->addWidget(yes_);
  boxes->addWidget(no);
  column->addLayout(boxes);
  // The stretch takes the spare height, so the buttons sit at the bottom.
  column->addStretch(1);

  auto* ok = confirm_button(QStringLiteral("OK"), kOkButton, panel);
  auto* cancel = cancel_button(QStringLiteral("Cancel"), kCancelButton, panel);
  column->addLayout(centred_buttons(ok, cancel));
  connect(ok, &QPushButton::clicked, this, &PathTypeDialog::confirm);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  yes_->setFocus();
}

void PathTypeDialog::confirm() {
  // Only the YES box is kept as a member; the group guarantees that an unticked YES means NO is
  // ticked.
  path_ = yes_->isChecked() ? "YES" : "NO";
  accept();
}

void PathTypeDialog::showEvent(QShowEvent* event) {
  FlowDialog::showEvent(event);
  // Makes the dialog the active window once it is shown, so key presses reach it at once.
  activateWindow();
}

std::optional<std::string> PathTypeDialog::ask(QWidget* parent) {
  PathTypeDialog dialog(parent);
  // exec blocks until the dialog closes; path() is read before the stack-held dialog is destroyed.
  dialog.exec();
  return dialog.path();
}

// --- ConnectionEditDialog -----------------------------------------------------------------------

ConnectionEditDialog::ConnectionEditDialog(UserPrompts& prompts, const std::string& source,
                                           const std::string& label, const std::string& current_target,
                                           std::vector<std::string> node_ids,
                                           const std::string& initial_label_text, SaveHandler on_save,
                                           QWidget* parent)
    : FlowDialog(parent, true),
      prompts_(prompts),
      source_(source),
      node_ids_(std::move(node_ids)),
      on_save_(std::move(on_save)) {
  QVBoxLayout* column = dress(this, q("Edit Connection '" + label + "'"), {380, 300}, true);
  QWidget* panel = column->parentWidget();
  // Spacing 0 leaves only the explicit addSpacing gaps between rows.
  column->setSpacing(0);

  auto* source_label = new QLabel(q("Source: " + source), panel);
  source_label->setObjectName(QLatin1String(kSourceLabel));
  source_label->setFont(ui_font(10, true));
  source_label->setStyleSheet(QStringLiteral("color: %1;").arg(theme_color("cyan")));
  column->addWidget(source_label);
  column->addSpacing(5);
  auto* target_label = new QLabel(q("Current Target: " + current_target), panel);
  target_label->setObjectName(QLatin1String(kCurrentTarget));
  column->addWidget(target_label);
  column->addSpacing(15);

  // Every id except the source, sorted; for example ids {"b", "start", "a"} with source "start"
  // list as "a", "b".
  std::vector<std::string> targets;
  std::copy_if(node_ids_.begin(), node_ids_.end(), std::back_inserter(targets),
               [&](const std::string& id) { return id != source; });
  std::sort(targets.begin(), targets.end());
  column->addWidget(new QLabel(QStringLiteral("Change Target Node:"), panel));
  column->addSpacing(3);
  target_list_ = choice_list(targets, 22, kTargetList, panel);
  // findText gives -1 when the current target is no node any more, so nothing is chosen at the
  // start.
  target_list_->setCurrentIndex(target_list_->findText(q(current_target)));
  column->addWidget(target_list_, 0, Qt::AlignLeft);
  column->addSpacing(10);

  column->addWidget(new QLabel(QStringLiteral("Label (e.g., 'next', 'YES', 'NO'):"), panel));
  column->addSpacing(3);
  label_entry_ = entry(25, kLabelEntry, panel);
  label_entry_->setText(q(initial_label_text));
  column->addWidget(label_entry_);
  column->addStretch(1);

  auto* save = confirm_button(QStringLiteral("Save"), kSaveButton, panel);
  auto* cancel = cancel_button(QStringLiteral("Cancel"), kCancelButton, panel);
  column->addLayout(centred_buttons(save, cancel));
  connect(save, &QPushButton::clicked, this, &ConnectionEditDialog::confirm);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  target_list_->setFocus();
}

std::string ConnectionEditDialog::chosen_target() const {
  // Index -1 (nothing chosen) reads as an empty string, which confirm then checks like any other
  // text.
  return target_list_->currentIndex() < 0 ? std::string() : target_list_->currentText().toStdString();
}

std::string ConnectionEditDialog::label_text() const {
  return label_entry_->text().toStdString();
}

void ConnectionEditDialog::confirm() {
  const std::string target = chosen_target();
  // The text is checked against the full id list, not the listed targets; a failure shows an error
  // and leaves the dialog open.
  if (std::find(node_ids_.begin(), node_ids_.end(), target) == node_ids_.end())
    return prompts_.show_error("Error", "Invalid target node");
  // The source is in node_ids_, so it passes the first check and needs this separate one.
  if (target == source_) return prompts_.show_error("Error", "Cannot connect to self");
  // With no handler the dialog accepts directly; a handler answering false keeps it open. The
  // label goes on untrimmed.
  if (on_save_ && !on_save_(target, label_text())) return;
  accept();
}

}  // namespace quorvel
