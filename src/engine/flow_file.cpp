/*
 * Reads a flow file or flow package from text into a FlowFile, parsing with simdjson's DOM parser
 * and then walking the tree. A shape check deep in the walk throws WrongShape, which
 * parse_flow_file catches, clearing the output and returning the message as a FlowFileResult, so
 * callers never see a half-filled FlowFile. The typed readers treat JSON null as absent and throw
 * on any other wrong kind. read_flow_file_text is the separate step that loads the bytes from
 * disk, capped at kMaxFlowFileBytes, before they are parsed.
 */
#include "engine/flow_file.h"

#include <simdjson.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <unordered_map>

namespace quorvel {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// A value of the wrong kind somewhere in the file; caught at the reader's boundary.
struct WrongShape : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string in_quotes(std::string_view s) {
  return "'" + std::string(s) + "'";
}

FlowFileResult too_large(uintmax_t size) {
  return {FlowFileError::other, "File is too large: " + std::to_string(size) + " bytes (at most " +
                                    std::to_string(kMaxFlowFileBytes) + ")"};
}

// All three JSON number kinds come back as double and null as nullopt, so a field set to null
// reads the same as a missing one; strings, bools, arrays and objects throw with `what` in the
// message.
std::optional<double> number(const element& e, const std::string& what) {
  switch (e.type()) {
    case element_type::INT64:
      return double(int64_t(e));
    case element_type::UINT64:
      return double(uint64_t(e));
    case element_type::DOUBLE:
      return double(e);
    case element_type::NULL_VALUE:
      return std::nullopt;
    default:
      throw WrongShape(what + " is not a number");
  }
}

std::optional<std::string> text(const element& e, const std::string& what) {
  if (e.type() == element_type::NULL_VALUE) return std::nullopt;
  if (e.type() != element_type::STRING) throw WrongShape(what + " is not text");
  return std::string(std::string_view(e));
}

std::optional<bool> flag(const element& e, const std::string& what) {
  if (e.type() == element_type::NULL_VALUE) return std::nullopt;
  if (e.type() != element_type::BOOL) throw WrongShape(what + " is not true or false");
  return bool(e);
}

// One non-string item fails the whole list, and the message names the list, not the item; an empty
// array gives an empty vector, unlike null, which gives nullopt.
std::optional<std::vector<std::string>> texts(const element& e, const std::string& what) {
  if (e.type() == element_type::NULL_VALUE) return std::nullopt;
  if (e.type() != element_type::ARRAY) throw WrongShape(what + " is not a list of texts");
  std::vector<std::string> out;
  for (const element item : simdjson::dom::array(e)) {
    if (item.type() != element_type::STRING) throw WrongShape(what + " is not a list of texts");
    out.emplace_back(std::string_view(item));
  }
  return out;
}

// The fields of `obj` named in `keys`; a repeated key counts with its last value, as a
// dictionary would read it.
template <size_t N>
std::array<std::optional<element>, N> fields(const simdjson::dom::object& obj,
                                             const std::array<std::string_view, N>& keys) {
  // Each member is compared with every key; a later duplicate overwrites the earlier slot, so
  // {"x":1,"x":2} yields x = 2.
  std::array<std::optional<element>, N> out;
  for (const auto field : obj)
    for (size_t i = 0; i < N; ++i)
      if (field.key == keys[i]) out[i] = field.value;
  return out;
}

FlowNodeRecord read_node(std::string id, const element& value, FlowFileKind kind) {
  const std::string node = "Node " + in_quotes(id);
  if (value.type() != element_type::OBJECT) throw WrongShape(node + " is not an object");
  FlowNodeRecord r;
  r.id = std::move(id);
  // The indexes into f below follow this order: f[0] is node_type through f[8] reply_in_thread.
  static constexpr std::array<std::string_view, 9> keys{
      "node_type",      "x", "y", "connections", "template", "templates", "wait_hours", "condition_type",
      "reply_in_thread"};
  const auto f = fields(simdjson::dom::object(value), keys);
  const auto of = [&](std::string_view key) { return node + ": " + in_quotes(key); };

  const std::optional<std::string> type = f[0] ? text(*f[0], of("node_type")) : std::nullopt;
  // node_type is required: missing or null throws, while an empty string is accepted.
  if (!type) throw WrongShape(node + " has no 'node_type'");
  r.node_type = *type;
  if (f[1]) r.x = number(*f[1], of("x"));
  if (f[2]) r.y = number(*f[2], of("y"));
  // A null connections value counts as having none.
  if (f[3] && f[3]->type() != element_type::NULL_VALUE) {
    if (f[3]->type() != element_type::OBJECT) throw WrongShape(of("connections") + " is not an object");
    std::unordered_map<std::string_view, size_t> seen;
    for (const auto conn : simdjson::dom::object(*f[3])) {
      // The target is checked before the duplicate test, so a wrongly typed value throws even when
      // a later entry would override it.
      std::optional<std::string> target = text(conn.value, of("connections") + " " + in_quotes(conn.key));
      // A repeated label keeps the place of its first appearance but the target of its last:
      // {"a":"n1","b":"n2","a":"n3"} gives [(a,n3),(b,n2)].
      const auto [at, fresh] = seen.emplace(conn.key, r.connections.size());
      if (fresh)
        r.connections.emplace_back(std::string(conn.key), std::move(target));
      else
        r.connections[at->second].second = std::move(target);
    }
  }
  // Type-specific fields are read only for their own type, so a condition's "template" is ignored
  // unchecked even if it has the wrong kind.
  if (r.node_type == "step") {
    if (f[4]) r.template_name = text(*f[4], of("template"));
    if (f[5] && kind == FlowFileKind::flow) r.templates = texts(*f[5], of("templates"));
    if (f[6]) r.wait_hours = number(*f[6], of("wait_hours"));
    // An explicit null reads as false, like an absent key.
    if (f[8]) r.reply_in_thread = flag(*f[8], of("reply_in_thread")).value_or(false);
  } else if (r.node_type == "condition") {
    if (f[7]) r.condition_type = text(*f[7], of("condition_type"));
  }
  return r;
}

// index counts from 0 but messages count from 1; once the name is known, messages use it instead.
Json read_template(const element& value, size_t index) {
  const std::string what = "Template " + std::to_string(index + 1);
  if (value.type() != element_type::OBJECT) throw WrongShape(what + " is not an object");
  static constexpr std::array<std::string_view, 5> keys{"name", "subject", "body", "attachments",
                                                        "alignment"};
  const auto f = fields(simdjson::dom::object(value), keys);
  const std::optional<std::string> name = f[0] ? text(*f[0], what + ": 'name'") : std::nullopt;
  if (!name || name->empty()) throw WrongShape(what + " has no 'name'");
  const std::string of = "Template " + in_quotes(*name) + ": ";
  std::optional<std::vector<std::string>> attachments;
  if (f[3]) attachments = texts(*f[3], of + "'attachments'");
  Json t = Json::object();
  t["name"] = *name;
  // A missing or null subject or body becomes an empty string and alignment becomes "left", the
  // same defaults the exporter writes.
  t["subject"] = f[1] ? text(*f[1], of + "'subject'").value_or("") : "";
  t["body"] = f[2] ? text(*f[2], of + "'body'").value_or("") : "";
  t["attachments"] = attachments.value_or(std::vector<std::string>{});
  t["alignment"] = f[4] ? text(*f[4], of + "'alignment'").value_or("left") : "left";
  return t;
}

void read_document(const element& root, FlowFileKind kind, FlowFile& out) {
  if (root.type() != element_type::OBJECT) throw WrongShape("The file does not hold a JSON object");
  static constexpr std::array<std::string_view, 6> keys{"type",  "exported_from",  "start_node_id",
                                                        "nodes", "templates_used", "templates"};
  const auto f = fields(simdjson::dom::object(root), keys);
  // Anything whose "type" is not exactly the string "complete_flow" stops here with is_package
  // false and no other field read, and the parse still reports success.
  if (kind == FlowFileKind::package) {
    out.is_package =
        f[0] && f[0]->type() == element_type::STRING && std::string_view(*f[0]) == "complete_flow";
    if (!out.is_package) return;
  }
  if (f[1]) out.exported_from = text(*f[1], "'exported_from'");
  if (f[2]) out.start_node_id = text(*f[2], "'start_node_id'");
  if (!f[3]) throw WrongShape("The package has no 'nodes'");  // a flow file's is told before
  // In a flow file, a "nodes" key set to null passes the earlier presence check and fails here.
  if (f[3]->type() != element_type::OBJECT) throw WrongShape("'nodes' is not an object");
  std::unordered_map<std::string_view, size_t> seen;
  for (const auto field : simdjson::dom::object(*f[3])) {
    // An empty key is refused before the node itself is read.
    if (field.key.empty()) throw WrongShape("A node has an empty id");
    FlowNodeRecord r = read_node(std::string(field.key), field.value, kind);
    // A repeated node id keeps its first position but the record of its last occurrence, as
    // connections do.
    const auto [at, fresh] = seen.emplace(field.key, out.nodes.size());
    if (fresh)
      out.nodes.push_back(std::move(r));
    else
      out.nodes[at->second] = std::move(r);
  }
  if (kind == FlowFileKind::flow) {
    // Only the key for the kind is read; a null templates_used gives an empty list.
    if (f[4]) out.templates_used = texts(*f[4], "'templates_used'").value_or(std::vector<std::string>{});
  } else if (f[5] && f[5]->type() != element_type::NULL_VALUE) {
    if (f[5]->type() != element_type::ARRAY) throw WrongShape("'templates' is not a list");
    size_t i = 0;
    // Templates keep file order, and records with the same name are all kept.
    for (const element t : simdjson::dom::array(*f[5])) out.templates.push_back(read_template(t, i++));
  }
}

}  // namespace

