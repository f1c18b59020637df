/*
 * Presents one fixed set of check results. build counts totals over every campaign and contact and
 * lays out the summary, the line of new activity, a campaign chooser when there are several
 * campaigns, the contact table, the filter radios and the buttons. fill then repopulates the table
 * from campaign_ and filter_. The chooser and the radios call select_campaign and set_filter,
 * which change that state and refill. The export writes results_csv for all results and reports
 * the outcome by prompt and log.
 */
#include "gui/panels/check_results_window.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "base/activity_log.h"
#include "base/user_prompts.h"
#include "gui/common/file_dialogs.h"
#include "gui/common/theme.h"
#include "model/csv_writer.h"
#include "model/file_system.h"

namespace quorvel {
namespace {

using Filter = CheckResultsWindow::Filter;

// Ordered like Filter's enumerators: the radio at index i gets id i, and idClicked casts that id
// back to a Filter.
constexpr const char* kFilterLabels[] = {"All", "Opened", "Replied", "Bounced", "Unsubscribed", "🆕 New Only"};

struct Column {
  const char* heading;
  int width;
  Qt::Alignment alignment;
};
// The order here is the column order fill writes: address, then opened, replied, bounced and
// unsubscribed.
constexpr Column kColumns[] = {{"Email Address", 220, Qt::AlignLeft | Qt::AlignVCenter},
                               {"📬 Opened", 90, Qt::AlignCenter},
                               {"📩 Replied", 90, Qt::AlignCenter},
                               {"❌ Bounced", 90, Qt::AlignCenter},
                               {"🚫 Unsub", 90, Qt::AlignCenter}};

// True when this check found anything new for the contact; the "New Only" filter keeps exactly
// these rows.
bool any_new(const ContactCheckResult& r) {
  return r.new_open || r.new_reply || r.new_bounce || r.new_unsub;
}

// Each filter other than all tests a single flag of the contact.
bool passes(const ContactCheckResult& r, Filter filter) {
  switch (filter) {
    case Filter::opened:
      return r.opened;
    case Filter::replied:
      return r.replied;
    case Filter::bounced:
      return r.bounced;
    case Filter::unsubscribed:
      return r.unsubscribed;
    case Filter::fresh:
      return any_new(r);
    case Filter::all:
      break;
  }
  // Reached for all, so every row passes.
  return true;
}

// A dash when the state is off, whatever the new flag says; otherwise a tick, with the new mark
// added when this check set the state.
QString state_cell(bool state, bool fresh) {
  if (!state) return QStringLiteral("—");
  return fresh ? QStringLiteral("✅ 🆕") : QStringLiteral("✅");
}

// The contacts of one campaign in ascending order of address.
std::vector<std::pair<std::string, ContactCheckResult>> sorted(
    const OrderedMap<ContactCheckResult>& contacts) {
  // The stored results are const, so the contacts are copied out to be sorted.
  std::vector<std::pair<std::string, ContactCheckResult>> rows(contacts.begin(), contacts.end());
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return rows;
}

const char* yes_no(bool b) {
  return b ? "Yes" : "No";
}

}  // namespace

// The first matching flag wins, so a contact that replied and also unsubscribed gets the
// unsubscribed colour; the empty string tells fill to leave the row uncoloured.
const char* CheckResultsWindow::row_background(const ContactCheckResult& r) {
  if (r.unsubscribed) return "#f3e5f5";
  if (r.bounced) return "#ffebee";
  if (r.replied) return "#c8e6c9";
  if (r.opened) return "#e8f5e9";
  return "";
}

// Each contact gives one row of Yes and No values; a campaign without contacts adds no row.
std::string CheckResultsWindow::results_csv(const CheckResults& results) {
  CsvWriter csv;
  csv.row({"Campaign", "Email", "Opened", "Replied", "Bounced", "Unsubscribed", "New Open", "New Reply",
           "New Bounce", "New Unsub"});
  for (const auto& [campaign, contacts] : results)
    for (const auto& [email, r] : sorted(contacts))
      csv.row({campaign, email, yes_no(r.opened), yes_no(r.replied), yes_no(r.bounced),
               yes_no(r.unsubscribed), yes_no(r.new_open), yes_no(r.new_reply), yes_no(r.new_bounce),
               yes_no(r.new_unsub)});
  return csv.text();
}

// The results are moved in and kept for the window's lifetime. build must run before fill, because
// fill writes to table_, which build creates. campaign_ starts at 0, so the first campaign is
// shown.
CheckResultsWindow::CheckResultsWindow(CheckResults results, const CheckResultsServices& services,
                                       QWidget* parent)
    : QDialog(parent), results_(std::move(results)), services_(services) {
  setWindowTitle(QStringLiteral("📊 Check Results"));
  resize(800, 740);
  setModal(true);
  build();
  fill();
}

void CheckResultsWindow::build() {
  auto* layout = new QVBoxLayout(this);

  // These totals cover every campaign, not only the shown one; each bool adds 0 or 1.
  int total = 0, opened = 0, replied = 0, bounced = 0, unsubscribed = 0;
  int new_opens = 0, new_replies = 0, new_bounces = 0, new_unsubs = 0;
  for (const auto& [campaign, contacts] : results_)
    for (const auto& [email, r] : contacts) {
      ++total;
      opened += r.opened;
      replied += r.replied;
      bounced += r.bounced;
      unsubscribed += r.unsubscribed;
      new_opens += r.new_open;
      new_replies += r.new_reply;
      new_bounces += r.new_bounce;
      new_unsubs += r.new_unsub;
    }
  auto* summary_box = new QGroupBox(QStringLiteral("Summary"));
  auto* summary_layout = new QVBoxLayout(summary_box);
  auto* summary = new QLabel(QString("Total Contacts: %1  |  Opened: %2  |  Replied: %3  |  Bounced: %4  |  "
                                     "Unsubscribed: %5")
                                 .arg(total)
                                 .arg(opened)
                                 .arg(replied)
                                 .arg(bounced)
                                 .arg(unsubscribed));
  summary->setObjectName(kSummary);
  QFont bold = summary->font();
  bold.setBold(true);
  summary->setFont(bold);
  summary_layout->addWidget(summary);
  layout->addWidget(summary_box);

  // Only non-zero new counts are listed. For example, 3 new opens and 1 new bounce give "Opens: +3
  // Bounces: +1  ".
  QString fresh;
  if (new_opens > 0) fresh += QString("Opens: +%1  ").arg(new_opens);
  if (new_replies > 0) fresh += QString("Replies: +%1  ").arg(new_replies);
  if (new_bounces > 0) fresh += QString("Bounces: +%1  ").arg(new_bounces);
  if (new_unsubs > 0) fresh += QString("Unsubscribes: +%1").arg(new_unsubs);
  auto* new_line = new QLabel(fresh.isEmpty() ? QStringLiteral("No new activity detected.")
                                              : QStringLiteral("🆕 New this check:  ") + fresh);
  new_line->setObjectName(kNewLine);
  // The line is in the note colour when nothing is new and in the success colour otherwise.
  new_line->setStyleSheet(
      QString("color: %1; font-size: 9pt;")
          .arg(fresh.isEmpty() ? control_colors().at("note_text").name() : theme_color("success")));
  layout->addWidget(new_line);

  // With a single campaign there is no chooser and campaigns_ stays null, which select_campaign
  // allows for.
  if (results_.size() > 1) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Campaign:")));
    campaigns_ = new QComboBox;
    campaigns_->setObjectName(kCampaignList);
    campaigns_->setEditable(false);
    campaigns_->setMinimumContentsLength(30);
    campaigns_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Items are added in result order, so a combo index is also an index into results_.
    for (const auto& [campaign, contacts] : results_) campaigns_->addItem(QString::fromStdString(campaign));
    // activated fires only on a user's choice and not on setCurrentIndex, so the call from
    // select_campaign does not come back here.
    connect(campaigns_, &QComboBox::activated, this, [this](int index) { select_campaign(index); });
    row->addWidget(campaigns_);
    row->addStretch();
    layout->addLayout(row);
  }

