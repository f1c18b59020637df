#pragma once
// Secrets in a local vault when no keychain answers: "vault.json" holds each secret
// encrypted (libsodium secretbox, fresh nonce per write) under its key name, with the
// 32-byte key in "vault.key" (mode 0600) beside it. The files are re-read on every call
// and writes hold a lock on "vault.lock", so stores in several threads or processes on
// one folder see each other's writes and lose none.
#include <filesystem>
#include <mutex>
#include <string>

#include "model/file_system.h"
#include "model/secret_store.h"

namespace quorvel {

class VaultSecretStore final : public SecretStore {
 public:
  // `dir` is created (mode 0700) on first use if missing.
  explicit VaultSecretStore(const std::filesystem::path& dir, FileSystem& files = FileSystem::local());

  std::string backend_name() const override { return "vault"; }
  Status read(const std::string& key, std::optional<std::string>& out) override;
  Status write(const std::string& key, const std::string& secret) override;
  Status remove(const std::string& key) override;

  std::filesystem::path key_file() const { return dir_ / "vault.key"; }
  std::filesystem::path vault_file() const { return dir_ / "vault.json"; }
  std::filesystem::path lock_file() const { return dir_ / "vault.lock"; }

 private:
  std::filesystem::path dir_;
  FileSystem& files_;
  std::mutex mutex_;
};

}  // namespace quorvel
