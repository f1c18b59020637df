#pragma once
// App ids and app secrets: random generation, the stored hash and the constant-time check.
// Secrets are 256 random bits, so one fast hash (BLAKE2b) is enough; a slow password hash would
// cost milliseconds on every opens request. Safe to call from any thread.
#include <array>
#include <string>
#include <string_view>

namespace quorvel::tracker {

inline constexpr size_t kSecretHashBytes = 32;
using SecretHash = std::array<unsigned char, kSecretHashBytes>;

// Initialises libsodium once; every function below calls it too. False if libsodium cannot start.
bool init_crypto();

// "app_" + 24 hex digits; only characters that need no percent-encoding in a URL.
std::string new_app_id();

// 64 hex digits (32 random bytes).
std::string new_app_secret();

SecretHash hash_secret(std::string_view secret);

// Compares in constant time; a missing stored hash still costs one hash and one comparison, so an
// unknown app id takes as long as a wrong secret.
bool secret_matches(std::string_view secret, const SecretHash* stored);

}  // namespace quorvel::tracker
