/*
 * Maintains the unsubscribe list through a modal dialog and turns imported files into addresses.
 * Every change, whether an add, a removal or an import, goes to services_.lists and is followed by
 * _refresh_unsubscribe_list(). That call clears the search box without triggering the filter,
 * refills the list widget and recounts the total. Typing a search only calls fill() again with the
 * text. unsubscribe_import_addresses parses the whole imported text into candidate addresses and
 * leaves counting and storing to the lists service.
 */
#include "gui/panels/unsubscribe_manager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/activity_log.h"
#include "base/user_prompts.h"
#include "gui/common/file_dialogs.h"
#include "gui/common/theme.h"
#include "gui/common/window_icon.h"
#include "gui/panels/add_address_dialog.h"
#include "gui/panels/list_manager_parts.h"
#include "model/csv_writer.h"
#include "model/file_system.h"
#include "model/suppression_lists.h"

namespace quorvel {
namespace {

// Every leading and trailing copy of c is stripped, not just one pair: `""a@b""` becomes `a@b`,
// and a string made only of c becomes empty.
QString trim_chars(QString s, QChar c) {
  qsizetype from = 0, to = s.size();
  while (from < to && s[from] == c) ++from;
  while (to > from && s[to - 1] == c) --to;
  return s.mid(from, to - from);
}

}  // namespace

std::vector<std::string> unsubscribe_import_addresses(const QString& text) {
  std::vector<std::string> found;
  QString body = text;
  if (body.startsWith(QChar(0xFEFF))) body.remove(0, 1);  // a byte-order mark is no part of an address
  // Splitting on '\n' leaves a '\r' at the end of CRLF lines; trimmed() removes it before the
  // comma split.
  for (const QString& line : body.split('\n')) {
    for (QString piece : line.trimmed().split(',')) {
      piece = trim_chars(trim_chars(piece.trimmed(), '"'), '\'').toLower();
      // A piece is kept only if it contains '@', so a header row such as Email,Date Added,
      // including the one export writes, is skipped. Repeated addresses are all kept here.
      if (!piece.isEmpty() && piece.contains('@')) found.push_back(piece.toStdString());
    }
  }
  return found;
}

UnsubscribeManager::UnsubscribeManager(const ListManagerServices& services, QWidget* parent)
    : QDialog(parent), services_(services) {
  setWindowTitle(QStringLiteral("🚫 Manage Unsubscribed Emails"));
  resize(700, 700);
  setMinimumSize(600, 600);
  setModal(true);
  auto* layout = new QVBoxLayout(this);

  unsub_stats_label_ = new QLabel;
  unsub_stats_label_->setObjectName(kStatsLabel);
  QFont bold = unsub_stats_label_->font();
  bold.setBold(true);
  unsub_stats_label_->setFont(bold);
  layout->addWidget(unsub_stats_label_);

  auto* toolbar = new QHBoxLayout;
  QPushButton* add = manager_button("➕ Add Email", kAddButton);
  QPushButton* remove = manager_button("🗑️ Remove Selected", kRemoveButton);
  QPushButton* import = manager_button("📁 Import CSV", kImportButton);
  QPushButton* export_ = manager_button("💾 Export CSV", kExportButton);
  QPushButton* refresh = manager_button("🔄 Refresh", kRefreshButton);
  for (QPushButton* b : {add, remove, import, export_, refresh}) toolbar->addWidget(b);
  toolbar->addStretch();
  layout->addLayout(toolbar);
  connect(add, &QPushButton::clicked, this, [this] { _add_unsubscribe_manual(); });
  connect(remove, &QPushButton::clicked, this, [this] { _remove_selected_unsubscribes(); });
  connect(import, &QPushButton::clicked, this, [this] { _import_unsubscribes(); });
  connect(export_, &QPushButton::clicked, this, [this] { _export_unsubscribes(); });
  connect(refresh, &QPushButton::clicked, this, [this] { _refresh_unsubscribe_list(); });

  // add_search_row builds the search field and calls the lambda with the search text; the field is
  // stored so that a refresh can clear it.
  search_ = add_search_row(layout, kSearch, this, [this](const QString& text) { _filter_unsubscribe_list(text); });

  list_ = new QListWidget;
  list_->setObjectName(kList);
  // Extended selection lets several addresses be removed in one step.
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layout->addWidget(list_, 1);

  auto* note =
      new QLabel(QStringLiteral("Unsubscribed emails are automatically skipped during campaign execution.\n"
                                "Emails with 'UNSUBSCRIBE' in subject are detected during auto-check."));
  set_named_style(note, kNoteStyle);
  layout->addWidget(note);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  QPushButton* close = manager_button("Close", "close");
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  bottom->addWidget(close);
  layout->addLayout(bottom);

  // Fills the list and the total before the dialog is first shown.
  _refresh_unsubscribe_list();
}

void UnsubscribeManager::fill(const QString& search) {
  // The search is lowercased and then matched as a plain substring against the stored addresses as
  // they are; an empty search keeps every address.
  const std::string needle = search.toLower().toStdString();
  list_->clear();
  for (const auto& email : services_.lists.unsubscribed_emails())
    if (needle.empty() || email.find(needle) != std::string::npos)
      list_->addItem(QString::fromStdString(email));
}

void UnsubscribeManager::_refresh_unsubscribe_list() {
  // The search field's signals are blocked while it is cleared, so clearing does not call the
  // filter; fill() then runs once with an empty search.
  const QSignalBlocker quiet(search_);
  search_->clear();
  fill(QString());
  // The total counts the whole list, not the rows a search left visible.
  unsub_stats_label_->setText(
      QString("Total Unsubscribed: %1").arg(services_.lists.unsubscribed_emails().size()));
}

void UnsubscribeManager::_filter_unsubscribe_list(const QString& search_text) {
  fill(search_text);
}

AddAddressDialog* UnsubscribeManager::_add_unsubscribe_manual() {
  auto* dialog = new AddAddressDialog(
      QStringLiteral("Add Unsubscribed Email"), QSize(350, 120), services_.prompts,
      [this](const std::string& email, const std::string&) {
        services_.lists.add_unsubscribed_email(email);
        _refresh_unsubscribe_list();
      },
      nullptr, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

void UnsubscribeManager::_remove_selected_unsubscribes() {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) {
    services_.prompts.show_warning("Warning", "Select email(s) to remove");
    return;
  }
  std::vector<std::string> emails;
  // The item texts are the stored addresses themselves, so they can be passed straight to the
  // removal.
  for (const QListWidgetItem* item : selected) emails.push_back(item->text().toStdString());
  if (!services_.prompts.ask_yes_no(
          "Confirm", "Remove " + std::to_string(emails.size()) + " email(s) from unsubscribe list?"))
    return;
  services_.lists.remove_unsubscribed_emails(emails);
  _refresh_unsubscribe_list();
}

void UnsubscribeManager::_import_unsubscribes() {
  const std::string path = services_.files.open_file(this, "Import Unsubscribes",
                                                     "CSV files (*.csv);;Text files (*.txt);;All files (*)");
  // An empty path from the file dialog returns without any message.
  if (path.empty()) return;
  std::ifstream in(path, std::ios::binary);
  // The whole file is read as bytes. A file that fails to open leaves text empty, and the error
  // message takes strerror(errno).
  const std::string text = in.is_open() ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
  if (!in.is_open() || in.bad()) {
    services_.prompts.show_error("Error",
                                 "Failed to import: " + std::string(std::strerror(errno)) + ": " + path);
    return;
  }
  // Undecodable bytes become replacement characters, as a lenient UTF-8 reading makes them.
  const auto addresses =
      unsubscribe_import_addresses(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  // The count shown and logged is the value add_unsubscribed_emails returns, not the number of
  // addresses parsed.
  const int count = services_.lists.add_unsubscribed_emails(addresses);
  _refresh_unsubscribe_list();
  services_.log.log("📋 Imported " + std::to_string(count) + " unsubscribed emails from " + path);
  services_.prompts.show_info("Imported", "Imported " + std::to_string(count) + " new email(s)");
}

void UnsubscribeManager::_export_unsubscribes() {
  const std::string path = services_.files.save_file(this, "Export Unsubscribes", "csv", "CSV files (*.csv)");
  if (path.empty()) return;
  const auto emails = services_.lists.unsubscribed_emails();
  CsvWriter csv;
  // The header row contains no '@', so re-importing this file skips it.
  csv.row({"Email", "Date Added"});
  // The Date Added column is written empty for every address.
  for (const auto& email : emails) csv.row({email, ""});
  // The whole CSV text goes to write_file_atomically in one call; a false Status shows its message
  // and skips both the log line and the info box.
  if (const Status st = write_file_atomically(services_.file_system, path, {csv.text()}); !st) {
    services_.prompts.show_error("Error", "Failed to export: " + st.message());
    return;
  }
  services_.log.log("📋 Exported unsubscribed emails to " + path);
  services_.prompts.show_info("Exported", "Exported " + std::to_string(emails.size()) + " email(s)");
}

UnsubscribeManager* open_unsubscribe_manager(const ListManagerServices& services, QWidget* parent) {
  auto* window = new UnsubscribeManager(services, parent);
  // The dialog is deleted on close and open() returns at once, so the returned pointer is good
  // only while the dialog is open.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->open();
  return window;
}

}  // namespace quorvel
