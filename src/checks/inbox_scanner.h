#pragma once
// Reads a sender's inbox for one campaign: replies, bounces and read receipts, and (globally)
// unsubscribe requests. Runs on the caller's thread (campaign or check thread) without
// campaign_lock held: the network part only collects findings, which are applied under the
// lock afterwards, and the save happens after the lock is released.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/json.h"

namespace quorvel {

class ActivityLog;
class AppState;
class Campaign;
class Clock;
class DataStore;
class ImapTransport;
class SuppressionLists;
struct CampaignData;

struct ImapSettings {
  std::string ca_file;  // trusted CAs (tests); empty means the system's
  std::chrono::seconds timeout{30};
  // Ports that speak plain IMAP upgraded by STARTTLS; every other port is implicit TLS.
  std::vector<int> starttls_ports{143};
  // Makes the connection of each session; empty means the TLS socket. Tests wrap the socket to
  // watch or change what passes. Called on the scanning thread, possibly on several at once.
  std::function<std::unique_ptr<ImapTransport>()> transport;
};

class InboxScanner {
 public:
  InboxScanner(AppState& state, DataStore& store, SuppressionLists& lists, ActivityLog& log, const Clock& clock,
               ImapSettings imap = {});

  // True when the whole inbox was read (a campaign without contacts needs no read); false when
  // it could not be (not configured, no start time, connection, login, search, a lost link).
  bool check_inbox_for_responses(const Json& sender, const std::shared_ptr<Campaign>& campaign);
  int check_inbox_for_unsubscribes(const Json& sender, const std::shared_ptr<Campaign>& campaign);

  // REQUIRES: campaign_lock held by the caller (the data comes from a StateLock).
  static std::pair<bool, std::string> should_stop_for_reply(const CampaignData& campaign, const std::string& email_addr);

  // Download every message whole instead of headers first (the reference behaviour, for comparison).
  void set_full_download(bool full) { full_download_ = full; }
  // Message bytes received by the latest reply scan on this object.
  uint64_t last_bytes_received() const { return last_bytes_received_; }

 private:
  AppState& state_;
  DataStore& store_;
  SuppressionLists& lists_;
  ActivityLog& log_;
  const Clock& clock_;
  ImapSettings imap_;
  bool full_download_ = false;
  std::atomic<uint64_t> last_bytes_received_{0};  // scans may run on several threads at once
};

}  // namespace quorvel
