/*
 * Builds the flowchart's node dialogs on one FlowDialog base, with small widget helpers in
 * flow_dialog_parts. The step and condition dialogs are made through for_add and for_edit: each
 * constructs the dialog, lays out its widgets, then fills them from the caller's values, in that
 * order, because the filling needs the widgets to exist. The user edits, then confirm() runs its
 * checks in turn; the first failure shows an error through prompts_ and returns with the dialog
 * still open. Only when every check passes are the result fields written and accept() called.
 * FlowDialog::keyPressEvent sends Return to confirm() where a dialog has asked for that.
 */
#include "gui/editors/flow_node_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "base/user_prompts.h"
#include "engine/flow_node_input.h"
#include "gui/common/theme.h"

namespace quorvel {

namespace {

// fromStdString reads the bytes as UTF-8, so ids and template names pass through unchanged.
QString q(const std::string& s) {
  return QString::fromStdString(s);
}

// Width of `chars` zero digits in the widget's current font. If '0' advances 7 px, 30 chars gives
// 210 px. Set any font change before calling, or the width is measured in the old font.
int char_width(const QWidget* widget, int chars) {
  return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars;
}

// The label is owned by `parent`. With no font it keeps whatever font it inherits.
QLabel* label(const QString& text, QWidget* parent, const QFont* font = nullptr) {
  auto* l = new QLabel(text, parent);
  if (font) l->setFont(*font);
  return l;
}

// The grey of whatever is switched off; the theme's own disabled text.
QString grey() {
  return control_colors().at("disabled_text").name();
}

}  // namespace

// --- shared parts -------------------------------------------------------------------------------

namespace flow_dialog_parts {

// A resizable dialog only gets a starting size; otherwise setFixedSize locks both the minimum and
// maximum. The cast assumes add_dialog_panel gives its panel a QVBoxLayout.
QVBoxLayout* dress(QDialog* dialog, const QString& title, QSize size, bool resizable) {
  dialog->setWindowTitle(title);
  if (resizable)
    dialog->resize(size);
  else
    dialog->setFixedSize(size);
  return static_cast<QVBoxLayout*>(add_dialog_panel(dialog)->layout());
}

// autoDefault off keeps a focused button from becoming the default, so Return reaches
// FlowDialog::keyPressEvent instead of clicking it.
QPushButton* confirm_button(const QString& text, const char* object_name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QLatin1String(object_name));
  set_named_style(button, kConfirmStyle);
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoDefault(false);
  return button;
}

// Same as confirm_button but with the cancel style and the normal cursor.
QPushButton* cancel_button(const QString& text, const char* object_name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QLatin1String(object_name));
  set_named_style(button, kCancelStyle);
  button->setAutoDefault(false);
  return button;
}

// A QComboBox is not editable unless made so, so only `items` can be picked. With no items,
// currentIndex is -1 and currentText is empty, which the confirm checks rely on. The size policy
// fixes the width at `chars` rather than growing it to fit the longest item.
QComboBox* choice_list(const std::vector<std::string>& items, int chars, const char* object_name,
                       QWidget* parent) {
  auto* list = new QComboBox(parent);
  list->setObjectName(QLatin1String(object_name));
  for (const std::string& item : items) list->addItem(q(item));
  list->setMinimumContentsLength(chars);
  list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  return list;
}

// The 18 is 2 × 8 px padding plus 2 × 1 px border. With a 7 px '0', 30 chars gives 228 px.
QLineEdit* entry(int chars, const char* object_name, QWidget* parent) {
  auto* line = new QLineEdit(parent);
  line->setObjectName(QLatin1String(object_name));
  // Room for the characters inside the theme's 8 px padding and 1 px border.
  line->setFixedWidth(char_width(line, chars) + 18);
  return line;
}

// The equal stretches on both sides split the free space, which keeps the pair centred as the
// dialog resizes.
QHBoxLayout* centred_buttons(QPushButton* confirm, QPushButton* cancel, int spacing) {
  auto* row = new QHBoxLayout;
  row->setSpacing(spacing);
  row->addStretch(1);
  row->addWidget(confirm);
  row->addWidget(cancel);
  row->addStretch(1);
  return row;
}