// Cleared first so earlier contents never survive a failed parse.
FlowFileResult parse_flow_file(std::string_view text, FlowFileKind kind, FlowFile& out) {
  out = FlowFile{};
  // Checked before parsing, since padded_string makes a copy of the text.
  if (text.size() > kMaxFlowFileBytes) return too_large(text.size());
  simdjson::dom::parser parser;
  element root;
  const simdjson::padded_string padded(text);
  // Invalid JSON or bad UTF-8 ends here with simdjson's own message and `out` still empty.
  if (const auto err = parser.parse(padded).get(root))
    return {FlowFileError::not_json, simdjson::error_message(err)};
  // Only a flow file with an object root gets this early check, so a missing "nodes" reports
  // missing_nodes rather than other; a non-object root fails in read_document.
  if (kind == FlowFileKind::flow && root.type() == element_type::OBJECT) {
    element nodes;
    if (simdjson::dom::object(root).at_key("nodes").get(nodes) != simdjson::SUCCESS)
      return {FlowFileError::missing_nodes, "Invalid flow file: missing 'nodes' data"};
  }
  try {
    read_document(root, kind, out);
  } catch (const WrongShape& e) {
    // Reset again so a partial read, e.g. nodes read before a bad templates list, never reaches
    // the caller.
    out = FlowFile{};
    return {FlowFileError::other, e.what()};
  }
  return {};
}

