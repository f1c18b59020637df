/*
 * Draws a campaign's flow chart on a scrollable surface and turns pointer, wheel and key input
 * into signals for the owning tab. set_picture stores the nodes. relayout then multiplies chart
 * coordinates by the zoom into cached node and connection layouts with labels and bounding boxes,
 * and update_scroll_range sizes the scroll bars from their union. paintEvent shifts by the scroll
 * offsets and paints only the layouts whose bounds meet the exposed area, drawing text through
 * pixmap caches that render colour-emoji runs separately. Selection, hover and connect state live
 * here and change only outlines and colours. A node drag moves the node in the local picture and
 * emits its chart position.
 */
#include "gui/editors/flow_canvas.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "engine/flow_node_input.h"
#include "gui/common/theme.h"

namespace quorvel {
namespace {

// Drawn sizes of the two node kinds, in chart units.
constexpr double kStepW = 140, kStepH = 100, kStepExtra = 35;
constexpr double kConditionW = 120, kConditionH = 80;
// Cap for each of the three text caches. A cache that reaches it is cleared whole before the next
// insert, not trimmed.
constexpr qsizetype kMaxTextImages = 2048;

QRgb theme_rgb(const char* name) {
  return theme_colors().at(name).rgb();
}

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// Code points drawn from the colour emoji font, with the joiners and selectors that follow them.
bool is_pictograph(char32_t c) {
  // U+2190 up to U+2BFF and everything from U+1F000 count as pictographs. The zero-width joiner
  // U+200D and variation selector U+FE0F are counted too, so they stay in the same run as the
  // emoji they modify.
  return c == 0x200D || c == 0xFE0F || (c >= 0x2190 && c < 0x2C00) || c >= 0x1F000;
}

// `line` cut into runs of pictographs and of other text, in order; true marks pictographs.
std::vector<std::pair<QString, bool>> pictograph_runs(const QString& line) {
  std::vector<std::pair<QString, bool>> runs;
  // Example: "Hi 📧" gives ("Hi ", false) then ("📧", true). The envelope is U+1F4E7, a surrogate
  // pair, so it advances i by 2.
  for (qsizetype i = 0; i < line.size();) {
    qsizetype length = 1;
    char32_t c = line[i].unicode();
    // Only a well-formed pair is combined. A lone surrogate is judged by its own value, which
    // falls outside every pictograph range.
    if (line[i].isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(line[i], line[i + 1]);
      length = 2;
    }
    const bool pictograph = is_pictograph(c);
    // A new run opens only when the kind flips, so neighbouring characters of one kind share a
    // run.
    if (runs.empty() || runs.back().second != pictograph) runs.emplace_back(QString(), pictograph);
    runs.back().first += line.mid(i, length);
    i += length;
  }
  return runs;
}

QFont label_font(int point_size) {
  // The same bold font is used for measuring and for painting, so cached sizes match the drawn
  // text.
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(point_size);
  font.setBold(true);
  return font;
}

// A line from `from` to `to` with an arrowhead at `to`: `a` from the neck to the tip, `b` from
// the trailing points to the tip, `c` from the line's edge to the trailing points. The line stops
// inside the head so that its flat end does not poke through the tip.
void draw_arrow_line(QPainter& p, QPointF from, QPointF to, const QPen& pen, double a, double b, double c) {
  const double width = pen.widthF();
  const double dx = to.x() - from.x(), dy = to.y() - from.y();
  const double length = std::hypot(dx, dy);
  // A zero-length arrow gets a zero direction, so every head point collapses onto `to` and nothing
  // visible is drawn.
  const double cos_t = length == 0 ? 0 : dx / length, sin_t = length == 0 ? 0 : dy / length;
  // The head's half-width sc includes half the pen width, so the head stands out c beyond the
  // line's edge on each side. The 0.001 keeps frac finite and the head non-degenerate when a, b or
  // c is zero.
  const double sa = a + 0.001, sb = b + 0.001, sc = c + width / 2 + 0.001;
  // frac is how far along neck→trail the head's back edges are exactly as wide as the line. neck1
  // and neck2 sit there, so the notch of the polygon meets the line's sides.
  const double frac = (width / 2) / sc;
  // Example: width 2, a 8, b 10, c 3 gives sa≈8, sb≈10, sc≈4, frac 0.25, and backup 0.25·10 +
  // 8·0.75/2 = 5.5. The line ends 5.5 px before the tip, inside the head.
  const double backup = frac * sb + sa * (1 - frac) / 2;
  const QPointF neck(to.x() - sa * cos_t, to.y() - sa * sin_t);
  const QPointF trail1(to.x() - sb * cos_t + sc * sin_t, to.y() - sb * sin_t - sc * cos_t);
  const QPointF trail2(to.x() - sb * cos_t - sc * sin_t, to.y() - sb * sin_t + sc * cos_t);
  const QPointF neck1 = trail1 * frac + neck * (1 - frac);
  const QPointF neck2 = trail2 * frac + neck * (1 - frac);

  p.setPen(pen);
  p.drawLine(from, QPointF(to.x() - backup * cos_t, to.y() - backup * sin_t));
  // The head is filled only. Stroking it with the line's pen, which may be dashed, would blur its
  // points.
  p.setPen(Qt::NoPen);
  p.setBrush(pen.color());
  p.drawPolygon(QPolygonF{to, trail1, neck1, neck2, trail2});
}

QRectF centred(QPointF centre, QSize size) {
  // Half sizes are taken in double, so an odd size keeps the exact centre.
  return QRectF(centre.x() - size.width() / 2.0, centre.y() - size.height() / 2.0, size.width(),
                size.height());
}

}  // namespace

FlowOutline flow_node_outline(const FlowNodeLook& look, double z) {
  // The first matching state wins, in this order. For example, a hovered start node keeps the
  // start outline, and a selected start node gets the selection colour with the start width range.
  if (look.start && look.selected) return {qRgb(0x00, 0xBC, 0xD4), zoomed_px(2, 4, z)};
  if (look.start) return {qRgb(0x19, 0x76, 0xD2), zoomed_px(2, 3, z)};
  if (look.temp_selected) return {qRgb(0xFF, 0x98, 0x00), zoomed_px(2, 3, z)};
  if (look.selected) return {qRgb(0x00, 0xBC, 0xD4), zoomed_px(2, 3, z)};
  if (look.hovered) return {qRgb(0xFF, 0xC1, 0x07), zoomed_px(2, 3, z)};
  if (look.connection_source) return {qRgb(0xFF, 0x98, 0x00), zoomed_px(2, 4, z)};
  return {qRgb(0x75, 0x75, 0x75), zoomed_px(1, 2, z)};
}

FlowFontSizes flow_font_sizes(double z) {
  return {zoomed_px(6, 10, z), zoomed_px(5, 9, z), zoomed_px(6, 9, z)};
}

QString flow_node_label(const FlowPictureNode& node, bool is_start) {
  // Steps show the mark and id, then the template line, then the wait. Two or more templates
  // become "🔀 N templates". One non-empty template becomes "T: name". No templates, or an empty
  // first name, becomes "T: None".
  if (node.is_step) {
    const QString mark = is_start ? QStringLiteral("▶️") : QStringLiteral("📧");
    QString templates;
    if (node.templates.size() >= 2)
      templates = QStringLiteral("🔀 %1 templates").arg(node.templates.size());
    else
      templates = QStringLiteral("T: ") + (node.templates.empty() || node.templates[0].empty()
                                               ? QStringLiteral("None")
                                               : q(node.templates[0]));
    return mark + QLatin1Char(' ') + q(node.id) + QLatin1Char('\n') + templates + QStringLiteral("\nWait: ") +
           q(hours_text(node.wait_hours)) + QLatin1Char('h');
  }
  // Conditions other than "If replied" and "If opened" keep the default mark. The second line is
  // the condition type with every "If " removed, so "If replied" shows as "replied".
  QString mark = QStringLiteral("💎");
  if (is_start)
    mark = QStringLiteral("▶️");
  else if (node.condition_type == "If replied")
    mark = QStringLiteral("📩");
  else if (node.condition_type == "If opened")
    mark = QStringLiteral("📬");
  return mark + QLatin1Char(' ') + q(node.id) + QLatin1Char('\n') +
         q(node.condition_type).remove(QStringLiteral("If "));
}

QString flow_stats_line(const StepStats& s) {
  return QStringLiteral("📤%1  📬%2  📩%3  ❌%4").arg(s.sent).arg(s.opened).arg(s.replied).arg(s.bounced);
}

QRgb flow_node_fill(const FlowPictureNode& node, bool is_start) {
  // Steps take theme colours. Each condition type has a fixed pair, one shade for the start node
  // and one for the rest.
  if (node.is_step) return theme_rgb(is_start ? "success" : "primary_blue");
  if (node.condition_type == "If replied") return is_start ? qRgb(0x1b, 0x5e, 0x20) : qRgb(0x2e, 0x7d, 0x32);
  if (node.condition_type == "If opened") return is_start ? qRgb(0xff, 0x8f, 0x00) : qRgb(0xf9, 0xa8, 0x25);
  return is_start ? qRgb(0x37, 0x47, 0x4f) : qRgb(0x45, 0x5a, 0x64);
}

// Per-node drawing data in surface pixels (chart units × zoom), rebuilt by relayout whenever the
// picture or zoom changes.
struct FlowCanvas::NodeLayout {
  size_t index;  // in picture_.nodes
  bool start;
  QRgb fill;
  QRectF shape;  // the drawn rectangle, or the box of the diamond
  QPolygonF diamond;
  QString label, stats;
  QPointF label_centre, stats_centre;
  QRectF bounds;  // everything drawn for the node, with the widest outline
};

// Only connections whose target exists are laid out. exit lets painting and hit tests read the
// label back from the picture.
struct FlowCanvas::ConnectionLayout {
  size_t source, target;  // in picture_.nodes
  size_t exit;            // in the source's connections
  QString label;
  QRgb base_color;
  QPointF from, to;  // the drawn line
  QPointF centre;    // between the node centres: the sensitive point
  QPointF label_centre;
  QRectF bounds;
};

// Both scroll bars are always shown. Mouse tracking feeds hover without a pressed button. The
// opaque-paint flag is set because paintEvent fills the exposed area itself. Each menu action
// emits the matching signal directly.
FlowCanvas::FlowCanvas(QWidget* parent) : QAbstractScrollArea(parent), menu_(new QMenu(this)) {
  setObjectName(QStringLiteral("flow_canvas"));
  setStyleSheet(
      QStringLiteral("QAbstractScrollArea#flow_canvas { border: 1px solid %1; background: #ffffff; }")
          .arg(theme_color("primary_blue")));
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  horizontalScrollBar()->setSingleStep(20);
  verticalScrollBar()->setSingleStep(20);

  menu_->setObjectName(QStringLiteral("flow_menu"));
  edit_action_ = menu_->addAction(QStringLiteral("Edit"), this, &FlowCanvas::edit_requested);
  delete_node_action_ =
      menu_->addAction(QStringLiteral("Delete Node"), this, &FlowCanvas::delete_node_requested);
  delete_connection_action_ =
      menu_->addAction(QStringLiteral("Delete Connection"), this, &FlowCanvas::delete_connection_requested);
  menu_->addSeparator();
  properties_action_ =
      menu_->addAction(QStringLiteral("Properties"), this, &FlowCanvas::properties_requested);
  // Sets an empty range before any picture arrives.
  update_scroll_range();
}

FlowCanvas::~FlowCanvas() = default;

QSize FlowCanvas::sizeHint() const {
  // Asks for a 1000×600 drawing area plus the frame and both scroll bars.
  const int frame = 2 * frameWidth();
  return QSize(1000 + frame + verticalScrollBar()->sizeHint().width(),
               600 + frame + horizontalScrollBar()->sizeHint().height());
}

void FlowCanvas::set_picture(FlowPicture picture) {
  picture_ = std::move(picture);
  // A drag whose node is no longer in the new picture is dropped, so the release does not report
  // drag_finished for a missing id.
  if (dragging_node_ && !picture_.find(*dragging_node_)) dragging_node_.reset();
  relayout();
  viewport()->update();
}

// ---- Zoom

void FlowCanvas::set_zoom(double zoom) {
  // Setting the same level again does nothing and emits no zoom_changed.
  if (zoom == zoom_level_) return;
  zoom_level_ = zoom;
  relayout();
  viewport()->update();
  Q_EMIT zoom_changed(zoom_level_);
}

void FlowCanvas::zoom_in() {
  // Steps are capped at zoom_max, and a canvas already at the limit does nothing.
  if (zoom_level_ < zoom_max) set_zoom(std::min(zoom_level_ + zoom_step, zoom_max));
}

void FlowCanvas::zoom_out() {
  if (zoom_level_ > zoom_min) set_zoom(std::max(zoom_level_ - zoom_step, zoom_min));
}

void FlowCanvas::zoom_reset() {
  set_zoom(1.0);
}

// Fits every node's chart box into the viewport less 40 px, with 100 chart units of padding.
// Example: a viewport of 840×640 and nodes spanning 700×200 give min(800/800, 600/300) = 1.0, then
// clamped to the zoom limits.
void FlowCanvas::zoom_fit() {
  if (!picture_.has_campaign || picture_.nodes.empty()) return;
  const double room_w = viewport()->width() - 40, room_h = viewport()->height() - 40;
  if (room_w <= 0 || room_h <= 0) return;
  double left = picture_.nodes[0].x, top = picture_.nodes[0].y;
  double right = left + picture_.nodes[0].width, bottom = top + picture_.nodes[0].height;
  for (const FlowPictureNode& n : picture_.nodes) {
    left = std::min(left, n.x);
    top = std::min(top, n.y);
    right = std::max(right, n.x + n.width);
    bottom = std::max(bottom, n.y + n.height);
  }
  const double zoom = std::min(room_w / (right - left + 100), room_h / (bottom - top + 100));
  set_zoom(std::clamp(zoom, zoom_min, zoom_max));
}

// ---- Geometry

void FlowCanvas::relayout() {
  // Every cached layout is rebuilt from scratch. Without a campaign the bounds stay null and the
  // scroll range shrinks to zero.
  nodes_.clear();
  connections_.clear();
  drawing_bounds_ = QRectF();
  if (!picture_.has_campaign) {
    update_scroll_range();
    return;
  }
  const double z = zoom_level_;
  const FlowFontSizes fonts = flow_font_sizes(z);
  const QRgb text = theme_rgb("text");
  // Half of the widest outline from flow_node_outline plus 1 px. The stroke straddles the shape's
  // edge, so the bounds must reach past it.
  const double outline_pad = zoomed_px(2, 4, z) / 2.0 + 1;

  // The keys view ids held in picture_.nodes and are only valid while picture_ is unchanged. With
  // duplicate ids, emplace keeps the first node, so connections point to it.
  std::unordered_map<std::string_view, size_t> index;
  nodes_.reserve(picture_.nodes.size());
  for (size_t i = 0; i < picture_.nodes.size(); ++i) {
    const FlowPictureNode& n = picture_.nodes[i];
    index.emplace(n.id, i);
    NodeLayout& l = nodes_.emplace_back();
    l.index = i;
    l.start = picture_.start_node_id && *picture_.start_node_id == n.id;
    l.fill = flow_node_fill(n, l.start);
    l.label = flow_node_label(n, l.start);
    const double x = n.x * z, y = n.y * z;
    if (n.is_step) {
      const double w = kStepW * z, h = kStepH * z;
      // A step's box is kStepH tall plus a kStepExtra band for the stats. Example at zoom 1 and
      // (0,0): a 140×135 rectangle, label centred at (70,50), stats at (70,120).
      l.shape = QRectF(x, y, w, h + kStepExtra * z);
      l.label_centre = QPointF(x + w / 2, y + h / 2);
      l.stats_centre = QPointF(x + w / 2, y + h + kStepExtra * z - 15 * z);
      const auto stats = picture_.stats.find(n.id);
      // A step with no stats entry shows zero counts.
      l.stats = flow_stats_line(stats == picture_.stats.end() ? StepStats{} : stats->second);
    } else {
      const double w = kConditionW * z, h = kConditionH * z;
      l.shape = QRectF(x, y, w, h);
      l.diamond = QPolygonF{QPointF(x + w / 2, y), QPointF(x + w, y + h / 2), QPointF(x + w / 2, y + h),
                            QPointF(x, y + h / 2)};
      l.label_centre = QPointF(x + w / 2, y + h / 2);
    }
    // Bounds join the padded shape with the label image, since a label can be wider than its node.
    l.bounds = l.shape.adjusted(-outline_pad, -outline_pad, outline_pad, outline_pad) |
               centred(l.label_centre, text_image(l.label, fonts.node, text).size);
    if (n.is_step) l.bounds |= centred(l.stats_centre, text_image(l.stats, fonts.stats, text).size);
    drawing_bounds_ |= l.bounds;
  }

  // Pads a connection's box sideways for the arrowhead's half-width and the thicker pen of a
  // selected or hovered line.
  const double arrow_pad = zoomed_px(4, 6, z) + zoomed_px(3, 4, z);
  for (size_t i = 0; i < picture_.nodes.size(); ++i) {
    const FlowPictureNode& s = picture_.nodes[i];
    for (size_t e = 0; e < s.connections.size(); ++e) {
      const auto& [label, target] = s.connections[e];
      // Connections with an empty or unknown target are skipped, so they are neither drawn nor
      // hit-testable.
      const auto found = target.empty() ? index.end() : index.find(target);
      if (found == index.end()) continue;
      const FlowPictureNode& t = picture_.nodes[found->second];
      ConnectionLayout& c = connections_.emplace_back();
      c.source = i;
      c.target = found->second;
      c.exit = e;
      c.label = q(label);
      // YES and NO exits are coloured in any letter case; any other label takes the theme blue.
      if (c.label.compare(QStringLiteral("YES"), Qt::CaseInsensitive) == 0)
        c.base_color = qRgb(0x4C, 0xAF, 0x50);
      else if (c.label.compare(QStringLiteral("NO"), Qt::CaseInsensitive) == 0)
        c.base_color = qRgb(0xF4, 0x43, 0x36);
      else
        c.base_color = theme_rgb("primary_blue");
      const double x1 = (s.x + s.width / 2.0) * z, y1 = (s.y + s.height / 2.0) * z;
      const double x2 = (t.x + t.width / 2.0) * z, y2 = (t.y + t.height / 2.0) * z;
      // Both ends use the angle between node centres.
      const double a = std::atan2(y2 - y1, x2 - x1);
      // Each end is pulled back by half the node's width on x and half its height on y, plus 5
      // units. Ends land on an ellipse just outside the node; for a horizontal link that is 5
      // units past its side.
      c.from =
          QPointF(x1 + (s.width / 2.0 + 5) * z * std::cos(a), y1 + (s.height / 2.0 + 5) * z * std::sin(a));
      c.to = QPointF(x2 - (t.width / 2.0 + 5) * z * std::cos(a), y2 - (t.height / 2.0 + 5) * z * std::sin(a));
      // The sensitive point is midway between the node centres, not on the drawn line.
      // get_connection_at_position measures distance to it.
      c.centre = QPointF((x1 + x2) / 2, (y1 + y2) / 2);
      // The label sits 10 units (× zoom) above the midpoint of the drawn line.
      c.label_centre = (c.from + c.to) / 2 - QPointF(0, 10 * z);
      c.bounds = QRectF(c.from, c.to).normalized().adjusted(-arrow_pad, -arrow_pad, arrow_pad, arrow_pad) |
                 centred(c.label_centre, text_image(c.label, fonts.connection, c.base_color).size);
      drawing_bounds_ |= c.bounds;
    }
  }
  update_scroll_range();
}

// The scrollable area is the drawing's bounding box; it also keeps the surface's origin, so a
// drawing smaller than the surface stays where it is instead of moving to the corner.
void FlowCanvas::update_scroll_range() {
  const QRect bounds = drawing_bounds_.toAlignedRect();
  const QSize view = viewport()->size();
  // Starting the range at no more than 0 keeps the surface origin at the viewport's corner. A
  // drawing dragged to negative coordinates makes the range start below 0.
  const int left = std::min(0, bounds.left()), top = std::min(0, bounds.top());
  const int right = drawing_bounds_.isNull() ? 0 : bounds.left() + bounds.width();
  const int bottom = drawing_bounds_.isNull() ? 0 : bounds.top() + bounds.height();
  // Example: bounds from (50,50) to (850,650) in a 600×400 viewport give a horizontal range 0..250
  // and a vertical range 0..250. A null drawing gives 0..0.
  horizontalScrollBar()->setRange(left, std::max(left, right - view.width()));
  verticalScrollBar()->setRange(top, std::max(top, bottom - view.height()));
  horizontalScrollBar()->setPageStep(view.width());
  verticalScrollBar()->setPageStep(view.height());
}

QPointF FlowCanvas::to_surface(QPoint viewport_pos) const {
  // Scroll values are surface offsets, because the ranges are expressed in surface pixels.
  return QPointF(viewport_pos.x() + horizontalScrollBar()->value(),
                 viewport_pos.y() + verticalScrollBar()->value());
}

std::optional<std::string> FlowCanvas::get_node_at_position(QPointF p, double threshold) const {
  if (!picture_.has_campaign) return std::nullopt;
  const double z = zoom_level_, t = threshold * z;
  // Searched in reverse so the node painted last, which sits on top, wins. The box uses the
  // picture's width and height grown by the threshold (chart units × zoom).
  for (auto it = picture_.nodes.rbegin(); it != picture_.nodes.rend(); ++it) {
    const double x1 = it->x * z, y1 = it->y * z;
    const double x2 = (it->x + it->width) * z, y2 = (it->y + it->height) * z;
    if (x1 - t <= p.x() && p.x() <= x2 + t && y1 - t <= p.y() && p.y() <= y2 + t) return it->id;
  }
  return std::nullopt;
}

std::optional<FlowCanvas::ConnectionHit> FlowCanvas::get_connection_at_position(QPointF p,
                                                                                double threshold) const {
  if (!picture_.has_campaign) return std::nullopt;
  const double reach = threshold * zoom_level_;
  // The first connection in layout order whose sensitive point is within the reach wins.
  for (const ConnectionLayout& c : connections_) {
    if (std::hypot(p.x() - c.centre.x(), p.y() - c.centre.y()) > reach) continue;
    const FlowPictureNode& s = picture_.nodes[c.source];
    return ConnectionHit{s.id, picture_.nodes[c.target].id, s.connections[c.exit].first};
  }
  return std::nullopt;
}

std::optional<FlowItemRef> FlowCanvas::item_at(QPointF surface) const {
  // Nodes take priority over connections under the same point.
  if (auto node = get_node_at_position(surface)) return FlowItemRef::node_ref(std::move(*node));
  if (auto hit = get_connection_at_position(surface))
    return FlowItemRef::connection_ref(std::move(hit->source), std::move(hit->label));
  return std::nullopt;
}

// ---- State set by the tab

void FlowCanvas::set_selected_item(FlowSelection selection) {
  selected_item_ = std::move(selection);
  // An explicit selection also drops the temporary highlight.
  temp_selected_item_.reset();
  viewport()->update();
}

void FlowCanvas::clear_hovered_item() {
  if (!hovered_item_) return;
  hovered_item_.reset();
  viewport()->update();
}

void FlowCanvas::set_connect_state(bool connecting, std::optional<std::string> source) {
  connecting_mode_ = connecting;
  connection_source_ = source;
  // The connection source doubles as the temporary selection, so it is drawn highlighted.
  temp_selected_item_ = std::move(source);
  viewport()->update();
}

// ---- Painting

FlowNodeLook FlowCanvas::look_of(const std::string& id) const {
  FlowNodeLook look;
  look.start = picture_.start_node_id && *picture_.start_node_id == id;
  const FlowItemRef* single = selected_item_.single();
  look.selected = single && !single->is_connection() && single->node == id;
  look.temp_selected = temp_selected_item_ && *temp_selected_item_ == id;
  look.hovered = hovered_item_ && !hovered_item_->is_connection() && hovered_item_->node == id;
  look.connection_source = connection_source_ && *connection_source_ == id;
  // While connecting, only the source keeps a highlight; the start outline is never suppressed.
  if (connecting_mode_ && !look.connection_source) look.selected = look.temp_selected = look.hovered = false;
  return look;
}

FlowCanvas::TextImage& FlowCanvas::text_image(const QString& text, int point_size, QRgb color) {
  // The key is point size, colour in hex and text. Only the size is filled here; draw_text renders
  // the pixmap later. A returned reference stays valid only until this cache is cleared or grows.
  const QString key =
      QString::number(point_size) + QLatin1Char('|') + QString::number(color, 16) + QLatin1Char('|') + text;
  auto it = text_images_.find(key);
  if (it == text_images_.end()) {
    if (text_images_.size() >= kMaxTextImages) text_images_.clear();
    // A little room around the measured text: colour emoji can reach past their advance.
    const QFont font = label_font(point_size);
    const QFontMetricsF metrics(font);
    const QStringList lines = text.split(QLatin1Char('\n'));
    qreal width = 0;
    for (const QString& line : lines) width = std::max(width, line_width(line, font));
    // Height is lines × line spacing less one leading, with no gap after the last line. Example: 2
    // lines, spacing 15, leading 1 give 29, then 31 with the 2 px margin.
    const QSize size(qCeil(width), qCeil(metrics.lineSpacing() * lines.size() - metrics.leading()));
    it = text_images_.insert(key, TextImage{size + QSize(4, 2), QPixmap()});
  }
  return *it;
}

void FlowCanvas::draw_text(QPainter& p, QPointF centre, const QString& text, int point_size, QRgb color) {
  if (text.isEmpty()) return;
  TextImage& image = text_image(text, point_size, color);
  const qreal ratio = viewport()->devicePixelRatioF();
  // The pixmap is re-rendered when the device pixel ratio changes, for example on another screen.
  // Its pixel size is scaled by that ratio so text stays sharp.
  if (image.pixmap.isNull() || image.pixmap.devicePixelRatio() != ratio) {
    QPixmap pixmap(image.size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const QFont font = label_font(point_size);
    painter.setFont(font);
    painter.setPen(QColor(color));
    // Centred lines, as Qt::AlignCenter lays them out.
    const QFontMetricsF metrics(font);
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Centres the line block vertically. Each line's baseline is that top plus its line offset
    // plus the ascent.
    const qreal top = (image.size.height() - metrics.lineSpacing() * lines.size() + metrics.leading()) / 2;
    for (qsizetype i = 0; i < lines.size(); ++i)
      paint_text_line(painter, font, color, image.size.width() / 2.0,
                      top + i * metrics.lineSpacing() + metrics.ascent(), lines[i]);
    painter.end();
    image.pixmap = std::move(pixmap);
  }
  const QRectF box = centred(centre, image.size);
  // The top-left is rounded to whole pixels so the cached pixmap is copied without resampling.
  p.drawPixmap(QPoint(qRound(box.left()), qRound(box.top())), image.pixmap);
}

qreal FlowCanvas::pictograph_advance(const QString& run, const QFont& font) {
  // The key leaves out colour and pixel ratio, because an advance depends only on the font and the
  // text.
  const QString key = QString::number(font.pointSize()) + QLatin1Char('|') + run;
  auto it = pictograph_advances_.find(key);
  if (it == pictograph_advances_.end()) {
    if (pictograph_advances_.size() >= kMaxTextImages) pictograph_advances_.clear();
    it = pictograph_advances_.insert(key, QFontMetricsF(font).horizontalAdvance(run));
  }
  return *it;
}

// Sums run advances the same way paint_text_line moves x, so measured width and drawn width agree.
qreal FlowCanvas::line_width(const QString& line, const QFont& font) {
  const QFontMetricsF metrics(font);
  qreal width = 0;
  for (const auto& [run, pictograph] : pictograph_runs(line))
    width += pictograph ? pictograph_advance(run, font) : metrics.horizontalAdvance(run);
  return width;
}

void FlowCanvas::paint_text_line(QPainter& p, const QFont& font, QRgb color, qreal centre_x, qreal baseline,
                                 const QString& line) {
  const QFontMetricsF metrics(font);
  // Lines are drawn centred: x starts half the measured width left of centre_x.
  qreal x = centre_x - line_width(line, font) / 2;
  for (const auto& [run, pictograph] : pictograph_runs(line)) {
    if (!pictograph) {
      p.drawText(QPointF(x, baseline), run);
      x += metrics.horizontalAdvance(run);
      continue;
    }
    const qreal advance = pictograph_advance(run, font);
    const qreal ratio = p.device()->devicePixelRatioF();
    // Pictograph images are keyed by size, colour, pixel ratio and run, because each is
    // pre-rendered at that colour and ratio.
    const QString key = QString::number(font.pointSize()) + QLatin1Char('|') + QString::number(color, 16) +
                        QLatin1Char('|') + QString::number(ratio) + QLatin1Char('|') + run;
    auto it = pictograph_images_.find(key);
    if (it == pictograph_images_.end()) {
      if (pictograph_images_.size() >= kMaxTextImages) pictograph_images_.clear();
      // Two pixels of room on every side: colour emoji reach past their advance.
      QPixmap pixmap(QSize(qCeil(advance) + 4, qCeil(metrics.height()) + 4) * ratio);
      pixmap.setDevicePixelRatio(ratio);
      pixmap.fill(Qt::transparent);
      QPainter painter(&pixmap);
      painter.setFont(font);
      painter.setPen(QColor(color));
      painter.drawText(QPointF(2, 2 + metrics.ascent()), run);
      painter.end();
      it = pictograph_images_.insert(key, std::move(pixmap));
    }
    // Drawn 2 px up and left, which undoes the margin, so the glyph keeps the text's baseline and
    // x.
    p.drawPixmap(QPointF(x - 2, baseline - metrics.ascent() - 2), *it);
    x += advance;
  }
}

void FlowCanvas::paint_node(QPainter& p, const NodeLayout& l) {
  const FlowPictureNode& n = picture_.nodes[l.index];
  const FlowOutline outline = flow_node_outline(look_of(n.id), zoom_level_);
  QPen pen{QColor(outline.color), static_cast<qreal>(outline.width)};
  // Miter joins keep the rectangle's corners and the diamond's points sharp under a thick outline.
  pen.setJoinStyle(Qt::MiterJoin);
  p.setPen(pen);
  p.setBrush(QColor(l.fill));
  if (n.is_step)
    p.drawRect(l.shape);
  else
    p.drawPolygon(l.diamond);
  const FlowFontSizes fonts = flow_font_sizes(zoom_level_);
  const QRgb text = theme_rgb("text");
  draw_text(p, l.label_centre, l.label, fonts.node, text);
  if (n.is_step) draw_text(p, l.stats_centre, l.stats, fonts.stats, text);
}

void FlowCanvas::paint_connection(QPainter& p, const ConnectionLayout& c) {
  const double z = zoom_level_;
  const std::string& source = picture_.nodes[c.source].id;
  const std::string& label = picture_.nodes[c.source].connections[c.exit].first;
  // Matches by source id and label only, so every exit of one source with that label shares the
  // highlight.
  const auto is_this = [&](const FlowItemRef* ref) {
    return ref && ref->is_connection() && ref->node == source && *ref->label == label;
  };
  QRgb color = c.base_color;
  int width = zoomed_px(2, 3, z);
  // A selected connection beats a hovered one: each gets its own colour and the wider pen.
  if (is_this(selected_item_.single())) {
    color = qRgb(0x00, 0xBC, 0xD4);
    width = zoomed_px(3, 4, z);
  } else if (is_this(hovered_item_ ? &*hovered_item_ : nullptr)) {
    color = qRgb(0xFF, 0xC1, 0x07);
    width = zoomed_px(3, 4, z);
  }
  QPen pen{QColor(color), static_cast<qreal>(width)};
  pen.setCapStyle(Qt::FlatCap);
  draw_arrow_line(p, c.from, c.to, pen, zoomed_px(8, 12, z), zoomed_px(10, 15, z), zoomed_px(4, 6, z));
  draw_text(p, c.label_centre, c.label, flow_font_sizes(z).connection, color);
}

void FlowCanvas::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  // Only the exposed rectangle is filled, which the opaque-paint flag relies on.
  p.fillRect(event->rect(), Qt::white);
  if (!picture_.has_campaign) return;
  const QPointF offset(horizontalScrollBar()->value(), verticalScrollBar()->value());
  const QRectF visible = QRectF(event->rect()).translated(offset);
  // Painting happens in surface coordinates from here on; visible is the exposed area in the same
  // coordinates.
  p.translate(-offset);
  p.setRenderHint(QPainter::Antialiasing);
  // Connections go first so nodes cover the line ends.
  for (const ConnectionLayout& c : connections_)
    if (c.bounds.intersects(visible)) paint_connection(p, c);
  for (const NodeLayout& n : nodes_)
    if (n.bounds.intersects(visible)) paint_node(p, n);
  // In connect mode a dashed orange arrow runs from the source's centre to the last pointer
  // position. Its sizes are fixed pixels, not zoomed.
  if (connecting_mode_ && connection_source_) {
    if (const FlowPictureNode* s = picture_.find(*connection_source_)) {
      const double z = zoom_level_;
      QPen pen{QColor(0xFF, 0x98, 0x00), 2};
      pen.setCapStyle(Qt::FlatCap);
      pen.setDashPattern({2, 2});  // in pen widths: 4 px on, 4 px off
      draw_arrow_line(p, QPointF((s->x + s->width / 2.0) * z, (s->y + s->height / 2.0) * z), pointer_, pen, 8,
                      10, 3);
    }
  }
}

void FlowCanvas::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A new viewport size changes how far the drawing can scroll.
  update_scroll_range();
}

