#pragma once
// One campaign: its contacts, flowchart, per-contact state and run bookkeeping.
// Stored fields are reached only with campaign_lock held (a StateLock proves it); the run
// flags are atomics that threads may poll without it.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time_utils.h"
#include "model/campaign_progress.h"
#include "model/campaign_tables.h"
#include "model/flow_node.h"
#include "model/json.h"
#include "model/run_flags.h"
#include "model/varint.h"

namespace quorvel {

class StateLock;

// The step ids a contact was sent, in order, each once. A contact has a few: they are kept
// end to end, each after its length, inside the set while they fit (four ids of six
// characters do), which spares every contact an allocation; on the heap beyond that.
class StepSet {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    iterator() = default;
    explicit iterator(const char* at) : at_(at) {}
    std::string_view operator*() const {
      const char* id = at_;
      const size_t n = read_varint(id);
      return {id, n};
    }
    iterator& operator++() {
      const size_t n = read_varint(at_);
      at_ += n;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& o) const { return at_ == o.at_; }

   private:
    const char* at_ = nullptr;
  };

  StepSet() = default;
  StepSet(const StepSet& o) { std::memcpy(grow(o.size_), o.data(), o.size_); }
  StepSet(StepSet&& o) noexcept : size_(o.size_) {
    std::memcpy(small_, o.small_, kInline);  // the heap pointer, when there is one, moves with it
    o.size_ = 0;
  }
  StepSet& operator=(const StepSet& o) {
    if (this != &o) *this = StepSet(o);
    return *this;
  }
  StepSet& operator=(StepSet&& o) noexcept {
    if (this != &o) {
      release();
      size_ = o.size_;
      std::memcpy(small_, o.small_, kInline);
      o.size_ = 0;
    }
    return *this;
  }
  ~StepSet() { release(); }

  bool insert(std::string_view id) {
    if (contains(id)) return false;
    char head[10];
    const size_t n = static_cast<size_t>(write_varint(head, id.size()) - head);
    char* at = grow(n + id.size());
    std::memcpy(at, head, n);
    if (!id.empty()) std::memcpy(at + n, id.data(), id.size());
    return true;
  }
  bool contains(std::string_view id) const { return std::find(begin(), end(), id) != end(); }
  bool empty() const { return size_ == 0; }
  size_t size() const { return static_cast<size_t>(std::distance(begin(), end())); }
  void clear() {
    release();
    size_ = 0;
  }
  iterator begin() const { return iterator(data()); }
  iterator end() const { return iterator(data() + size_); }

 private:
  static constexpr size_t kInline = 28;

  // Beyond kInline bytes they are on the heap, in a block of the next power of two, whose
  // address the inline bytes hold.
  bool on_heap() const { return size_ > kInline; }
  char* heap() const {
    char* p;
    std::memcpy(&p, small_, sizeof p);
    return p;
  }
  const char* data() const { return on_heap() ? heap() : small_; }
  // Room for `n` more bytes at the end: where they go.
  char* grow(size_t n) {
    const size_t now = size_ + n;
    if (now <= kInline) {
      char* at = small_ + size_;
      size_ = static_cast<uint32_t>(now);
      return at;
    }
    return grow_on_heap(n);
  }
  char* grow_on_heap(size_t n);
  void release() {
    if (on_heap()) delete[] heap();
  }

  char small_[kInline];
  uint32_t size_ = 0;
};

// Condition results by node id, in the order they were first stored.
class ConditionResults {
 public:
  using Item = std::pair<std::string, std::string>;
  std::vector<Item>::const_iterator find(std::string_view id) const {
    return std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return i.first == id; });
  }
  std::vector<Item>::const_iterator end() const { return items_.end(); }
  std::string& operator[](const std::string& id) {
    for (Item& i : items_)
      if (i.first == id) return i.second;
    return items_.emplace_back(id, std::string()).second;
  }
  void insert_or_assign(const std::string& id, std::string result) { (*this)[id] = std::move(result); }

 private:
  std::vector<Item> items_;
};

struct ContactTimeline {
  OptTime last_step_completed_at;
  StepSet steps_sent;
  // Held while the program runs; never written to the data file.
  ConditionResults conditions_evaluated;
};

inline const std::vector<int> kDefaultWorkingDays{0, 1, 2, 3, 4};

struct CampaignData {
  explicit CampaignData(TimePoint now) : campaign_progress(now) {}

  ContactList contacts;  // each an object: name, email, other columns
  OrderedMap<std::unique_ptr<FlowNode>> flow_nodes;
  std::optional<std::string> start_node_id;
  TrackingTable email_tracking;                                  // normal-form address -> entry
  OrderedMap<std::optional<std::string>> contact_current_nodes;  // unset: left the flow
  OrderedMap<ContactTimeline> contact_timelines;
  Json progress = Json{{"step_1", 0.0}, {"step_2", 0.0}, {"step_3", 0.0}, {"step_4", 0.0}};
  std::string status = "Stopped";
  OptTime campaign_start_time;
  CampaignProgress campaign_progress;
  OptTime scheduled_start;
  bool schedule_enabled = false;
  std::vector<int> working_days = kDefaultWorkingDays;
  int working_hours_start = 9;
  int working_hours_end = 18;
  int timezone_offset = 3;
  bool respect_working_hours = false;
  bool _inbox_check_logged = false;  // not stored
};

class Campaign {
 public:
  Campaign(std::string name, TimePoint now);
  Campaign(const Campaign&) = delete;
  Campaign& operator=(const Campaign&) = delete;

  const std::string& name() const { return name_; }

  const CampaignData& view(const StateLock&) const { return data_; }
  // Marks the campaign changed, so the next save writes it again.
  CampaignData& edit(const StateLock&) {
    ++revision_;
    return data_;
  }
  uint64_t revision(const StateLock&) const { return revision_; }

  // Written only by CampaignControl (and the data file's loader); read by anyone.
  std::atomic<bool> campaign_running{false};  // not stored
  std::atomic<bool> campaign_paused{false};
  std::atomic<bool> waiting_for_connection{false};
  RunFlags run_flags() const { return {campaign_running, campaign_paused, waiting_for_connection}; }

  // The campaign thread's sleeps wait on `wake`; whoever changes a run flag notifies it.
  // `generation` names the campaign's current thread: an older thread ends when it sees a
  // newer number. Guarded by `mutex`, which may be taken inside campaign_lock but never holds it.
  struct RunControl {
    std::mutex mutex;
    std::condition_variable wake;
    uint64_t generation = 0;
    bool current_alive = false;  // the current generation's thread has not ended
  };
  RunControl& run_control() const { return run_control_; }

  // The data store's memory of what it last wrote for this campaign.
  struct SaveCache {
    uint64_t revision = UINT64_MAX;
    bool paused = false;
    bool waiting = false;
    std::shared_ptr<std::string> text;  // reused for the next serialisation
  };
  SaveCache& save_cache(const StateLock&) { return save_cache_; }

 private:
  const std::string name_;
  CampaignData data_;
  uint64_t revision_ = 0;
  SaveCache save_cache_;
  mutable RunControl run_control_;
};

}  // namespace quorvel
