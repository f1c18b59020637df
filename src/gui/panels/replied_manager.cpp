#include "gui/panels/replied_manager.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "base/activity_log.h"
#include "base/clock.h"
#include "base/core_events.h"
#include "base/save_scheduler.h"
#include "base/user_prompts.h"
#include "checks/reply_flow.h"
#include "engine/campaign_threads.h"
#include "gui/common/file_dialogs.h"
#include "gui/common/theme.h"
#include "gui/common/window_icon.h"
#include "gui/panels/add_address_dialog.h"
#include "gui/panels/list_manager_parts.h"
#include "model/app_state.h"
#include "model/csv_writer.h"
#include "model/file_system.h"
#include "model/json_fields.h"
#include "model/suppression_lists.h"

namespace quorvel {
namespace {

struct Entry {
  std::string email;
  std::string campaign;    // "" when missing
  std::string replied_at;  // as stored
};

// The list's entries, ascending by address.
std::vector<Entry> entries(const SuppressionLists& lists) {
  std::vector<Entry> out;
  const Json replied = lists.replied_emails();
  for (const auto& [email, record] : replied.items())
    out.push_back({email, json_string(record, "campaign"), json_string(record, "replied_at")});
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.email < b.email; });
  return out;
}

// Local time as "%Y-%m-%d %H:%M" when the stored text parses, else the text as stored.
QString shown_time(const std::string& stored) {
  OptTime t;
  try {
    t = parse_iso_utc(stored);
  } catch (const std::exception&) {
  }
  if (!t) return QString::fromStdString(stored);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
      .toLocalTime()
      .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

std::string bullets(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "\n• " + line;
  return out;
}

}  // namespace

RepliedManager::RepliedManager(const ListManagerServices& services, QWidget* parent)
    : QDialog(parent), services_(services) {
  setWindowTitle(QStringLiteral("📩 Manage Replied Emails"));
  resize(750, 750);
  setMinimumSize(600, 450);
  setModal(true);
  set_window_icon(this, services_.paths);
  auto* layout = new QVBoxLayout(this);

  replied_stats_label_ = new QLabel;
  replied_stats_label_->setObjectName(kStatsLabel);
  QFont bold = replied_stats_label_->font();
  bold.setBold(true);
  replied_stats_label_->setFont(bold);
  layout->addWidget(replied_stats_label_);

  auto* toolbar = new QHBoxLayout;
  QPushButton* add = manager_button("➕ Add Email", kAddButton);
  QPushButton* remove = manager_button("🗑️ Remove Selected", kRemoveButton);
  QPushButton* export_ = manager_button("💾 Export CSV", kExportButton);
  QPushButton* refresh = manager_button("🔄 Refresh", kRefreshButton);
  QPushButton* reenable = manager_button("🔓 Re-enable Selected", kReenableButton);
  for (QPushButton* b : {add, remove, export_, refresh}) toolbar->addWidget(b);
  auto* separator = new QFrame;
  separator->setFrameShape(QFrame::VLine);
  toolbar->addWidget(separator);
  toolbar->addWidget(reenable);
  toolbar->addStretch();
  layout->addLayout(toolbar);
  connect(add, &QPushButton::clicked, this, [this] { _add_replied_manual(); });
  connect(remove, &QPushButton::clicked, this, [this] { _remove_selected_replied(); });
  connect(export_, &QPushButton::clicked, this, [this] { _export_replied(); });
  connect(refresh, &QPushButton::clicked, this, [this] { _refresh_replied_list(); });
  connect(reenable, &QPushButton::clicked, this, [this] { _reenable_replied_contacts(); });

  search_ = add_search_row(layout, kSearch, this, [this](const QString& text) { _filter_replied_list(text); });

  table_ = new QTreeWidget;
  table_->setObjectName(kTable);
  table_->setRootIsDecorated(false);
  table_->setUniformRowHeights(true);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table_->setHeaderLabels(
      {QStringLiteral("Email Address"), QStringLiteral("Campaign"), QStringLiteral("Replied At")});
  const int widths[] = {250, 150, 150};
  for (int i = 0; i < 3; ++i) table_->setColumnWidth(i, widths[i]);
  table_->setMinimumHeight(table_->header()->sizeHint().height() + 15 * 24);
  layout->addWidget(table_, 1);

  auto* note = new QLabel(QStringLiteral(
      "Replied contacts are automatically stopped from receiving further emails\n(unless the flow has an 'If "
      "replied' condition to handle them).\nUse 'Re-enable Selected' to allow sending to them again."));
  set_named_style(note, kNoteStyle);
  layout->addWidget(note);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  QPushButton* close = manager_button("Close", "close");
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  bottom->addWidget(close);
  layout->addLayout(bottom);

  _refresh_replied_list();
}

