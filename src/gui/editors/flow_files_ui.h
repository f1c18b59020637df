#pragma once
// The flowchart tab's four flow file commands: save and load a flow file, export and import a
// flow package with its templates. Questions and boxes go through UserPrompts, file choices
// through FileDialogs. A file is read and checked whole before anything changes, so a failed
// load leaves the flow and the templates as they were; the new flow is put in place in one hold
// of campaign_lock and the data file is left to the saver. UI thread only.
#include <string>

#include "gui/editors/editor_services.h"

class QWidget;

namespace quorvel {

class FlowFilesUi {
 public:
  // `parent` owns the file choosers; it may be null.
  FlowFilesUi(EditorServices services, QWidget* parent);

  // Each acts on the campaign named `campaign`; "" or a name no campaign has is no active
  // campaign.
  void save_campaign_flow(const std::string& campaign);
  void load_campaign_flow(const std::string& campaign);
  void export_flow_with_templates(const std::string& campaign);
  void import_flow_with_templates(const std::string& campaign);

 private:
  void import_package(const std::string& campaign);

  EditorServices services_;
  QWidget* parent_;
};

}  // namespace quorvel
