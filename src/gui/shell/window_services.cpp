#include "gui/shell/window_services.h"

#include "core/app_core.h"
#include "model/file_system.h"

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
          .control_panel = control_panel_services(core),
          .settings = settings_services(core)};
}

SettingsServices settings_services(AppCore& core) {
  return {.tracking = core.tracking(),
          .tracking_client = core.tracking_client(),
          .log = core.activity_log(),
          .dispatcher = core.dispatcher(),
          .clock = core.clock(),
          .workers = core.workers(),
          .paths = core.paths(),
          .check_connection = [&core] { return core.monitor().check_connection(); }};
}

ListManagerServices list_manager_services(AppCore& core, FileDialogs& files) {
  return {.lists = core.lists(),
          .state = core.state(),
          .log = core.activity_log(),
          .events = core.events(),
          .prompts = core.prompts(),
          .files = files,
          .file_system = FileSystem::local(),
          .saver = core.saver(),
          .clock = core.clock(),
          .threads = core.threads(),
          .paths = core.paths()};
}

EditorServices editor_services(AppCore& core, FileDialogs& files) {
  return {.state = core.state(),
          .lists = core.lists(),
          .log = core.activity_log(),
          .events = core.events(),
          .prompts = core.prompts(),
          .files = files,
          .file_system = FileSystem::local(),
          .saver = core.saver(),
          .clock = core.clock(),
          .paths = core.paths(),
          .test_accounts = [&core](QWidget* parent, const std::vector<std::vector<std::string>>& rows,
                                   const std::vector<int>& selected_rows) {
            AccountTestSelection chosen = select_accounts_to_test(rows, selected_rows);
            if (!chosen.warning.empty()) {
              core.prompts().show_warning("Warning", chosen.warning);
              return;
            }
            _show_account_test_dialog(account_test_services(core), std::move(chosen.accounts), parent);
          }};
}

AccountTestServices account_test_services(AppCore& core) {
  return {.dispatcher = core.dispatcher(), .workers = core.workers(), .clock = core.clock(), .paths = core.paths()};
}

TestEmailServices test_email_services(AppCore& core) {
  return {.state = core.state(),
          .log = core.activity_log(),
          .dispatcher = core.dispatcher(),
          .prompts = core.prompts(),
          .rotation = core.rotation(),
          .send = [&core](const TestEmailPlan& plan,
                          const TestEmailChoices& choices) { return core.test_email().send(plan, choices); },
          .workers = core.workers(),
          .paths = core.paths()};
}

CheckResultsServices check_results_services(AppCore& core, FileDialogs& files) {
  return {.prompts = core.prompts(),
          .files = files,
          .log = core.activity_log(),
          .file_system = FileSystem::local()};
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