  auto* details = new QGroupBox(QStringLiteral("Contact Details"));
  auto* details_layout = new QVBoxLayout(details);
  table_ = new QTreeWidget;
  table_->setObjectName(kTable);
  table_->setRootIsDecorated(false);
  table_->setUniformRowHeights(true);
  table_->setColumnCount(static_cast<int>(std::size(kColumns)));
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QStringList headings;
  for (const Column& c : kColumns) headings << c.heading;
  table_->setHeaderLabels(headings);
  for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
    table_->setColumnWidth(i, kColumns[i].width);
    table_->headerItem()->setTextAlignment(i, kColumns[i].alignment);
  }
  // Tall enough for the header and 15 rows of 24 px.
  table_->setMinimumHeight(table_->header()->sizeHint().height() + 15 * 24);
  details_layout->addWidget(table_);
  layout->addWidget(details, 1);

  auto* filter_row = new QHBoxLayout;
  filter_row->addWidget(new QLabel(QStringLiteral("Filter:")));
  filters_ = new QButtonGroup(this);
  for (int i = 0; i < static_cast<int>(std::size(kFilterLabels)); ++i) {
    auto* radio = new QRadioButton(kFilterLabels[i]);
    // Names such as filter_5 let each radio be found by its index.
    radio->setObjectName(kFilterPrefix + QString::number(i));
    filters_->addButton(radio, i);
    filter_row->addWidget(radio);
  }
  // Starts on All, which matches the initial value of filter_.
  filters_->button(0)->setChecked(true);
  connect(filters_, &QButtonGroup::idClicked, this, [this](int id) { set_filter(static_cast<Filter>(id)); });
  filter_row->addStretch();
  layout->addLayout(filter_row);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* export_button = new QPushButton(QStringLiteral("Export to CSV"));
  export_button->setObjectName(kExportButton);
  auto* close_button = new QPushButton(QStringLiteral("Close"));
  close_button->setObjectName(kCloseButton);
  // Neither button may become the dialog's default, so pressing Enter neither exports nor closes.
  for (QPushButton* b : {export_button, close_button}) b->setAutoDefault(false);
  connect(export_button, &QPushButton::clicked, this, [this] { _export_results_to_csv(); });
  connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(export_button);
  buttons->addWidget(close_button);
  layout->addLayout(buttons);
}

