#pragma once
// The dialogs that add and edit flowchart nodes, choose the start node and confirm clearing the
// chart. They hold plain values only: the flowchart tab opens them with what the flow holds and,
// once one is accepted, reads its result and changes the campaign itself. Checks that need the
// flow come in as callbacks. Error boxes go through the given UserPrompts; at a failed check the
// dialog stays open with its entries unchanged. UI thread only.
#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/flow_edit.h"  // kConditionTypes

class QCheckBox;
class QComboBox;
class QFont;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;

namespace quorvel {

class UserPrompts;

// A flow dialog: Escape closes it (QDialog's own), and where `return_confirms` is set, Return
// anywhere in it runs confirm(). No button is ever the default, so Return never clicks one.
// Every dialog is modal and, having a parent, opens centred over the parent's window.
class FlowDialog : public QDialog {
 public:
  // The confirming button's action: checks, and accepts the dialog when they pass.
  virtual void confirm() = 0;

 protected:
  FlowDialog(QWidget* parent, bool return_confirms);
  void set_return_confirms(bool on) { return_confirms_ = on; }
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool return_confirms_;
};

// Parts the flow dialogs share (also flow_connection_dialogs.cpp).
namespace flow_dialog_parts {
// The common dialog look on `dialog`: title, size (fixed when not resizable), and the card
// panel whose column is returned.
QVBoxLayout* dress(QDialog* dialog, const QString& title, QSize size, bool resizable);
// The dialog look's confirming and cancelling buttons.
QPushButton* confirm_button(const QString& text, const char* object_name, QWidget* parent);
QPushButton* cancel_button(const QString& text, const char* object_name, QWidget* parent);
// A read-only drop-down `chars` characters wide holding `items`.
QComboBox* choice_list(const std::vector<std::string>& items, int chars, const char* object_name,
                       QWidget* parent);
QLineEdit* entry(int chars, const char* object_name, QWidget* parent);
// The confirming and cancelling buttons side by side in the middle of a row, `spacing` px apart.
QHBoxLayout* centred_buttons(QPushButton* confirm, QPushButton* cancel, int spacing = 5);
// The same at the row's two ends.
QHBoxLayout* spread_buttons(QPushButton* confirm, QPushButton* cancel);
// The theme's family ("Segoe UI" where installed) or "Arial", at `points`.
QFont ui_font(int points, bool bold);
QFont arial_font(int points, bool bold);
}  // namespace flow_dialog_parts

// "Add Step Node" and "Edit Step: {id}": a step's id (add only), its templates, chosen as one
// from a drop-down or as several to shuffle, its wait, and whether it is sent as a reply in the
// contact's thread.
class StepNodeDialog final : public FlowDialog {
 public:
  // `id_taken` says whether a (trimmed) id already names a node of the flow, case-sensitively.
  static StepNodeDialog* for_add(UserPrompts& prompts, const std::string& suggested_id,
                                 std::vector<std::string> template_names,
                                 std::function<bool(const std::string&)> id_taken, QWidget* parent = nullptr);
  // Starts in shuffle mode when the step lists more than one template. The wait is shown in the
  // form hours_text gives it, which reads back as the same number.
  static StepNodeDialog* for_edit(UserPrompts& prompts, const std::string& id,
                                  std::vector<std::string> template_names,
                                  const std::vector<std::string>& step_templates, double wait_hours,
                                  bool reply_in_thread, QWidget* parent = nullptr);

  // "➕ Save" / "💾 Save Changes".
  void confirm() override;
  // The two template modes; leaving shuffle mode clears every tick.
  void set_shuffle_mode(bool shuffle);
  bool shuffle_mode() const;
  // "✓ Select All" (shuffle mode only) and "✗ Deselect All".
  void select_all();
  void deselect_all();

  // The result, set when the dialog is accepted.
  std::string node_id() const { return node_id_; }
  // The ticked names in template-list order, or the one from the drop-down.
  std::vector<std::string> chosen_templates() const { return chosen_; }
  // The wait as entered (above 0); storing it as at least 0.01 is the caller's.
  double entered_wait_hours() const { return wait_; }
  // "Send as a reply in the same thread", as ticked.
  bool reply_in_thread() const { return reply_in_thread_; }

