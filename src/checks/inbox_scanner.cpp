#include "checks/inbox_scanner.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "base/activity_log.h"
#include "base/ascii.h"
#include "base/clock.h"
#include "checks/reply_flow.h"
#include "checks/sent_messages.h"
#include "mail/imap_client.h"
#include "mail/inbox_verdict.h"
#include "mail/mail_classifiers.h"
#include "mail/mail_text.h"
#include "mail/mail_view.h"
#include "model/address.h"
#include "model/app_state.h"
#include "model/data_store.h"
#include "model/json_fields.h"
#include "model/sender_account.h"
#include "model/suppression_lists.h"
#include "model/tracking_entry.h"

namespace quorvel {
namespace {

// Messages per FETCH command: keeps round trips few and each answer bounded.
constexpr size_t kFetchBatch = 100;

// "%d-%b-%Y" in English whatever the locale, as IMAP dates are (RFC 3501 §9 date).
std::string imap_date(TimePoint t) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u-%s-%04d", unsigned(ymd.day()), kMonths[unsigned(ymd.month()) - 1],
                int(ymd.year()));
  return buf;
}

void flatten_types(const ImapBodyPart& part, std::vector<std::string>& out) {
  out.push_back(part.content_type());
  for (const auto& child : part.children) flatten_types(child, out);
}

std::string uid_set(const std::vector<uint32_t>& uids, size_t from, size_t to) {
  std::string set;
  for (size_t i = from; i < to; ++i) {
    if (!set.empty()) set += ',';
    set += std::to_string(uids[i]);
  }
  return set;
}

// What a scan found, before anything is applied.
struct Findings {
  std::vector<std::string> bounced;  // in order found, unique
  std::vector<std::pair<std::string, TimePoint>> receipts;
  std::vector<std::string> reply_order;
  std::map<std::string, TimePoint> replies;  // earliest date per address

  void bounce(const std::string& a) {
    if (std::find(bounced.begin(), bounced.end(), a) == bounced.end()) bounced.push_back(a);
  }
  void reply(const std::string& a, TimePoint date) {
    auto [it, inserted] = replies.emplace(a, date);
    if (inserted)
      reply_order.push_back(a);
    else if (date < it->second)
      it->second = date;
  }
};

// The account's IMAP port as typed, without blanks around it.
std::string imap_port_text(const Json& sender) {
  return SenderAccount::from_record(sender).imap_port_text;
}

// Opens INBOX read-only; on failure returns the reason.
std::optional<std::string> open_inbox(ImapClient& imap, const Json& sender, const ImapSettings& settings) {
  const SenderAccount account = SenderAccount::from_record(sender);
  const std::optional<int> port = account.imap_port();
  if (!port) return "invalid IMAP port '" + json_text(sender, "imap_port") + "'";
  ImapEndpoint endpoint;
  endpoint.host = account.imap_server;
  endpoint.port = static_cast<uint16_t>(*port);
  const auto& st = settings.starttls_ports;
  endpoint.security = std::find(st.begin(), st.end(), *port) != st.end() ? ImapSecurity::starttls
                                                                         : ImapSecurity::implicit_tls;
  if (auto s = imap.connect(endpoint); !s.ok()) return s.message;
  if (auto s = imap.login(account.email, account.password); !s.ok()) return s.message;
  if (auto r = imap.examine("INBOX"); !r.ok()) return r.status.message;
  return std::nullopt;
}

std::unique_ptr<ImapClient> new_client(const ImapSettings& settings) {
  ImapClientOptions o;
  o.ca_file = settings.ca_file;
  o.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(settings.timeout);
  if (settings.transport) return std::make_unique<ImapClient>(o, settings.transport());
  return std::make_unique<ImapClient>(o);
}

