#pragma once
// The Contacts tab: the active campaign's contact list in the spreadsheet grid, saved back as
// the campaign's contacts, with a read-only Status column kept current from the tracking data,
// import from CSV and XLSX files and export to CSV. UI thread only.
#include <QWidget>
#include <string>

#include "base/core_events.h"
#include "gui/editors/editor_services.h"

class QTimer;

namespace quorvel {

class SpreadsheetGrid;

class ContactsTab final : public QWidget {
 public:
  explicit ContactsTab(EditorServices services, QWidget* parent = nullptr);
  ~ContactsTab() override;

  SpreadsheetGrid* grid() const { return grid_; }
  // The campaign the grid was last filled from ("" for none).
  const std::string& loaded_campaign() const { return loaded_campaign_; }

  void ss_load_from_campaign();
  // Reloads when another campaign became the active one (or the loaded one is gone).
  void refresh_contacts_tree();
  void ss_save_to_campaign();
  void ss_refresh_status_column();
  void _refresh_spreadsheet_if_visible();
  void ss_mark_bounced();
  void ss_clear_bounced();
  void import_contacts();
  void export_contacts_csv();

 private:
  void build_toolbar();
  std::string active_campaign() const;

  EditorServices services_;
  SpreadsheetGrid* grid_ = nullptr;
  QTimer* status_timer_ = nullptr;
  std::string loaded_campaign_;
  Subscription campaign_list_;
  Subscription contacts_changed_;
};

}  // namespace quorvel
