#pragma once
// The figures and status text of one campaign as the control panel's table shows them, and
// the snapshot of every campaign that the panel paints from. GUI-free.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time_utils.h"
#include "model/run_flags.h"

namespace quorvel {

class AppState;
class Campaign;
class StateLock;
struct CampaignData;

struct CampaignMetrics {
  int total_contacts = 0;
  int total_planned_emails = 0;  // contacts × step nodes
  int emails_sent = 0;           // send records of steps still in the flow
  int open_contacts = 0;
  int reply_contacts = 0;
  int bounce_contacts = 0;
  struct Percents {
    int sent = 0, open = 0, reply = 0, bounce = 0;
    bool operator==(const Percents&) const = default;
  } percents;
  bool operator==(const CampaignMetrics&) const = default;
};

// The caller holds campaign_lock (the data comes from Campaign::view). Linear in the contacts.
CampaignMetrics _compute_campaign_metrics(const CampaignData& campaign);

// The colour tags of the table's rows.
inline constexpr const char* kTagRunning = "status_running";
inline constexpr const char* kTagPaused = "status_paused";
inline constexpr const char* kTagStopped = "status_stopped";
inline constexpr const char* kTagCompleted = "status_completed";
inline constexpr const char* kTagScheduled = "status_scheduled";

struct DisplayStatus {
  std::string text;
  std::string tag;  // one of the kTag names, or "" for none
  bool operator==(const DisplayStatus&) const = default;
};

// The first rule that holds: scheduled, no connection, paused, outside working hours, waiting
// for an unreadable inbox or for refused sender accounts, running, else the stored status text
// tagged by what it contains.
// Caller holds campaign_lock.
DisplayStatus _get_campaign_display_status(const CampaignData& campaign, RunFlags flags, TimePoint now);

// One row of the control panel's table.
struct CampaignRowSnapshot {
  std::string name;
  int recipients = 0;
  DisplayStatus status;
  CampaignMetrics metrics;
  bool scheduled_in_future = false;  // schedule enabled and the start lies after `now`
  bool is_active = false;            // the active campaign
};

// Reads every campaign into rows, sorted by name, each campaign under its own short hold of
// campaign_lock. The metrics of a campaign whose revision has not moved since the last pass
// are reused; the others are recomputed. begin()/step() cut the work into slices of about
// `slice_contacts` recomputed contacts for a caller that must do other work in between.
// One thread at a time uses an instance; campaign_lock is never held between calls.
class CampaignSnapshotter {
 public:
  struct Stats {
    std::chrono::nanoseconds lock_wait{0};  // spent waiting for campaign_lock in this pass
    std::chrono::nanoseconds lock_hold{0};  // spent holding it
    std::chrono::nanoseconds longest_hold{0};
    int recomputed = 0;  // campaigns whose metrics were computed again
    int reused = 0;
    int slices = 0;
  };

  explicit CampaignSnapshotter(AppState& state, size_t slice_contacts = 10000);

  // Starts a pass: takes the campaign list and the active campaign's name.
  void begin(TimePoint now);
  // Reads the next slice of campaigns; true once the pass is complete.
  bool step();
  bool in_pass() const { return in_pass_; }
  // The rows of the completed pass, sorted by name.
  std::vector<CampaignRowSnapshot> take_rows();
  const Stats& stats() const { return stats_; }

  // A whole pass at once.
  std::vector<CampaignRowSnapshot> snapshot_all(TimePoint now);

 private:
  struct Cached {
    std::weak_ptr<Campaign> campaign;  // the same name may later be a new campaign
    uint64_t revision = 0;
    CampaignMetrics metrics;
  };

  AppState& state_;
  const size_t slice_contacts_;
  std::unordered_map<std::string, Cached> cache_;
  std::vector<std::shared_ptr<Campaign>> pending_;
  size_t next_ = 0;
  std::string active_;
  bool has_active_ = false;
  TimePoint now_{};
  bool in_pass_ = false;
  std::vector<CampaignRowSnapshot> rows_;
  Stats stats_;
};

}  // namespace quorvel
