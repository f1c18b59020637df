/*
 * Resolves resource file paths and takes the working-folder lock at start-up, explaining any
 * refusal both on the error stream and in an error box.
 */
#include "core/app_paths.h"

#include <ostream>

#include "base/user_prompts.h"
#include "model/folder_lock.h"

namespace quorvel {

// resource_dir wins when set; otherwise the working folder is made absolute against the current
// directory at the time of the call.
std::filesystem::path AppPaths::resource_path(const std::string& relative_path) const {
  if (!resource_dir.empty()) return resource_dir / relative_path;
  return std::filesystem::absolute(working_dir) / relative_path;
}

std::unique_ptr<FolderLock> claim_working_folder(const AppPaths& paths, UserPrompts& prompts,
                                                 std::ostream& err) {
  FolderLock::Attempt attempt = FolderLock::acquire(paths.working_dir);
  if (attempt.lock) return std::move(attempt.lock);
  const std::string folder = std::filesystem::absolute(paths.working_dir).string();
  std::string text;
  // An in-use refusal names the holding process when the lock reports one; any other refusal
  // quotes the lock's detail.
  if (attempt.refusal == FolderLock::Refusal::in_use) {
    text = "The folder " + folder + " is in use by another Quorvel" +
           (attempt.detail.empty() ? "" : " (process " + attempt.detail + ")") +
           ". Close that one first, or start Quorvel in another folder.";
  } else {
    text = "The folder " + folder + " cannot be locked for this Quorvel (" + attempt.detail +
           "). Quorvel ends without touching it.";
  }
  err << "Quorvel: " << text << std::endl;
  prompts.show_error("Error", text);
  return nullptr;
}

}  // namespace quorvel