// UID FETCH `request` for `uids`, in batches; a failed batch is retried message by message so
// that one bad message only loses itself, and `failed` hears of each such message and why. False
// when the connection was lost on the way, with the reason in `lost` (the callbacks may lose it
// too and say why there): the messages after that point were never looked at. UIDs, not message
// numbers: another client may expunge messages meanwhile, which renumbers the rest.
bool fetch_all(ImapClient& imap, const std::vector<uint32_t>& uids, const ImapFetchRequest& request,
               const std::function<void(const ImapMessage&)>& each,
               const std::function<void(uint32_t, const std::string&)>& failed, std::string& lost) {
  const auto gone = [&](const ImapStatus& status) {
    if (imap.connected()) return false;
    if (lost.empty()) lost = status.ok() ? "the connection was lost" : status.message;
    return true;
  };
  for (size_t from = 0; from < uids.size(); from += kFetchBatch) {
    const size_t to = std::min(uids.size(), from + kFetchBatch);
    // The server may add news of other messages (flags changed elsewhere), UIDs and all.
    const std::set<uint32_t> asked(uids.begin() + from, uids.begin() + to);
    const auto each_asked = [&](const std::vector<ImapMessage>& messages) {
      for (const auto& m : messages)
        if (m.uid && asked.count(*m.uid)) each(m);
    };
    auto batch = imap.uid_fetch(uid_set(uids, from, to), request);
    if (batch.ok()) {
      each_asked(batch.value);
      if (gone(batch.status)) return false;
      continue;
    }
    if (gone(batch.status)) return false;
    for (size_t i = from; i < to; ++i) {
      auto one = imap.uid_fetch(std::to_string(uids[i]), request);
      if (one.ok())
        each_asked(one.value);
      else if (!gone(one.status) && failed)
        failed(uids[i], one.status.message);
      if (gone(one.status)) return false;
    }
  }
  return true;
}

// A message's date: its Date header, else when the server received it (INTERNALDATE). A reply
// whose Date is missing or unreadable is still a reply.
OptTime message_date(const MailView& view, OptTime arrived) {
  if (OptTime date = parse_email_date_utc(view.header_value("Date"))) return date;
  return arrived;
}

// The reason to distrust every UID of the scan, if the server renumbered the mailbox since
// it was opened with `opened`.
std::optional<std::string> renumbered(const ImapClient& imap, std::optional<uint32_t> opened) {
  if (imap.uid_validity() == opened) return std::nullopt;
  return "the server renumbered INBOX while it was read (UIDVALIDITY changed)";
}

}  // namespace

InboxScanner::InboxScanner(AppState& state, DataStore& store, SuppressionLists& lists, ActivityLog& log,
                           const Clock& clock, ImapSettings imap)
    : state_(state), store_(store), lists_(lists), log_(log), clock_(clock), imap_(std::move(imap)) {}

