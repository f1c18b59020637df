#pragma once
// The window in which the replied list is browsed, searched, added to, removed from and
// exported, and in which replied contacts are re-enabled in every campaign. It works on the list
// itself; every refresh reads it again. UI thread only.
#include <QDialog>
#include <string>

#include "gui/panels/list_manager_services.h"

class QLabel;
class QLineEdit;
class QTreeWidget;

namespace quorvel {

class AddAddressDialog;

class RepliedManager final : public QDialog {
 public:
  explicit RepliedManager(const ListManagerServices& services, QWidget* parent = nullptr);

  // Every entry, ascending by address, and the total; the search field is emptied.
  void _refresh_replied_list();
  // The entries whose address or campaign (lower-cased) contains the lower-cased `search_text`.
  void _filter_replied_list(const QString& search_text);
  AddAddressDialog* _add_replied_manual();
  void _remove_selected_replied();
  void _export_replied();
  // After a yes: the selected addresses leave the replied list, their replied state is cleared
  // in every campaign, and a contact whose flow its reply ended goes back to where it was.
  void _reenable_replied_contacts();

  static constexpr const char* kStatsLabel = "replied_stats_label";
  static constexpr const char* kSearch = "search";
  static constexpr const char* kTable = "replied";
  static constexpr const char* kAddButton = "add";
  static constexpr const char* kRemoveButton = "remove";
  static constexpr const char* kExportButton = "export";
  static constexpr const char* kRefreshButton = "refresh";
  static constexpr const char* kReenableButton = "reenable";

 private:
  void fill(const QString& search);

  const ListManagerServices services_;
  QLabel* replied_stats_label_ = nullptr;
  QLineEdit* search_ = nullptr;
  QTreeWidget* table_ = nullptr;
};

// "📩 Manage Replies": a new modal window (deleted on close). Does not block.
RepliedManager* open_replied_manager(const ListManagerServices& services, QWidget* parent);

}  // namespace quorvel
