#pragma once
// Where passwords and the tracking secret live at rest: never in the JSON files.
// Implementations are thread-safe; every call blocks with a time-out. Secret values are
// never logged or put into a Status text.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"

namespace quorvel {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // "keychain" or "vault"; for log lines.
  virtual std::string backend_name() const = 0;
  // On success `out` holds the secret, or nullopt when none is stored under `key`.
  virtual Status read(const std::string& key, std::optional<std::string>& out) = 0;
  virtual Status write(const std::string& key, const std::string& secret) = 0;
  // Removing a key that is not there succeeds.
  virtual Status remove(const std::string& key) = 0;
};

// The system keychain when a Secret Service answers, else the encrypted vault in
// `config_dir`. `why` tells, for the log, why the vault was chosen (empty otherwise).
// The keychain is probed (write, read back, remove "quorvel-probe-<pid>") with a 3 s time-out.
// Deployment/test switch, not a user setting: QUORVEL_SECRET_BACKEND=vault skips the
// probe and uses the vault, for headless machines and tests where a missing or locked
// Secret Service would cost the probe's time-out at every start.
std::unique_ptr<SecretStore> open_secret_store(const std::filesystem::path& config_dir,
                                               std::string* why = nullptr);

}  // namespace quorvel
