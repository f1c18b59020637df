#pragma once
// Reading a flow file or a flow package: the whole text is parsed and checked here, before any
// campaign or template is touched, so a bad file changes nothing. Pure; any thread.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/json.h"

namespace quorvel {

// One entry of "nodes", with the fields a reader uses; null counts as absent.
struct FlowNodeRecord {
  std::string id;  // the entry's key
  std::string node_type;
  std::optional<double> x, y;
  // Label -> target id in stored order; nullopt for a null target.
  std::vector<std::pair<std::string, std::optional<std::string>>> connections;
  std::optional<std::string> template_name;           // "template"
  std::optional<std::vector<std::string>> templates;  // "templates"
  std::optional<double> wait_hours;
  bool reply_in_thread = false;  // steps; absent reads as false
  std::optional<std::string> condition_type;
};

struct FlowFile {
  bool is_package = false;  // "type" is "complete_flow"
  std::optional<std::string> exported_from;
  std::optional<std::string> start_node_id;
  std::vector<FlowNodeRecord> nodes;        // in file order; a repeated key keeps its first place
  std::vector<std::string> templates_used;  // flow files
  // Packages: template records with exactly name, subject, body, attachments and alignment.
  std::vector<Json> templates;
};

enum class FlowFileError {
  none,
  not_json,       // not JSON text in UTF-8
  missing_nodes,  // a flow file without "nodes"
  other,          // unreadable, too large, or the wrong shape; the message says which
};

struct FlowFileResult {
  FlowFileError error = FlowFileError::none;
  std::string message;
  explicit operator bool() const { return error == FlowFileError::none; }
};

// What a reader reads: a flow file uses nodes, start_node_id, exported_from and
// templates_used; a package also its templates, and steps there use only "template".
enum class FlowFileKind { flow, package };

// Files above this size are refused unread: a flow of a few hundred nodes is some kilobytes.
inline constexpr size_t kMaxFlowFileBytes = 16u << 20;

// Parses `text` as `kind`. A package read as a package but whose "type" is not "complete_flow"
// comes back with is_package false and nothing else read, so the caller can turn to the flow
// file reader.
FlowFileResult parse_flow_file(std::string_view text, FlowFileKind kind, FlowFile& out);

// The file's bytes, at most kMaxFlowFileBytes of them.
FlowFileResult read_flow_file_text(const std::filesystem::path& path, std::string& out);

}  // namespace quorvel
