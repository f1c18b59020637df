/*
 * Converts one campaign between its stored JSON and CampaignData. CampaignWriter writes the keys
 * in a fixed order and can stop after a budget of per-contact rows, then resume on the next
 * write_some() call, so serialisation can be spread over several calls; write_campaign() finishes
 * it in one call. Reading takes a simdjson DOM element and falls back to a default for each field
 * that is absent or of the wrong type. Contacts and tracking entries are packed into one shared
 * slab, and schedule fields the campaign lacks are taken from the application-wide settings.
 */
#include "model/campaign_codec.h"

#include <simdjson.h>

#include <cmath>

#include "model/json_fields.h"
#include "model/json_reader.h"
#include "model/json_writer.h"

namespace quorvel {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// An unset time is written as null and a set one as its UTC ISO string; time_field treats anything
// other than a string as unset.
void write_time(JsonWriter& w, const OptTime& t) {
  if (t)
    w.string(isoformat_utc(*t));
  else
    w.null();
}

// Every node gets the same keys, and the fields that don't apply to its kind are filled with an
// empty string, an empty list or a 24-hour wait.
void write_node(JsonWriter& w, const FlowNode& node) {
  w.begin_object();
  w.key("node_type");
  w.string(node.node_type);
  w.key("x");
  write_natural_number(w, node.x);
  w.key("y");
  write_natural_number(w, node.y);
  w.key("connections");
  w.begin_object();
  for (const auto& [label, target] : node.connections.items()) {
    w.key(label);
    // A connection whose target is not a string is written as null.
    if (target.is_string())
      w.string(target.get_ref<const std::string&>());
    else
      w.null();
  }
  w.end_object();
  const auto* step = dynamic_cast<const StepNode*>(&node);
  const auto* cond = dynamic_cast<const ConditionNode*>(&node);
  w.key("template");
  w.string(step ? step->template_name : std::string());
  w.key("templates");
  w.begin_array();
  if (step)
    for (const auto& t : step->templates) w.string(t);
  w.end_array();
  w.key("wait_hours");
  write_natural_number(w, step ? step->wait_hours : 24.0);
  w.key("condition_type");
  w.string(cond ? cond->condition_type : std::string());
  // Written only when set, so files of flows without the option stay as they were.
  if (step && step->reply_in_thread) {
    w.key("reply_in_thread");
    w.boolean(true);
  }
  w.end_object();
}

// Field lookup in a stored object; nullptr when absent.
bool find(const simdjson::dom::object& obj, std::string_view key, element& out) {
  return obj.at_key(key).get(out) == simdjson::SUCCESS;
}

bool is_null_or_missing(const simdjson::dom::object& obj, std::string_view key, element& out) {
  return !find(obj, key, out) || out.type() == element_type::NULL_VALUE;
}

// Signed and unsigned integers and doubles become double; strings, booleans and every other type
// give `fallback`, so the string "9" does not count as 9.
double as_number(const element& e, double fallback) {
  switch (e.type()) {
    case element_type::INT64: return double(int64_t(e));
    case element_type::UINT64: return double(uint64_t(e));
    case element_type::DOUBLE: return double(e);
    default: return fallback;
  }
}

double number_field(const simdjson::dom::object& obj, std::string_view key, double fallback) {
  element e;
  return find(obj, key, e) ? as_number(e, fallback) : fallback;
}

bool bool_field(const simdjson::dom::object& obj, std::string_view key, bool fallback) {
  element e;
  // A key that is present but not a JSON boolean, such as 1 or "true", gives the fallback.
  return find(obj, key, e) && e.type() == element_type::BOOL ? bool(e) : fallback;
}

std::optional<std::string> string_field(const simdjson::dom::object& obj, std::string_view key) {
  element e;
  if (!find(obj, key, e) || e.type() != element_type::STRING) return std::nullopt;
  return std::string(std::string_view(e));
}

OptTime time_field(const simdjson::dom::object& obj, std::string_view key) {
  element e;
  if (!find(obj, key, e) || e.type() != element_type::STRING) return std::nullopt;
  return parse_iso_utc(std::string_view(e));
}

// Returns null for a missing or unknown node_type, and read_campaign skips such nodes. Missing
// coordinates default to 100 and a missing wait to 24 hours.
std::unique_ptr<FlowNode> read_node(const std::string& id, const simdjson::dom::object& rec) {
  const auto type = string_field(rec, "node_type");
  if (!type || (*type != "step" && *type != "condition")) return nullptr;
  const double x = number_field(rec, "x", 100);
  const double y = number_field(rec, "y", 100);
  std::unique_ptr<FlowNode> node;
  if (*type == "step") {
    std::vector<std::string> names;
    element templates;
    // A templates array takes precedence whenever it is present, even when empty, and its
    // non-string items are dropped. Only when that array is absent is the single `template` key
    // used, and an empty name there gives no templates.
    if (find(rec, "templates", templates) && templates.type() == element_type::ARRAY) {
      for (auto t : simdjson::dom::array(templates))
        if (t.type() == element_type::STRING) names.emplace_back(std::string_view(t));
    } else {
      const std::string first = string_field(rec, "template").value_or("");
      if (!first.empty()) names.push_back(first);
    }
    auto step = std::make_unique<StepNode>(id, x, y, names, number_field(rec, "wait_hours", 24));
    step->reply_in_thread = bool_field(rec, "reply_in_thread", false);
    node = std::move(step);
  } else {
    node = std::make_unique<ConditionNode>(id, x, y,
                                           string_field(rec, "condition_type").value_or("If no reply"));
  }
  element conn;
  // Connections are copied whole as a generic JSON object; a value that is not an object leaves
  // the node's connections as constructed.
  if (find(rec, "connections", conn) && conn.type() == element_type::OBJECT) node->connections = to_json(conn);
  return node;
}

}  // namespace

