#pragma once
// Writing a campaign's flow as a flow file, or with the templates its steps use as a flow
// package. The document is built from the campaign under campaign_lock (it is small) and turned
// into text and written outside it.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/time_utils.h"
#include "model/json.h"

namespace quorvel {

class FileSystem;
struct CampaignData;

struct FlowExport {
  Json document;  // the file's content, keys in their written order
  size_t nodes = 0;
  std::vector<std::string> templates_used;  // the steps' first templates, each once
  size_t templates_included = 0;            // packages: the template records written
};

// REQUIRES: campaign_lock held (the caller passes campaign->view(lock)).
FlowExport flow_file_document(const std::string& campaign_name, const CampaignData& campaign, TimePoint now);
// `library` is StateData::templates; the package holds those a step names as its first template,
// in library order.
FlowExport flow_package_document(const std::string& campaign_name, const CampaignData& campaign,
                                 const std::vector<Json>& library, TimePoint now);

// Two-space indentation, non-ASCII characters as themselves.
std::string flow_file_text(const Json& document);

// Writes the text atomically: the file holds the old content or the new, never part of it.
Status write_flow_file(FileSystem& fs, const std::filesystem::path& path, const Json& document);

}  // namespace quorvel
