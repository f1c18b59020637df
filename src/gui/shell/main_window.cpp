/*
 * Builds the application's main window: a header painted from a cached gradient image, a row for
 * choosing, creating and deleting the active campaign, and a tab widget whose first four pages are
 * placeholders until install_contact_editors swaps in the editors. Campaign data lives in shared
 * state reached through services_.state.lock(). The selector's handlers change that state under
 * the lock, release it, and then raise campaign_list_changed, so refresh_campaign_combo refills
 * the selector and settles the active campaign. create_ui builds every widget these handlers
 * touch, so it runs before them. Closing can be handed to on_close_requested instead of Qt's
 * default.
 */
#include "gui/shell/main_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <iostream>
#include <memory>

#include "base/activity_log.h"
#include "base/clock.h"
#include "base/save_scheduler.h"
#include "base/user_prompts.h"
#include "core/app_paths.h"
#include "engine/campaign_commands.h"
#include "engine/campaign_control.h"
#include "engine/campaign_threads.h"
#include "gui/common/theme.h"
#include "gui/common/window_icon.h"
#include "gui/editors/accounts_tab.h"
#include "gui/editors/contacts_tab.h"
#include "gui/editors/flow_tab.h"
#include "gui/editors/template_editor.h"
#include "gui/panels/control_panel.h"
#include "gui/panels/settings_tab.h"
#include "model/app_state.h"
#include "model/campaign.h"

namespace quorvel {
namespace {

constexpr int kHeaderHeight = 70;
// Width used while the header is still narrower than 10 px, as it is before its first layout.
constexpr int kGradientFallbackWidth = 1300;  // before the header has been laid out

QFont ui_font(int point_size, bool bold) {
  QFont font(theme_font_family(), point_size);
  font.setBold(bold);
  return font;
}

// A tab's page until the part of the window that fills it is built.
QWidget* empty_page() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("empty_tab"));
  return page;
}

}  // namespace

QImage vertical_gradient(int width, int height, const QColor& top, const QColor& bottom) {
  // Sizes below 1 are raised to 1, so a zero or negative size still gives a valid image and the
  // per-row division never divides by zero.
  QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    // The blend weight runs from 0 at the top row to just under 255. For height 70, row 69 gets
    // 255·69/70 = 251, so a channel going from 0 to 255 ends at (0·4 + 255·251)/255 = 251.
    const int m = 255 * y / image.height();
    const auto blend = [m](int a, int b) { return (a * (255 - m) + b * m) / 255; };
    const QRgb row = qRgb(blend(top.red(), bottom.red()), blend(top.green(), bottom.green()),
                          blend(top.blue(), bottom.blue()));
    // Format_RGB32 stores one QRgb per pixel, so each scanline can be filled as an array of width
    // QRgb values.
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    std::fill(line, line + image.width(), row);
  }
  return image;
}

std::vector<std::string> selector_order(std::vector<std::string> names) {
  // Plain std::string ordering compares bytes, so uppercase sorts before lowercase.
  // refresh_campaign_combo depends on this sorted order for its binary_search.
  std::sort(names.begin(), names.end());
  return names;
}

// --- header -------------------------------------------------------------------------------

HeaderBar::HeaderBar(const QPixmap& logo, QWidget* parent) : QWidget(parent), logo_(logo) {
  setObjectName(QStringLiteral("header"));
  setFixedHeight(kHeaderHeight);
  // The first gradient waits for the layout, so it is drawn at the real width.
  QTimer::singleShot(100, this, [this] {
    rebuild_gradient();
    update();
  });
}

void HeaderBar::rebuild_gradient() {
  // Example: at width 0, before layout, the image is 1300 px wide. Each later resize rebuilds it
  // at the real width.
  const int w = width() < 10 ? kGradientFallbackWidth : width();
  gradient_ =
      vertical_gradient(w, kHeaderHeight, theme_colors().at("primary_blue"), theme_colors().at("cyan_2"));
}

QRect HeaderBar::title_rect() const {
  const QFontMetrics metrics(ui_font(20, true));
  const QRect box = metrics.boundingRect(QStringLiteral("Quorvel 1.1"));
  // Centres the title horizontally and around y = 27 vertically, above the 35 px midline. The font
  // and text must match what paintEvent draws, or the box will not fit the drawn title.
  return QRect(width() / 2 - box.width() / 2, 27 - box.height() / 2, box.width(), box.height());
}

void HeaderBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  rebuild_gradient();
}

void HeaderBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The navy underlay covers the whole header while gradient_ is still null, and any area the
  // image does not reach.
  painter.fillRect(rect(), theme_colors().at("navy"));
  if (!gradient_.isNull()) painter.drawImage(0, 0, gradient_);
  // The logo is drawn 48 px square and vertically centred: 70/2 − 24 = 11 px from the top.
  if (!logo_.isNull()) painter.drawPixmap(20, kHeaderHeight / 2 - 24, 48, 48, logo_);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(ui_font(20, true));
  painter.setPen(theme_colors().at("white"));
  painter.drawText(title_rect(), Qt::AlignCenter, QStringLiteral("Quorvel 1.1"));
}

// --- New Campaign dialog ----------------------------------------------------------------------

NewCampaignDialog::NewCampaignDialog(std::function<bool(const QString&)> create, QWidget* parent)
    : QDialog(parent), create_(std::move(create)) {
  setWindowTitle(QStringLiteral("New Campaign"));
  setFixedSize(350, 180);
  setModal(true);
  // The dialog frees itself when closed, so the pointer returned by create_new_campaign is valid
  // only while the dialog is open.
  setAttribute(Qt::WA_DeleteOnClose);

  auto* panel = add_dialog_panel(this);
  auto* layout = static_cast<QVBoxLayout*>(panel->layout());

  layout->addWidget(new QLabel(QStringLiteral("Campaign Name:"), panel));
  entry_ = new QLineEdit(panel);
  entry_->setObjectName(QStringLiteral("campaign_name"));
  // Wide enough for 30 'x' characters in the entry's own font.
  entry_->setMinimumWidth(entry_->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 30);
  layout->addWidget(entry_);
  layout->addSpacing(15);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(5);
  auto* create_button = new QPushButton(QStringLiteral("Create"), panel);
  create_button->setObjectName(QStringLiteral("create"));
  set_named_style(create_button, kConfirmStyle);
  create_button->setCursor(Qt::PointingHandCursor);
  auto* cancel_button = new QPushButton(QStringLiteral("Cancel"), panel);
  cancel_button->setObjectName(QStringLiteral("cancel"));
  set_named_style(cancel_button, kCancelStyle);
  buttons->addStretch();
  buttons->addWidget(create_button);
  buttons->addWidget(cancel_button);
  buttons->addStretch();
  layout->addLayout(buttons);

  // Return in the entry creates; the buttons never become the dialog's default.
  create_button->setAutoDefault(false);
  cancel_button->setAutoDefault(false);
  connect(entry_, &QLineEdit::returnPressed, this, &NewCampaignDialog::confirm);
  connect(create_button, &QPushButton::clicked, this, &NewCampaignDialog::confirm);
  connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
  entry_->setFocus();
}

void NewCampaignDialog::confirm() {
  // A refused name leaves the dialog open with its text kept, so the user can correct it. The
  // callback has already shown the error.
  if (create_(entry_->text())) accept();
}

// --- main window ------------------------------------------------------------------------------

MainWindow::MainWindow(const MainWindowServices& services) : services_(services) {
  setWindowTitle(QStringLiteral("Quorvel-Email Campaign Automation"));
  resize(1400, 840);
}

MainWindow::~MainWindow() = default;

void MainWindow::create_ui() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  std::string error;
  const QPixmap logo = load_resource_image(services_.paths, "quorvel icon.png", &error);
  // A missing logo is only reported; the header is still built and simply skips the logo.
  if (logo.isNull()) std::cout << "Could not load header icon: " << error << std::endl;
  // The logo is scaled once here, keeping its aspect ratio, so paintEvent only draws a ready 48 px
  // pixmap.
  header_ = new HeaderBar(
      logo.isNull() ? QPixmap() : logo.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation),
      central);
  layout->addWidget(header_);

  build_selector_row(central);
  // Before the tabs: whoever else follows the campaign list finds the active campaign settled.
  CoreEvents& events = services_.events;
  // Each Subscription handle is kept in subscriptions_, held for the window's lifetime.
  subscriptions_.push_back(events.campaign_list_changed.subscribe([this] { refresh_campaign_combo(); }));
  subscriptions_.push_back(
      events.connection_changed.subscribe([this](bool online) { update_connection_ui(online); }));
  build_tabs(central);
  setCentralWidget(central);

  // First fill of the selector, which also picks an active campaign if the loaded one is missing.
  refresh_campaign_combo();
}

