#pragma once
// The question asked when the main window is closed while campaigns run or wait for their
// scheduled start: hide to the tray, stop everything and exit, or stay. UI thread only.
#include <QDialog>
#include <optional>

class QCheckBox;

namespace quorvel {

struct AppPaths;

enum class CloseAnswer { YES, NO, CANCEL };

class CloseDialog final : public QDialog {
 public:
  static constexpr const char* kTrayBox = "close_tray_box";
  static constexpr const char* kStopBox = "close_stop_box";
  static constexpr const char* kStayBox = "close_stay_box";
  static constexpr const char* kMessage = "close_message";
  static constexpr const char* kOkButton = "close_ok";
  static constexpr const char* kCancelButton = "close_cancel";

  // `tray_available`: whether the desktop shows tray icons; without one the tray choice is
  // disabled, so the window can never be hidden with no way back.
  CloseDialog(int running, int scheduled, bool tray_available, QWidget* parent = nullptr);

  static QString message_text(int running, int scheduled);
  // After OK or Cancel: the choice; no answer for OK with nothing ticked (and before either).
  std::optional<CloseAnswer> answer() const { return answer_; }

  // Escape and the window's close button do nothing: only OK and Cancel end the dialog.
  void reject() override {}

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void tick(QCheckBox* box, bool checked);
  void finish(std::optional<CloseAnswer> answer);

  QCheckBox* boxes_[3] = {};  // in the order YES, NO, CANCEL
  std::optional<CloseAnswer> answer_;
};

// Shows the dialog over `parent` and waits for it (modal).
std::optional<CloseAnswer> ask_checkbox_close_action(QWidget* parent, const AppPaths& paths, int running,
                                                     int scheduled, bool tray_available);

}  // namespace quorvel
