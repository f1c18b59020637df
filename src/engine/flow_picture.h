#pragma once
// What the flowchart draws, taken from a campaign under campaign_lock so that painting never
// touches the state: the nodes as stored, the start node and the live step statistics.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvel {

class AppState;
struct CampaignData;

struct StepStats {
  int sent = 0, opened = 0, replied = 0, bounced = 0;
  bool operator==(const StepStats&) const = default;
};

struct FlowPictureNode {
  std::string id;
  bool is_step = true;
  double x = 0, y = 0;
  int width = 0, height = 0;
  std::vector<std::string> templates;  // steps
  double wait_hours = 0;               // steps
  std::string condition_type;          // conditions
  // Exit label -> target in stored order; a null or missing target as "".
  std::vector<std::pair<std::string, std::string>> connections;
};

struct FlowPicture {
  bool has_campaign = false;
  std::vector<FlowPictureNode> nodes;  // flow order
  std::optional<std::string> start_node_id;
  std::unordered_map<std::string, StepStats> stats;  // by step id; a step without an entry shows zeros

  const FlowPictureNode* find(std::string_view id) const;
  FlowPictureNode* find(std::string_view id);
};

// The flow as drawn, without stats. REQUIRES: campaign_lock (data from Campaign::view).
FlowPicture flow_picture(const CampaignData& campaign);

// Statistics for every step of the flow in one pass over the contacts. A contact (under its
// normal-form address; skipped without one) is sent for a step when its tracking entry's record
// for that step has status "sent" or "done" or a sent_at; opened, replied and bounced count the
// sent contacts whose entry has that flag. REQUIRES: campaign_lock.
std::unordered_map<std::string, StepStats> count_step_stats(const CampaignData& campaign);

// The same for the campaign `name`, holding campaign_lock for a slice of contacts at a time so a
// campaign thread never waits for the whole count. Empty when the campaign is gone. REQUIRES:
// campaign_lock not held.
std::unordered_map<std::string, StepStats> count_step_stats(AppState& state, const std::string& name);

// "No active campaign", or "Nodes: {count} | Start set: {Yes|No} | Ready".
std::string flow_status_text(const FlowPicture& picture);

// The last count, kept until the campaign or its revision changes. Read the revision with the
// picture under one hold of campaign_lock; call without it. One thread (the UI thread).
class StepStatsCache {
 public:
  const std::unordered_map<std::string, StepStats>& stats(AppState& state, const std::string& name,
                                                          uint64_t revision);
  void clear();

 private:
  std::optional<std::pair<std::string, uint64_t>> counted_;
  std::unordered_map<std::string, StepStats> stats_;
};

}  // namespace quorvel
