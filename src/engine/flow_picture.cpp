/*
 * Copies a campaign's flow into a FlowPicture for drawing and counts per-step send statistics over
 * its contacts. StepSlots gives each step id a slot, counts a range of contacts into those slots
 * and turns them back into a map by id. One count_step_stats overload runs this once under a lock
 * the caller already holds; the other retakes campaign_lock for each slice of kSlice contacts.
 * StepStatsCache keeps the last map for a campaign name and revision, so repeated paints do not
 * count again.
 */
#include "engine/flow_picture.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "model/tracking_entry.h"
#include "model/address.h"
#include "model/app_state.h"
#include "model/campaign.h"
#include "model/packed_json.h"

namespace quorvel {
namespace {

// Contacts counted per hold of campaign_lock.
constexpr size_t kSlice = 4096;

using Stats = std::unordered_map<std::string, StepStats>;

// The flow's step ids with a slot each; the views point into `ids`, which never changes after
// construction.
class StepSlots {
 public:
  explicit StepSlots(const CampaignData& campaign) {
    for (const auto& [id, node] : campaign.flow_nodes)
      if (node && node->node_type == "step") ids_.push_back(id);
    // slot_ is keyed by views into ids_, so ids_ must be complete before this loop runs and must
    // never grow afterwards.
    for (size_t i = 0; i < ids_.size(); ++i) slot_.emplace(ids_[i], i);
    counts_.resize(ids_.size());
  }
  // Copying is deleted because a copy's slot_ would still point into the source's strings.
  StepSlots(const StepSlots&) = delete;
  StepSlots& operator=(const StepSlots&) = delete;

  // Counts contacts [begin, end) of `contacts` against the tracking entries of `campaign`.
  void count(const CampaignData& campaign, const ContactList& contacts, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const PackedView email = contacts[i].find("email");
      // A contact without a string email, whose normal-form address is empty, or with no tracking
      // object adds nothing.
      if (!email.is_string()) continue;
      const std::string address = normalize_email(email.str());
      if (address.empty()) continue;
      const PackedView entry = campaign.email_tracking.find(address);
      if (!entry.is_object()) continue;
      const TrackingEntryView view(entry);
      // The flags are read once per contact and added for each step it was sent; a bool adds 0 or
      // 1.
      const bool opened = view.opened();
      const bool replied = view.replied();
      const bool bounced = view.bounced();
      for (const auto& [id, record] : view.steps()) {
        const auto at = slot_.find(id);
        // Records of ids that are not steps of this flow, or that were not sent, are ignored.
        if (at == slot_.end() || !record.was_sent()) continue;
        StepStats& s = counts_[at->second];
        ++s.sent;
        s.opened += opened;
        s.replied += replied;
        s.bounced += bounced;
      }
    }
  }

  Stats result() const {
    Stats out;
    out.reserve(ids_.size());
    // Each step gets an entry, including those with all counts at zero.
    for (size_t i = 0; i < ids_.size(); ++i) out.emplace(ids_[i], counts_[i]);
    return out;
  }

 private:
  std::vector<std::string> ids_;
  std::unordered_map<std::string_view, size_t> slot_;
  std::vector<StepStats> counts_;
};

}  // namespace

// A linear search over the nodes in flow order; the first node with a matching id wins.
const FlowPictureNode* FlowPicture::find(std::string_view id) const {
  const auto it =
      std::find_if(nodes.begin(), nodes.end(), [&](const FlowPictureNode& n) { return n.id == id; });
  return it == nodes.end() ? nullptr : &*it;
}

FlowPictureNode* FlowPicture::find(std::string_view id) {
  // The non-const overload reuses the const one; casting the const away is allowed because *this
  // is not const here.
  return const_cast<FlowPictureNode*>(std::as_const(*this).find(id));
}

FlowPicture flow_picture(const CampaignData& campaign) {
  FlowPicture picture;
  // Set even when the flow has no nodes, so the status reads "Nodes: 0" rather than "No active
  // campaign".
  picture.has_campaign = true;
  picture.start_node_id = campaign.start_node_id;
  picture.nodes.reserve(campaign.flow_nodes.size());
  for (const auto& [id, node] : campaign.flow_nodes) {
    if (!node) continue;
    FlowPictureNode& n = picture.nodes.emplace_back();
    n.id = id;
    n.is_step = node->node_type == "step";
    n.x = node->x;
    n.y = node->y;
    n.width = node->width;
    n.height = node->height;
    // The node type decides which extra fields are filled; any other node type leaves them empty.
    if (const auto* step = dynamic_cast<const StepNode*>(node.get())) {
      n.templates = step->templates;
      n.wait_hours = step->wait_hours;
    } else if (const auto* condition = dynamic_cast<const ConditionNode*>(node.get())) {
      n.condition_type = condition->condition_type;
    }
    if (node->connections.is_object())
      for (const auto& [label, target] : node->connections.items())
        n.connections.emplace_back(label, target.is_string() ? target.get<std::string>() : std::string());
  }
  return picture;
}

Stats count_step_stats(const CampaignData& campaign) {
  StepSlots slots(campaign);
  slots.count(campaign, campaign.contacts, 0, campaign.contacts.size());
  return slots.result();
}

Stats count_step_stats(AppState& state, const std::string& name) {
  // Optional because StepSlots can be built only once the campaign is found under the lock, and it
  // cannot be copied.
  std::optional<StepSlots> slots;
  ContactList contacts;  // shares the rows with the campaign's list
  {
    auto s = state.lock();
    const auto campaign = s->find_campaign(name);
    if (!campaign) return {};
    const CampaignData& data = campaign->view(s);
    slots.emplace(data);
    // Later slices walk this copy, so contacts added after the first hold are not counted, while
    // tracking is re-read from the campaign as it is at each slice.
    contacts = data.contacts;
    // The first slice is counted in the same hold that built the slots.
    slots->count(data, contacts, 0, std::min(kSlice, contacts.size()));
  }
  // Example: with 10000 contacts the first hold counts [0, 4096) and the loop counts [4096, 8192)
  // and then [8192, 10000).
  for (size_t begin = kSlice; begin < contacts.size(); begin += kSlice) {
    // A mutex is not fair: without a pause this thread takes the lock straight back and a
    // campaign thread waiting for it sleeps through the whole count.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    auto s = state.lock();
    const auto campaign = s->find_campaign(name);
    // A campaign removed during the count yields an empty map, and the partial counts are dropped.
    if (!campaign) return {};
    slots->count(campaign->view(s), contacts, begin, std::min(begin + kSlice, contacts.size()));
  }
  return slots->result();
}

std::string flow_status_text(const FlowPicture& picture) {
  if (!picture.has_campaign) return "No active campaign";
  return "Nodes: " + std::to_string(picture.nodes.size()) +
         " | Start set: " + (picture.start_node_id && !picture.start_node_id->empty() ? "Yes" : "No") +
         " | Ready";
}

const Stats& StepStatsCache::stats(AppState& state, const std::string& name, uint64_t revision) {
  // A recount runs when nothing has been counted yet, or when the campaign name or its revision
  // differs from the last count.
  if (!counted_ || counted_->first != name || counted_->second != revision) {
    stats_ = count_step_stats(state, name);
    counted_.emplace(name, revision);
  }
  return stats_;
}

void StepStatsCache::clear() {
  // After clear the next stats call always counts again.
  counted_.reset();
  stats_.clear();
}

}  // namespace quorvel
