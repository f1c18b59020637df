#include "engine/sender_rotation.h"

#include <string>
#include <vector>

#include "app/activity_log.h"
#include "model/app_state.h"
#include "model/clock.h"
#include "model/data_store.h"

namespace quorvel {

SenderRotation::SenderRotation(AppState& state, DataStore& store, ActivityLog& log, const Clock& clock)
    : state_(state), store_(store), log_(log), clock_(clock) {}

void SenderRotation::_reset_daily_usage() {
  const std::string today = utc_date(clock_.now());
  std::vector<std::string> reset;
  {
    auto s = state_.lock();
    for (auto& [address, usage] : s->account_usage.items()) {
      if (!usage.is_object()) continue;
      const auto last = usage.find("last_reset");
      if (last != usage.end() && last->is_string() && last->get_ref<const std::string&>() == today) continue;
      usage["count"] = 0;
      usage["last_reset"] = today;
      reset.push_back(address);
    }
  }
  for (const auto& address : reset) log_.log("📊 Daily reset for " + address);
  store_.save_data();
}

}  // namespace quorvel