// The single stretch between the two buttons pushes them to the row's ends.
QHBoxLayout* spread_buttons(QPushButton* confirm, QPushButton* cancel) {
  auto* row = new QHBoxLayout;
  row->addWidget(confirm);
  row->addStretch(1);
  row->addWidget(cancel);
  return row;
}

QFont ui_font(int points, bool bold) {
  QFont font(theme_font_family(), points);
  font.setBold(bold);
  return font;
}

// Always Arial, whatever the theme's family is.
QFont arial_font(int points, bool bold) {
  QFont font(QStringLiteral("Arial"), points);
  font.setBold(bold);
  return font;
}

}  // namespace flow_dialog_parts

using namespace flow_dialog_parts;

// --- FlowDialog ---------------------------------------------------------------------------------

FlowDialog::FlowDialog(QWidget* parent, bool return_confirms)
    : QDialog(parent), return_confirms_(return_confirms) {
  // The dialog is modal even when it is opened with show() rather than exec().
  setModal(true);
}

// Both the main Return key and the keypad Enter key count. Accepting the event stops QDialog from
// handling it as well. Without return_confirms_, QDialog handles the key itself, and its Escape
// closes the dialog as rejected.
void FlowDialog::keyPressEvent(QKeyEvent* event) {
  const bool is_return = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (return_confirms_ && is_return) {
    event->accept();
    confirm();
    return;
  }
  QDialog::keyPressEvent(event);
}

// --- StepNodeDialog -----------------------------------------------------------------------------

StepNodeDialog::StepNodeDialog(UserPrompts& prompts, bool adding, std::vector<std::string> template_names,
                               QWidget* parent)
    : FlowDialog(parent, true),
      prompts_(prompts),
      adding_(adding),
      template_names_(std::move(template_names)) {}

// id_taken_ is set before anything can call confirm(). The starting wait is "24" hours.
StepNodeDialog* StepNodeDialog::for_add(UserPrompts& prompts, const std::string& suggested_id,
                                        std::vector<std::string> template_names,
                                        std::function<bool(const std::string&)> id_taken, QWidget* parent) {
  auto* dialog = new StepNodeDialog(prompts, true, std::move(template_names), parent);
  dialog->id_taken_ = std::move(id_taken);
  dialog->setWindowTitle(QStringLiteral("Add Step Node"));
  dialog->resize(500, 700);
  dialog->build(QStringLiteral("24"));
  dialog->id_entry_->setText(q(suggested_id));
  if (!dialog->template_names_.empty()) dialog->template_list_->setCurrentIndex(0);
  // Applies the single-mode look and fills the count label. build leaves the box area unstyled and
  // the count empty.
  dialog->set_shuffle_mode(false);
  dialog->id_entry_->setFocus();
  return dialog;
}

// fixed_id_ is set before build, because build shows it in the id label.
StepNodeDialog* StepNodeDialog::for_edit(UserPrompts& prompts, const std::string& id,
                                         std::vector<std::string> template_names,
                                         const std::vector<std::string>& step_templates, double wait_hours,
                                         bool reply_in_thread, QWidget* parent) {
  auto* dialog = new StepNodeDialog(prompts, false, std::move(template_names), parent);
  dialog->fixed_id_ = id;
  dialog->setWindowTitle(q("Edit Step: " + id));
  dialog->resize(520, 680);
  dialog->build(q(hours_text(wait_hours)));
  // front() is the template the drop-down shows in single mode. If it has to be appended, findText
  // then finds it at the end of the list.
  if (!step_templates.empty()) {
    // A template deleted since stays shown, so that saving only a new wait keeps it.
    const QString first = q(step_templates.front());
    if (dialog->template_list_->findText(first) < 0) dialog->template_list_->addItem(first);
    dialog->template_list_->setCurrentIndex(dialog->template_list_->findText(first));
  }
  // boxes_[i] was made for template_names_[i], so indexes pair up. A step template missing from
  // template_names_ has no box to tick.
  for (size_t i = 0; i < dialog->boxes_.size(); ++i)
    dialog->boxes_[i]->setChecked(std::find(step_templates.begin(), step_templates.end(),
                                            dialog->template_names_[i]) != step_templates.end());
  // This comes after the ticking because single mode clears every tick. A step with {"A"} shows A
  // in the drop-down and no ticks. A step with {"A","B"} opens in shuffle mode with "2 selected".
  dialog->set_shuffle_mode(step_templates.size() > 1);
  dialog->reply_box_->setChecked(reply_in_thread);
  return dialog;
}

