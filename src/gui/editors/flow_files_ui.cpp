/*
 * Runs the flowchart editor's file commands: save the flow, export it with its templates, load a
 * flow file, and import a package. Each command resolves the campaign by name through active(),
 * asks for a path, builds or reads the document through the engine functions, and reports the
 * outcome in the activity log and a message box. The state is locked only in short blocks, never
 * while a dialog is open or a file is read or written. Each change goes through apply_to, which
 * checks under the same lock that the name still maps to the same campaign, and is followed by
 * save_soon and campaign_changed. A package import given a file that is not a package falls back
 * to load_campaign_flow.
 */
#include "gui/editors/flow_files_ui.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <utility>

#include "base/activity_log.h"
#include "base/clock.h"
#include "base/core_events.h"
#include "base/save_scheduler.h"
#include "base/user_prompts.h"
#include "engine/flow_export.h"
#include "engine/flow_file.h"
#include "engine/flow_import.h"
#include "gui/common/file_dialogs.h"
#include "model/app_state.h"

namespace quorvel {
namespace {

constexpr const char* kFlowFilters = "JSON files (*.json);;Campaign Flow files (*.flow);;All files (*.*)";
constexpr const char* kPackageFilters =
    "JSON files (*.json);;Campaign Package files (*.cpkg);;All files (*.*)";

// A file or state the import cannot go on with: reported like any failure, without a trace.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// For example {"a", "b"} with ", " gives "a, b"; an empty list gives "".
std::string join(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? separator : "") + items[i];
  return out;
}

// Only the last path component, used in the success messages.
std::string file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The campaign named `name`, or null (with the warning shown) when there is none.
std::shared_ptr<Campaign> active(const EditorServices& services, const std::string& name) {
  std::shared_ptr<Campaign> campaign;
  // An empty name skips the lookup and gets the same warning as an unknown one.
  if (!name.empty()) {
    auto s = services.state.lock();
    campaign = s->find_campaign(name);
  }
  // The warning is shown after the lock's block has ended, so the state is not held while the
  // message box is open.
  if (!campaign) services.prompts.show_warning("Warning", "No active campaign selected");
  return campaign;
}

bool has_nodes(AppState& state, const Campaign& campaign) {
  // Each helper takes its own short lock, so its answer can be out of date by the time the caller
  // acts on it.
  auto s = state.lock();
  return !campaign.view(s).flow_nodes.empty();
}

std::vector<std::string> library_names(AppState& state) {
  auto s = state.lock();
  return template_names(s->templates);
}

// Puts `change` in place in one hold; -1 when the campaign was deleted meanwhile.
long apply_to(AppState& state, const std::string& name, const std::shared_ptr<Campaign>& campaign,
              FlowChange change) {
  auto s = state.lock();
  // Compares the pointer, not the name: a campaign deleted and re-created under the same name also
  // gives -1.
  if (s->find_campaign(name) != campaign) return -1;
  return static_cast<long>(apply_flow_change(std::move(change), campaign->edit(s)));
}

// The file at `path`, read whole and checked as `kind`.
FlowFileResult read_flow(const std::string& path, FlowFileKind kind, FlowFile& out) {
  std::string text;
  // A read failure is returned before parsing; parse_flow_file then checks the text as the
  // requested kind.
  if (FlowFileResult r = read_flow_file_text(path, text); !r) return r;
  return parse_flow_file(text, kind, out);
}

}  // namespace

FlowFilesUi::FlowFilesUi(EditorServices services, QWidget* parent)
    : services_(std::move(services)), parent_(parent) {}

void FlowFilesUi::save_campaign_flow(const std::string& name) {
  const auto campaign = active(services_, name);
  if (!campaign) return;
  if (!has_nodes(services_.state, *campaign)) {
    services_.prompts.show_warning("Warning", "No flow nodes to save");
    return;
  }
  // An empty path means the user cancelled the file dialog.
  const std::string path =
      services_.files.save_file(parent_, "Save Campaign Flow", "json", kFlowFilters, name + "_flow");
  if (path.empty()) return;
  try {
    FlowExport out;
    {
      auto s = services_.state.lock();
      // The document is built under the lock, and the file is written after the lock is released.
      out = flow_file_document(name, campaign->view(s), services_.clock.now());
    }
    // A failed write becomes an exception, so one catch reports both build and write failures.
    if (const Status st = write_flow_file(services_.file_system, path, out.document); !st)
      throw std::runtime_error(st.message());
    services_.log.log("✅ Campaign flow saved to: " + path);
    // Shows "None" when the flow uses no templates.
    const std::string used = out.templates_used.empty() ? "None" : join(out.templates_used, ", ");
    services_.prompts.show_info("Flow Saved",
                                "Campaign flow saved successfully!\n\nNodes: " + std::to_string(out.nodes) +
                                    "\nTemplates used: " + used + "\n\nFile: " + file_name(path));
  } catch (const std::exception& e) {
    services_.log.log(std::string("❌ Error saving flow: ") + e.what());
    services_.prompts.show_error("Error", std::string("Failed to save flow:\n") + e.what());
  }
}

