#pragma once
// The main window: gradient header, campaign selector row and the six tabs. Owns the notion of
// the active campaign on the UI side (selector, New Campaign, Delete). UI thread only.
#include <QColor>
#include <QDialog>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <functional>
#include <string>
#include <vector>

#include "base/core_events.h"
#include "gui/editors/editor_services.h"
#include "gui/panels/control_panel_services.h"
#include "gui/panels/settings_services.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTabWidget;

namespace quorvel {

class ActivityLog;
class AppState;
class CampaignControl;
class CampaignSelection;
class Clock;
class AccountsTab;
class ContactsTab;
class TemplateEditor;
class FlowTab;
class ControlPanel;
class SettingsTab;
class SaveScheduler;
class UserPrompts;
struct AppPaths;

// What the main window needs from the application, cut by the composition root; everything
// here outlives the window.
struct MainWindowServices {
  AppState& state;
  ActivityLog& log;
  CoreEvents& events;
  const Clock& clock;
  UserPrompts& prompts;
  SaveScheduler& saver;
  CampaignSelection& selection;
  CampaignControl& control;
  const AppPaths& paths;               // the icon files
  ControlPanelServices control_panel;  // for the Campaign Control tab
  SettingsServices settings;           // for the Settings tab
};

// An image whose rows blend from `top` to `bottom`; row y has weight floor(255·y/h), so the
// last row stops just short of the pure bottom colour.
QImage vertical_gradient(int width, int height, const QColor& top, const QColor& bottom);

// Campaign names in the selector's order: ascending, case-sensitive (A, a, b).
std::vector<std::string> selector_order(std::vector<std::string> names);

// The 70 px header: gradient, logo and the centred title, redrawn to the header's width.
class HeaderBar final : public QWidget {
 public:
  HeaderBar(const QPixmap& logo, QWidget* parent = nullptr);
  // The gradient image in use; rebuilt when the header changes width.
  const QImage& gradient() const { return gradient_; }
  QRect title_rect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild_gradient();

  QPixmap logo_;
  QImage gradient_;
};

class NewCampaignDialog final : public QDialog {
 public:
  // `create` returns false (and has told the user) when the name is refused.
  NewCampaignDialog(std::function<bool(const QString&)> create, QWidget* parent);
  QLineEdit* name_entry() const { return entry_; }
  void confirm();

 private:
  std::function<bool(const QString&)> create_;
  QLineEdit* entry_ = nullptr;
};

class MainWindow final : public QMainWindow {
 public:
  // Title, size and background; the content comes with create_ui().
  explicit MainWindow(const MainWindowServices& services);
  ~MainWindow() override;

  // Header, selector row and tabs, in that order; once, after the data file was read.
  void create_ui();

  // Refills the selector and settles the active campaign; runs on every campaign_list_changed.
  void refresh_campaign_combo();
  // The selector's handler: switches to the selected campaign unless it is already active.
  void on_campaign_selected();
  // Opens the New Campaign dialog (modeless here: it is modal to the window, not blocking).
  NewCampaignDialog* create_new_campaign();
  // The dialog's "Create": false, after the error box, for an empty or taken name.
  bool create_campaign_named(const QString& text);
  // Deletes the active campaign after a yes.
  void delete_campaign();
  // The connectivity indicator, then a refresh of the control panel; runs on every
  // connection_changed.
  void update_connection_ui(bool online);

  QComboBox* selector() const { return selector_; }
  QLabel* connection_label() const { return connection_label_; }
  QTabWidget* tabs() const { return tabs_; }
  HeaderBar* header() const { return header_; }
  ControlPanel* control_panel() const { return control_panel_; }
  // The Configuration, Contacts, Email Templates and Campaign Flow tabs, once installed (they need the file
  // dialogs).
  void install_contact_editors(const EditorServices& services);
  AccountsTab* accounts_tab() const { return accounts_tab_; }
  ContactsTab* contacts_tab() const { return contacts_tab_; }
  TemplateEditor* templates_tab() const { return templates_tab_; }
  FlowTab* flow_tab() const { return flow_tab_; }
  SettingsTab* settings_tab() const { return settings_tab_; }

  // The close button asks this instead of closing; unset, the window closes as usual.
  std::function<void()> on_close_requested;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_selector_row(QWidget* parent);
  void build_tabs(QWidget* parent);

  const MainWindowServices services_;
  HeaderBar* header_ = nullptr;
  QComboBox* selector_ = nullptr;
  QLabel* connection_label_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  ControlPanel* control_panel_ = nullptr;
  AccountsTab* accounts_tab_ = nullptr;
  ContactsTab* contacts_tab_ = nullptr;
  TemplateEditor* templates_tab_ = nullptr;
  FlowTab* flow_tab_ = nullptr;
  SettingsTab* settings_tab_ = nullptr;
  std::vector<Subscription> subscriptions_;
};

}  // namespace quorvel