// Adding puts the column straight on the dialog with 10 px margins. Editing puts it in the themed
// card panel with 15 px margins. `panel` is the widget that parents the children in each case.
void StepNodeDialog::build(const QString& wait_text) {
  QVBoxLayout* column = nullptr;
  QWidget* panel = this;
  if (adding_) {
    column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
  } else {
    column = static_cast<QVBoxLayout*>(add_dialog_panel(this)->layout());
    column->setContentsMargins(15, 15, 15, 15);
    panel = column->parentWidget();
  }

  if (adding_) {
    column->addWidget(label(QStringLiteral("Node ID (e.g., Step1):"), panel));
    id_entry_ = entry(30, kIdEntry, panel);
    column->addWidget(id_entry_);
  } else {
    const QFont font = ui_font(11, true);
    auto* id_label = label(q("Node ID: " + fixed_id_), panel, &font);
    id_label->setObjectName(QStringLiteral("node_label"));
    id_label->setStyleSheet(QStringLiteral("color: %1;").arg(theme_color("cyan")));
    column->addWidget(id_label);
  }
  column->addSpacing(10);

  // The add dialog uses Arial headings; the editor uses the theme family.
  const QFont heading = adding_ ? arial_font(10, true) : ui_font(10, true);
  column->addWidget(label(QStringLiteral("Template Selection:"), panel, &heading));
  single_ = new QRadioButton(QStringLiteral("Use single template"), panel);
  single_->setObjectName(QLatin1String(kSingleMode));
  // Both radio buttons share the parent `panel`, so they are auto-exclusive: checking one unchecks
  // the other.
  single_->setChecked(true);
  shuffle_ = new QRadioButton(QStringLiteral("Smart shuffle between multiple templates"), panel);
  shuffle_->setObjectName(QLatin1String(kShuffleMode));
  auto* modes = new QVBoxLayout;
  modes->setContentsMargins(20, 0, 0, 0);
  modes->addWidget(single_);
  modes->addWidget(shuffle_);
  column->addLayout(modes);

  auto* template_row = new QHBoxLayout;
  template_row->addWidget(label(QStringLiteral("Template:"), panel));
  template_list_ = choice_list(template_names_, 30, kTemplateList, panel);
  template_row->addWidget(template_list_);
  template_row->addStretch(1);
  column->addLayout(template_row);

  auto* group = new QGroupBox(QStringLiteral("Select templates to shuffle"), panel);
  auto* group_column = new QVBoxLayout(group);
  group_column->setContentsMargins(10, 10, 10, 10);
  box_area_ = new QScrollArea(group);
  box_area_->setObjectName(QLatin1String(kShuffleList));
  box_area_->setWidgetResizable(true);
  box_area_->setFixedHeight(adding_ ? 200 : 180);
  auto* boxes = new QWidget;
  boxes->setObjectName(QStringLiteral("shuffle_boxes"));
  boxes->setAttribute(Qt::WA_StyledBackground);
  auto* box_column = new QVBoxLayout(boxes);
  // With no templates the drop-down is empty, so confirming in single mode ends at "Please select
  // a template", and in shuffle mode there is nothing to tick.
  if (template_names_.empty()) {
    const QFont font = arial_font(10, false);
    auto* none = label(adding_ ? QStringLiteral("⚠ No templates available. Create templates first.")
                               : QStringLiteral("⚠ No templates available."),
                       boxes, &font);
    none->setObjectName(QLatin1String(kNoTemplates));
    none->setStyleSheet(QStringLiteral("color: orange;"));
    box_column->addWidget(none);
  }
  for (size_t i = 0; i < template_names_.size(); ++i) {
    auto* box = new QCheckBox(q(template_names_[i]), boxes);
    // Names run template_box_0, template_box_1, and so on, by list index.
    box->setObjectName(QLatin1String(kTemplateBoxPrefix) + QString::number(i));
    // Programmatic setChecked also emits toggled, so select_all, deselect_all and set_shuffle_mode
    // keep the count current too.
    connect(box, &QCheckBox::toggled, this, [this] { update_count(); });
    box_column->addWidget(box);
    boxes_.push_back(box);
  }
  box_column->addStretch(1);
  box_area_->setWidget(boxes);
  group_column->addWidget(box_area_);

  select_all_ = new QPushButton(QStringLiteral("✓ Select All"), group);
  select_all_->setObjectName(QLatin1String(kSelectAll));
  deselect_all_ = new QPushButton(QStringLiteral("✗ Deselect All"), group);
  deselect_all_->setObjectName(QLatin1String(kDeselectAll));
  count_ = new QLabel(group);
  count_->setObjectName(QLatin1String(kCount));
  count_->setFont(arial_font(9, true));
  auto* list_buttons = new QHBoxLayout;
  // The add dialog sizes these buttons to 15 chars. The editor makes them flat with its own sheet,
  // which greys them out when disabled.
  for (QPushButton* button : {select_all_, deselect_all_}) {
    button->setAutoDefault(false);
    if (adding_) {
      button->setMinimumWidth(char_width(button, 15));
    } else {
      button->setFlat(true);
      button->setStyleSheet(
          QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; "
                         "padding: 4px 10px; font-family: '%3'; font-size: 9pt; "
                         "font-weight: normal; } QPushButton:disabled { color: %4; }")
              .arg(theme_color("header_bg"), theme_color("text"), theme_font_family(), grey()));
    }
    list_buttons->addWidget(button);
  }
  list_buttons->addStretch(1);
  list_buttons->addWidget(count_);
  group_column->addLayout(list_buttons);
  column->addWidget(group);

  column->addWidget(label(QStringLiteral("Wait time (hours) - minimum 0.01:"), panel));
  // The last widget added is the wait label just above, which the add dialog sets to 9 pt Arial.
  if (adding_) column->itemAt(column->count() - 1)->widget()->setFont(arial_font(9, false));
  wait_entry_ = entry(adding_ ? 20 : 10, kWaitEntry, panel);
  wait_entry_->setText(wait_text);
  column->addWidget(wait_entry_);
  column->addSpacing(8);
  reply_box_ = new QCheckBox(QStringLiteral("Send as a reply in the same thread"), panel);
  reply_box_->setObjectName(QLatin1String(kReplyInThreadBox));
  reply_box_->setToolTip(
      QStringLiteral("The message answers the contact's previous one: same conversation, subject \"Re: …\".\n"
                     "With no earlier message to the contact it starts a new one."));
  column->addWidget(reply_box_);
  column->addStretch(1);

  auto* save = new QPushButton(adding_ ? QStringLiteral("➕ Save") : QStringLiteral("💾 Save Changes"), panel);
  save->setObjectName(QLatin1String(kSaveButton));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), panel);
  cancel->setObjectName(QLatin1String(kCancelButton));
  for (QPushButton* button : {save, cancel}) {
    button->setAutoDefault(false);
    if (adding_) button->setMinimumWidth(char_width(button, 15));
  }
  if (!adding_) {
    set_named_style(save, kConfirmStyle);
    save->setCursor(Qt::PointingHandCursor);
    set_named_style(cancel, kCancelStyle);
  }
  column->addLayout(spread_buttons(save, cancel));

  // toggled fires on shuffle_ both when it is checked and when it is unchecked. Checking single_
  // unchecks shuffle_, so this one connection covers both radio buttons.
  connect(shuffle_, &QRadioButton::toggled, this, [this](bool on) { set_shuffle_mode(on); });
  connect(select_all_, &QPushButton::clicked, this, &StepNodeDialog::select_all);
  connect(deselect_all_, &QPushButton::clicked, this, &StepNodeDialog::deselect_all);
  connect(save, &QPushButton::clicked, this, &StepNodeDialog::confirm);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool StepNodeDialog::shuffle_mode() const {
  return shuffle_->isChecked();
}