void MainWindow::build_selector_row(QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("selector_row"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(15, 10, 15, 10);
  layout->setSpacing(0);

  auto* label = new QLabel(QStringLiteral("Active Campaign:"), row);
  label->setFont(ui_font(11, true));
  layout->addWidget(label);

  selector_ = new QComboBox(row);
  selector_->setObjectName(QStringLiteral("campaign_selector"));
  selector_->setEditable(false);
  selector_->setMinimumContentsLength(25);
  selector_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  layout->addSpacing(8);
  layout->addWidget(selector_);
  layout->addSpacing(8 + 15);
  // activated fires only for the user's choice, not for the programmatic refills in
  // refresh_campaign_combo.
  connect(selector_, &QComboBox::activated, this, [this](int) { on_campaign_selected(); });

  auto* create = new QPushButton(QStringLiteral("➕ New Campaign"), row);
  create->setObjectName(QStringLiteral("new_campaign"));
  set_named_style(create, kPrimaryStyle);
  connect(create, &QPushButton::clicked, this, [this] { create_new_campaign(); });
  layout->addWidget(create);
  layout->addSpacing(3);
  auto* remove = new QPushButton(QStringLiteral("🗑️ Delete"), row);
  remove->setObjectName(QStringLiteral("delete_campaign"));
  set_named_style(remove, kDangerStyle);
  connect(remove, &QPushButton::clicked, this, [this] { delete_campaign(); });
  layout->addWidget(remove);

  layout->addStretch();
  connection_label_ = new QLabel(row);
  connection_label_->setObjectName(QStringLiteral("connection_status"));
  layout->addWidget(connection_label_);
  layout->addSpacing(15);
  // Starts as online. control_panel_ is still null here, so only the label is set.
  update_connection_ui(true);

  parent->layout()->addWidget(row);
}

void MainWindow::build_tabs(QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(15, 5, 15, 15);
  tabs_ = new QTabWidget(holder);
  tabs_->setObjectName(QStringLiteral("tabs"));
  layout->addWidget(tabs_);

  // These placeholders sit at indices 0–3, which install_contact_editors replaces by index, so the
  // order of these addTab calls must match those indices.
  tabs_->addTab(empty_page(), QStringLiteral("  ⚙️ Configuration  "));
  tabs_->addTab(empty_page(), QStringLiteral("  👥 Contacts  "));
  tabs_->addTab(empty_page(), QStringLiteral("  ✉️ Email Templates  "));
  tabs_->addTab(empty_page(), QStringLiteral("  🔀 Campaign Flow  "));
  control_panel_ = new ControlPanel(services_.control_panel, tabs_);
  tabs_->addTab(control_panel_, QStringLiteral("  ▶️ Campaign Control  "));
  settings_tab_ = new SettingsTab(services_.settings, tabs_);
  tabs_->addTab(settings_tab_, QStringLiteral("  ⚙️ Settings  "));
  tabs_->setCurrentIndex(0);

  parent->layout()->addWidget(holder);
}

void MainWindow::install_contact_editors(const EditorServices& services) {
  // Swaps the page at an index while keeping its label and the user's current tab. removeTab does
  // not delete the page, so the old widget is deleted only after the new one is in place.
  auto replace = [this](int index, QWidget* page) {
    QWidget* old = tabs_->widget(index);
    const QString label = tabs_->tabText(index);
    const int current = tabs_->currentIndex();
    tabs_->removeTab(index);
    tabs_->insertTab(index, page, label);
    tabs_->setCurrentIndex(current);
    delete old;
  };
  accounts_tab_ = new AccountsTab(services, tabs_);
  // Lets the accounts tab bring itself to the front.
  accounts_tab_->show_tab = [this] { tabs_->setCurrentWidget(accounts_tab_); };
  replace(0, accounts_tab_);
  contacts_tab_ = new ContactsTab(services, tabs_);
  replace(1, contacts_tab_);
  templates_tab_ = new TemplateEditor(services, tabs_);
  replace(2, templates_tab_);
  flow_tab_ = new FlowTab(services, tabs_);
  replace(3, flow_tab_);
}

void MainWindow::update_connection_ui(bool online) {
  const char* colour = online ? "cyan" : "danger";
  connection_label_->setText(online ? QStringLiteral("🟢 Connected") : QStringLiteral("🔴 No Internet"));
  connection_label_->setStyleSheet(
      QStringLiteral("color: %1; font-size: 10pt; font-weight: bold;").arg(theme_color(colour)));
  // Campaigns pause and resume with the connection; the panel shows it even when none did.
  if (control_panel_) control_panel_->refresh_campaigns_control();
}

void MainWindow::refresh_campaign_combo() {
  std::vector<std::string> names;
  std::string active;
  {
    // The state lock is held only for this block; the combo is refilled after it is released.
    auto s = services_.state.lock();
    names.reserve(s->campaigns.size());
    for (const auto& [name, campaign] : s->campaigns) names.push_back(name);
    names = selector_order(std::move(names));
    // binary_search needs names sorted, which selector_order ensured just above.
    const bool known =
        s->active_campaign && std::binary_search(names.begin(), names.end(), *s->active_campaign);
    // An active name that is absent or no longer exists falls back to the first sorted name.
    // Example: campaigns "b" and "A" with active "c" give names [A, b] and active "A". With no
    // campaigns, the active one is cleared.
    if (!known) {
      if (names.empty())
        s->active_campaign.reset();
      else
        s->active_campaign = names.front();
    }
    active = s->active_campaign.value_or("");
  }
  // Blocks the combo's signals while it is cleared and refilled, so the intermediate index changes
  // reach no listener.
  const QSignalBlocker quiet(selector_);
  selector_->clear();
  for (const auto& name : names) selector_->addItem(QString::fromStdString(name));
  // With no campaigns, active is "", findText returns -1, and the selector shows no item.
  selector_->setCurrentIndex(selector_->findText(QString::fromStdString(active), Qt::MatchExactly));
}

void MainWindow::on_campaign_selected() {
  const std::string selected = selector_->currentText().toStdString();
  // Empty text means the selector is empty.
  if (selected.empty()) return;
  {
    auto s = services_.state.lock();
    // Re-choosing the active campaign, or one removed since the last refill, changes nothing and
    // raises no event.
    if (s->active_campaign == selected || !s->find_campaign(selected)) return;
    s->active_campaign = selected;
  }
  // Raised only after the lock is released, because refresh_campaign_combo, one of the
  // subscribers, locks the state again.
  services_.events.campaign_list_changed.raise();
  services_.log.log("Switched to campaign: " + selected);
  if (control_panel_) control_panel_->refresh_campaigns_control();
}

NewCampaignDialog* MainWindow::create_new_campaign() {
  auto* dialog =
      new NewCampaignDialog([this](const QString& text) { return create_campaign_named(text); }, this);
  set_window_icon(dialog, services_.paths);
  // open() shows the dialog window-modal and returns at once; the outcome arrives later through
  // confirm and create_campaign_named.
  dialog->open();
  dialog->name_entry()->setFocus();
  return dialog;
}

bool MainWindow::create_campaign_named(const QString& text) {
  // Surrounding whitespace is dropped, so "  Spring " becomes "Spring". An all-blank name becomes
  // empty and is refused as taken.
  const std::string name = text.trimmed().toStdString();
  bool taken = name.empty();
  if (!taken) {
    auto s = services_.state.lock();
    // The lookup and the insert share one lock, so no other holder of the lock can add the same
    // name between them.
    taken = s->find_campaign(name) != nullptr;
    if (!taken) {
      s->campaigns.insert_or_assign(name, std::make_shared<Campaign>(name, services_.clock.now()));
      s->active_campaign = name;
    }
  }
  if (taken) {
    // The error box is shown after the lock is released.
    services_.prompts.show_error("Error", "Invalid or duplicate name");
    return false;
  }
  services_.events.campaign_list_changed.raise();
  services_.log.log("Switched to campaign: " + name);
  if (control_panel_) control_panel_->refresh_campaigns_control();
  services_.saver.save_soon();
  services_.log.log("Created new campaign: " + name);
  return true;
}

void MainWindow::delete_campaign() {
  std::string name;
  {
    auto s = services_.state.lock();
    if (!s->active_campaign) return;
    name = *s->active_campaign;
  }
  // The lock is not held while the question is open, so the campaign is looked up again afterwards
  // and may already be gone.
  if (!services_.prompts.ask_yes_no("Confirm", "Delete campaign '" + name + "'?")) return;

  std::shared_ptr<Campaign> removed;
  bool has_active;
  {
    auto s = services_.state.lock();
    removed = s->find_campaign(name);
    if (removed) {
      // The control is told of the removal under the lock, before the entry is erased. Its threads
      // are woken only after the lock is released.
      services_.control.apply(*removed, RunEvent::remove, s);
      s->campaigns.erase(name);
    }
    // The next active campaign is the first in load order, not the selector's first.
    if (s->campaigns.empty())
      s->active_campaign.reset();
    else
      s->active_campaign = s->campaigns.begin()->first;
    has_active = s->active_campaign.has_value();
  }
  // Runs even when the campaign had already vanished, so no selection entry under the old name
  // remains.
  services_.selection.forget(name);
  if (removed) services_.control.threads().wake(*removed);

  services_.events.campaign_list_changed.raise();
  // The selector is read after the raise above refilled it, so it names the newly active campaign.
  if (has_active) services_.log.log("Switched to campaign: " + selector_->currentText().toStdString());
  if (control_panel_) control_panel_->refresh_campaigns_control();
  services_.saver.save_soon();
  services_.log.log("Deleted campaign: " + name);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!on_close_requested) {
    // With no handler set, Qt's normal close proceeds.
    QMainWindow::closeEvent(event);
    return;
  }
  // The closing controller decides; it quits the application itself when it should.
  event->ignore();
  on_close_requested();
}

}  // namespace quorvel
