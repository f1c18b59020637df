/*
 * Supplies the default schedule settings and the StateData queries that copy campaigns and enabled
 * sender accounts into vectors, which callers can walk after the lock is released.
 */
#include "model/app_state.h"

#include "model/json_fields.h"

namespace quorvel {

Json default_schedule_settings() {
  Json s = Json::object();
  s["timezone_offset"] = 3;
  s["working_days"] = kDefaultWorkingDays;
  s["working_hours_start"] = 9;
  s["working_hours_end"] = 18;
  return s;
}

std::vector<std::shared_ptr<Campaign>> StateData::campaign_list() const {
  std::vector<std::shared_ptr<Campaign>> out;
  out.reserve(campaigns.size());
  for (const auto& [name, c] : campaigns) out.push_back(c);
  return out;
}

std::vector<Json> StateData::enabled_sender_accounts() const {
  std::vector<Json> accounts;
  for (const Json& account : sender_accounts) {
    const std::string email = json_string(account, "email");
    // An account without an address is skipped, and one that has no entry in account_enabled
    // counts as enabled, because the default passed is true.
    if (email.empty() || !json_bool(account_enabled, email.c_str(), true)) continue;
    accounts.push_back(account);
  }
  return accounts;
}

std::shared_ptr<Campaign> StateData::find_campaign(const std::string& name) const {
  const auto it = campaigns.find(name);
  return it == campaigns.end() ? nullptr : it->second;
}

}  // namespace quorvel
