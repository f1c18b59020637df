#pragma once
// Keeping unreadable files for the user.
#include <filesystem>
#include <string>

namespace quorvel {

// Renames `path` to "<path>.unreadable-<UTC stamp>" so nothing overwrites it.
// Returns the new path, or an empty path with `error` set.
std::filesystem::path move_aside_unreadable(const std::filesystem::path& path, std::string& error);

}  // namespace quorvel
