#pragma once
// The window in which the unsubscribe list is browsed, searched, added to, removed from,
// imported into and exported. It works on the list itself; every refresh reads it again.
// UI thread only.
#include <QDialog>
#include <string>
#include <vector>

#include "gui/panels/list_manager_services.h"

class QLabel;
class QLineEdit;
class QListWidget;

namespace quorvel {

class AddAddressDialog;

// The addresses an import file holds: each line split at every comma (no CSV quoting), each
// piece trimmed of blanks, then of double and of single quotes at both ends, and lower-cased;
// the pieces that are not empty and hold "@", in file order. Names and headers fall away.
std::vector<std::string> unsubscribe_import_addresses(const QString& text);

class UnsubscribeManager final : public QDialog {
 public:
  explicit UnsubscribeManager(const ListManagerServices& services, QWidget* parent = nullptr);

  // Every address, ascending, and the total; the search field is emptied.
  void _refresh_unsubscribe_list();
  // The addresses that contain the lower-cased `search_text`; the total stays.
  void _filter_unsubscribe_list(const QString& search_text);
  AddAddressDialog* _add_unsubscribe_manual();
  void _remove_selected_unsubscribes();
  // The whole file is read and its addresses found before the list changes: a file that cannot
  // be read adds nothing.
  void _import_unsubscribes();
  void _export_unsubscribes();

  static constexpr const char* kStatsLabel = "unsub_stats_label";
  static constexpr const char* kSearch = "search";
  static constexpr const char* kList = "addresses";
  static constexpr const char* kAddButton = "add";
  static constexpr const char* kRemoveButton = "remove";
  static constexpr const char* kImportButton = "import";
  static constexpr const char* kExportButton = "export";
  static constexpr const char* kRefreshButton = "refresh";

 private:
  void fill(const QString& search);

  const ListManagerServices services_;
  QLabel* unsub_stats_label_ = nullptr;
  QLineEdit* search_ = nullptr;
  QListWidget* list_ = nullptr;
};

// "🚫 Manage Unsubscribes": a new modal window (deleted on close). Does not block.
UnsubscribeManager* open_unsubscribe_manager(const ListManagerServices& services, QWidget* parent);

}  // namespace quorvel