void StepNodeDialog::set_shuffle_mode(bool shuffle) {
  // The radio buttons come back here through toggled; by then they already agree.
  if (shuffle_->isChecked() != shuffle) (shuffle ? shuffle_ : single_)->setChecked(true);
  // Only one input is live at a time: the drop-down in single mode, the boxes and their buttons in
  // shuffle mode.
  template_list_->setEnabled(!shuffle);
  box_area_->setEnabled(shuffle);
  select_all_->setEnabled(shuffle);
  deselect_all_->setEnabled(shuffle);
  if (!shuffle)
    for (QCheckBox* box : boxes_) box->setChecked(false);

  const QString ground = adding_ ? (shuffle ? QStringLiteral("white") : QStringLiteral("#f0f0f0"))
                                 : (shuffle ? theme_color("card_bg") : QStringLiteral("#1a2a3a"));
  const QString border = adding_ ? QStringLiteral("#aaaaaa") : theme_color("primary_blue");
  const QString box_text = adding_ ? QStringLiteral("black") : theme_color("text");
  // The selectors match the object names shuffle_list and shuffle_boxes given in build. Renaming
  // either name drops this styling.
  box_area_->setStyleSheet(
      QStringLiteral("QScrollArea#shuffle_list { background-color: %1; border: 1px solid %2; }"
                     " QWidget#shuffle_boxes { background-color: %1; }"
                     " QCheckBox { background-color: transparent; color: %3; }"
                     " QCheckBox:disabled { color: %4; }"
                     " QLabel { background-color: transparent; }")
          .arg(ground, border, box_text, grey()));
  const QString on = adding_ ? QStringLiteral("#0066cc") : theme_color("cyan");
  // The count is drawn grey whenever shuffle mode is off.
  count_->setStyleSheet(QStringLiteral("color: %1;").arg(shuffle ? on : grey()));
  // This runs after the ticks are cleared, so leaving shuffle mode shows "0 selected".
  update_count();
}

