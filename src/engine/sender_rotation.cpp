/*
 * Picks sender accounts in round-robin order from the shared state and counts each pick against
 * the account's daily limit. Picks, peeks and counted deliveries take pick_mutex_ first and then
 * the campaign lock. Counters are stored per address with the UTC date of their last reset, so a
 * counter from an earlier day counts as zero. Each change is journaled under the lock, and a save
 * is requested after the lock is released. SenderCooldown is asked so that an account its server
 * refused is passed over until it comes back.
 */
#include "engine/sender_rotation.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/activity_log.h"
#include "base/clock.h"
#include "engine/account_sheet.h"
#include "model/app_state.h"
#include "model/data_store.h"
#include "model/json_fields.h"

namespace quorvel {
namespace {

// Used when account_limits holds no number for the address.
constexpr int64_t kDefaultDailyLimit = 100;

// The account's counter as of `today`: created when missing, zeroed when from an earlier day.
// Unknown keys of an existing counter are kept.
Json& usage_for_today(StateData& s, const std::string& email, const std::string& today) {
  Json& usage = s.account_usage[email];
  // A missing or non-object counter is replaced by a fresh one for today.
  if (!usage.is_object()) usage = Json{{"count", 0}, {"last_reset", today}};
  const auto last = usage.find("last_reset");
  if (last == usage.end() || !last->is_string() || last->get_ref<const std::string&>() != today) {
    usage["count"] = 0;
    usage["last_reset"] = today;
  }
  return usage;
}

int64_t usage_count(const Json& usage) {
  const auto it = usage.find("count");
  // A missing or non-number count reads as 0.
  return it != usage.end() && it->is_number() ? it->get<int64_t>() : 0;
}

int64_t daily_limit(const StateData& s, const std::string& email) {
  const auto it = s.account_limits.find(email);
  return it != s.account_limits.end() && it->is_number() ? it->get<int64_t>() : kDefaultDailyLimit;
}

bool account_enabled(const StateData& s, const std::string& email) {
  const auto it = s.account_enabled.find(email);
  // An account counts as enabled unless it holds an explicit boolean false.
  return it == s.account_enabled.end() || !it->is_boolean() || it->get<bool>();
}

// Not read-only: a counter from an earlier day is reset here, so even a check writes to
// account_usage.
bool can_send(StateData& s, const std::string& email, const std::string& today) {
  const Json& usage = usage_for_today(s, email, today);
  return account_enabled(s, email) && usage_count(usage) < daily_limit(s, email);
}

// can_send without touching the counters: one of an earlier day counts as 0.
bool could_send(const StateData& s, const std::string& email, const std::string& today) {
  const auto it = s.account_usage.find(email);
  const bool current =
      it != s.account_usage.end() && it->is_object() && json_string(*it, "last_reset") == today;
  // Example: a counter last reset yesterday with count 100 and limit 100 counts as 0 < 100, so the
  // account could send, and nothing is written.
  return account_enabled(s, email) && (current ? usage_count(*it) : 0) < daily_limit(s, email);
}

}  // namespace

SenderRotation::SenderRotation(AppState& state, DataStore& store, ActivityLog& log, const Clock& clock)
    : state_(state), store_(store), log_(log), clock_(clock) {}

std::optional<Json> SenderRotation::get_next_available_sender() {
  std::optional<Json> picked;
  {
    std::lock_guard pick(pick_mutex_);
    const TimePoint now = clock_.now();
    const std::string today = utc_date(now);
    auto s = state_.lock();
    const int n = static_cast<int>(s->sender_accounts.size());
    if (n == 0) return std::nullopt;
    // Accounts deleted after the index was stored: start again from the first.
    int& index = s->current_sender_index;
    // Example: a stored index 5 with three accounts left starts again at 0.
    if (index < 0 || index >= n) index = 0;
    // Each account is tried at most once, starting at the stored index. The index stays on the
    // picked account, so the next pick starts with the same one and moves on only once it is full,
    // disabled or resting.
    for (int attempt = 0; attempt < n; ++attempt) {
      const Json& account = s->sender_accounts[index];
      const std::string email = json_string(account, "email");
      if (!email.empty() && can_send(*s, email, today) && !cooldown_.resting_until(account, now)) {
        Json& usage = s->account_usage[email];
        // can_send has already reset a stale counter, so this increment lands on today's count.
        usage["count"] = usage_count(usage) + 1;
        // Durable with the send marker that follows, which commits the journal up to it.
        store_.journal_account_usage(s, email);
        picked = account;
        break;
      }
      index = (index + 1) % n;
    }
  }
  // The save is requested after the lock is released.
  if (picked) store_.request_save();
  return picked;
}

std::optional<Json> SenderRotation::peek_next_available_sender() {
  std::lock_guard pick(pick_mutex_);
  const TimePoint now = clock_.now();
  const std::string today = utc_date(now);
  auto s = state_.lock();
  const int n = static_cast<int>(s->sender_accounts.size());
  // A local index and could_send leave the state untouched, so a peek never moves the rotation or
  // resets a counter.
  int index = s->current_sender_index < 0 || s->current_sender_index >= n ? 0 : s->current_sender_index;
  for (int attempt = 0; attempt < n; ++attempt, index = (index + 1) % n) {
    const Json& account = s->sender_accounts[index];
    const std::string email = json_string(account, "email");
    if (!email.empty() && could_send(*s, email, today) && !cooldown_.resting_until(account, now))
      return account;
  }
  return std::nullopt;
}

void SenderRotation::count_delivered(const std::string& email) {
  {
    std::lock_guard pick(pick_mutex_);
    const std::string today = utc_date(clock_.now());
    auto s = state_.lock();
    // A stale counter is reset to today before one is added.
    Json& usage = usage_for_today(*s, email, today);
    usage["count"] = usage_count(usage) + 1;
    store_.journal_account_usage(s, email);
  }
  store_.request_save();
}

void SenderRotation::give_back(const std::string& email) {
  {
    const std::string today = utc_date(clock_.now());
    auto s = state_.lock();
    // An address with no counter has nothing to give back.
    if (!s->account_usage.is_object() || !s->account_usage.contains(email)) return;
    Json& usage = s->account_usage[email];
    // A counter of an earlier day was reset since the pick: nothing of today to give back.
    if (!usage.is_object() || json_string(usage, "last_reset") != today || usage_count(usage) <= 0) return;
    usage["count"] = usage_count(usage) - 1;
    store_.journal_account_usage(s, email);
  }
  store_.request_save();
}

// Cooldown is not consulted here; can_send may still reset stale counters as it checks.
bool SenderRotation::has_available_sender() {
  const std::string today = utc_date(clock_.now());
  auto s = state_.lock();
  for (const Json& account : s->sender_accounts) {
    const std::string email = json_string(account, "email");
    if (!email.empty() && can_send(*s, email, today)) return true;
  }
  return false;
}

// Returns unset when any account that could send is not resting, and also when no account could
// send at all. Otherwise it returns the earliest return: accounts resting until 10:30 and 10:15
// give 10:15.
OptTime SenderRotation::set_aside_until() {
  const TimePoint now = clock_.now();
  const std::string today = utc_date(now);
  auto s = state_.lock();
  OptTime first;
  for (const Json& account : s->sender_accounts) {
    const std::string email = json_string(account, "email");
    if (email.empty() || !can_send(*s, email, today)) continue;
    const OptTime until = cooldown_.resting_until(account, now);
    if (!until) return std::nullopt;
    if (!first || *until < *first) first = until;
  }
  return first;
}

void SenderRotation::_reset_daily_usage() {
  const std::string today = utc_date(clock_.now());
  std::vector<std::string> reset;
  {
    auto s = state_.lock();
    for (auto& [address, usage] : s->account_usage.items()) {
      if (!usage.is_object()) continue;
      const auto last = usage.find("last_reset");
      // Only counters from an earlier day, or without a readable date, are reset and logged.
      if (last != usage.end() && last->is_string() && last->get_ref<const std::string&>() == today) continue;
      usage["count"] = 0;
      usage["last_reset"] = today;
      reset.push_back(address);
    }
  }
  // The log lines are written after the lock is released.
  for (const auto& address : reset) log_.log("📊 Daily reset for " + address);
  // Saved even when nothing was reset.
  store_.save_data();
}

void SenderRotation::_reset_all_usage() {
  const std::string today = utc_date(clock_.now());
  {
    auto s = state_.lock();
    reset_all_usage(*s, today);
  }
  store_.save_data();
  log_.log("All account usage counters reset from Account Management popup.");
}

}  // namespace quorvel