// Whole numbers are written as integers, so 24.0 comes out as 24 while 2.5 stays 2.5. NaN,
// infinities and magnitudes of 9e15 or more go through number().
void write_natural_number(JsonWriter& w, double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9e15)
    w.integer(static_cast<int64_t>(v));
  else
    w.number(v);
}

// The pause and wait flags are passed in because they live on Campaign as atomics, outside
// CampaignData.
CampaignWriter::CampaignWriter(std::string& out, bool paused, bool waiting)
    : w_(std::make_unique<JsonWriter>(out, 2)), paused_(paused), waiting_(waiting) {}

CampaignWriter::~CampaignWriter() = default;

// `rows` is the budget for one call, shared by every per-contact list the call reaches. Returns
// false when it stops inside a list, and the next call resumes at stage_ and next_. stage_ 1 to 4
// are the contacts, email_tracking, contact_current_nodes and contact_timelines lists, and 5 means
// the object is closed. next_ is a row index, so the lists must keep their sizes between calls.
bool CampaignWriter::write_some(const CampaignData& c, size_t rows) {
  JsonWriter& w = *w_;
  // Writes the rows of one per-contact list from where the last call stopped; true at its end.
  auto rows_of = [&](size_t size, const auto& write_row) {
    // With 3 contacts, 5 tracking entries and rows = 4, one call writes all 3 contacts, closes
    // them and writes the flow nodes. It then writes 1 tracking entry and returns false with
    // stage_ 2 and next_ 1.
    for (; next_ < size && rows > 0; ++next_, --rows) write_row(next_);
    if (next_ < size) return false;
    next_ = 0;
    ++stage_;
    return true;
  };
  switch (stage_) {
    case 0:
      w.begin_object();
      w.key("contacts");
      w.begin_array();
      ++stage_;
      [[fallthrough]];
    case 1:
      if (!rows_of(c.contacts.size(), [&](size_t i) { c.contacts[i].write(w); })) return false;
      w.end_array();

      w.key("flow_nodes");
      w.begin_object();
      for (const auto& [id, node] : c.flow_nodes) {
        w.key(id);
        write_node(w, *node);
      }
      w.end_object();

      w.key("start_node_id");
      if (c.start_node_id)
        w.string(*c.start_node_id);
      else
        w.null();

      w.key("email_tracking");
      w.begin_object();
      [[fallthrough]];
    case 2:
      if (!rows_of(c.email_tracking.size(), [&](size_t i) {
            const auto [addr, entry] = c.email_tracking.row(i);
            w.key(addr);
            entry.write(w);
          }))
        return false;
      w.end_object();

      w.key("contact_current_nodes");
      w.begin_object();
      [[fallthrough]];
    case 3:
      if (!rows_of(c.contact_current_nodes.size(), [&](size_t i) {
            const auto& [addr, node] = *(c.contact_current_nodes.begin() + static_cast<std::ptrdiff_t>(i));
            w.key(addr);
            if (node)
              w.string(*node);
            else
              w.null();
          }))
        return false;
      w.end_object();

      w.key("progress");
      w.value(c.progress);
      w.key("status");
      w.string(c.status);
      w.key("campaign_start_time");
      write_time(w, c.campaign_start_time);
      w.key("campaign_paused");
      w.boolean(paused_);
      w.key("waiting_for_connection");
      w.boolean(waiting_);
      w.key("campaign_progress");
      w.value(c.campaign_progress.to_dict());

      w.key("contact_timelines");
      w.begin_object();
      [[fallthrough]];
    case 4:
      if (!rows_of(c.contact_timelines.size(), [&](size_t i) {
            const auto& [addr, tl] = *(c.contact_timelines.begin() + static_cast<std::ptrdiff_t>(i));
            w.key(addr);
            w.begin_object();
            w.key("last_step_completed_at");
            write_time(w, tl.last_step_completed_at);
            w.key("steps_sent");
            w.begin_array();
            for (const auto& s : tl.steps_sent) w.string(s);
            w.end_array();
            w.end_object();
          }))
        return false;
      w.end_object();
      w.key("scheduled_start");
      write_time(w, c.scheduled_start);
      w.key("schedule_enabled");
      w.boolean(c.schedule_enabled);
      w.key("working_days");
      w.begin_array();
      for (int d : c.working_days) w.integer(d);
      w.end_array();
      w.key("working_hours_start");
      w.integer(c.working_hours_start);
      w.key("working_hours_end");
      w.integer(c.working_hours_end);
      w.key("timezone_offset");
      w.integer(c.timezone_offset);
      w.key("respect_working_hours");
      w.boolean(c.respect_working_hours);
      w.end_object();
      // At stage 5 every later call falls through to the default case and returns true without
      // writing anything.
      ++stage_;
      [[fallthrough]];
    default:
      return true;
  }
}