void StepNodeDialog::select_all() {
  // Ticks only in shuffle mode. deselect_all always clears, whatever the mode.
  if (!shuffle_mode()) return;
  for (QCheckBox* box : boxes_) box->setChecked(true);
}

void StepNodeDialog::deselect_all() {
  for (QCheckBox* box : boxes_) box->setChecked(false);
}

// Returns the names in list order, not tick order. Names {A,B,C} with C then B ticked give {B,C}.
std::vector<std::string> StepNodeDialog::ticked() const {
  std::vector<std::string> names;
  for (size_t i = 0; i < boxes_.size(); ++i)
    if (boxes_[i]->isChecked()) names.push_back(template_names_[i]);
  return names;
}

void StepNodeDialog::update_count() {
  count_->setText(QStringLiteral("%1 selected").arg(ticked().size()));
}

// The checks run in order: id (add only), wait, then templates. Results are stored only after all
// three pass, so a rejected dialog leaves the getters at their defaults. Editing reuses fixed_id_
// with no id checks.
void StepNodeDialog::confirm() {
  std::string id = fixed_id_;
  if (adding_) {
    // The id is trimmed, so "  Step1 " is checked and stored as "Step1".
    id = id_entry_->text().trimmed().toStdString();
    if (id.empty()) return prompts_.show_error("Error", "Node ID cannot be empty");
    if (id_taken_ && id_taken_(id)) return prompts_.show_error("Error", "Node ID already exists");
  }
  // Any empty optional from parse_wait_hours, whether from bad text or a number out of range, gets
  // the same message.
  const std::optional<double> wait = parse_wait_hours(wait_entry_->text().toStdString());
  if (!wait) return prompts_.show_error("Error", "Wait hours must be a positive number (minimum 0.01)");
  std::vector<std::string> chosen;
  if (shuffle_mode()) {
    chosen = ticked();
    if (chosen.empty()) return prompts_.show_error("Error", "Please select at least one template to shuffle");
  } else {
    const std::string name = template_list_->currentText().toStdString();
    // Empty only when the drop-down has no items.
    if (name.empty()) return prompts_.show_error("Error", "Please select a template");
    chosen.push_back(name);
  }
  node_id_ = std::move(id);
  chosen_ = std::move(chosen);
  wait_ = *wait;
  reply_in_thread_ = reply_box_->isChecked();
  accept();
}

