#pragma once
// The dialogs of the flowchart's connections: the YES/NO choice for a condition's new exit and
// the editor that retargets or relabels one connection. Like the node dialogs they hold plain
// values; the flowchart tab performs the change. UI thread only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/editors/flow_node_dialogs.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QShowEvent;

namespace quorvel {

class UserPrompts;

// "Select Path Type": two check boxes of which exactly one is ticked. Accepted with the ticked
// one's path; Cancel, Escape and closing the window leave path() empty.
class PathTypeDialog final : public FlowDialog {
 public:
  explicit PathTypeDialog(QWidget* parent = nullptr);

  // "OK".
  void confirm() override;
  // "YES" or "NO" once accepted, else nothing.
  std::optional<std::string> path() const { return path_; }

  // Shows the dialog modally over `parent` and returns its answer once it has closed.
  static std::optional<std::string> ask(QWidget* parent);

  static constexpr const char* kYesBox = "yes_path";
  static constexpr const char* kNoBox = "no_path";
  static constexpr const char* kOkButton = "ok";
  static constexpr const char* kCancelButton = "cancel";

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QCheckBox* yes_ = nullptr;
  std::optional<std::string> path_;
};

// "Edit Connection '{label}'": a new target among the flow's other nodes and a new label.
class ConnectionEditDialog final : public FlowDialog {
 public:
  // Performs the change (asking about an overwrite first); false keeps the dialog open.
  using SaveHandler = std::function<bool(const std::string& target, const std::string& label_text)>;

  // `node_ids` are all ids of the flow (the source among them). A current target that is no
  // node any more is not listed, and nothing is chosen at the start.
  ConnectionEditDialog(UserPrompts& prompts, const std::string& source, const std::string& label,
                       const std::string& current_target, std::vector<std::string> node_ids,
                       const std::string& initial_label_text, SaveHandler on_save, QWidget* parent = nullptr);

  // "Save": the target must be a node other than the source; then `on_save` receives it with
  // the label entry's text as typed, and the dialog closes when it answers true.
  void confirm() override;

  std::string chosen_target() const;
  std::string label_text() const;

  static constexpr const char* kSourceLabel = "source";
  static constexpr const char* kCurrentTarget = "current_target";
  static constexpr const char* kTargetList = "target";
  static constexpr const char* kLabelEntry = "label";
  static constexpr const char* kSaveButton = "save";
  static constexpr const char* kCancelButton = "cancel";

 private:
  UserPrompts& prompts_;
  const std::string source_;
  const std::vector<std::string> node_ids_;
  SaveHandler on_save_;
  QComboBox* target_list_ = nullptr;
  QLineEdit* label_entry_ = nullptr;
};

}  // namespace quorvel
