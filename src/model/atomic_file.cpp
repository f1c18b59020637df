/*
 * Renames an unreadable file out of the way under a name stamped with the UTC time.
 */
#include "model/atomic_file.h"

#include "base/time_utils.h"

namespace quorvel {

std::filesystem::path move_aside_unreadable(const std::filesystem::path& path, std::string& error) {
  std::string stamp = isoformat_utc(utc_now());
  // A stamp without ':' and '.' is a safe file name everywhere.
  std::string clean;
  for (char c : stamp)
    if (c != ':' && c != '-' && c != '.') clean.push_back(c);
  std::filesystem::path target = path.string() + ".unreadable-" + clean;
  // If that name already exists, appends -1, -2 and so on until a free name is found, e.g. "-3"
  // when the plain, -1 and -2 names are all taken.
  for (int i = 1; std::filesystem::exists(target); ++i)
    target = path.string() + ".unreadable-" + clean + "-" + std::to_string(i);
  std::error_code ec;
  std::filesystem::rename(path, target, ec);
  if (ec) {
    error = ec.message();
    return {};
  }
  return target;
}

}  // namespace quorvel