void FlowCanvas::scrollContentsBy(int, int) {
  // The whole viewport is repainted instead of shifted, since painting reads the scroll bar values
  // directly.
  viewport()->update();
}

// ---- Pointer and keys

void FlowCanvas::mousePressEvent(QMouseEvent* event) {
  const QPointF surface = to_surface(event->position().toPoint());
  // pointer_ is kept in surface coordinates for the connect-mode arrow.
  pointer_ = surface;
  if (event->button() == Qt::LeftButton)
    on_left_press(surface, event->modifiers() & Qt::ShiftModifier);
  else if (event->button() == Qt::RightButton)
    on_right_press(surface, event->globalPosition().toPoint());
  event->accept();
}

// The second press of a double-click is a press like the first.
void FlowCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
  mousePressEvent(event);
}

void FlowCanvas::on_left_press(QPointF surface, bool shift) {
  if (!picture_.has_campaign) return;
  // In connect mode a left press only reports the node under it, or none, and leaves the selection
  // alone.
  if (connecting_mode_) {
    Q_EMIT connect_press(get_node_at_position(surface));
    return;
  }
  const FlowSelection before = selected_item_;
  dragging_node_.reset();
  std::optional<FlowItemRef> item = item_at(surface);
  if (!item) {
    selected_item_ = FlowSelection::none();
  } else if (shift) {
    selected_item_.is_list = true;
    const auto& items = selected_item_.items;
    if (std::find(items.begin(), items.end(), *item) == items.end()) selected_item_.items.push_back(*item);
  } else {
    // Only a plain press on a node starts a drag; connections can be selected but not dragged.
    if (!item->is_connection()) {
      dragging_node_ = item->node;
      drag_from_ = surface;
    }
    selected_item_ = FlowSelection::single_item(std::move(*item));
  }
  viewport()->update();
  // selection_changed fires only when the selection really differs.
  if (selected_item_ != before) Q_EMIT selection_changed();
}