// --- ConditionNodeDialog ------------------------------------------------------------------------

// Only the editor saves on Return anywhere; the add dialog saves on Return in its id entry.
ConditionNodeDialog::ConditionNodeDialog(UserPrompts& prompts, QWidget* parent)
    : FlowDialog(parent, false), prompts_(prompts) {}

// Opens resizable at 320×280. return_confirms stays off, so only Return in the id entry confirms,
// through returnPressed.
ConditionNodeDialog* ConditionNodeDialog::for_add(UserPrompts& prompts, const std::string& suggested_id,
                                                  std::function<bool(const std::string&)> id_taken,
                                                  QWidget* parent) {
  auto* dialog = new ConditionNodeDialog(prompts, parent);
  dialog->id_taken_ = std::move(id_taken);
  QVBoxLayout* column = dress(dialog, QStringLiteral("Add Condition Node"), {320, 280}, true);
  QWidget* panel = column->parentWidget();
  column->addWidget(label(QStringLiteral("Node ID (e.g., Cond1):"), panel));
  dialog->id_entry_ = entry(25, kIdEntry, panel);
  dialog->id_entry_->setText(q(suggested_id));
  column->addWidget(dialog->id_entry_);
  column->addWidget(label(QStringLiteral("Condition Type:"), panel));
  dialog->type_list_ =
      choice_list({std::begin(kConditionTypes), std::end(kConditionTypes)}, 22, kTypeList, panel);
  column->addWidget(dialog->type_list_, 0, Qt::AlignLeft);
  column->addStretch(1);

  auto* add = confirm_button(QStringLiteral("Add"), kSaveButton, panel);
  auto* cancel = cancel_button(QStringLiteral("Cancel"), kCancelButton, panel);
  column->addLayout(centred_buttons(add, cancel));

  connect(dialog->id_entry_, &QLineEdit::returnPressed, dialog, &ConditionNodeDialog::confirm);
  connect(add, &QPushButton::clicked, dialog, &ConditionNodeDialog::confirm);
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  dialog->id_entry_->setFocus();
  return dialog;
}

// Opens at a fixed 320×200. id_entry_ stays null, which is how confirm() knows to skip the id
// check.
ConditionNodeDialog* ConditionNodeDialog::for_edit(UserPrompts& prompts, const std::string& id,
                                                   const std::string& current_type, QWidget* parent) {
  auto* dialog = new ConditionNodeDialog(prompts, parent);
  dialog->node_id_ = id;
  QVBoxLayout* column = dress(dialog, q("Edit Condition: " + id), {320, 200}, false);
  QWidget* panel = column->parentWidget();
  const QFont font = ui_font(12, true);
  auto* node_label = label(q("Node: " + id), panel, &font);
  node_label->setObjectName(QLatin1String(kNodeLabel));
  node_label->setStyleSheet(QStringLiteral("color: %1;").arg(theme_color("cyan")));
  column->addWidget(node_label);
  column->addWidget(label(QStringLiteral("Condition Type:"), panel));
  dialog->type_list_ =
      choice_list({std::begin(kConditionTypes), std::end(kConditionTypes)}, 20, kTypeList, panel);
  if (dialog->type_list_->findText(q(current_type)) < 0) dialog->type_list_->addItem(q(current_type));
  dialog->type_list_->setCurrentIndex(dialog->type_list_->findText(q(current_type)));
  column->addWidget(dialog->type_list_, 0, Qt::AlignLeft);
  column->addStretch(1);

  auto* save = confirm_button(QStringLiteral("💾 Save"), kSaveButton, panel);
  auto* cancel = cancel_button(QStringLiteral("Cancel"), kCancelButton, panel);
  column->addLayout(spread_buttons(save, cancel));

  connect(save, &QPushButton::clicked, dialog, &ConditionNodeDialog::confirm);
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  // Turned on after construction, because the shared constructor passes false.
  dialog->set_return_confirms(true);
  dialog->type_list_->setFocus();
  return dialog;
}

