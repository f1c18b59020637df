#pragma once
// "Manage Account Settings": switch sender accounts on and off and change their daily limits
// without the grid. Modal; applying writes the stores at once. UI thread only.
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "gui/editors/editor_services.h"

class QCheckBox;
class QLineEdit;

namespace quorvel {

// "Last reset: {day}": the stored UTC day's midnight as a local calendar day; other text as it is.
std::string local_reset_day(const std::string& utc_day);

class AccountSettingsWindow final : public QDialog {
 public:
  // `applied` runs after Save Settings changed the stores (the grid reloads).
  AccountSettingsWindow(EditorServices services, std::function<void()> applied, QWidget* parent = nullptr);

  void _save_account_settings();
  void reset_all_usage_now();

 private:
  struct Row {
    std::string email;
    QCheckBox* use;
    QLineEdit* limit;
  };
  EditorServices services_;
  std::function<void()> applied_;
  std::vector<Row> rows_;
};

// Opens the window (modal, deleted on close).
AccountSettingsWindow* open_account_manager_popup(const EditorServices& services, std::function<void()> applied,
                                                  QWidget* parent);

}  // namespace quorvel
