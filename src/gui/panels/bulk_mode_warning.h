#pragma once
// The warning shown whenever the sending mode becomes `bulk`. UI thread only.
#include <QDialog>
#include <functional>

namespace quorvel {

class BulkModeWarning final : public QDialog {
 public:
  // `on_answer(true)` after "Continue"; `on_answer(false)` after "Cancel", Escape or closing the
  // window. Called once.
  BulkModeWarning(std::function<void(bool continued)> on_answer, QWidget* parent);

  // Opens a new warning, modal and centred over `parent`'s window, without blocking; the
  // dialog deletes itself when closed.
  static BulkModeWarning* open_over(QWidget* parent, std::function<void(bool continued)> on_answer);

  static constexpr const char* kObjectName = "bulk_mode_warning";
  static constexpr const char* kContinueButton = "bulk_continue";
  static constexpr const char* kCancelButton = "bulk_cancel";
};

}  // namespace quorvel