void CheckResultsWindow::select_campaign(int index) {
  campaign_ = index;
  if (campaigns_ && campaigns_->currentIndex() != index) campaigns_->setCurrentIndex(index);
  // The radio is set in code: setChecked does not emit idClicked, so set_filter is not re-entered.
  filters_->button(static_cast<int>(Filter::all))->setChecked(true);
  filter_ = Filter::all;
  fill();
}

void CheckResultsWindow::set_filter(Filter filter) {
  filter_ = filter;
  // When the filter comes from code and not from a click, the radio is checked here so that the
  // buttons keep matching the table; an id with no button is ignored.
  if (QAbstractButton* b = filters_->button(static_cast<int>(filter)); b && !b->isChecked())
    b->setChecked(true);
  fill();
}

void CheckResultsWindow::fill() {
  table_->clear();
  // An index outside the results, as with no campaigns at all, leaves the table empty.
  if (campaign_ < 0 || campaign_ >= static_cast<int>(results_.size())) return;
  QList<QTreeWidgetItem*> items;
  for (const auto& [email, r] : sorted(results_[campaign_].second)) {
    if (!passes(r, filter_)) continue;
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromStdString(email));
    item->setText(1, state_cell(r.opened, r.new_open));
    item->setText(2, state_cell(r.replied, r.new_reply));
    item->setText(3, state_cell(r.bounced, r.new_bounce));
    item->setText(4, state_cell(r.unsubscribed, r.new_unsub));
    const QString background = row_background(r);
    // Alignment is set on every cell of every row, because items do not take it from the header.
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
      item->setTextAlignment(i, kColumns[i].alignment);
      if (background.isEmpty()) continue;
      // The pale states would not be read in the theme's light text.
      item->setBackground(i, QColor(background));
      item->setForeground(i, QColor(theme_color("navy")));
    }
    items.push_back(item);
  }
  table_->addTopLevelItems(items);
}

void CheckResultsWindow::_export_results_to_csv() {
  const std::string path = services_.files.save_file(this, "Export Results", "csv", "CSV files (*.csv)");
  // An empty path means the save dialog was cancelled, and nothing is written.
  if (path.empty()) return;
  const std::string text = results_csv(results_);
  // On failure the error text is shown and nothing is logged; the success message appears only
  // after the write has succeeded.
  if (const Status st = write_file_atomically(services_.file_system, path, {text}); !st) {
    services_.prompts.show_error("Export Error", "Failed to export: " + st.message());
    return;
  }
  services_.log.log("📁 Results exported to: " + path);
  services_.prompts.show_info("Export Complete", "Results exported to:\n" + path);
}

// The window takes its own copy of the results, so the caller's container may change afterwards.
// open() returns at once, and WA_DeleteOnClose frees the window when it closes.
CheckResultsWindow* _show_check_results_popup(const CheckResults& all_results,
                                              const CheckResultsServices& services, QWidget* parent) {
  auto* window = new CheckResultsWindow(all_results, services, parent);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->open();
  return window;
}

}  // namespace quorvel