bool InboxScanner::check_inbox_for_responses(const Json& sender, const std::shared_ptr<Campaign>& campaign) {
  last_bytes_received_ = 0;
  OptTime start;
  std::map<std::string, TimePoint> cleared;  // re-enabled contacts: their older replies were dealt with
  {
    auto s = state_.lock();
    const CampaignData& c = campaign->view(s);
    start = c.campaign_start_time;
    cleared = replies_cleared(c);
  }
  // What comes back is judged against what was sent.
  const InboxContext sent = inbox_context(state_, campaign);
  const std::set<std::string>& contacts = sent.contacts;
  const std::string name = campaign->name();
  const std::string account = json_string(sender, "email");
  if (!start) {
    log_.log("⚠️ Campaign '" + name + "' has no start time, skipping check");
    return false;
  }
  if (json_string(sender, "imap_server").empty() || imap_port_text(sender).empty()) {
    log_.log("[IMAP ERROR] " + account + ": IMAP server/port not configured.");
    return false;
  }
  if (contacts.empty()) return true;
  const TimePoint cutoff = *start;

  const std::unique_ptr<ImapClient> client = new_client(imap_);
  ImapClient& imap = *client;
  if (auto error = open_inbox(imap, sender, imap_)) {
    log_.log("[CHECK FAILED] " + account + ": " + *error);
    return false;
  }
  const std::optional<uint32_t> validity = imap.uid_validity();
  auto found = imap.uid_search("SINCE " + imap_date(cutoff));
  if (!found.ok()) {
    log_.log("[CHECK FAILED] " + account + ": " + found.status.message);
    imap.logout();
    return false;
  }
  if (found.value.empty()) {
    imap.logout();
    return true;
  }
  log_.log("📬 Checking " + std::to_string(found.value.size()) + " emails for campaign '" + name + "'");

  Findings findings;
  // `arrived` is the message's INTERNALDATE; `whole` downloads the message when its header form
  // cannot decide, nullopt when it could not.
  auto classify = [&](const MailView& view, OptTime arrived,
                      const std::function<std::optional<MailView>()>& whole) {
    const OptTime date = message_date(view, arrived);
    if (!date || *date <= cutoff) return;
    InboxVerdict verdict = judge_inbox_message(view, sent);
    if (verdict.kind == InboxVerdict::Kind::needs_body) {
      const std::optional<MailView> full = whole();
      if (!full) return;  // as a message that cannot be fetched: skipped
      verdict = judge_inbox_message(*full, sent);
    }
    switch (verdict.kind) {
      case InboxVerdict::Kind::receipt:
        for (const auto& a : verdict.contacts) findings.receipts.emplace_back(a, *date);
        break;
      case InboxVerdict::Kind::bounce:
        for (const auto& a : verdict.contacts) findings.bounce(a);
        break;
      case InboxVerdict::Kind::reply: {
        const std::string& a = verdict.contacts.front();
        const auto it = cleared.find(a);
        if (it == cleared.end() || *date > it->second) findings.reply(a, *date);
        break;
      }
      default:
        break;
    }
  };

  bool complete;
  std::string lost;  // why the connection was lost, when it was
  // One log line for a message that cannot be read; the scan goes on without it. A lost
  // connection is not the message's fault: the scan then fails as a whole and says why.
  const auto skipped = [&](uint32_t uid, const std::string& why) {
    if (imap.connected())
      log_.log("⚠️ Skipped message " + std::to_string(uid) + " in " + account + ": " + why);
  };
  // Judges one message as `read` gives it. It is skipped only when it cannot be read at all, or
  // neither its Date header nor its INTERNALDATE can be.
  const auto judge = [&](uint32_t uid, const std::string& internal_date,
                         const std::function<MailView()>& read,
                         const std::function<std::optional<MailView>()>& whole) {
    try {
      const MailView view = read();
      const OptTime arrived = parse_imap_date_time(internal_date);
      if (!message_date(view, arrived)) return skipped(uid, "it has no readable date");
      classify(view, arrived, whole);
    } catch (const std::exception& e) {
      skipped(uid, std::string("it could not be read: ") + e.what());
    }
  };
  const auto no_body = [] { return std::optional<MailView>(); };
  if (full_download_) {
    ImapFetchRequest whole;
    whole.internal_date = true;
    whole.sections = {""};
    complete = fetch_all(
        imap, found.value, whole,
        [&](const ImapMessage& m) {
          const std::string* bytes = m.section("");
          if (!bytes) return skipped(*m.uid, "the server sent none of its text");
          last_bytes_received_ += bytes->size();
          judge(
              *m.uid, m.internal_date, [&] { return MailView::from_message(*bytes); }, no_body);
        },
        skipped, lost);
  } else {
    // Headers and the part layout decide almost everything; a whole message is downloaded
    // only for a bounce whose addresses live in its body, and for a message whose header or
    // BODYSTRUCTURE the server could not give (it is judged whole, as a full download would).
    // The whole message with its INTERNALDATE; nullopt when it cannot be had (said in the log
    // unless the connection was lost) or is gone (expunged meanwhile: nothing to judge).
    const auto fetch_message = [&](uint32_t uid) -> std::optional<ImapMessage> {
      ImapFetchRequest body;
      body.internal_date = true;
      body.sections = {""};
      auto r = imap.uid_fetch(std::to_string(uid), body);
      if (!imap.connected() && lost.empty()) lost = r.status.message;
      if (!r.ok()) {
        skipped(uid, r.status.message);
        return std::nullopt;
      }
      for (auto& m : r.value) {
        if (m.uid != uid) continue;
        if (!m.section("")) {
          skipped(uid, "the server sent none of its text");
          return std::nullopt;
        }
        last_bytes_received_ += m.section("")->size();
        return std::move(m);
      }
      return std::nullopt;
    };
    const auto fetch_whole = [&](uint32_t uid) -> std::optional<MailView> {
      const auto m = fetch_message(uid);
      if (!m) return std::nullopt;
      return MailView::from_message(*m->section(""));
    };
    const auto judge_whole = [&](uint32_t uid) {
      if (const auto m = fetch_message(uid))
        judge(
            uid, m->internal_date, [&] { return MailView::from_message(*m->section("")); }, no_body);
    };
    ImapFetchRequest heads;
    heads.internal_date = true;
    heads.body_structure = true;
    heads.sections = {"HEADER"};
    complete = fetch_all(
        imap, found.value, heads,
        [&](const ImapMessage& m) {
          const std::string* header = m.section("HEADER");
          // An empty header is the server's NIL: it could not give one either.
          if (!header || header->empty() || !m.body_structure) return judge_whole(*m.uid);
          last_bytes_received_ += header->size();
          std::vector<std::string> types;
          flatten_types(*m.body_structure, types);
          judge(
              *m.uid, m.internal_date,
              [&] { return MailView::from_headers(*header, types, m.body_structure->is_multipart()); },
              [&] { return fetch_whole(*m.uid); });
        },
        [&](uint32_t uid, const std::string&) { judge_whole(uid); }, lost);
  }
  if (complete) {
    if (const auto why = renumbered(imap, validity)) {
      imap.logout();
      complete = false;
      lost = *why;
    }
  }
  if (!complete) {
    // What a read cut short found is not applied: a bounce or a later reply it never reached
    // could change what the earlier findings mean. The next scan reads everything again.
    log_.log("[CHECK FAILED] " + account + ": " + lost);
    return false;
  }
  imap.logout();

  // Apply under the lock; the replied list and the log come after it, in the same order.
  std::vector<std::function<void()>> after;
  int replies = 0, opens = 0, bounces = 0;
  const std::string now_text = isoformat_utc(clock_.now());
  {
    auto s = state_.lock();
    // Changes the address's entry (a new one if it has none); false when `change` leaves it.
    auto change_entry = [&](const std::string& a, const auto& change) {
      return campaign->edit(s).email_tracking.update(a, change);
    };
    const bool anything =
        !findings.bounced.empty() || !findings.receipts.empty() || !findings.replies.empty();
    if (anything) {
      for (const auto& a : findings.bounced) {
        if (!contacts.count(a)) continue;
        if (!change_entry(a, [&](Json& e) { return TrackingEntryEdit(e).mark_bounced(now_text); })) continue;
        campaign->edit(s).contact_current_nodes.insert_or_assign(a, std::nullopt);
        ++bounces;
        after.push_back([this, a] { log_.log("  ❌ BOUNCED: " + a); });
      }
      for (const auto& [a, date] : findings.receipts) {
        if (!change_entry(a, [&](Json& e) {
              return TrackingEntryEdit(e).mark_opened(open_source::return_receipt, isoformat_utc(date));
            }))
          continue;
        ++opens;
        after.push_back([this, a] { log_.log("  📬 OPENED (receipt): " + a); });
      }
      const std::set<std::string> bounced_now(findings.bounced.begin(), findings.bounced.end());
      for (const auto& a : findings.reply_order) {
        if (bounced_now.count(a)) continue;
        const std::string when = isoformat_utc(findings.replies.at(a));
        if (!change_entry(a, [&](Json& e) { return TrackingEntryEdit(e).mark_replied(when); })) continue;
        ++replies;
        const auto [stop, reason] = should_stop_for_reply(campaign->view(s), a);
        if (stop) end_flow_for_reply(campaign->edit(s), a);
        after.push_back([this, a, name, stop = stop, reason = reason] {
          lists_.add_replied_email(a, name);
          log_.log("  📩 REPLY: " + a + (stop ? " – STOPPED (" + reason + ")" : " – continuing"));
        });
      }
    }
  }
  for (const auto& action : after) action();
  if (replies + opens + bounces > 0) store_.save_data();
  log_.log("✅ Inbox check complete: " + std::to_string(replies) + " replies, " + std::to_string(opens) +
           " opens, " + std::to_string(bounces) + " bounces for '" + name + "'");
  return true;
}

