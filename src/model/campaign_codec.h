#pragma once
// The stored form of a campaign: its object in the data file, key by key.
#include <cstddef>
#include <memory>
#include <string>

#include "model/campaign.h"

namespace simdjson::dom {
class element;
}

namespace quorvel {

// Appends the campaign object as it sits inside "campaigns" (nesting depth 2).
void write_campaign(const CampaignData& c, bool paused, bool waiting, std::string& out);

// The same in pieces: each write_some() continues where the last one stopped, so that a large
// campaign need not be serialised in one hold of campaign_lock. The caller makes sure the
// campaign did not change between the pieces.
class CampaignWriter {
 public:
  CampaignWriter(std::string& out, bool paused, bool waiting);
  ~CampaignWriter();
  // Writes at most about `rows` more per-contact rows; true once the object is complete.
  bool write_some(const CampaignData& c, size_t rows);

 private:
  std::unique_ptr<class JsonWriter> w_;
  int stage_ = 0;
  size_t next_ = 0;  // the next row of the current list
  const bool paused_;
  const bool waiting_;
};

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