void RepliedManager::fill(const QString& search) {
  const std::string needle = search.toLower().toStdString();
  table_->clear();
  QList<QTreeWidgetItem*> items;
  for (const Entry& e : entries(services_.lists)) {
    const std::string campaign_lower = QString::fromStdString(e.campaign).toLower().toStdString();
    if (!needle.empty() && e.email.find(needle) == std::string::npos &&
        campaign_lower.find(needle) == std::string::npos)
      continue;
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromStdString(e.email));
    item->setText(1, e.campaign.empty() ? QStringLiteral("Unknown") : QString::fromStdString(e.campaign));
    item->setText(2, shown_time(e.replied_at));
    items.push_back(item);
  }
  table_->addTopLevelItems(items);
}

void RepliedManager::_refresh_replied_list() {
  const QSignalBlocker quiet(search_);
  search_->clear();
  fill(QString());
  replied_stats_label_->setText(QString("Total Replied: %1").arg(services_.lists.replied_emails().size()));
}

void RepliedManager::_filter_replied_list(const QString& search_text) {
  fill(search_text);
}

AddAddressDialog* RepliedManager::_add_replied_manual() {
  std::vector<std::string> campaigns;
  {
    auto s = services_.state.lock();
    for (const auto& [name, campaign] : s->campaigns) campaigns.push_back(name);
  }
  auto* dialog = new AddAddressDialog(
      QStringLiteral("Add Replied Email"), QSize(400, 150), services_.prompts,
      [this](const std::string& email, const std::string& campaign) {
        services_.lists.add_replied_email(email, campaign);
        _refresh_replied_list();
      },
      &campaigns, this);
  set_window_icon(dialog, services_.paths);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

void RepliedManager::_remove_selected_replied() {
  const QList<QTreeWidgetItem*> selected = table_->selectedItems();
  if (selected.isEmpty()) {
    services_.prompts.show_warning("Warning", "Select email(s) to remove");
    return;
  }
  std::vector<std::string> emails;
  for (const QTreeWidgetItem* item : selected) emails.push_back(item->text(0).toStdString());
  if (!services_.prompts.ask_yes_no(
          "Confirm", "Remove " + std::to_string(emails.size()) + " email(s) from replied list?"))
    return;
  services_.lists.remove_replied_emails(emails);
  _refresh_replied_list();
}

void RepliedManager::_reenable_replied_contacts() {
  const QList<QTreeWidgetItem*> selected = table_->selectedItems();
  if (selected.isEmpty()) {
    services_.prompts.show_warning("Warning", "Select email(s) to re-enable");
    return;
  }
  std::vector<std::string> emails;
  for (const QTreeWidgetItem* item : selected) emails.push_back(item->text(0).toStdString());
  const std::string count = std::to_string(emails.size());
  if (!services_.prompts.ask_yes_no(
          "Confirm Re-enable",
          "Re-enable " + count +
              " contact(s) to receive emails again?\n\nThis will:\n• Remove them from the "
              "replied list\n• Allow campaigns to send to them again\n• Reset their 'replied' "
              "status in campaign tracking"))
    return;

  const ReenableReport report =
      reenable_replied_contacts(services_.state, services_.lists, emails, services_.clock.now());
  services_.saver.save_soon();
  // A running campaign may sleep until its next due contact; the one back in its flow may be due sooner.
  for (const auto& campaign : report.changed) services_.threads.wake(*campaign);
  services_.events.campaign_changed.raise();
  _refresh_replied_list();
  services_.log.log("✅ Re-enabled " + count + " contact(s) for email sending");
  std::string text = "Re-enabled " + count + " contact(s)";
  if (!report.back_in_flow.empty())
    text += "\n\nBack in their flow at the step where their reply had stopped them:" +
            bullets(report.back_in_flow);
  if (!report.left_at_end.empty())
    text +=
        "\n\nStill at the end of their flow: where their reply stopped them was not recorded, or that step "
        "is no longer in the flow:" +
        bullets(report.left_at_end);
  services_.prompts.show_info("Done", text);
}

void RepliedManager::_export_replied() {
  const std::string path =
      services_.files.save_file(this, "Export Replied Emails", "csv", "CSV files (*.csv)");
  if (path.empty()) return;
  const std::vector<Entry> all = entries(services_.lists);
  CsvWriter csv;
  csv.row({"Email", "Campaign", "Replied At"});
  for (const Entry& e : all) csv.row({e.email, e.campaign, e.replied_at});
  if (const Status st = write_file_atomically(services_.file_system, path, {csv.text()}); !st) {
    services_.prompts.show_error("Error", "Failed to export: " + st.message());
    return;
  }
  services_.log.log("📋 Exported replied emails to " + path);
  services_.prompts.show_info("Exported", "Exported " + std::to_string(all.size()) + " email(s)");
}

RepliedManager* open_replied_manager(const ListManagerServices& services, QWidget* parent) {
  auto* window = new RepliedManager(services, parent);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->open();
  return window;
}

}  // namespace quorvel
