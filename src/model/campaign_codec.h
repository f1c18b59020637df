#pragma once
// The stored form of a campaign: its object in the data file, key by key.
#include <string>

#include "model/campaign.h"

namespace simdjson::dom {
class element;
}

namespace quorvel {

// Appends the campaign object as it sits inside "campaigns" (nesting depth 2).
void write_campaign(const CampaignData& c, bool paused, bool waiting, std::string& out);

struct LoadedCampaign {
  explicit LoadedCampaign(TimePoint now) : data(now) {}
  CampaignData data;
  bool paused = false;
  bool waiting = false;
};

// Rebuilds a campaign from its stored object; missing keys take their defaults, working-hours
// fields default to `schedule_settings`. Throws std::exception on a value that cannot be rebuilt.
void read_campaign(const simdjson::dom::element& obj, const Json& schedule_settings, TimePoint now,
                   LoadedCampaign& out);

// Writes a whole number as an integer and anything else as a float.
void write_natural_number(class JsonWriter& w, double v);

}  // namespace quorvel