int InboxScanner::check_inbox_for_unsubscribes(const Json& sender, const std::shared_ptr<Campaign>&) {
  if (json_string(sender, "imap_server").empty() || imap_port_text(sender).empty()) return 0;
  const std::unique_ptr<ImapClient> client = new_client(imap_);
  ImapClient& imap = *client;
  if (auto error = open_inbox(imap, sender, imap_)) {
    log_.log("Error checking for unsubscribes: " + *error);
    return 0;
  }
  const std::optional<uint32_t> validity = imap.uid_validity();
  auto found = imap.uid_search("SUBJECT \"UNSUBSCRIBE\"");
  if (!found.ok()) {
    imap.logout();
    return 0;
  }
  ImapFetchRequest fields;
  fields.sections = {"HEADER.FIELDS (FROM SUBJECT DATE)"};
  std::vector<std::string> requests;  // senders, in order found
  std::string lost;
  const bool complete = fetch_all(
      imap, found.value, fields,
      [&](const ImapMessage& m) {
        const std::string* header = m.section("HEADER.FIELDS (FROM SUBJECT DATE)");
        if (!header) return;
        try {
          const MailView view = MailView::from_headers(*header, {"text/plain"}, false);
          if (ascii_lower(view.header_value("Subject")).find("unsubscribe") == std::string::npos) return;
          for (const auto& a : from_addresses(view))
            if (a.find('@') != std::string::npos) requests.push_back(a);
        } catch (const std::exception&) {
        }
      },
      {}, lost);
  const auto why = complete ? renumbered(imap, validity) : std::nullopt;
  if (!complete || why) {
    // As with the reply scan, a read cut short adds nothing; every request is still in the
    // inbox for the next scan.
    if (why) imap.logout();
    log_.log("Error checking for unsubscribes: " + (why ? *why : lost));
    return 0;
  }
  imap.logout();
  int count = 0;
  for (const auto& a : requests) {
    if (lists_.is_unsubscribed(a) || !lists_.add_unsubscribed_email(a)) continue;
    ++count;
    log_.log("🚫 UNSUBSCRIBE detected: " + a);
  }
  return count;
}

