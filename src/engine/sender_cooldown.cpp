/*
 * Keeps, per normal-form sender address, the refusals in a row, a hash of the connection settings
 * and the time the account rests until, all under one mutex. set_aside lengthens the pause,
 * delivered forgets the account, and resting_until answers the pick.
 */
#include "engine/sender_cooldown.h"

#include <algorithm>
#include <functional>

#include "model/address.h"
#include "model/json_fields.h"

namespace quorvel {
namespace {

// What the server judged the account by. Only a hash is kept, not the password.
size_t settings_of(const Json& account) {
  std::string key;
  for (const char* field : {"smtp_server", "smtp_port", "password"}) {
    // The NUL after each field keeps field boundaries apart, so a server "a" on port "bc" and a
    // server "ab" on port "c" hash differently.
    key += json_text(account, field);
    key += '\0';
  }
  return std::hash<std::string>{}(key);
}

}  // namespace

std::chrono::minutes SenderCooldown::set_aside(const Json& account, TimePoint now) {
  const std::string email = normalize_email(json_string(account, "email"));
  const size_t settings = settings_of(account);
  std::lock_guard g(mutex_);
  Entry& e = entries_[email];
  // Changed settings start the entry over with no refusals, so the pause falls back to 15 minutes.
  if (e.settings != settings) e = Entry{settings, 0, now};
  ++e.refusals;
  std::chrono::minutes pause = kFirstSetAside;
  // Example: refusals 1 to 4 give 15, 30, 60 and 120 minutes; every later refusal stays at 120.
  for (int i = 1; i < e.refusals && pause < kLongestSetAside; ++i) pause *= 2;
  pause = std::min<std::chrono::minutes>(pause, kLongestSetAside);
  e.until = now + pause;
  return pause;
}

void SenderCooldown::delivered(const Json& account) {
  const std::string email = normalize_email(json_string(account, "email"));
  std::lock_guard g(mutex_);
  entries_.erase(email);
}

OptTime SenderCooldown::resting_until(const Json& account, TimePoint now) const {
  const std::string email = normalize_email(json_string(account, "email"));
  std::lock_guard g(mutex_);
  const auto it = entries_.find(email);
  // An entry with other settings, or one whose time has passed, reads as not resting; the entry
  // itself is kept.
  if (it == entries_.end() || it->second.settings != settings_of(account) || it->second.until <= now)
    return std::nullopt;
  return it->second.until;
}

}  // namespace quorvel