void FlowCanvas::on_right_press(QPointF surface, QPoint global) {
  if (!picture_.has_campaign) return;
  const FlowSelection before = selected_item_;
  // Nodes win over connections, as in item_at. The right press selects the item, retitles the menu
  // for it, and enables only the actions that apply.
  if (auto node = get_node_at_position(surface)) {
    const QString id = q(*node);
    selected_item_ = FlowSelection::single_item(FlowItemRef::node_ref(*node));
    edit_action_->setText(QStringLiteral("Edit Node '%1'").arg(id));
    edit_action_->setEnabled(true);
    delete_node_action_->setText(QStringLiteral("Delete Node '%1'").arg(id));
    delete_node_action_->setEnabled(true);
    delete_connection_action_->setEnabled(false);
    properties_action_->setText(QStringLiteral("Properties: %1").arg(id));
    properties_action_->setEnabled(true);
  } else if (auto hit = get_connection_at_position(surface)) {
    const QString label = q(hit->label);
    selected_item_ = FlowSelection::single_item(FlowItemRef::connection_ref(hit->source, hit->label));
    edit_action_->setText(QStringLiteral("Edit Connection '%1'").arg(label));
    edit_action_->setEnabled(true);
    delete_node_action_->setEnabled(false);
    delete_connection_action_->setText(QStringLiteral("Delete Connection '%1'").arg(label));
    delete_connection_action_->setEnabled(true);
    properties_action_->setText(
        QStringLiteral("Properties: %1 --[%2]--> %3").arg(q(hit->source), label, q(hit->target)));
    properties_action_->setEnabled(true);
  } else {
    selected_item_ = FlowSelection::none();
    edit_action_->setEnabled(false);
    delete_node_action_->setEnabled(false);
    delete_connection_action_->setEnabled(false);
    properties_action_->setText(QStringLiteral("Properties"));
    properties_action_->setEnabled(false);
  }
  if (selected_item_ != before) Q_EMIT selection_changed();
  menu_->popup(global);
}