std::pair<bool, std::string> InboxScanner::should_stop_for_reply(const CampaignData& campaign,
                                                                 const std::string& email_addr) {
  const std::string addr = normalize_email(email_addr);
  const auto current = campaign.contact_current_nodes.find(addr);
  if (current == campaign.contact_current_nodes.end() || !current->second) return {true, "No current node"};
  const auto node_it = campaign.flow_nodes.find(*current->second);
  if (node_it == campaign.flow_nodes.end()) return {true, "Current node not found"};
  const FlowNode& node = *node_it->second;
  if (const auto* cond = dynamic_cast<const ConditionNode*>(&node)) {
    if (cond->condition_type == "If replied")
      return {false, "At 'If replied' condition - will follow YES path"};
    return {true, "At '" + cond->condition_type + "' condition - stopping"};
  }
  const std::string next = node.target("next");
  if (next.empty()) return {true, "No next node - end of flow"};
  const auto next_it = campaign.flow_nodes.find(next);
  if (next_it == campaign.flow_nodes.end()) return {true, "Next node not found"};
  if (const auto* cond = dynamic_cast<const ConditionNode*>(next_it->second.get())) {
    if (cond->condition_type == "If replied")
      return {false, "Next node is 'If replied' condition - continue flow"};
    if (cond->condition_type == "If opened")
      return {true, "Next node is 'If opened' condition - stopping for reply"};
    return {true, "Next node is '" + cond->condition_type + "' condition - stopping"};
  }
  if (dynamic_cast<const StepNode*>(next_it->second.get()))
    return {true, "Next node is a step - stopping for reply"};
  return {true, "Unknown next node type - stopping"};
}

}  // namespace quorvel
