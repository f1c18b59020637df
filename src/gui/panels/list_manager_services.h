#pragma once
// What the managers of the unsubscribe and replied lists need from the application, cut by the
// composition root; everything here outlives the windows.
namespace quorvel {

class ActivityLog;
class AppState;
class CampaignThreads;
class Clock;
class FileDialogs;
class FileSystem;
class SaveScheduler;
class SuppressionLists;
class UserPrompts;
struct AppPaths;
struct CoreEvents;

struct ListManagerServices {
  SuppressionLists& lists;
  AppState& state;  // campaign names; the replied state of re-enabled contacts
  ActivityLog& log;
  CoreEvents& events;
  UserPrompts& prompts;
  FileDialogs& files;
  FileSystem& file_system;  // the exports' writes
  SaveScheduler& saver;
  const Clock& clock;
  CampaignThreads& threads;  // woken when contacts of their campaigns are re-enabled
  const AppPaths& paths;     // the window icon
};

}  // namespace quorvel
