#pragma once
// Secrets in the desktop keychain (Secret Service over D-Bus) through QtKeychain, service
// "Quorvel". QtKeychain is asynchronous and needs an event loop, so every job runs on one
// worker thread with its own loop; callers on any thread block on the result with a
// time-out. Needs a QCoreApplication; must not be called from the worker thread itself.
#include <chrono>
#include <memory>
#include <string>

#include "model/secret_store.h"

namespace quorvel {

class KeychainSecretStore final : public SecretStore {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{10'000};

  explicit KeychainSecretStore(std::chrono::milliseconds timeout = kDefaultTimeout);
  ~KeychainSecretStore() override;
  KeychainSecretStore(const KeychainSecretStore&) = delete;
  KeychainSecretStore& operator=(const KeychainSecretStore&) = delete;

  std::string backend_name() const override { return "keychain"; }
  Status read(const std::string& key, std::optional<std::string>& out) override;
  Status write(const std::string& key, const std::string& secret) override;
  Status remove(const std::string& key) override;

  // The start-up probe uses a short time-out, the store afterwards the normal one.
  void set_timeout(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel
