#pragma once
// The application state: templates, sender accounts and their counters, campaigns.
// Every access from every thread goes through lock(), which holds campaign_lock for the
// lifetime of the returned StateLock. Never hold it across a sleep, network I/O, a file
// write or another lock() (it is not re-entrant).
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/campaign.h"
#include "model/json.h"

namespace quorvel {

Json default_schedule_settings();

struct StateData {
  std::vector<Json> templates;
  std::vector<Json> sender_accounts;
  int current_sender_index = 0;
  Json account_usage = Json::object();    // address -> {count, last_reset}
  Json account_limits = Json::object();   // address -> daily limit
  Json account_enabled = Json::object();  // address -> bool
  Json schedule_settings = default_schedule_settings();
  OrderedMap<std::shared_ptr<Campaign>> campaigns;
  std::optional<std::string> active_campaign;
  bool read_receipt_enabled = true;
  bool include_unsubscribe_enabled = true;

  std::shared_ptr<Campaign> find_campaign(const std::string& name) const;
  // The campaigns in map order, to walk without holding campaign_lock.
  std::vector<std::shared_ptr<Campaign>> campaign_list() const;
  // The sender accounts that have an address and are not switched off, in order: the ones whose
  // inboxes the checks read.
  std::vector<Json> enabled_sender_accounts() const;
};

class StateLock {
 public:
  StateData* operator->() const { return data_; }
  StateData& operator*() const { return *data_; }

 private:
  friend class AppState;
  StateLock(std::mutex& m, StateData& d) : lock_(m), data_(&d) {}
  std::unique_lock<std::mutex> lock_;
  StateData* data_;
};

class AppState {
 public:
  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Blocks until campaign_lock is free.
  StateLock lock() { return StateLock(campaign_lock_, data_); }

 private:
  std::mutex campaign_lock_;
  StateData data_;
};

}  // namespace quorvel
