#pragma once
// The small dialog in which an address is added by hand to one of the two lists, optionally
// with the campaign it replied to. UI thread only.
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;

namespace quorvel {

class UserPrompts;

class AddAddressDialog final : public QDialog {
 public:
  // `on_add` receives the trimmed address and the campaign ("" when none was given). With
  // `campaigns` unset the dialog has no campaign row.
  AddAddressDialog(const QString& title, QSize size, UserPrompts& prompts,
                   std::function<void(const std::string& email, const std::string& campaign)> on_add,
                   const std::vector<std::string>* campaigns, QWidget* parent);

  // "Add": an empty address or one without "@" is refused with an error box and the dialog
  // stays; otherwise `on_add` runs and the dialog closes.
  void add();

  QLineEdit* address_entry() const { return entry_; }
  QComboBox* campaign_list() const { return campaign_list_; }

  static constexpr const char* kAddButton = "add";

 private:
  UserPrompts& prompts_;
  std::function<void(const std::string&, const std::string&)> add_;
  QLineEdit* entry_ = nullptr;
  QComboBox* campaign_list_ = nullptr;
};

}  // namespace quorvel
