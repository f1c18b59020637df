#pragma once
// A workspace with what the editor tabs need from the application: scripted prompts and file
// dialogs, a saver writing the workspace's data file, and the services struct over them.
#include "base/save_scheduler.h"
#include "core/app_paths.h"
#include "gui/editors/editor_services.h"
#include "scripted_file_dialogs.h"
#include "support/workspace.h"

namespace quorvel::testing {

class EditorWorkspace : public Workspace {
 protected:
  ScriptedPrompts prompts;
  ScriptedFileDialogs files;
  SaveScheduler saver{[this] { store.save_data(); }};
  const AppPaths paths{dir, dir, dir / "config", {}};
  EditorServices services{.state = state,
                          .lists = lists,
                          .log = log,
                          .events = events,
                          .prompts = prompts,
                          .files = files,
                          .file_system = Workspace::files,  // writes a test can make fail
                          .saver = saver,
                          .clock = clock,
                          .paths = paths};
};

}  // namespace quorvel::testing
