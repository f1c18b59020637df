#pragma once
// The flowchart surface: paints a FlowPicture (never the state itself, so a repaint takes no
// lock), maps pointer positions to nodes and connections, and handles selection, drag, hover,
// the context menu and the zoom. Connect mode and what the menu entries do belong to the tab
// around it. UI thread only.
#include <QAbstractScrollArea>
#include <QHash>
#include <QPixmap>
#include <QPolygonF>
#include <QRgb>
#include <optional>
#include <string>
#include <vector>

#include "engine/flow_item.h"
#include "engine/flow_picture.h"

class QAction;
class QMenu;

namespace quorvel {

// Whole pixels from a zoomed size: cut toward zero, then at least `floor`.
inline int zoomed_px(int floor, double units, double zoom) {
  const int px = static_cast<int>(units * zoom);
  return px < floor ? floor : px;
}

// What a node's outline shows, first rule that holds wins.
struct FlowNodeLook {
  bool start = false;
  bool selected = false;       // the single selected item (not a list member)
  bool temp_selected = false;  // the chosen source in connect mode
  bool hovered = false;
  bool connection_source = false;
};
struct FlowOutline {
  QRgb color;
  int width;
  bool operator==(const FlowOutline&) const = default;
};
FlowOutline flow_node_outline(const FlowNodeLook& look, double zoom);

// Font sizes (points) at `zoom`: node labels, the step statistics line, connection labels.
struct FlowFontSizes {
  int node;
  int stats;
  int connection;
  bool operator==(const FlowFontSizes&) const = default;
};
FlowFontSizes flow_font_sizes(double zoom);

// The centred text block of a node ("{mark} {id}" and the lines below it).
QString flow_node_label(const FlowPictureNode& node, bool is_start);
// The statistics line under a step.
QString flow_stats_line(const StepStats& stats);
// The fill of a node: steps `primary_blue` (`success` as start), conditions by type.
QRgb flow_node_fill(const FlowPictureNode& node, bool is_start);

class FlowCanvas final : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr double zoom_min = 0.5;
  static constexpr double zoom_max = 3.0;
  static constexpr double zoom_step = 0.1;

  explicit FlowCanvas(QWidget* parent = nullptr);
  ~FlowCanvas() override;

  // Replaces what is drawn (after a flow change, a campaign switch, a periodic refresh); keeps
  // zoom, selection and hover, whose references simply match nothing when their ids are gone.
  void set_picture(FlowPicture picture);
  const FlowPicture& picture() const { return picture_; }

  double zoom_level() const { return zoom_level_; }
  // Each emits zoom_changed when the zoom changed.
  void zoom_in();
  void zoom_out();
  void zoom_reset();
  void zoom_fit();

  // Positions on the zoomed surface (viewport position plus scroll offset).
  std::optional<std::string> get_node_at_position(QPointF surface, double threshold = 20) const;
  struct ConnectionHit {
    std::string source, target, label;
  };
  std::optional<ConnectionHit> get_connection_at_position(QPointF surface, double threshold = 10) const;
  QPointF to_surface(QPoint viewport_pos) const;

  const FlowSelection& selected_item() const { return selected_item_; }
  // Also clears temp_selected_item; repaints. Emits nothing.
  void set_selected_item(FlowSelection selection);
  const std::optional<FlowItemRef>& hovered_item() const { return hovered_item_; }
  void clear_hovered_item();
  const std::optional<std::string>& dragging_node() const { return dragging_node_; }

  // Connect mode is owned by the tab; the canvas draws it and hands left presses on.
  // `source` becomes both connection_source and temp_selected_item. Repaints.
  void set_connect_state(bool connecting, std::optional<std::string> source);
  bool connecting_mode() const { return connecting_mode_; }

  QMenu* context_menu() const { return menu_; }
  QSize sizeHint() const override;

 Q_SIGNALS:
  // Left press in connect mode: the node pressed, or nullopt.
  void connect_press(const std::optional<std::string>& node_id);
  // During a drag: the node's new position in chart units (the canvas's picture already has it).
  void node_dragged(const std::string& id, double x, double y);
  void drag_finished(const std::string& id);
  void edit_requested();
  void delete_node_requested();
  void delete_connection_requested();
  void properties_requested();
  void zoom_changed(double zoom_level);
  // The user changed the selection (left or right press).
  void selection_changed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct NodeLayout;
  struct ConnectionLayout;
  struct TextImage {
    QSize size;
    QPixmap pixmap;  // drawn on first paint
  };

  void set_zoom(double zoom);
  // Zoomed geometry of every node and connection and the scroll range; after any change of the
  // picture, the zoom or a node's position.
  void relayout();
  void update_scroll_range();
  void on_left_press(QPointF surface, bool shift);
  void on_right_press(QPointF surface, QPoint global);
  void on_drag(QPointF surface);
  void on_motion(QPointF surface);
  std::optional<FlowItemRef> item_at(QPointF surface) const;
  FlowNodeLook look_of(const std::string& id) const;

  TextImage& text_image(const QString& text, int point_size, QRgb color);
  // Draws `text` centred on `centre` from the image cache.
  void draw_text(QPainter& p, QPointF centre, const QString& text, int point_size, QRgb color);
  qreal pictograph_advance(const QString& run, const QFont& font);
  qreal line_width(const QString& line, const QFont& font);
  void paint_text_line(QPainter& p, const QFont& font, QRgb color, qreal centre_x, qreal baseline,
                       const QString& line);
  void paint_node(QPainter& p, const NodeLayout& node);
  void paint_connection(QPainter& p, const ConnectionLayout& c);

  FlowPicture picture_;
  double zoom_level_ = 1.0;
  FlowSelection selected_item_;
  std::optional<FlowItemRef> hovered_item_;
  std::optional<std::string> temp_selected_item_;
  bool connecting_mode_ = false;
  std::optional<std::string> connection_source_;
  std::optional<std::string> dragging_node_;
  QPointF drag_from_;
  QPointF pointer_;  // last pointer position on the surface, for the temporary line

  std::vector<NodeLayout> nodes_;
  std::vector<ConnectionLayout> connections_;
  QRectF drawing_bounds_;
  // Colour emoji come from bitmap fonts decoded on every draw; each text is drawn once.
  QHash<QString, TextImage> text_images_;
  // Shaping emoji goes through the font fallback, which costs far more than the text around
  // them; each run of emoji is measured and drawn once per size (a zoom step draws every text
  // anew) and copied into the texts.
  QHash<QString, qreal> pictograph_advances_;
  QHash<QString, QPixmap> pictograph_images_;

  QMenu* menu_;
  QAction* edit_action_;
  QAction* delete_node_action_;
  QAction* delete_connection_action_;
  QAction* properties_action_;
};

}  // namespace quorvel