void ConditionNodeDialog::confirm() {
  // id_entry_ exists only in the add dialog. Empty and duplicate ids share one message.
  if (id_entry_) {
    const std::string id = id_entry_->text().trimmed().toStdString();
    if (id.empty() || (id_taken_ && id_taken_(id)))
      return prompts_.show_error("Error", "Invalid or duplicate node ID");
    node_id_ = id;
  }
  const std::string type = type_list_->currentText().toStdString();
  if (type.empty()) return prompts_.show_error("Error", "Select a condition type");
  type_ = type;
  accept();
}

// --- SetStartDialog -----------------------------------------------------------------------------

SetStartDialog::SetStartDialog(std::vector<std::string> node_ids, const std::string& current_start,
                               QWidget* parent)
    : FlowDialog(parent, true) {
  // Sorted with std::string's byte order, so "Step10" comes before "Step2".
  std::sort(node_ids.begin(), node_ids.end());
  QVBoxLayout* column = dress(this, QStringLiteral("Set Start Node"), {280, 200}, true);
  QWidget* panel = column->parentWidget();
  column->addWidget(label(QStringLiteral("Select start node:"), panel));
  list_ = choice_list(node_ids, 20, kIdList, panel);
  // findText gives -1 when the current start is empty or not listed, and max turns that into 0,
  // the first id. With no ids the list has no item 0, so it stays at -1.
  list_->setCurrentIndex(std::max(0, list_->findText(q(current_start))));
  column->addWidget(list_, 0, Qt::AlignLeft);
  column->addStretch(1);

  auto* set = confirm_button(QStringLiteral("Set"), kSetButton, panel);
  auto* cancel = cancel_button(QStringLiteral("Cancel"), kCancelButton, panel);
  column->addLayout(centred_buttons(set, cancel));

  connect(set, &QPushButton::clicked, this, &SetStartDialog::confirm);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  list_->setFocus();
}

void SetStartDialog::confirm() {
  if (list_->currentIndex() < 0) return;  // an empty flow has nothing to start at
  chosen_ = list_->currentText().toStdString();
  accept();
}

// --- ConfirmClearDialog -------------------------------------------------------------------------

ConfirmClearDialog::ConfirmClearDialog(const std::string& campaign, QWidget* parent)
    : FlowDialog(parent, false) {
  // Fixed at 400×180, with 20 px margins.
  QVBoxLayout* column = dress(this, QStringLiteral("Confirm Clear"), {400, 180}, false);
  column->setContentsMargins(20, 20, 20, 20);
  QWidget* panel = column->parentWidget();
  const QFont font = ui_font(14, true);
  auto* warning = label(QStringLiteral("⚠️ Warning"), panel, &font);
  warning->setStyleSheet(QStringLiteral("color: %1;").arg(theme_color("danger")));
  column->addWidget(warning);
  auto* message = label(q("Delete all nodes and connections from '" + campaign + "'?"), panel);
  message->setObjectName(QLatin1String(kMessage));
  message->setWordWrap(true);
  message->setMaximumWidth(340);
  column->addWidget(message);
  column->addStretch(1);

  // Built by hand with the danger colours rather than confirm_button. autoDefault is still off,
  // for the same Return reason.
  auto* clear = new QPushButton(QStringLiteral("Yes, Clear All"), panel);
  clear->setObjectName(QLatin1String(kClearButton));
  clear->setAutoDefault(false);
  clear->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; font-weight: bold; "
                                      "padding: 5px 15px; border: none; }"
                                      " QPushButton:hover { background-color: %1; }"
                                      " QPushButton:pressed { background-color: #c0392b; }")
                           .arg(theme_color("danger"), theme_color("white")));
  auto* cancel = cancel_button(QStringLiteral("Cancel"), kCancelButton, panel);
  cancel->setStyleSheet(QStringLiteral("padding: 5px 20px;"));
  column->addLayout(centred_buttons(clear, cancel, 10));

  connect(clear, &QPushButton::clicked, this, &ConfirmClearDialog::confirm);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// There is nothing to check: reaching this means the user chose to clear.
void ConfirmClearDialog::confirm() {
  accept();
}

}  // namespace quorvel
