#pragma once
// The Campaign Flow tab: the active campaign's flowchart on the canvas, with the toolbar that
// adds, edits and deletes nodes, the connect mode that draws connections, the zoom row and the
// flow file commands. Each change to a flow is one short hold of campaign_lock, so a running
// campaign sees the flow before or after it, never half of it; the data file is left to the
// saver. The canvas paints from a snapshot taken here, and the step statistics are counted
// again only when the campaign changed. UI thread only.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/core_events.h"
#include "gui/editors/editor_services.h"

class QDialog;
class QLabel;
class QPushButton;
class QTimer;

namespace quorvel {

class FlowCanvas;
class FlowFilesUi;
class StepStatsCache;
struct CampaignData;

class FlowTab final : public QWidget {
 public:
  // create_sequence_tab: builds the tab and draws the chart once.
  explicit FlowTab(EditorServices services, QWidget* parent = nullptr);
  ~FlowTab() override;

  // How the tab's dialogs are run: exec() unless replaced (tests fill and press them).
  using DialogRunner = std::function<void(QDialog&)>;
  void set_dialog_runner(DialogRunner run) { run_dialog_ = std::move(run); }

  FlowCanvas* canvas() const { return canvas_; }
  QLabel* status_line() const { return status_; }
  QPushButton* connect_button() const { return connect_button_; }
  QLabel* zoom_label() const { return zoom_label_; }

  void redraw_flowchart();

  void add_step_node_ui();
  void add_condition_node_ui();
  void set_start_node();
  void clear_flowchart();
  void update_campaign_flow();
  void edit_selected_item();
  void edit_node_ui(const std::string& id);
  void delete_selected_node();
  void show_item_properties();

  void toggle_connect_mode();
  bool connecting() const { return connecting_; }
  const std::optional<std::string>& connection_source() const { return connection_source_; }
  bool create_connection(const std::string& source, const std::string& target);
  void edit_connection_ui(const std::string& source, const std::string& label);
  void delete_selected_connection();

  void save_campaign_flow();
  void load_campaign_flow();
  void export_flow_with_templates();
  void import_flow_with_templates();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* build_toolbar();
  QWidget* build_connect_row();
  std::string active_campaign() const;
  // Runs `read` on the campaign's data under campaign_lock; false when there is no such campaign.
  bool read_flow(const std::string& name, const std::function<void(const CampaignData&)>& read);
  // Runs `change` in one hold and asks the saver; false when the campaign is gone.
  bool change_flow(const std::string& name, const std::function<void(CampaignData&)>& change);
  void on_connect_press(const std::optional<std::string>& node);
  void end_connect_attempt();
  void show_connect_state();
  void show_zoom();
  void log(const std::string& line);

  EditorServices services_;
  std::unique_ptr<FlowFilesUi> files_;
  std::unique_ptr<StepStatsCache> stats_;
  DialogRunner run_dialog_;
  FlowCanvas* canvas_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* connect_button_ = nullptr;
  QLabel* zoom_label_ = nullptr;
  QTimer* refresh_timer_ = nullptr;
  bool connecting_ = false;
  std::optional<std::string> connection_source_;
  Subscription campaign_list_;
};

}  // namespace quorvel
