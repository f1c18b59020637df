#pragma once
// Where the application's files live. Fixed at start-up; read from any thread.
#include <filesystem>
#include <string>

namespace quorvel {

struct AppPaths {
  std::filesystem::path working_dir;   // the data file and the two lists
  std::filesystem::path exe_dir;       // the tracking identity file
  std::filesystem::path config_dir;    // fallback for the identity file; the vault
  std::filesystem::path resource_dir;  // empty in a development run

  // The path of a resource file: in the resource folder, or in the working folder when none is set.
  std::filesystem::path resource_path(const std::string& relative_path) const;
};

}  // namespace quorvel
