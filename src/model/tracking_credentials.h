#pragma once
// This installation's identity at the open-tracking service, and its file
// tracking_credentials.json beside the executable. The secret itself lives in the secret store.
// Any thread may read identity(); load and save run on the UI thread.
#include <filesystem>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>

#include "model/file_system.h"

namespace quorvel {

class SecretStore;

inline constexpr const char* kDefaultTrackingServerUrl = "http://127.0.0.1:8787";

struct TrackingIdentity {
  std::string tracking_app_id;
  std::string tracking_app_secret;
  std::string tracking_server_url = kDefaultTrackingServerUrl;
  // The pixel is kept even for a tracker on this machine or a private network, which
  // recipients elsewhere cannot reach (a test set-up; a tracker inside the recipients' network).
  bool private_url_ok = false;

  bool configured() const { return !tracking_app_id.empty(); }
};

// Why recipients elsewhere cannot reach a tracker at `url`: its host is this machine or an
// address of a private network. Nothing for any other host, names included.
std::optional<std::string> unreachable_tracking_url(const std::string& url);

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
