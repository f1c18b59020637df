#pragma once
// The composition root's side of the windows' narrow services structs: each window gets
// exactly the services it uses, cut from the application's core. UI thread.
#include "gui/panels/control_panel_services.h"
#include "gui/shell/closing.h"
#include "gui/shell/main_window.h"

namespace quorvel {

class AppCore;

ControlPanelServices control_panel_services(AppCore& core);
MainWindowServices main_window_services(AppCore& core);
ClosingServices closing_services(AppCore& core);

}  // namespace quorvel
