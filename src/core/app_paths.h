#pragma once
// Where the application's files live. Fixed at start-up; read from any thread.
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>

namespace quorvel {

class FolderLock;
class UserPrompts;

struct AppPaths {
  std::filesystem::path working_dir;   // the data file and the two lists
  std::filesystem::path exe_dir;       // the tracking identity file
  std::filesystem::path config_dir;    // fallback for the identity file; the vault
  std::filesystem::path resource_dir;  // empty in a development run

  // The path of a resource file: in the resource folder, or in the working folder when none is set.
  std::filesystem::path resource_path(const std::string& relative_path) const;
};

// Start-up, before anything reads, moves aside or writes a file of the working folder: takes the
// folder for this process, for as long as the returned lock lives. When another process works
// there (or the folder cannot be locked) it says so on `err` and in an error box and returns null,
// having changed no file of the folder; the program then ends. UI thread.
std::unique_ptr<FolderLock> claim_working_folder(const AppPaths& paths, UserPrompts& prompts,
                                                 std::ostream& err);

}  // namespace quorvel
