/*
 * Builds the flow editor tab, with a toolbar row, a connect-and-zoom row and a FlowCanvas, and
 * turns canvas signals and button presses into edits of the active campaign's CampaignData. Most
 * commands first gather plain values through read_flow. They then run a dialog through run_dialog_
 * with no lock held and apply the result in one change_flow call, which edits under the state lock
 * and then asks the saver to save soon. After that they redraw and log the line the engine
 * returned. Connect mode lives in connecting_ and connection_source_: the first node press picks
 * the source and the second calls create_connection. The chart is redrawn on show, on each
 * campaign list change and once a minute while visible.
 */
#include "gui/editors/flow_tab.h"

#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "base/activity_log.h"
#include "base/save_scheduler.h"
#include "base/user_prompts.h"
#include "engine/flow_edit.h"
#include "engine/flow_import.h"
#include "engine/flow_item.h"
#include "engine/flow_picture.h"
#include "gui/common/window_icon.h"
#include "gui/editors/editor_toolbar.h"
#include "gui/editors/flow_canvas.h"
#include "gui/editors/flow_connection_dialogs.h"
#include "gui/editors/flow_files_ui.h"
#include "gui/editors/flow_node_dialogs.h"
#include "model/app_state.h"
#include "model/campaign.h"

namespace quorvel {
namespace {

// 60000 ms, so a visible tab repaints its chart and statistics once a minute even when no edit or
// campaign list event arrived.
constexpr int kRefreshMs = 60000;

// The step dialog's thread option, on the step it added or edited.
void set_reply_in_thread(CampaignData& c, const std::string& id, bool on) {
  // A missing id, or a node that is not a StepNode (such as a condition), makes the dynamic_cast
  // yield nullptr and the flag is silently not set.
  const auto it = c.flow_nodes.find(id);
  if (auto* step = it == c.flow_nodes.end() ? nullptr : dynamic_cast<StepNode*>(it->second.get()))
    step->reply_in_thread = on;
}

QString connect_button_style(bool on) {
  // Green shades while connect mode is on and pale yellow while off. %1 fills both the background
  // and the outset border, and %2 is the shade shown while pressed.
  const char* ground = on ? "#90EE90" : "#fffacd";
  const char* pressed = on ? "#7CFC00" : "#ffec8b";
  return QStringLiteral(
             "QPushButton { background-color: %1; color: #1a3a5c; padding: 3px 10px; border: 2px outset %1; }"
             "QPushButton:pressed { background-color: %2; border-style: inset; }")
      .arg(QLatin1String(ground), QLatin1String(pressed));
}

QPushButton* zoom_button(QBoxLayout* row, const QString& text, int chars, const char* name) {
  auto* button = new QPushButton(text, row->parentWidget());
  button->setObjectName(QLatin1String(name));
  // The width is `chars` digit zeros in the button's own font plus 16 px for padding and border.
  // With a 7 px '0' and chars 5, Reset gets 51 px.
  button->setFixedWidth(button->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 16);
  row->addWidget(button);
  return button;
}

}  // namespace

FlowTab::FlowTab(EditorServices services, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      files_(std::make_unique<FlowFilesUi>(services_, this)),
      stats_(std::make_unique<StepStatsCache>()),
      run_dialog_([paths = &services_.paths](QDialog& dialog) {
        set_window_icon(&dialog, *paths);
        dialog.exec();
      }) {
  setObjectName(QStringLiteral("flow_tab"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 0, 10, 0);
  layout->setSpacing(0);
  layout->addSpacing(5);
  layout->addWidget(build_toolbar());
  layout->addSpacing(7);
  layout->addWidget(build_connect_row());
  layout->addSpacing(7);
  // The canvas is created after both rows, but those rows reach canvas_ only inside click lambdas,
  // so a null canvas_ during their construction is never used.
  canvas_ = new FlowCanvas(this);
  canvas_->setObjectName(QStringLiteral("flow_canvas"));
  layout->addWidget(canvas_, 1);
  layout->addSpacing(5);

  // Forwards every press from the canvas; on_connect_press ignores it unless connect mode is on.
  connect(canvas_, &FlowCanvas::connect_press, this,
          [this](const std::optional<std::string>& node) { on_connect_press(node); });
  connect(canvas_, &FlowCanvas::node_dragged, this, [this](const std::string& id, double x, double y) {
    // The position reaches the data file with the next save; the campaign is marked changed.
    auto s = services_.state.lock();
    // The drag is dropped silently when no campaign is active, the campaign was removed, or the id
    // is gone or holds a null node. Unlike change_flow, nothing here asks the saver or redraws.
    if (!s->active_campaign) return;
    const std::shared_ptr<Campaign> campaign = s->find_campaign(*s->active_campaign);
    if (!campaign) return;
    CampaignData& data = campaign->edit(s);
    const auto it = data.flow_nodes.find(id);
    if (it == data.flow_nodes.end() || !it->second) return;
    it->second->x = x;
    it->second->y = y;
  });
  connect(canvas_, &FlowCanvas::edit_requested, this, [this] { edit_selected_item(); });
  connect(canvas_, &FlowCanvas::delete_node_requested, this, [this] { delete_selected_node(); });
  connect(canvas_, &FlowCanvas::delete_connection_requested, this, [this] { delete_selected_connection(); });
  connect(canvas_, &FlowCanvas::properties_requested, this, [this] { show_item_properties(); });
  connect(canvas_, &FlowCanvas::zoom_changed, this, [this](double) { show_zoom(); });

  // Kept in campaign_list_; each campaign list change redraws the chart, since the active campaign
  // may have been removed or replaced.
  campaign_list_ = services_.events.campaign_list_changed.subscribe([this] { redraw_flowchart(); });
  refresh_timer_ = new QTimer(this);
  refresh_timer_->setInterval(kRefreshMs);
  connect(refresh_timer_, &QTimer::timeout, this, [this] {
    // The timer also fires while the tab is hidden, and those ticks are skipped here. showEvent
    // redraws when the tab becomes visible again.
    if (isVisible()) redraw_flowchart();
  });
  refresh_timer_->start();
  // These calls use canvas_, status_ and zoom_label_, so they run only after every widget exists.
  show_connect_state();
  show_zoom();
  redraw_flowchart();
}

FlowTab::~FlowTab() = default;

QWidget* FlowTab::build_toolbar() {
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  status_ = new QLabel(bar);
  status_->setObjectName(QStringLiteral("flow_status"));
  row->addWidget(status_);
  row->addStretch(1);
  // Left to right the row holds the status label, a stretch that pushes the commands right, the
  // four node commands, a separator, Load, Update and Save, and finally the More menu.
  add_toolbar_button(row, "➕ Step", "add_step", [this] { add_step_node_ui(); });
  add_toolbar_button(row, "💎 Condition", "add_condition", [this] { add_condition_node_ui(); });
  add_toolbar_button(row, "🎯 Set Starting Point", "set_start", [this] { set_start_node(); });
  add_toolbar_button(row, "🗑️ Clear", "clear_flow", [this] { clear_flowchart(); });
  row->addSpacing(6);
  add_toolbar_separator(row, bar);
  row->addSpacing(6);
  add_toolbar_button(row, "📂 Load Flow", "load_flow", [this] { load_campaign_flow(); });
  add_save_button(row, "✅ Update", "update_flow", [this] { update_campaign_flow(); });
  add_save_button(row, "💾 Save Flow", "save_flow", [this] { save_campaign_flow(); });
  auto* more = new QToolButton(bar);
  more->setObjectName(QStringLiteral("more_flow"));
  more->setText(QStringLiteral("📦 More ▼"));
  // InstantPopup opens the menu on any click, because the button has no action of its own besides
  // the export and import entries.
  more->setPopupMode(QToolButton::InstantPopup);
  more->setToolButtonStyle(Qt::ToolButtonTextOnly);
  auto* menu = new QMenu(more);
  menu->addAction(QStringLiteral("📤 Export Flow + Templates"), this,
                  [this] { export_flow_with_templates(); });
  menu->addAction(QStringLiteral("📥 Import Flow + Templates"), this,
                  [this] { import_flow_with_templates(); });
  more->setMenu(menu);
  row->addWidget(more);
  return bar;
}

QWidget* FlowTab::build_connect_row() {
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  row->addWidget(new QLabel(QStringLiteral("Connect Mode:"), bar));
  row->addSpacing(10);
  connect_button_ = new QPushButton(bar);
  connect_button_->setObjectName(QStringLiteral("connect_mode"));
  QFont bold(QStringLiteral("Arial"), 9);
  bold.setBold(true);
  connect_button_->setFont(bold);
  connect_button_->setCursor(Qt::PointingHandCursor);
  connect(connect_button_, &QPushButton::clicked, this, [this] { toggle_connect_mode(); });
  row->addWidget(connect_button_);
  row->addStretch(1);
  row->addWidget(new QLabel(QStringLiteral("Zoom:"), bar));
  connect(zoom_button(row, QStringLiteral("−"), 2, "zoom_out"), &QPushButton::clicked, this,
          [this] { canvas_->zoom_out(); });
  zoom_label_ = new QLabel(bar);
  zoom_label_->setObjectName(QStringLiteral("zoom_label"));
  zoom_label_->setAlignment(Qt::AlignCenter);
  // Wide enough for five digit zeros plus 4 px, so values like 100% fit without the row shifting
  // as the zoom changes.
  zoom_label_->setFixedWidth(zoom_label_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 5 + 4);
  row->addWidget(zoom_label_);
  connect(zoom_button(row, QStringLiteral("+"), 2, "zoom_in"), &QPushButton::clicked, this,
          [this] { canvas_->zoom_in(); });
  connect(zoom_button(row, QStringLiteral("Reset"), 5, "zoom_reset"), &QPushButton::clicked, this,
          [this] { canvas_->zoom_reset(); });
  connect(zoom_button(row, QStringLiteral("Fit"), 3, "zoom_fit"), &QPushButton::clicked, this,
          [this] { canvas_->zoom_fit(); });
  row->addSpacing(10);
  return bar;
}

void FlowTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Catches up on edits made while hidden, since the refresh timer skips redraws of a hidden tab.
  redraw_flowchart();
}

std::string FlowTab::active_campaign() const {
  auto s = services_.state.lock();
  // Returns an empty string when no campaign is active; read_flow and change_flow treat an empty
  // name as "no campaign" and return false.
  return s->active_campaign.value_or("");
}

bool FlowTab::read_flow(const std::string& name, const std::function<void(const CampaignData&)>& read) {
  // The callback runs while the state lock is held, so callers only copy plain values inside it
  // and prompt or open dialogs after it returns.
  if (name.empty()) return false;
  auto s = services_.state.lock();
  const std::shared_ptr<Campaign> campaign = s->find_campaign(name);
  if (!campaign) return false;
  read(campaign->view(s));
  return true;
}

bool FlowTab::change_flow(const std::string& name, const std::function<void(CampaignData&)>& change) {
  if (name.empty()) return false;
  {
    auto s = services_.state.lock();
    const std::shared_ptr<Campaign> campaign = s->find_campaign(name);
    if (!campaign) return false;
    change(campaign->edit(s));
  }
  // Reached whenever the campaign exists, even if `change` altered nothing (for example when a
  // node was already gone).
  services_.saver.save_soon();
  return true;
}

void FlowTab::log(const std::string& line) {
  services_.log.log(line);
}

void FlowTab::redraw_flowchart() {
  const std::string name = active_campaign();
  FlowPicture picture;
  uint64_t revision = 0;
  // With no active or no surviving campaign, the picture stays default with has_campaign false and
  // revision 0. The canvas is then cleared and the stats cache is not asked.
  if (!name.empty()) {
    auto s = services_.state.lock();
    if (const std::shared_ptr<Campaign> campaign = s->find_campaign(name)) {
      picture = flow_picture(campaign->view(s));
      picture.has_campaign = true;
      revision = campaign->revision(s);
    }
  }
  // Counted outside the hold, in slices, and only when the campaign changed since the last count.
  if (picture.has_campaign) picture.stats = stats_->stats(services_.state, name, revision);
  canvas_->set_picture(std::move(picture));
  // Reads back canvas_->picture() because `picture` was moved into the canvas on the line before.
  status_->setText(QString::fromStdString(flow_status_text(canvas_->picture())));
}

void FlowTab::show_zoom() {
  // The cast truncates: zoom 1.25 shows 125% and 0.333 shows 33%.
  zoom_label_->setText(QString::number(static_cast<int>(canvas_->zoom_level() * 100)) + QLatin1Char('%'));
}

// --- nodes ---

void FlowTab::add_step_node_ui() {
  const std::string name = active_campaign();
  std::string suggested;
  std::vector<std::string> names;
  // read_flow doubles as the campaign check here; false means no active campaign, or one that no
  // longer exists.
  if (!read_flow(name, [&](const CampaignData& c) { suggested = suggest_node_id(c, FlowNodeKind::step); })) {
    services_.prompts.show_warning("Warning", "Create or select a campaign first");
    return;
  }
  {
    // Template names are copied in their own short hold so that the dialog below runs with no
    // lock.
    auto s = services_.state.lock();
    names = template_names(s->templates);
  }
  // The dialog calls this to test ids it is offered. Each call takes a fresh read, so ids added
  // meanwhile count as taken, and a removed campaign reports nothing taken.
  const auto id_taken = [this, name](const std::string& id) {
    bool taken = false;
    read_flow(name, [&](const CampaignData& c) { taken = has_node(c, id); });
    return taken;
  };
  std::unique_ptr<StepNodeDialog> dialog(
      StepNodeDialog::for_add(services_.prompts, suggested, names, id_taken, window()));
  run_dialog_(*dialog);
  if (dialog->result() != QDialog::Accepted) return;
  std::string line;
  // change_flow is false only when the campaign vanished while the dialog was open; then nothing
  // is redrawn or logged.
  if (!change_flow(name, [&](CampaignData& c) {
        line = add_step_node(c, dialog->node_id(), dialog->chosen_templates(), dialog->entered_wait_hours())
                   .value_or("");
        // The thread option is applied only when add_step_node returned a line, so a rejected add
        // leaves no flag behind.
        if (!line.empty()) set_reply_in_thread(c, dialog->node_id(), dialog->reply_in_thread());
      }))
    return;
  redraw_flowchart();
  log(line);
}

void FlowTab::add_condition_node_ui() {
  const std::string name = active_campaign();
  std::string suggested;
  if (!read_flow(name,
                 [&](const CampaignData& c) { suggested = suggest_node_id(c, FlowNodeKind::condition); })) {
    services_.prompts.show_warning("Warning", "Create or select a campaign first");
    return;
  }
  const auto id_taken = [this, name](const std::string& id) {
    bool taken = false;
    read_flow(name, [&](const CampaignData& c) { taken = has_node(c, id); });
    return taken;
  };
  std::unique_ptr<ConditionNodeDialog> dialog(
      ConditionNodeDialog::for_add(services_.prompts, suggested, id_taken, window()));
  run_dialog_(*dialog);
  if (dialog->result() != QDialog::Accepted) return;
  std::string line;
  if (!change_flow(name, [&](CampaignData& c) {
        // Condition nodes take the campaign name as well, unlike step nodes.
        line = add_condition_node(c, name, dialog->node_id(), dialog->condition_type()).value_or("");
      }))
    return;
  redraw_flowchart();
  log(line);
}

void FlowTab::edit_selected_item() {
  const FlowSelection& selection = canvas_->selected_item();
  // An empty selection gives an info box. A selection of several items makes only() return null
  // and gives a warning instead.
  if (selection.empty()) {
    services_.prompts.show_info("Properties", "Nothing selected");
    return;
  }
  const FlowItemRef* item = selection.only();
  if (!item) {
    services_.prompts.show_warning("Edit", "Please select only one item to edit.");
    return;
  }
  // Copied so the handlers work on their own value rather than a pointer into the canvas
  // selection, which later redraws may replace.
  const FlowItemRef target = *item;
  // A connection is addressed by its source node and label; `label` is dereferenced only on this
  // branch.
  if (target.is_connection())
    edit_connection_ui(target.node, *target.label);
  else
    edit_node_ui(target.node);
}

void FlowTab::edit_node_ui(const std::string& id) {
  const std::string name = active_campaign();
  bool found = false, step = false;
  std::vector<std::string> step_templates;
  double wait = 0;
  bool reply_in_thread = false;
  std::string type;
  // A node that is neither a step nor a condition counts as found but leaves `step` false, so it
  // opens the condition dialog with an empty type.
  if (!read_flow(name, [&](const CampaignData& c) {
        const auto it = c.flow_nodes.find(id);
        if (it == c.flow_nodes.end() || !it->second) return;
        found = true;
        if (const auto* s = dynamic_cast<const StepNode*>(it->second.get())) {
          step = true;
          step_templates = s->templates;
          wait = s->wait_hours;
          reply_in_thread = s->reply_in_thread;
        } else if (const auto* k = dynamic_cast<const ConditionNode*>(it->second.get())) {
          type = k->condition_type;
        }
      })) {
    services_.prompts.show_warning("Warning", "No active campaign");
    return;
  }
  if (!found) {
    services_.prompts.show_error("Error", "Node '" + id + "' not found");
    return;
  }
  std::string line;
  if (step) {
    std::vector<std::string> names;
    {
      auto s = services_.state.lock();
      names = template_names(s->templates);
    }
    std::unique_ptr<StepNodeDialog> dialog(StepNodeDialog::for_edit(
        services_.prompts, id, names, step_templates, wait, reply_in_thread, window()));
    run_dialog_(*dialog);
    if (dialog->result() != QDialog::Accepted) return;
    if (!change_flow(name, [&](CampaignData& c) {
          // has_node is checked again inside the hold, because the node may have been deleted
          // while the dialog was open. `line` then stays empty and nothing is logged.
          if (has_node(c, id))
            line = update_step_node(c, id, dialog->chosen_templates(), dialog->entered_wait_hours())
                       .value_or("");
          if (!line.empty()) set_reply_in_thread(c, id, dialog->reply_in_thread());
        }))
      return;
  } else {
    std::unique_ptr<ConditionNodeDialog> dialog(
        ConditionNodeDialog::for_edit(services_.prompts, id, type, window()));
    run_dialog_(*dialog);
    if (dialog->result() != QDialog::Accepted) return;
    if (!change_flow(name, [&](CampaignData& c) {
          if (has_node(c, id)) line = update_condition_node(c, id, dialog->condition_type()).value_or("");
        }))
      return;
  }
  redraw_flowchart();
  if (!line.empty()) log(line);
}

void FlowTab::set_start_node() {
  const std::string name = active_campaign();
  std::vector<std::string> ids;
  std::string current;
  if (!read_flow(name, [&](const CampaignData& c) {
        // sorted_node_ids must return ids in sorted order, because the binary_search below relies
        // on it.
        ids = sorted_node_ids(c);
        current = c.start_node_id.value_or("");
      })) {
    services_.prompts.show_warning("Warning", "No active campaign selected.");
    return;
  }
  if (ids.empty()) {
    services_.prompts.show_warning("Warning", "No nodes available to set as start node.");
    return;
  }
  std::string chosen;
  const FlowItemRef* single = canvas_->selected_item().single();
  // A single selected node that still exists becomes the start without a dialog. A connection, a
  // multi-selection, no selection or a stale id opens SetStartDialog with the current start passed
  // in.
  if (single && !single->is_connection() && std::binary_search(ids.begin(), ids.end(), single->node)) {
    chosen = single->node;
  } else {
    std::unique_ptr<SetStartDialog> dialog(new SetStartDialog(ids, current, window()));
    run_dialog_(*dialog);
    if (dialog->result() != QDialog::Accepted) return;
    chosen = dialog->chosen_id();
  }
  std::string line;
  if (!change_flow(name, [&](CampaignData& c) {
        // The quorvel:: qualifier reaches the engine function; unqualified, the member
        // set_start_node would hide it.
        if (has_node(c, chosen)) line = quorvel::set_start_node(c, name, chosen).value_or("");
      }))
    return;
  redraw_flowchart();
  if (!line.empty()) log(line);
}

void FlowTab::clear_flowchart() {
  const std::string name = active_campaign();
  // The empty callback only tests that the campaign still exists.
  if (!read_flow(name, [](const CampaignData&) {})) {
    services_.prompts.show_warning("Warning", "No active campaign selected.");
    return;
  }
  std::unique_ptr<ConfirmClearDialog> dialog(new ConfirmClearDialog(name, window()));
  run_dialog_(*dialog);
  if (dialog->result() != QDialog::Accepted) return;
  std::string line;
  if (!change_flow(name, [&](CampaignData& c) { line = clear_flow(c, name); })) return;
  redraw_flowchart();
  log(line);
}

void FlowTab::delete_selected_node() {
  // Only node ids count here; selected connections are left to delete_selected_connection. An
  // empty list returns without any prompt.
  const std::vector<std::string> ids = canvas_->selected_item().node_ids();
  if (ids.empty()) return;
  if (!services_.prompts.ask_yes_no("Confirm", "Delete " + std::to_string(ids.size()) + " selected node(s)?"))
    return;
  const std::string name = active_campaign();
  std::string line;
  if (!change_flow(name, [&](CampaignData& c) { line = delete_nodes(c, name, ids); })) return;
  // The selection is cleared before the redraw so it cannot name a deleted node.
  canvas_->set_selected_item(FlowSelection::none());
  redraw_flowchart();
  log(line);
}

void FlowTab::update_campaign_flow() {
  const std::string name = active_campaign();
  bool empty = true;
  std::string summary;
  if (!read_flow(name, [&](const CampaignData& c) {
        // Nothing in the data is changed here; the summary is built inside the hold and shown only
        // after the lock is released.
        empty = c.flow_nodes.empty();
        if (!empty) summary = flow_update_summary(c, name);
      })) {
    services_.prompts.show_warning("Warning", "No active campaign selected");
    return;
  }
  // An empty flow is reported and the saver is not asked.
  if (empty) {
    services_.prompts.show_info("Info", "No flow nodes to save");
    return;
  }
  // The write itself is the saver's; a failure there is reported by the data file's writer.
  services_.saver.save_soon();
  log(flow_updated_line(name));
  services_.prompts.show_info("Flow Updated", summary);
}

void FlowTab::show_item_properties() {
  const FlowSelection& selection = canvas_->selected_item();
  if (selection.empty()) {
    services_.prompts.show_info("Properties", "Nothing selected");
    return;
  }
  const FlowItemRef* item = selection.only();
  if (!item) {
    services_.prompts.show_info(
        "Properties", std::to_string(selection.items.size()) + " items selected. Please select one item.");
    return;
  }
  std::optional<PropertiesBox> box;
  // When the campaign is gone or item_properties returns nothing, no box is shown.
  read_flow(active_campaign(), [&](const CampaignData& c) { box = item_properties(c, *item); });
  if (box) services_.prompts.show_info(box->title, box->text);
}

// --- connections ---

void FlowTab::show_connect_state() {
  connect_button_->setText(connecting_ ? QStringLiteral("🔗 Connect ON - Click nodes to connect")
                                       : QStringLiteral("🔗 Connect OFF"));
  connect_button_->setStyleSheet(connect_button_style(connecting_));
  // The canvas gets the mode and the chosen source on every call, so its highlighting follows the
  // button.
  canvas_->set_connect_state(connecting_, connection_source_);
}

void FlowTab::toggle_connect_mode() {
  connecting_ = !connecting_;
  // Both directions drop any half-made connection, and turning the mode off also clears the
  // selection.
  connection_source_.reset();
  if (!connecting_) canvas_->set_selected_item(FlowSelection::none());
  show_connect_state();
  redraw_flowchart();
}

void FlowTab::end_connect_attempt() {
  // Runs after a connection is stored, cancelled or declined; connect mode ends each time, so
  // another connection needs the button pressed again.
  connecting_ = false;
  connection_source_.reset();
  canvas_->clear_hovered_item();
  show_connect_state();
  redraw_flowchart();
}

void FlowTab::on_connect_press(const std::optional<std::string>& node) {
  if (!connecting_) return;
  // A press that carries no node cancels the attempt. Pressing A then sets the source to A.
  // Pressing A again is a self-connection and cancels. Pressing B calls create_connection(A, B).
  if (!node) {
    log("Connection cancelled.");
    end_connect_attempt();
    return;
  }
  if (!connection_source_) {
    connection_source_ = *node;
    log("Connection source selected: " + *node);
    show_connect_state();
    return;
  }
  if (*node == *connection_source_) {
    log("Attempted to connect node to itself. Connection cancelled.");
    end_connect_attempt();
    return;
  }
  create_connection(*connection_source_, *node);
}

bool FlowTab::create_connection(const std::string& source, const std::string& target) {
  const std::string name = active_campaign();
  bool known = false, condition = false;
  if (!read_flow(name, [&](const CampaignData& c) {
        known = has_node(c, source);
        condition = is_condition(c, source);
      })) {
    services_.prompts.show_warning("Warning", "No active campaign selected.");
    return false;
  }
  // This repeats the self check from on_connect_press, because create_connection is also public
  // and may be called directly.
  if (source == target) {
    services_.prompts.show_warning("Warning", "Cannot connect a node to itself.");
    return false;
  }
  if (!known) {
    log("Error: Source node " + source + " not found for connection.");
    return false;
  }
  // A source that is not a condition always uses the label next. A condition asks PathTypeDialog
  // for a path, and a rejected dialog or no path ends the attempt.
  std::string label = "next";
  if (condition) {
    std::optional<std::string> path;
    PathTypeDialog dialog(window());
    run_dialog_(dialog);
    if (dialog.result() == QDialog::Accepted) path = dialog.path();
    if (!path) {
      end_connect_attempt();
      return false;
    }
    label = *path;
  }
  bool exists = false;
  // Existence is read in its own short hold so that the yes/no prompt below runs with no lock
  // held.
  read_flow(name, [&](const CampaignData& c) { exists = connection_target(c, source, label).has_value(); });
  if (exists &&
      !services_.prompts.ask_yes_no("Overwrite Connection", "A connection with label '" + label + "' from '" +
                                                                source + "' already exists. Overwrite?")) {
    end_connect_attempt();
    return false;
  }
  std::string line;
  if (!change_flow(name, [&](CampaignData& c) {
        if (has_node(c, source)) line = set_connection(c, source, label, target).value_or("");
      }))
    return false;
  // Runs after the change, so the redraw inside end_connect_attempt already shows the new
  // connection.
  end_connect_attempt();
  if (!line.empty()) log(line);
  // True only when set_connection returned a line.
  return !line.empty();
}

void FlowTab::edit_connection_ui(const std::string& source, const std::string& label) {
  const std::string name = active_campaign();
  std::optional<std::string> target;
  bool condition = false;
  std::vector<std::string> ids;
  if (!read_flow(name, [&](const CampaignData& c) {
        target = connection_target(c, source, label);
        condition = is_condition(c, source);
        ids = sorted_node_ids(c);
      })) {
    services_.prompts.show_warning("Warning", "No active campaign");
    return;
  }
  if (!target) {
    services_.prompts.show_error("Error",
                                 "Connection from '" + source + "' with label '" + label + "' not found");
    return;
  }
  std::string line;
  // The dialog calls this with its chosen target and label text. It returns false when an
  // overwrite is declined and true once the update has been tried.
  const auto on_save = [&](const std::string& new_target, const std::string& label_text) {
    // The stored form of the label depends on whether the source is a condition node.
    const std::string new_label = connection_label_to_store(condition, label_text);
    std::optional<std::string> existing;
    read_flow(name, [&](const CampaignData& c) { existing = connection_target(c, source, new_label); });
    // A prompt appears only when the new label already points to a different target. The same
    // label and target, or a free label, go straight through.
    if (existing && *existing != new_target &&
        !services_.prompts.ask_yes_no(
            "Overwrite Connection",
            "Connection '" + new_label + "' already exists from '" + source + "'. Overwrite?"))
      return false;
    // The result of change_flow is ignored here. If the campaign or source is gone, `line` stays
    // empty and nothing is redrawn or logged.
    change_flow(name, [&](CampaignData& c) {
      if (has_node(c, source)) line = update_connection(c, source, label, new_label, new_target).value_or("");
    });
    return true;
  };
  std::unique_ptr<ConnectionEditDialog> dialog(
      new ConnectionEditDialog(services_.prompts, source, label, *target, ids,
                               connection_editor_label(condition, label), on_save, window()));
  run_dialog_(*dialog);
  // `line` is empty when on_save never ran, was declined, or the update returned nothing.
  if (line.empty()) return;
  redraw_flowchart();
  log(line);
}

void FlowTab::delete_selected_connection() {
  const std::vector<FlowItemRef> refs = canvas_->selected_item().connections();
  if (refs.empty()) return;
  if (!services_.prompts.ask_yes_no("Confirm",
                                    "Delete " + std::to_string(refs.size()) + " selected connection(s)?"))
    return;
  std::vector<std::string> lines;
  // Each line from delete_connections is logged in order.
  if (!change_flow(active_campaign(), [&](CampaignData& c) { lines = delete_connections(c, refs); })) return;
  for (const std::string& line : lines) log(line);
  canvas_->set_selected_item(FlowSelection::none());
  redraw_flowchart();
}

// --- flow files ---

void FlowTab::save_campaign_flow() {
  // FlowFilesUi does the prompting and the file work. Only load and import change the flow, so
  // only they redraw afterwards.
  files_->save_campaign_flow(active_campaign());
}

void FlowTab::load_campaign_flow() {
  files_->load_campaign_flow(active_campaign());
  redraw_flowchart();
}

void FlowTab::export_flow_with_templates() {
  files_->export_flow_with_templates(active_campaign());
}

void FlowTab::import_flow_with_templates() {
  files_->import_flow_with_templates(active_campaign());
  redraw_flowchart();
}

}  // namespace quorvel
