#pragma once
// This installation's identity at the open-tracking service, and its file
// tracking_credentials.json beside the executable. The secret itself lives in the secret store.
// Any thread may read identity(); load and save run on the UI thread.
#include <filesystem>
#include <iosfwd>
#include <mutex>
#include <string>

#include "model/file_system.h"

namespace quorvel {

class SecretStore;

inline constexpr const char* kDefaultTrackingServerUrl = "http://127.0.0.1:8787";

struct TrackingIdentity {
  std::string tracking_app_id;
  std::string tracking_app_secret;
  std::string tracking_server_url = kDefaultTrackingServerUrl;

  bool configured() const { return !tracking_app_id.empty(); }
};

class TrackingCredentials {
 public:
  // `exe_dir` holds the file; when it is not writable the file goes to `config_dir` instead.
  // Messages go to `out` (standard output in the program).
  TrackingCredentials(SecretStore& secrets, std::ostream& out, std::filesystem::path exe_dir,
                      std::filesystem::path config_dir, FileSystem& files = FileSystem::local());

  bool load_tracking_credentials();
  void save_tracking_credentials();
  std::filesystem::path _get_credentials_path() const;

  TrackingIdentity identity() const;
  void set_identity(TrackingIdentity identity);

  static constexpr const char* kSecretKey = "tracking:app_secret";

 private:
  bool exe_dir_writable() const;

  SecretStore& secrets_;
  std::ostream& out_;
  const std::filesystem::path exe_dir_;
  const std::filesystem::path config_dir_;
  FileSystem& files_;
  mutable std::mutex mutex_;
  TrackingIdentity identity_;
};

}  // namespace quorvel