FlowFileResult read_flow_file_text(const std::filesystem::path& path, std::string& out) {
  out.clear();
  std::error_code ec;
  // A failed size query sets ec and is not an error here; the loop below enforces the limit either
  // way.
  if (const uintmax_t size = std::filesystem::file_size(path, ec); !ec && size > kMaxFlowFileBytes)
    return too_large(size);
  std::ifstream in(path, std::ios::binary);
  if (!in) return {FlowFileError::other, "Cannot open " + path.string() + ": " + std::strerror(errno)};
  // Read in pieces and stop past the limit: the size above may be unknown (a pipe) or stale.
  char buf[1 << 16];
  // The last, short read sets failbit but gcount still holds its bytes, so the body runs once for
  // them; the next read, with count 0, ends the loop.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    out.append(buf, static_cast<size_t>(in.gcount()));
    // At most one 64 KiB chunk past the limit is held before giving up, and the size reported is
    // the bytes read so far.
    if (out.size() > kMaxFlowFileBytes) {
      const size_t seen = out.size();
      out.clear();
      return too_large(seen);
    }
  }
  // Only bad() counts as a read failure; eof and the failbit from the final short read are the
  // normal end.
  if (in.bad()) return {FlowFileError::other, "Cannot read " + path.string() + ": " + std::strerror(errno)};
  return {};
}

}  // namespace quorvel
