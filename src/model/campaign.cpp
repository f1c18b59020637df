#include "model/campaign.h"

namespace quorvel {

Json new_tracking_entry() {
  Json e = Json::object();
  e["opened"] = false;
  e["replied"] = false;
  e["bounced"] = false;
  e["steps"] = Json::object();
  return e;
}

Campaign::Campaign(std::string name, TimePoint now) : name_(std::move(name)), data_(now) {}

}  // namespace quorvel
