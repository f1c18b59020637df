#pragma once
// What the Contacts and Configuration tabs need from the application, cut by the composition
// root; everything here outlives the tabs.
#include <functional>
#include <string>

#include "engine/account_sheet.h"

class QWidget;

namespace quorvel {

class ActivityLog;
class AppState;
class Clock;
class FileDialogs;
class FileSystem;
class SaveScheduler;
class SuppressionLists;
class UserPrompts;
struct AppPaths;
struct CoreEvents;

struct EditorServices {
  AppState& state;
  SuppressionLists& lists;  // the Status column's unsubscribe rule
  ActivityLog& log;
  CoreEvents& events;
  UserPrompts& prompts;
  FileDialogs& files;
  FileSystem& file_system;  // the export's write
  SaveScheduler& saver;  // every change is written by the saver, never on the UI thread
  const Clock& clock;
  const AppPaths& paths;  // window icons
  AccountPresets presets = {};
  // Opens the connection test of the given accounts' rows (set by the composition root).
  std::function<void(QWidget* parent, const std::vector<std::vector<std::string>>& rows,
                     const std::vector<int>& selected_rows)>
      test_accounts = {};
};

}  // namespace quorvel
