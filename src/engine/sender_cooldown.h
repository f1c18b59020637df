#pragma once
// Sender accounts set aside after their server would not take a message from them at all
// (connection, TLS, login, MAIL FROM): the pick skips such an account for 15 minutes, doubling
// at each renewed refusal up to 2 hours, until a delivery from it succeeds. An account counts as
// new when its server, port or password changes, so a fixed password is tried at the next pick.
// Held in memory only: after a restart every account is tried once more. Any thread; the own
// mutex is taken inside campaign_lock, never around it.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/time_utils.h"
#include "model/json.h"

namespace quorvel {

inline constexpr std::chrono::minutes kFirstSetAside{15};
inline constexpr std::chrono::hours kLongestSetAside{2};

class SenderCooldown {
 public:
  // `account` is a SenderAccount record. Returns how long it is set aside from `now`.
  std::chrono::minutes set_aside(const Json& account, TimePoint now);
  // A delivery from the account went through: it is set aside no longer.
  void delivered(const Json& account);
  // When the account comes back; unset when it is not set aside at `now`.
  OptTime resting_until(const Json& account, TimePoint now) const;

 private:
  struct Entry {
    size_t settings = 0;  // the connection settings it was refused with
    int refusals = 0;     // in a row, without a delivery between
    TimePoint until;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // by address in normal form
};

}  // namespace quorvel