// A budget of SIZE_MAX rows lets every list finish in this one call.
void write_campaign(const CampaignData& c, bool paused, bool waiting, std::string& out) {
  CampaignWriter(out, paused, waiting).write_some(c, SIZE_MAX);
}

// Throws std::invalid_argument when the value is not an object; otherwise each field falls back to
// a default. The pause and wait flags go to `out`, not to CampaignData.
void read_campaign(const element& e, const Json& schedule_settings, TimePoint now, LoadedCampaign& out) {
  if (e.type() != element_type::OBJECT) throw std::invalid_argument("campaign is not an object");
  const simdjson::dom::object obj(e);
  CampaignData& c = out.data;
  element v;

  // Contacts and tracking entries, nearly all of a campaign, are packed into one slab.
  const auto slab = std::make_shared<PackedSlab>();
  if (find(obj, "contacts", v) && v.type() == element_type::ARRAY)
  {
    const simdjson::dom::array contacts(v);
    c.contacts.reserve(contacts.size());
    for (auto contact : contacts) c.contacts.push_back(slab->add(contact));
    // hold() gives the list a share of the slab its rows were added to.
    c.contacts.hold(slab);
  }

  if (find(obj, "flow_nodes", v) && v.type() == element_type::OBJECT) {
    for (auto field : simdjson::dom::object(v)) {
      if (field.value.type() != element_type::OBJECT) continue;
      std::string id(field.key);
      // Records that are not objects and nodes that read_node rejects are skipped, and a later
      // duplicate id replaces an earlier one.
      if (auto node = read_node(id, simdjson::dom::object(field.value))) c.flow_nodes.insert_or_assign(id, std::move(node));
    }
  }
  c.start_node_id = string_field(obj, "start_node_id");

  if (find(obj, "email_tracking", v) && v.type() == element_type::OBJECT) {
    const simdjson::dom::object tracking(v);
    c.email_tracking.reserve(tracking.size());
    for (auto field : tracking) c.email_tracking.put(std::string(field.key), slab->add(field.value));
    c.email_tracking.hold(slab);
  }
  if (find(obj, "contact_current_nodes", v) && v.type() == element_type::OBJECT) {
    const simdjson::dom::object nodes(v);
    c.contact_current_nodes.reserve(nodes.size());
    for (auto field : nodes) {
      std::optional<std::string> node;
      // Any value other than a string, null included, records the contact as having left the flow.
      if (field.value.type() == element_type::STRING) node = std::string(std::string_view(field.value));
      c.contact_current_nodes.insert_or_assign(std::string(field.key), std::move(node));
    }
  }
  if (find(obj, "progress", v) && v.type() == element_type::OBJECT) c.progress = to_json(v);
  c.status = string_field(obj, "status").value_or("Stopped");
  c.campaign_start_time = time_field(obj, "campaign_start_time");
  out.paused = bool_field(obj, "campaign_paused", false);
  out.waiting = bool_field(obj, "waiting_for_connection", false);
  // If the field is missing, null or not an object, c.campaign_progress keeps the value it already
  // had.
  if (!is_null_or_missing(obj, "campaign_progress", v) && v.type() == element_type::OBJECT)
    c.campaign_progress = CampaignProgress::from_dict(to_json(v), now);

  if (find(obj, "contact_timelines", v) && v.type() == element_type::OBJECT) {
    const simdjson::dom::object timelines(v);
    c.contact_timelines.reserve(timelines.size());
    for (auto field : timelines) {
      ContactTimeline tl;
      if (field.value.type() == element_type::OBJECT) {
        const simdjson::dom::object rec(field.value);
        tl.last_step_completed_at = time_field(rec, "last_step_completed_at");
        element steps;
        if (find(rec, "steps_sent", steps) && steps.type() == element_type::ARRAY)
          for (auto s : simdjson::dom::array(steps))
            if (s.type() == element_type::STRING) tl.steps_sent.insert(std::string_view(s));
        element evaluated;
        if (find(rec, "conditions_evaluated", evaluated) && evaluated.type() == element_type::OBJECT)
          for (auto ce : simdjson::dom::object(evaluated))
            if (ce.value.type() == element_type::STRING)
              tl.conditions_evaluated.insert_or_assign(std::string(ce.key), std::string(std::string_view(ce.value)));
      }
      c.contact_timelines.insert_or_assign(std::string(field.key), std::move(tl));
    }
  }

  c.scheduled_start = time_field(obj, "scheduled_start");
  c.schedule_enabled = bool_field(obj, "schedule_enabled", false);
  // An array in the campaign replaces the days, and a non-number day becomes 0. Without that array
  // the days come from the schedule settings, and the list stays empty if those have no array.
  if (find(obj, "working_days", v) && v.type() == element_type::ARRAY) {
    c.working_days.clear();
    for (auto d : simdjson::dom::array(v)) c.working_days.push_back(static_cast<int>(as_number(d, 0)));
  } else {
    c.working_days.clear();
    const auto it = schedule_settings.find("working_days");
    if (it != schedule_settings.end() && it->is_array())
      for (const auto& d : *it)
        if (d.is_number()) c.working_days.push_back(d.get<int>());
  }
  // Each field falls back to the schedule settings and then to 9, 18 or 3. The int cast cuts
  // fractions toward zero, so 8.7 becomes 8.
  c.working_hours_start = static_cast<int>(
      number_field(obj, "working_hours_start", json_int(schedule_settings, "working_hours_start", 9)));
  c.working_hours_end = static_cast<int>(
      number_field(obj, "working_hours_end", json_int(schedule_settings, "working_hours_end", 18)));
  c.timezone_offset = static_cast<int>(
      number_field(obj, "timezone_offset", json_int(schedule_settings, "timezone_offset", 3)));
  // This flag has no fallback in the schedule settings and defaults to false.
  c.respect_working_hours = bool_field(obj, "respect_working_hours", false);
}

}  // namespace quorvel
