/*
 * Generates random hex app ids and secrets and checks secrets against BLAKE2b hashes via
 * libsodium.
 */
#include "app_secret.h"

#include <sodium.h>

#include <stdexcept>

namespace quorvel::tracker {
namespace {

std::string random_hex(size_t bytes) {
  if (!init_crypto()) throw std::runtime_error("libsodium could not be initialised");
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // Room for two digits per byte plus the NUL sodium_bin2hex writes, which pop_back removes: 12
  // bytes give 24 digits.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  hex.pop_back();
  sodium_memzero(raw.data(), raw.size());
  return hex;
}

}  // namespace

bool init_crypto() {
  // A function-local static, so sodium_init runs once even with several threads; already
  // initialised (1) counts as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string new_app_id() {
  return "app_" + random_hex(12);
}

std::string new_app_secret() {
  return random_hex(32);
}

SecretHash hash_secret(std::string_view secret) {
  if (!init_crypto()) throw std::runtime_error("libsodium could not be initialised");
  SecretHash out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(secret.data()),
                     secret.size(), nullptr, 0);
  return out;
}

bool secret_matches(std::string_view secret, const SecretHash* stored) {
  static const SecretHash kNoApp = hash_secret("no such app");
  const SecretHash given = hash_secret(secret);
  const SecretHash& expected = stored ? *stored : kNoApp;
  const bool equal = sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
  // An unknown app is compared with kNoApp for equal work; requiring `stored` keeps a match with
  // kNoApp from passing.
  return equal && stored != nullptr;
}

}  // namespace quorvel::tracker
