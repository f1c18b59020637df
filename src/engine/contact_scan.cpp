/*
 * Sorts the contacts in rows [begin, end) of a campaign view for one pass of a campaign thread,
 * reading the view without changing it. Unsubscribed or bounced rows and rows without an address
 * are skipped, and contacts with no current node count as completed. A condition with a stored
 * result becomes a move to its exit target. Other conditions, and steps whose wait and retry pause
 * are over, go into scan.ready with their due time. The remaining steps are counted as waiting,
 * with the soonest kept in next_due; the returned moves are left for the caller to apply.
 */
#include "engine/contact_scan.h"

#include <algorithm>

#include "engine/contact_state.h"
#include "engine/send_backoff.h"
#include "model/address.h"
#include "model/campaign.h"

namespace quorvel {
namespace {

using namespace std::chrono;

double seconds_between(TimePoint from, TimePoint to) {
  return duration<double>(to - from).count();
}

TimePoint after_seconds(TimePoint t, double seconds) {
  // Truncated to whole microseconds before it is added: wait_hours 1.5 gives 5400 s, which adds
  // 5,400,000,000 µs.
  return t + duration_cast<microseconds>(duration<double>(seconds));
}

// A delivery of this process for the contact has not ended yet (a superseded thread's).
bool delivery_under_way(const CampaignData& d, const std::string& email, const std::string& busy_run) {
  // Only an in-progress marker whose "run" equals busy_run blocks the contact; a marker from
  // another run does not.
  const PackedView marker = d.email_tracking.find(email).find(kSendInProgress);
  return marker.present() && marker.find("run").str() == busy_run;
}

}  // namespace

std::vector<ContactMove> scan_contacts(const CampaignData& view, size_t begin, size_t end, TimePoint now,
                                       const std::set<std::string>& unsubscribed, const std::string& busy_run,
                                       ContactScan& scan) {
  std::vector<ContactMove> moves;
  // rows counts the whole list, not the slice. end is clamped to the list size, so a begin at or
  // past the size scans nothing.
  scan.rows = view.contacts.size();
  end = std::min(end, view.contacts.size());
  for (size_t row = begin; row < end; ++row) {
    const PackedView contact = view.contacts[row];
    const std::string email = contact_address(contact);
    const bool excluded = (!unsubscribed.empty() && unsubscribed.count(email) > 0) || is_bounced(view, email);
    // A row without an address can never be sent to: it must not hold the campaign open.
    if (!excluded && !email.empty()) ++scan.non_excluded;
    if (email.empty() || excluded) continue;
    const auto at = view.contact_current_nodes.find(email);
    // No entry and an empty optional both mean the contact has finished the flow.
    if (at == view.contact_current_nodes.end() || !at->second) {
      ++scan.completed;
      continue;
    }
    const std::string& current = *at->second;
    const FlowNode* node = find_node(view, current);
    // A current node id that the flow no longer contains becomes a move with no target and no log
    // line, and is counted as completed.
    if (!node) {
      moves.push_back({email, std::nullopt, ""});
      ++scan.completed;
      continue;
    }
    const auto timeline = view.contact_timelines.find(email);
    const bool has_timeline = timeline != view.contact_timelines.end();
    OptTime reference;
    // The wait runs from the contact's last completed step. It falls back to the campaign's
    // reference start, and to now when neither is set.
    if (has_timeline) reference = timeline->second.last_step_completed_at;
    if (!reference) reference = view.campaign_progress.campaign_reference_start;
    const bool has_sent = has_timeline && !timeline->second.steps_sent.empty();
    if (const auto* condition = dynamic_cast<const ConditionNode*>(node)) {
      if (has_timeline) {
        const auto stored = timeline->second.conditions_evaluated.find(current);
        if (stored != timeline->second.conditions_evaluated.end()) {
          // A condition that was evaluated before is not evaluated again: its stored result picks
          // the exit now, and the contact never enters ready.
          const auto target = exit_target(*condition, stored->second);
          moves.push_back({email, target,
                           "🔄 " + email + ": Using stored condition result '" + current +
                               "' = " + stored->second + " → " + target_text(target)});
          continue;
        }
      }
      // An unevaluated condition is ready at once, with its reference time as its due time; the
      // flag is false here and true for the steps below.
      scan.ready.push_back({view.contacts.packed(row), email, current, false, has_sent, reference.value_or(now)});
      scan.any_ready_has_sent |= has_sent;
      continue;
    }
    const auto* step = static_cast<const StepNode*>(node);
    // Example: with the last step completed at 10:00 and wait_hours 2, the contact is due at
    // 12:00. A retry pause ending at 12:30 moves that to 12:30; one ending at 11:00 leaves it at
    // 12:00.
    TimePoint due = after_seconds(reference.value_or(now), step->wait_hours * 3600);
    // Failed sends hold it back until its pause is over.
    if (const OptTime retry = send_retry_after(view.email_tracking.find(email)); retry && *retry > due) due = *retry;
    // An earlier thread's delivery to this contact is still under way: look again soon.
    const bool busy = delivery_under_way(view, email, busy_run);
    if (now >= due && !busy) {
      scan.ready.push_back({view.contacts.packed(row), email, current, true, has_sent, due});
      scan.any_ready_has_sent |= has_sent;
    } else {
      ++scan.waiting;
      // A busy contact counts with zero remaining and a due time of now, so it becomes next_due
      // and the thread looks again promptly.
      const double remaining = busy ? 0 : seconds_between(now, due);
      // With a strict less-than, the first contact among equal remaining times is kept.
      if (!scan.next_due || remaining < scan.next_due->remaining)
        scan.next_due = WaitingContact{email, remaining, busy ? now : due};
    }
  }
  // Moves without a log line, which come from missing nodes, add nothing to moved_lines.
  for (const auto& m : moves)
    if (!m.log_line.empty()) scan.moved_lines.push_back(m.log_line);
  return moves;
}

}  // namespace quorvel