  static constexpr const char* kIdEntry = "node_id";
  static constexpr const char* kSingleMode = "single_mode";
  static constexpr const char* kShuffleMode = "shuffle_mode";
  static constexpr const char* kTemplateList = "template";
  static constexpr const char* kShuffleList = "shuffle_list";
  static constexpr const char* kTemplateBoxPrefix = "template_box_";  // followed by the list index
  static constexpr const char* kNoTemplates = "no_templates";
  static constexpr const char* kSelectAll = "select_all";
  static constexpr const char* kDeselectAll = "deselect_all";
  static constexpr const char* kCount = "selected_count";
  static constexpr const char* kWaitEntry = "wait_hours";
  static constexpr const char* kReplyInThreadBox = "reply_in_thread";
  static constexpr const char* kSaveButton = "save";
  static constexpr const char* kCancelButton = "cancel";

 private:
  StepNodeDialog(UserPrompts& prompts, bool adding, std::vector<std::string> template_names, QWidget* parent);
  void build(const QString& wait_text);
  void update_count();
  std::vector<std::string> ticked() const;

  UserPrompts& prompts_;
  const bool adding_;
  const std::vector<std::string> template_names_;
  std::function<bool(const std::string&)> id_taken_;
  std::string fixed_id_;  // the edited step's id

  QLineEdit* id_entry_ = nullptr;  // adding only
  QRadioButton* single_ = nullptr;
  QRadioButton* shuffle_ = nullptr;
  QComboBox* template_list_ = nullptr;
  QScrollArea* box_area_ = nullptr;
  std::vector<QCheckBox*> boxes_;
  QPushButton* select_all_ = nullptr;
  QPushButton* deselect_all_ = nullptr;
  QLabel* count_ = nullptr;
  QLineEdit* wait_entry_ = nullptr;
  QCheckBox* reply_box_ = nullptr;

  std::string node_id_;
  std::vector<std::string> chosen_;
  double wait_ = 0;
  bool reply_in_thread_ = false;
};

// "Add Condition Node" and "Edit Condition: {id}".
class ConditionNodeDialog final : public FlowDialog {
 public:
  static ConditionNodeDialog* for_add(UserPrompts& prompts, const std::string& suggested_id,
                                      std::function<bool(const std::string&)> id_taken,
                                      QWidget* parent = nullptr);
  // A type other than the two offered (older data) is listed after them and shown as current,
  // so that saving without a choice keeps it.
  static ConditionNodeDialog* for_edit(UserPrompts& prompts, const std::string& id,
                                       const std::string& current_type, QWidget* parent = nullptr);

  // "Add" / "💾 Save".
  void confirm() override;

  std::string node_id() const { return node_id_; }
  std::string condition_type() const { return type_; }

  static constexpr const char* kIdEntry = "node_id";
  static constexpr const char* kTypeList = "condition_type";
  static constexpr const char* kNodeLabel = "node_label";
  static constexpr const char* kSaveButton = "save";
  static constexpr const char* kCancelButton = "cancel";

 private:
  ConditionNodeDialog(UserPrompts& prompts, QWidget* parent);

  UserPrompts& prompts_;
  std::function<bool(const std::string&)> id_taken_;
  QLineEdit* id_entry_ = nullptr;  // adding only
  QComboBox* type_list_ = nullptr;
  std::string node_id_;
  std::string type_;
};

// "Set Start Node": one of the flow's ids, sorted ascending by their UTF-8 bytes, showing the
// current start when it is among them, else the first.
class SetStartDialog final : public FlowDialog {
 public:
  SetStartDialog(std::vector<std::string> node_ids, const std::string& current_start,
                 QWidget* parent = nullptr);

  // "Set".
  void confirm() override;
  std::string chosen_id() const { return chosen_; }

  static constexpr const char* kIdList = "start_node";
  static constexpr const char* kSetButton = "set";
  static constexpr const char* kCancelButton = "cancel";

 private:
  QComboBox* list_ = nullptr;
  std::string chosen_;
};

// "Confirm Clear": accepted means clear the campaign's chart.
class ConfirmClearDialog final : public FlowDialog {
 public:
  explicit ConfirmClearDialog(const std::string& campaign, QWidget* parent = nullptr);

  // "Yes, Clear All".
  void confirm() override;

  static constexpr const char* kMessage = "message";
  static constexpr const char* kClearButton = "clear_all";
  static constexpr const char* kCancelButton = "cancel";
};

}  // namespace quorvel
