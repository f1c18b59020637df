#include "gui/shell/window_services.h"

#include "core/app_core.h"

namespace quorvel {

ControlPanelServices control_panel_services(AppCore& core) {
  return {.state = core.state(),
          .log = core.activity_log(),
          .events = core.events(),
          .dispatcher = core.dispatcher(),
          .clock = core.clock(),
          .prompts = core.prompts(),
          .saver = core.saver(),
          .mode = core.sending_mode(),
          .selection = core.selection(),
          .control = core.control(),
          .commands = core.commands(),
          .recovery = core.recovery(),
          .checks = core.checks(),
          .paths = core.paths(),
          .store = core.data(),
          .campaigns_resumable = [&core] { return core.services_started(); },
          .tracking_warning = [&core] { return core.tracking_warning(); }};
}

MainWindowServices main_window_services(AppCore& core) {
  return {.state = core.state(),
          .log = core.activity_log(),
          .events = core.events(),
          .clock = core.clock(),
          .prompts = core.prompts(),
          .saver = core.saver(),
          .selection = core.selection(),
          .control = core.control(),
          .paths = core.paths(),
          .control_panel = control_panel_services(core)};
}

ClosingServices closing_services(AppCore& core) {
  return {.state = core.state(),
          .log = core.activity_log(),
          .clock = core.clock(),
          .store = core.data(),
          .saver = core.saver(),
          .control = core.control(),
          .monitor = core.monitor(),
          .checks = core.checks(),
          .paths = core.paths()};
}

}  // namespace quorvel
