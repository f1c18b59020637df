#pragma once
// The composition root's side of the windows' narrow services structs: each window gets
// exactly the services it uses, cut from the application's core. UI thread.
#include "gui/editors/account_test_dialog.h"
#include "gui/editors/editor_services.h"
#include "gui/panels/check_results_window.h"
#include "gui/panels/control_panel_services.h"
#include "gui/panels/list_manager_services.h"
#include "gui/panels/settings_tab.h"
#include "gui/panels/test_email_dialog.h"
#include "gui/shell/closing.h"
#include "gui/shell/main_window.h"

namespace quorvel {

class AppCore;
class FileDialogs;

ControlPanelServices control_panel_services(AppCore& core);
MainWindowServices main_window_services(AppCore& core);
ClosingServices closing_services(AppCore& core);
SettingsServices settings_services(AppCore& core);
ListManagerServices list_manager_services(AppCore& core, FileDialogs& files);
TestEmailServices test_email_services(AppCore& core);
CheckResultsServices check_results_services(AppCore& core, FileDialogs& files);
EditorServices editor_services(AppCore& core, FileDialogs& files);
AccountTestServices account_test_services(AppCore& core);

}  // namespace quorvel
