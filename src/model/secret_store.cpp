#include "model/secret_store.h"

#include <sodium.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "model/keychain_secret_store.h"
#include "model/vault_secret_store.h"

namespace quorvel {
namespace {

// A Secret Service that is registered but cannot answer (no unlock prompt possible) would
// otherwise hold up every start by the full job time-out.
constexpr std::chrono::milliseconds kProbeTimeout{3000};

// Writes, reads back and removes a random value: proves the keyring is unlocked and usable.
// The key names the process, so two instances starting at once never read each other's.
Status probe(SecretStore& store) {
  const std::string key = "quorvel-probe-" + std::to_string(::getpid());
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  const std::string value(hex);

  if (Status st = store.write(key, value); !st) return st;
  std::optional<std::string> back;
  Status st = store.read(key, back);
  Status removed = store.remove(key);
  if (!st) return st;
  if (back != value) return Status::error("keychain returned a different probe value");
  return removed;
}

}  // namespace

std::unique_ptr<SecretStore> open_secret_store(const std::filesystem::path& config_dir,
                                               std::string* why) {
  auto vault = [&](const std::string& reason) -> std::unique_ptr<SecretStore> {
    if (why) *why = reason;
    return std::make_unique<VaultSecretStore>(config_dir);
  };
  if (why) why->clear();

  const char* forced = std::getenv("QUORVEL_SECRET_BACKEND");
  if (forced && std::string_view(forced) == "vault")
    return vault("QUORVEL_SECRET_BACKEND=vault is set");
  if (!QCoreApplication::instance()) return vault("no QCoreApplication to run the keychain");
  if (sodium_init() < 0) return vault("libsodium failed to initialise");

  auto keychain = std::make_unique<KeychainSecretStore>(kProbeTimeout);
  if (Status st = probe(*keychain); !st) return vault(st.message());
  keychain->set_timeout(KeychainSecretStore::kDefaultTimeout);
  return keychain;
}

}  // namespace quorvel
