#include "gui/editors/contacts_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <stdexcept>

#include "base/activity_log.h"
#include "base/user_prompts.h"
#include "engine/contact_sheet.h"
#include "gui/common/file_dialogs.h"
#include "gui/common/window_icon.h"
#include "gui/editors/editor_toolbar.h"
#include "gui/editors/grid_text.h"
#include "gui/editors/spreadsheet_grid.h"
#include "model/app_state.h"
#include "model/atomic_file.h"
#include "model/contact_import.h"
#include "base/save_scheduler.h"
#include "model/suppression_lists.h"

namespace quorvel {

namespace {

constexpr int kStatusRefreshMs = 30000;

}  // namespace

ContactsTab::ContactsTab(EditorServices services, QWidget* parent) : QWidget(parent), services_(std::move(services)) {
  setObjectName(QStringLiteral("contacts_tab"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(5, 5, 5, 5);
  grid_ = new SpreadsheetGrid(GridSettings::contacts(), services_.prompts,
                              [log = &services_.log](const std::string& line) { log->log(line); }, this);
  grid_->prepare_dialog = [paths = &services_.paths](QWidget* dialog) { set_window_icon(dialog, *paths); };
  build_toolbar();
  layout->addWidget(grid_, 1);

  grid_->build_context_menu = [this](QMenu& menu) {
    grid_->add_standard_edit_entries(menu);
    menu.addSeparator();
    menu.addAction(QStringLiteral("➕ Insert Row Above"), this, [this] { grid_->insert_row_at_selection(true); });
    menu.addAction(QStringLiteral("➕ Insert Row Below"), this, [this] { grid_->insert_row_at_selection(false); });
    menu.addAction(QStringLiteral("🗑️ Delete Row(s)"), this, [this] { grid_->delete_selected_rows(); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("✅ Mark as Bounced"), this, [this] { ss_mark_bounced(); });
    menu.addAction(QStringLiteral("❌ Clear Bounce Status"), this, [this] { ss_clear_bounced(); });
  };

  campaign_list_ = services_.events.campaign_list_changed.subscribe([this] { refresh_contacts_tree(); });
  contacts_changed_ = services_.events.contacts_changed.subscribe([this] { _refresh_spreadsheet_if_visible(); });

  ss_load_from_campaign();
  // The Status column follows sends and checks while the tab shows; errors never stop it.
  status_timer_ = new QTimer(this);
  status_timer_->setInterval(kStatusRefreshMs);
  connect(status_timer_, &QTimer::timeout, this, [this] { _refresh_spreadsheet_if_visible(); });
  status_timer_->start();
}

ContactsTab::~ContactsTab() = default;

void ContactsTab::build_toolbar() {
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 5);

  add_toolbar_button(row, "📁 Import CSV", "import_contacts", [this] { import_contacts(); });
  add_toolbar_button(row, "💾 Export CSV", "export_contacts", [this] { export_contacts_csv(); });
  add_toolbar_separator(row, bar);
  row->addWidget(new QLabel(QStringLiteral("🔍"), bar));
  QLineEdit* search = grid_->search_box();
  search->setParent(bar);
  search->setFixedWidth(search->fontMetrics().averageCharWidth() * 25 + 12);
  row->addWidget(search);
  auto* find = toolbar_button("Search", "search_button", bar);
  find->setMinimumWidth(find->fontMetrics().averageCharWidth() * 8);
  connect(find, &QPushButton::clicked, this, [this] { grid_->search(); });
  row->addWidget(find);
  auto* clear = toolbar_button("Clear", "clear_search_button", bar);
  clear->setMinimumWidth(clear->fontMetrics().averageCharWidth() * 6);
  connect(clear, &QPushButton::clicked, this, [this] { grid_->clear_search(); });
  row->addWidget(clear);
  add_toolbar_separator(row, bar);
  row->addStretch(1);

  add_save_button(row, "✅ Save", "save_contacts", [this] { ss_save_to_campaign(); });
  add_toolbar_separator(row, bar);
  add_toolbar_button(row, "🔄 Reload", "reload_contacts", [this] { ss_load_from_campaign(); });
  add_toolbar_separator(row, bar);
  add_toolbar_button(row, "➕ Add Row", "add_row", [this] { grid_->add_row(); });
  add_toolbar_button(row, "➖ Delete Row", "delete_rows", [this] { grid_->delete_selected_rows(); });
  add_toolbar_separator(row, bar);
  add_toolbar_button(row, "➕ Add Column", "add_column", [this] { grid_->add_column(); });
  add_toolbar_button(row, "➖ Del Column", "delete_column", [this] { grid_->delete_column(); });

  static_cast<QVBoxLayout*>(layout())->addWidget(bar);
}

std::string ContactsTab::active_campaign() const {
  auto s = services_.state.lock();
  return s->active_campaign.value_or("");
}

void ContactsTab::ss_load_from_campaign() {
  const std::string name = active_campaign();
  loaded_campaign_ = name;
  std::vector<std::vector<QString>> rows;
  if (name.empty()) {
    rows.assign(20, std::vector<QString>(grid_->columns().size()));
    grid_->set_rows(std::move(rows));
    return;
  }
  if (std::none_of(grid_->columns().begin(), grid_->columns().end(),
                   [](const QString& c) { return c == QStringLiteral("Status"); }))
    grid_->add_columns({QStringLiteral("Status")});
  const std::vector<std::string> columns = to_std(grid_->columns());

  // The list is shared under the lock and read outside it; the status words need the tracking
  // table, which is read a slice at a time.
  ContactList contacts;
  {
    auto s = services_.state.lock();
    if (auto campaign = s->find_campaign(name)) contacts = campaign->view(s).contacts;
  }
  std::vector<SheetRow> cells = contact_rows(contacts, columns);
  const int status_col = sheet_column(columns, "status");
  if (status_col >= 0) {
    const std::set<std::string> unsubscribed = services_.lists.unsubscribed_emails();
    const std::vector<std::string> statuses =
        contact_statuses(services_.state, name, contact_emails(contacts),
                         [&unsubscribed](const std::string& a) { return unsubscribed.contains(a); });
    for (size_t i = 0; i < cells.size(); ++i)
      cells[i][status_col] = i < statuses.size() && !statuses[i].empty() ? statuses[i] : "Ready";
  }
  rows.reserve(cells.size() + 30);
  for (const SheetRow& r : cells) rows.push_back(to_q(r));
  const size_t filled = rows.size();
  rows.resize(filled + std::max<size_t>(10, filled < 30 ? 30 - filled : 0),
              std::vector<QString>(columns.size()));
  grid_->set_rows(std::move(rows));
}

void ContactsTab::refresh_contacts_tree() {
  const std::string name = active_campaign();
  bool gone = false;
  if (!loaded_campaign_.empty()) {
    auto s = services_.state.lock();
    gone = !s->find_campaign(loaded_campaign_);
  }
  if (name != loaded_campaign_ || gone) ss_load_from_campaign();
}

void ContactsTab::ss_save_to_campaign() {
  const std::string name = active_campaign();
  if (name.empty()) {
    services_.prompts.show_warning("Warning", "No active campaign");
    return;
  }
  std::optional<ContactSaveResult> result;
  try {
    result = save_contact_rows(services_.state, name, to_std(grid_->columns()), to_std(grid_->rows()));
  } catch (const std::invalid_argument&) {
    services_.prompts.show_error("Error", "Email column not found");
    return;
  }
  if (!result) {
    services_.prompts.show_warning("Warning", "No active campaign");
    return;
  }
  const size_t count = result->saved;
  services_.saver.save_soon();
  services_.events.campaign_changed.raise();

  std::string text = "Saved " + std::to_string(count) + " contacts";
  const std::string left_out = left_out_message(result->left_out);
  if (!left_out.empty()) text += "\n\n" + left_out;
  services_.prompts.show_info("Saved", text);
  services_.log.log("Saved " + std::to_string(count) + " contacts to '" + name + "'");
  if (!left_out.empty()) services_.log.log("⚠️ " + left_out);
}

void ContactsTab::ss_refresh_status_column() {
  const std::string name = active_campaign();
  if (name.empty()) return;
  const std::vector<std::string> columns = to_std(grid_->columns());
  const int status_col = sheet_column(columns, "status");
  const int email_col = sheet_column(columns, "email");
  if (status_col < 0 || email_col < 0) return;

  const auto& rows = grid_->rows();
  std::vector<std::string> emails;
  emails.reserve(rows.size());
  for (const auto& row : rows)
    emails.push_back(email_col < static_cast<int>(row.size()) ? row[email_col].toStdString() : std::string());
  const std::set<std::string> unsubscribed = services_.lists.unsubscribed_emails();
  const std::vector<std::string> statuses = contact_statuses(
      services_.state, name, emails, [&unsubscribed](const std::string& a) { return unsubscribed.contains(a); });
  int changed = 0;
  for (size_t r = 0; r < statuses.size(); ++r) {
    if (statuses[r].empty()) continue;
    const QString status = QString::fromStdString(statuses[r]);
    if (grid_->cell(static_cast<int>(r), status_col) == status) continue;
    grid_->set_cell(static_cast<int>(r), status_col, status);
    ++changed;
  }
  if (changed == 0) return;
  grid_->redraw();
  services_.log.log("📊 Updated status for " + std::to_string(changed) + " contacts");
}

void ContactsTab::_refresh_spreadsheet_if_visible() {
  if (!grid_->isVisible()) return;
  try {
    ss_refresh_status_column();
  } catch (const std::exception&) {
    // The periodic refresh keeps going whatever one round meets.
  }
}

void ContactsTab::ss_mark_bounced() {
  int status_col = grid_->find_column(u"status");
  if (status_col < 0) {
    grid_->add_columns({QStringLiteral("Status")});
    status_col = static_cast<int>(grid_->columns().size()) - 1;
  }
  for (int row : grid_->selected_rows()) grid_->set_cell(row, status_col, QStringLiteral("❌ Bounced"));
  grid_->redraw();
}

void ContactsTab::ss_clear_bounced() {
  const int status_col = grid_->find_column(u"status");
  if (status_col < 0) return;
  const auto& rows = grid_->rows();
  for (int row : grid_->selected_rows())
    if (row < static_cast<int>(rows.size()) && status_col < static_cast<int>(rows[row].size()))
      grid_->set_cell(row, status_col, QStringLiteral("Ready"));
  grid_->redraw();
}

void ContactsTab::import_contacts() {
  if (active_campaign().empty()) {
    services_.prompts.show_warning("Warning", "Select a campaign first");
    return;
  }
  const std::string path = services_.files.open_file(this, "Import Contacts",
                                                     "Spreadsheet files (*.csv *.xlsx);;All files (*.*)");
  if (path.empty()) return;
  try {
    ContactTable file;
    if (const Status st = read_contact_file(path, file); !st) throw std::runtime_error(st.message());
    std::vector<std::string> columns = to_std(grid_->columns());
    std::vector<std::vector<std::string>> rows = to_std(grid_->rows());
    const ContactImportResult result = import_contact_rows(columns, rows, std::move(file));
    for (const std::string& line : result.log_lines) services_.log.log(line);
    grid_->set_columns(to_q(columns));
    std::vector<std::vector<QString>> cells;
    cells.reserve(rows.size());
    for (const auto& row : rows) cells.push_back(to_q(row));
    grid_->set_rows(std::move(cells));
    ss_save_to_campaign();
    services_.log.log(imported_log_line(result.imported, std::filesystem::path(path).filename().string()));
    services_.prompts.show_info("Import Complete", result.summary);
  } catch (const std::exception& e) {
    services_.log.log(std::string("❌ Import error: ") + e.what());
    services_.prompts.show_error("Error", std::string("Failed to import file:\n") + e.what());
    std::cerr << "Traceback: import of " << path << " failed: " << e.what() << std::endl;
  }
}

void ContactsTab::export_contacts_csv() {
  if (active_campaign().empty()) {
    services_.prompts.show_warning("Warning", "No active campaign selected");
    return;
  }
  const std::vector<std::vector<std::string>> rows = to_std(grid_->rows());
  if (std::none_of(rows.begin(), rows.end(), [](const TextRow& row) { return row_has_text(row); })) {
    services_.prompts.show_warning("Warning", "No contact data to export");
    return;
  }
  const std::string path = services_.files.save_file(this, "Export Contacts", "csv", "CSV files (*.csv)");
  if (path.empty()) return;
  const std::string text = contacts_csv_text(to_std(grid_->columns()), rows);
  if (const Status st = write_file_atomically(services_.file_system, path, {text}); !st) {
    services_.prompts.show_error("Error", st.message());
    services_.log.log("Export error: " + st.message());
    return;
  }
  services_.prompts.show_info("Exported", "Saved to " + path);
  services_.log.log("Exported contacts to " + path);
}

}  // namespace quorvel