void FlowFilesUi::export_flow_with_templates(const std::string& name) {
  const auto campaign = active(services_, name);
  if (!campaign) return;
  if (!has_nodes(services_.state, *campaign)) {
    services_.prompts.show_warning("Warning", "No flow nodes to export");
    return;
  }
  const std::string path = services_.files.save_file(parent_, "Export Flow with Templates", "json",
                                                     kPackageFilters, name + "_complete");
  if (path.empty()) return;
  try {
    FlowExport out;
    {
      auto s = services_.state.lock();
      out = flow_package_document(name, campaign->view(s), s->templates, services_.clock.now());
    }
    if (const Status st = write_flow_file(services_.file_system, path, out.document); !st)
      throw std::runtime_error(st.message());
    services_.log.log("✅ Complete flow exported to: " + path);
    services_.prompts.show_info("Export Complete",
                                "Flow exported with templates!\n\nNodes: " + std::to_string(out.nodes) +
                                    "\nTemplates included: " + std::to_string(out.templates_included) +
                                    "\n\nFile: " + file_name(path));
  } catch (const std::exception& e) {
    services_.log.log(std::string("❌ Error exporting: ") + e.what());
    services_.prompts.show_error("Error", std::string("Failed to export:\n") + e.what());
  }
}

void FlowFilesUi::load_campaign_flow(const std::string& name) {
  const auto campaign = active(services_, name);
  if (!campaign) return;
  // A campaign without nodes is replaced without a question.
  FlowLoadMode mode = FlowLoadMode::replace;
  if (has_nodes(services_.state, *campaign)) {
    const YesNoCancel answer = services_.prompts.ask_yes_no_cancel(
        "Existing Flow",
        "Campaign '" + name +
            "' already has a flow.\n\n• Yes = Replace existing flow\n• No = Merge with existing "
            "flow\n• Cancel = Abort import");
    if (answer == YesNoCancel::cancel) return;
    // No means merge; Cancel has already returned.
    mode = answer == YesNoCancel::yes ? FlowLoadMode::replace : FlowLoadMode::merge;
  }
  const std::string path = services_.files.open_file(parent_, "Load Campaign Flow", kFlowFilters);
  if (path.empty()) return;

  const auto fail = [&](const std::string& error) {
    services_.log.log("❌ Error loading flow: " + error);
    services_.prompts.show_error("Error", "Failed to load flow:\n" + error);
  };
  try {
    FlowFile file;
    if (const FlowFileResult r = read_flow(path, FlowFileKind::flow, file); !r) {
      // The error kinds get different reports: not_json has its own wording, missing_nodes shows
      // only the message box with no log line, and the rest go through fail.
      if (r.error == FlowFileError::not_json) {
        services_.log.log("❌ Error loading flow: Invalid JSON - " + r.message);
        services_.prompts.show_error("Error", "Invalid JSON file:\n" + r.message);
      } else if (r.error == FlowFileError::missing_nodes) {
        services_.prompts.show_error("Error", r.message);
      } else {
        fail(r.message);
      }
      return;
    }

    // Declining here ends the load before anything has changed.
    const std::vector<std::string> missing = missing_templates(file, library_names(services_.state));
    if (!missing.empty() &&
        !services_.prompts.ask_yes_no(
            "Missing Templates",
            "The following templates are used in this flow but not found:\n\n• " + join(missing, "\n") +
                "\n\nThe flow will be imported but steps using these templates will need "
                "to be updated.\n\nContinue anyway?"))
      return;

    FlowSnapshot snapshot;
    {
      auto s = services_.state.lock();
      snapshot = flow_snapshot(campaign->view(s));
    }
    // Merge is only reported when the campaign still had nodes at the snapshot, which can differ
    // from the earlier has_nodes answer.
    const bool merged = mode == FlowLoadMode::merge && !snapshot.ids.empty();
    FlowChange change = plan_flow_load(file, snapshot, mode);
    // The count is read before the change is moved into apply_to.
    const size_t imported = change.nodes.size();
    if (apply_to(services_.state, name, campaign, std::move(change)) < 0)
      return fail("Campaign '" + name + "' no longer exists");

    services_.saver.save_soon();
    services_.events.campaign_changed.raise();
    services_.log.log("✅ Campaign flow loaded from: " + path);
    std::string text = "Campaign flow imported successfully!\n\nNodes imported: " + std::to_string(imported) +
                       "\nSource campaign: " + file.exported_from.value_or("Unknown") + "\n";
    if (!missing.empty()) text += "\n⚠️ Missing templates: " + join(missing, ", ");
    if (merged) text += "\n\nFlow was merged with existing nodes.";
    services_.prompts.show_info("Flow Loaded", text);
  } catch (const std::exception& e) {
    // Unexpected failures are also printed to stderr with the path before the usual report.
    std::cerr << "Traceback: loading the flow file " << path << " failed: " << e.what() << std::endl;
    fail(e.what());
  }
}

