#pragma once
// Whole-file writes that a crash can never tear, and keeping unreadable files for the user.
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace quorvel {

// Writes `content` to a temporary file beside `path`, flushes and fsyncs it, renames it over
// `path` and fsyncs the folder: afterwards `path` holds either the old or the new content.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content);
// The same, for content given as consecutive pieces (written without joining them first).
Status write_file_atomically(const std::filesystem::path& path, const std::vector<std::string_view>& pieces);

// Renames `path` to "<path>.unreadable-<UTC stamp>" so nothing overwrites it.
// Returns the new path, or an empty path with `error` set.
std::filesystem::path move_aside_unreadable(const std::filesystem::path& path, std::string& error);

}  // namespace quorvel