void FlowCanvas::mouseMoveEvent(QMouseEvent* event) {
  const QPointF surface = to_surface(event->position().toPoint());
  pointer_ = surface;
  // With the left button held the move is a drag; otherwise it updates the hover.
  if (event->buttons() & Qt::LeftButton)
    on_drag(surface);
  else
    on_motion(surface);
  event->accept();
}

void FlowCanvas::on_drag(QPointF surface) {
  if (connecting_mode_ || !dragging_node_) return;
  FlowPictureNode* node = picture_.find(*dragging_node_);
  if (!node) return;
  // The pointer delta is divided by the zoom into chart units, and drag_from_ advances each time,
  // so steps add up. Example: zoom 2 and a 10 px move shift the node 5 units.
  const QPointF delta = (surface - drag_from_) / zoom_level_;
  node->x += delta.x();
  node->y += delta.y();
  drag_from_ = surface;
  relayout();
  viewport()->update();
  // Only the local picture has moved; the emitted chart position is the tab's to keep.
  Q_EMIT node_dragged(node->id, node->x, node->y);
}

void FlowCanvas::on_motion(QPointF surface) {
  if (!picture_.has_campaign) return;
  std::optional<FlowItemRef> item = item_at(surface);
  // Repaints only when the hovered item changes.
  if (item == hovered_item_) return;
  hovered_item_ = std::move(item);
  viewport()->update();
}

void FlowCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && dragging_node_) {
    // The id is moved out and the drag cleared before the signal, so a handler sees no drag in
    // progress.
    const std::string id = std::move(*dragging_node_);
    dragging_node_.reset();
    Q_EMIT drag_finished(id);
  }
  event->accept();
}

bool FlowCanvas::viewportEvent(QEvent* event) {
  // The hover highlight is dropped when the pointer leaves the drawing area.
  if (event->type() == QEvent::Leave) clear_hovered_item();
  return QAbstractScrollArea::viewportEvent(event);
}

// The right press already opened the canvas's own menu.
void FlowCanvas::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
}

void FlowCanvas::wheelEvent(QWheelEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) {
    const int turn = event->angleDelta().y();
    // Only the sign of the turn counts: one zoom step per event, whatever its size.
    if (turn > 0)
      zoom_in();
    else if (turn < 0)
      zoom_out();
  }
  // The plain wheel does nothing.
  event->accept();  // the plain wheel does not scroll the surface
}

void FlowCanvas::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) {
    switch (event->key()) {
      case Qt::Key_Plus:
      // Ctrl+= is accepted alongside Ctrl++, so zooming in works without Shift.
      case Qt::Key_Equal:
        zoom_in();
        return event->accept();
      case Qt::Key_Minus:
        zoom_out();
        return event->accept();
      case Qt::Key_0:
        zoom_reset();
        return event->accept();
    }
  }
  // Any other key goes to the scroll area's own handling.
  QAbstractScrollArea::keyPressEvent(event);
}

}  // namespace quorvel
