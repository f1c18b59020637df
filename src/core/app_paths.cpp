#include "core/app_paths.h"

namespace quorvel {

std::filesystem::path AppPaths::resource_path(const std::string& relative_path) const {
  if (!resource_dir.empty()) return resource_dir / relative_path;
  return std::filesystem::absolute(working_dir) / relative_path;
}

}  // namespace quorvel