void FlowFilesUi::import_flow_with_templates(const std::string& name) {
  // This only checks for the campaign and shows the warning; import_package looks it up again
  // under its own lock.
  if (!active(services_, name)) return;
  const auto fail = [&](const std::string& error) {
    services_.log.log("❌ Error importing: " + error);
    services_.prompts.show_error("Error", "Failed to import:\n" + error);
  };
  try {
    import_package(name);
  } catch (const Refused& e) {
    fail(e.what());
  } catch (const std::exception& e) {
    std::cerr << "Traceback: importing a flow package failed: " << e.what() << std::endl;
    fail(e.what());
  }
}

void FlowFilesUi::import_package(const std::string& name) {
  const std::string path = services_.files.open_file(parent_, "Import Flow with Templates", kPackageFilters);
  if (path.empty()) return;
  FlowFile package;
  if (const FlowFileResult r = read_flow(path, FlowFileKind::package, package); !r)
    throw Refused(r.error == FlowFileError::not_json ? "Invalid JSON - " + r.message : r.message);
  if (!package.is_package) {
    services_.prompts.show_info("Note",
                                "This appears to be a flow-only file.\nUsing standard flow import...");
    // load_campaign_flow opens its own file dialog, so the user picks the file again and may be
    // asked about replace or merge.
    load_campaign_flow(name);
    return;
  }

  const std::vector<std::string> conflicts = template_conflicts(package, library_names(services_.state));
  // With no conflicts no question is asked and the answer stays yes.
  YesNoCancel answer = YesNoCancel::yes;
  if (!conflicts.empty())
    answer = services_.prompts.ask_yes_no_cancel(
        "Template Conflicts",
        "The following templates already exist:\n\n• " + join(conflicts, "\n") +
            "\n\n• Yes = Overwrite existing templates\n• No = Skip template import (keep "
            "existing)\n• Cancel = Abort import");
  const std::optional<std::vector<Json>> records = templates_to_import(package, conflicts, answer);
  // An empty optional ends the import before the state is touched.
  if (!records) return;

  std::shared_ptr<Campaign> campaign;
  bool replacing = false;
  std::vector<std::string> lines;
  {
    auto s = services_.state.lock();
    campaign = s->find_campaign(name);
    // Throwing here unwinds and releases the lock before the report.
    if (!campaign) throw Refused("Campaign '" + name + "' no longer exists");
    // The templates are imported in the same hold as the campaign lookup; their log lines are
    // written after the lock is released.
    lines = import_templates(*records, s->templates);
    replacing = !campaign->view(s).flow_nodes.empty();
  }
  for (const std::string& line : lines) services_.log.log(line);
  // The event and the save are skipped when no template record was imported.
  if (!records->empty()) {
    services_.events.templates_changed.raise();
    // Imported templates stay even if the flow is not replaced below; they must reach the file.
    services_.saver.save_soon();
  }
  // Declining here keeps any templates already imported above, but leaves the flow as it was.
  if (replacing && !services_.prompts.ask_yes_no(
                       "Existing Flow", "Replace existing flow in '" + name + "'?\n\nClick 'No' to cancel."))
    return;

  // apply_to takes a new lock, so a campaign deleted while the question was open gives -1 and a
  // Refused.
  const long nodes = apply_to(services_.state, name, campaign, plan_package_flow(package));
  if (nodes < 0) throw Refused("Campaign '" + name + "' no longer exists");
  services_.saver.save_soon();
  services_.events.campaign_changed.raise();
  services_.log.log("✅ Complete flow imported from: " + path);
  // The template count is every template in the package, not just the ones imported.
  services_.prompts.show_info("Import Complete",
                              "Flow and templates imported!\n\nNodes: " + std::to_string(nodes) +
                                  "\nTemplates: " + std::to_string(package.templates.size()) +
                                  "\nSource: " + package.exported_from.value_or("Unknown"));
}

}  // namespace quorvel
