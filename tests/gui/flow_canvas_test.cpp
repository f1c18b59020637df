#include "gui/editors/flow_canvas.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "gui/common/theme.h"

namespace quorvel {
namespace {

FlowPictureNode step(std::string id, double x, double y, std::vector<std::string> templates = {"Intro"}) {
  FlowPictureNode n;
  n.id = std::move(id);
  n.x = x;
  n.y = y;
  n.width = 140;
  n.height = 100;
  n.templates = std::move(templates);
  n.wait_hours = 24;
  return n;
}

FlowPictureNode condition(std::string id, double x, double y, std::string type) {
  FlowPictureNode n;
  n.id = std::move(id);
  n.is_step = false;
  n.x = x;
  n.y = y;
  n.width = 120;
  n.height = 80;
  n.condition_type = std::move(type);
  return n;
}

FlowPicture picture(std::vector<FlowPictureNode> nodes, std::optional<std::string> start = std::nullopt) {
  FlowPicture p;
  p.has_campaign = true;
  p.nodes = std::move(nodes);
  p.start_node_id = std::move(start);
  return p;
}

QRgb hex(const char* rgb) {
  return QColor(QLatin1String(rgb)).rgb();
}

class FlowCanvasTest : public ::testing::Test {
 protected:
  FlowCanvasTest() {
    canvas.resize(canvas.sizeHint());
    canvas.show();
  }

  // Mouse events as the window system delivers them to the surface; `pos` on the surface.
  void mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button = Qt::LeftButton,
             Qt::KeyboardModifiers modifiers = {}) {
    const QPointF at =
        pos - QPointF(canvas.horizontalScrollBar()->value(), canvas.verticalScrollBar()->value());
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, canvas.viewport()->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, modifiers);
    QApplication::sendEvent(canvas.viewport(), &event);
  }
  void press(QPointF pos, Qt::KeyboardModifiers modifiers = {}) {
    mouse(QEvent::MouseButtonPress, pos, Qt::LeftButton, modifiers);
    mouse(QEvent::MouseButtonRelease, pos);
  }
  void hover(QPointF pos) { mouse(QEvent::MouseMove, pos, Qt::NoButton); }
  void wheel(int turn, Qt::KeyboardModifiers modifiers) {
    QWheelEvent event(QPointF(100, 100), canvas.viewport()->mapToGlobal(QPointF(100, 100)), QPoint(),
                      QPoint(0, turn), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas.viewport(), &event);
  }
  // The painted colour at a point of the surface.
  QRgb pixel(QPoint surface) {
    QImage image(canvas.viewport()->size(), QImage::Format_ARGB32);
    canvas.viewport()->render(&image);
    return image.pixel(surface -
                       QPoint(canvas.horizontalScrollBar()->value(), canvas.verticalScrollBar()->value()));
  }

  FlowCanvas canvas;
};

// ---- Appearance rules

TEST(FlowCanvasLook, OutlineFirstRuleWinsAndWidthsAreCutBeforeTheFloor) {
  struct Case {
    FlowNodeLook look;
    double zoom;
    const char* color;
    int width;
  };
  const FlowNodeLook plain, start{.start = true}, hovered{.hovered = true}, source{.connection_source = true};
  const FlowNodeLook start_selected{.start = true, .selected = true, .hovered = true};
  const FlowNodeLook temp_and_selected{.selected = true, .temp_selected = true};
  for (const Case& t :
       {Case{plain, 0.5, "#757575", 1}, Case{plain, 1, "#757575", 2}, Case{plain, 3, "#757575", 6},
        Case{plain, 0.7000000000000001, "#757575", 1}, Case{start_selected, 0.5, "#00BCD4", 2},
        Case{start_selected, 3, "#00BCD4", 12}, Case{start, 1, "#1976D2", 3},
        Case{temp_and_selected, 1, "#FF9800", 3}, Case{{.selected = true}, 1.1, "#00BCD4", 3},
        Case{hovered, 3, "#FFC107", 9}, Case{hovered, 0.5, "#FFC107", 2}, Case{source, 1, "#FF9800", 4},
        Case{{.hovered = true, .connection_source = true}, 1, "#FFC107", 3}}) {
    EXPECT_EQ(flow_node_outline(t.look, t.zoom), (FlowOutline{hex(t.color), t.width}))
        << t.zoom << " " << t.color;
  }
}

TEST(FlowCanvasLook, FontSizesFollowTheZoom) {
  EXPECT_EQ(flow_font_sizes(0.5), (FlowFontSizes{6, 5, 6}));
  EXPECT_EQ(flow_font_sizes(1.0), (FlowFontSizes{10, 9, 9}));
  EXPECT_EQ(flow_font_sizes(0.7000000000000001), (FlowFontSizes{7, 6, 6}));
  EXPECT_EQ(flow_font_sizes(3.0), (FlowFontSizes{30, 27, 27}));
}

TEST(FlowCanvasLook, NodeTextsAndFills) {
  struct Case {
    FlowPictureNode node;
    bool start;
    const char* label;
    const char* fill;
  };
  FlowPictureNode half_hour = step("s", 0, 0);
  half_hour.wait_hours = 0.5;
  for (const Case& t : {
           Case{step("s", 0, 0, {"A", "B", "C"}), false, "📧 s\n🔀 3 templates\nWait: 24.0h", "#3f8fe8"},
           Case{step("s", 0, 0, {}), false, "📧 s\nT: None\nWait: 24.0h", "#3f8fe8"},
           Case{half_hour, true, "▶️ s\nT: Intro\nWait: 0.5h", "#4caf50"},
           Case{condition("k", 0, 0, "If no reply"), false, "💎 k\nno reply", "#455a64"},
           Case{condition("k", 0, 0, "If no reply"), true, "▶️ k\nno reply", "#37474f"},
           Case{condition("k", 0, 0, "If replied"), false, "📩 k\nreplied", "#2e7d32"},
           Case{condition("k", 0, 0, "If opened"), true, "▶️ k\nopened", "#ff8f00"},
       }) {
    EXPECT_EQ(flow_node_label(t.node, t.start).toStdString(), t.label);
    EXPECT_EQ(flow_node_fill(t.node, t.start), hex(t.fill)) << t.label;
  }
  EXPECT_EQ(flow_stats_line({12, 5, 2, 1}).toStdString(), "📤12  📬5  📩2  ❌1");
}

TEST_F(FlowCanvasTest, PaintsOutlinesAndFillsWhereTheGeometrySaysAtEveryZoom) {
  canvas.set_picture(picture({step("s", 100, 100), condition("k", 400, 100, "If no reply")}));
  for (const double zoom : {1.0, 2.0}) {
    while (canvas.zoom_level() < zoom - 1e-9) canvas.zoom_in();
    const int z = static_cast<int>(zoom * 10);
    const auto at = [&](int x, int y) { return QPoint(x * z / 10, y * z / 10); };
    EXPECT_EQ(pixel(at(100, 160)), hex("#757575")) << zoom;                 // left edge of the step
    EXPECT_EQ(pixel(at(100, 232)), hex("#757575")) << zoom;                 // 35 units below its height
    EXPECT_EQ(pixel(at(110, 110) + QPoint(2, 2)), hex("#3f8fe8")) << zoom;  // fill
    EXPECT_EQ(pixel(at(410, 140)), hex("#455a64")) << zoom;                 // inside the diamond
    EXPECT_EQ(pixel(at(405, 105)), hex("#ffffff")) << zoom;                 // its box corner stays white
  }
  canvas.zoom_reset();
  canvas.set_selected_item(FlowSelection::single_item(FlowItemRef::node_ref("s")));
  EXPECT_EQ(pixel(QPoint(100, 160)), hex("#00BCD4"));
}

// ---- Zoom

TEST_F(FlowCanvasTest, ZoomStepsStopAtTheLimitsWithoutSignalling) {
  std::vector<double> changes;
  QObject::connect(&canvas, &FlowCanvas::zoom_changed, [&](double z) { changes.push_back(z); });
  for (int i = 0; i < 40; ++i) canvas.zoom_in();
  EXPECT_EQ(canvas.zoom_level(), 3.0);
  EXPECT_EQ(static_cast<int>(canvas.zoom_level() * 100), 300);
  EXPECT_EQ(changes.size(), 20u);
  changes.clear();
  for (int i = 0; i < 40; ++i) canvas.zoom_out();
  EXPECT_EQ(canvas.zoom_level(), 0.5);
  EXPECT_EQ(static_cast<int>(canvas.zoom_level() * 100), 50);
  EXPECT_EQ(changes.back(), 0.5);
  const size_t presses = changes.size();
  canvas.zoom_out();
  EXPECT_EQ(changes.size(), presses);
  canvas.zoom_reset();
  EXPECT_EQ(canvas.zoom_level(), 1.0);
}

TEST_F(FlowCanvasTest, ControlWheelAndKeysZoomThePlainWheelDoesNothing) {
  canvas.set_picture(picture({step("a", 0, 0), step("b", 100, 3000)}));
  QScrollBar* bar = canvas.verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  struct Case {
    std::function<void()> act;
    double zoom;
  };
  const std::vector<Case> cases{
      {[&] { wheel(120, Qt::ControlModifier); }, 1.1},
      {[&] { wheel(-120, Qt::ControlModifier); }, 1.0},
      {[&] { wheel(-120, Qt::NoModifier); }, 1.0},
      {[&] { QTest::keyClick(&canvas, Qt::Key_Equal, Qt::ControlModifier); }, 1.1},
      {[&] { QTest::keyClick(&canvas, Qt::Key_Plus, Qt::ControlModifier); }, 1.2},
      {[&] { QTest::keyClick(&canvas, Qt::Key_Minus, Qt::ControlModifier); }, 1.1},
      {[&] { QTest::keyClick(&canvas, Qt::Key_0, Qt::ControlModifier); }, 1.0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    cases[i].act();
    EXPECT_NEAR(canvas.zoom_level(), cases[i].zoom, 1e-9) << i;
    EXPECT_EQ(bar->value(), 0) << i;
  }
}

TEST_F(FlowCanvasTest, FitTakesTheNodeExtentPlusAMarginWithinTheLimits) {
  canvas.zoom_fit();  // no campaign: nothing
  EXPECT_EQ(canvas.zoom_level(), 1.0);
  const QSize room = canvas.viewport()->size() - QSize(40, 40);
  struct Case {
    std::vector<FlowPictureNode> nodes;
    double zoom;
  };
  for (const Case& t : {
           Case{{step("a", 0, 0), step("b", 700, 300)},
                std::min(room.width() / 940.0, room.height() / 500.0)},
           Case{{step("a", 10, 10)}, std::min(room.width() / 240.0, room.height() / 200.0)},
           Case{{condition("k", 10, 10, "If replied")}, 3.0},
           Case{{step("a", -5000, 0), condition("k", 5000, 9000, "If replied")}, 0.5},
       }) {
    canvas.zoom_reset();
    canvas.set_picture(picture(t.nodes));
    canvas.zoom_fit();
    EXPECT_DOUBLE_EQ(canvas.zoom_level(), t.zoom);
  }
}

// ---- Hit testing

TEST_F(FlowCanvasTest, LaterNodesWinAndTheThresholdGrowsWithTheZoom) {
  canvas.set_picture(picture({step("a", 100, 100), step("b", 150, 120)}));
  struct Case {
    double zoom;
    QPointF point;  // in chart units
    const char* hit;
  };
  for (const Case& t : {Case{1, {160, 130}, "b"}, Case{1, {95, 95}, "a"}, Case{1, {100, 219}, "a"},
                        Case{1, {81, 150}, "a"}, Case{1, {79, 150}, ""}, Case{1, {160, 239}, "b"},
                        Case{1, {160, 245}, ""}, Case{2, {81, 150}, "a"}, Case{2, {160, 245}, ""}}) {
    while (canvas.zoom_level() < t.zoom - 1e-9) canvas.zoom_in();
    const auto hit = canvas.get_node_at_position(t.point * canvas.zoom_level());
    EXPECT_EQ(hit.value_or(""), t.hit) << t.point.x() << "," << t.point.y() << " at " << t.zoom;
  }
}

TEST_F(FlowCanvasTest, OnlyTheMidpointOfAConnectionIsSensitive) {
  FlowPictureNode a = step("a", 0, 0);
  a.connections = {{"next", "b"}, {"gone", "nowhere"}, {"NO", ""}};
  canvas.set_picture(picture({a, step("b", 600, 0)}));
  // Centres (70, 50) and (670, 50); the arrow ends at 595.
  struct Case {
    double zoom;
    QPointF point;  // in chart units
    bool hit;
  };
  for (const Case& t : {Case{1, {370, 59}, true}, Case{1, {376, 56}, true}, Case{1, {370, 61}, false},
                        Case{1, {590, 50}, false}, Case{1, {200, 50}, false}, Case{2, {370, 59}, true},
                        Case{2, {370, 61}, false}}) {
    while (canvas.zoom_level() < t.zoom - 1e-9) canvas.zoom_in();
    const auto hit = canvas.get_connection_at_position(t.point * canvas.zoom_level());
    ASSERT_EQ(hit.has_value(), t.hit) << t.point.x() << "," << t.point.y() << " at " << t.zoom;
    if (hit) {
      EXPECT_EQ((std::vector<std::string>{hit->source, hit->target, hit->label}),
                (std::vector<std::string>{"a", "b", "next"}));
    }
  }
}

TEST_F(FlowCanvasTest, PressSelectsNodeBeforeConnectionAndEmptySpaceClears) {
  FlowPictureNode a = step("a", 0, 0);
  a.connections = {{"YES", "b"}};
  canvas.set_picture(picture({a, step("b", 600, 0)}));
  press({370, 55});
  EXPECT_EQ(canvas.selected_item(), FlowSelection::single_item(FlowItemRef::connection_ref("a", "YES")));
  canvas.set_picture(picture({a, step("b", 600, 0), condition("c", 330, 60, "If replied")}));
  EXPECT_TRUE(canvas.get_connection_at_position({370, 55}));
  press({370, 55});
  EXPECT_EQ(canvas.selected_item(), FlowSelection::single_item(FlowItemRef::node_ref("c")));
  press({900, 500});
  EXPECT_TRUE(canvas.selected_item().empty());
}

// ---- Pointer

TEST_F(FlowCanvasTest, ShiftClicksBuildAListWhoseMembersAreNotDrawnSelected) {
  canvas.set_picture(picture({step("a", 100, 100), step("b", 400, 100)}));
  int changes = 0;
  QObject::connect(&canvas, &FlowCanvas::selection_changed, [&] { ++changes; });
  press({150, 150});
  press({450, 150}, Qt::ShiftModifier);
  press({150, 150}, Qt::ShiftModifier);  // already listed
  const FlowSelection& selection = canvas.selected_item();
  EXPECT_TRUE(selection.is_list);
  EXPECT_EQ(selection.node_ids(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(pixel({100, 150}), hex("#757575"));
  EXPECT_EQ(pixel({400, 150}), hex("#757575"));
}

TEST_F(FlowCanvasTest, DragMovesTheNodeByThePointerMovementOverTheZoom) {
  canvas.set_picture(picture({step("a", 100, 100), step("b", 400, 100)}));
  canvas.zoom_in();
  canvas.zoom_in();  // 1.2
  const double z = canvas.zoom_level();
  std::vector<std::tuple<std::string, double, double>> moves;
  std::vector<std::string> finished;
  QObject::connect(&canvas, &FlowCanvas::node_dragged,
                   [&](const std::string& id, double x, double y) { moves.emplace_back(id, x, y); });
  QObject::connect(&canvas, &FlowCanvas::drag_finished,
                   [&](const std::string& id) { finished.push_back(id); });

  const QPointF from(170 * z, 150 * z);
  mouse(QEvent::MouseButtonPress, from);
  mouse(QEvent::MouseMove, from + QPointF(24, 12), Qt::LeftButton);
  mouse(QEvent::MouseMove, from + QPointF(48, -12), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, from + QPointF(48, -12));
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(std::get<0>(moves[1]), "a");
  EXPECT_NEAR(std::get<1>(moves[1]), 100 + 48 / z, 1e-9);
  EXPECT_NEAR(std::get<2>(moves[1]), 100 - 12 / z, 1e-9);
  EXPECT_EQ(canvas.picture().find("a")->x, std::get<1>(moves[1]));
  EXPECT_EQ(finished, std::vector<std::string>{"a"});

  // A Shift press starts no drag.
  mouse(QEvent::MouseButtonPress, QPointF(470 * z, 150 * z), Qt::LeftButton, Qt::ShiftModifier);
  mouse(QEvent::MouseMove, QPointF(500 * z, 150 * z), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, QPointF(500 * z, 150 * z));
  EXPECT_EQ(moves.size(), 2u);
  EXPECT_EQ(canvas.picture().find("b")->x, 400);
}

TEST_F(FlowCanvasTest, ConnectModeHandsPressesOnAndDrawsOnlyTheSource) {
  canvas.set_picture(picture({step("a", 100, 100), step("b", 400, 100)}));
  std::vector<std::optional<std::string>> presses;
  QObject::connect(&canvas, &FlowCanvas::connect_press,
                   [&](const std::optional<std::string>& id) { presses.push_back(id); });
  canvas.set_selected_item(FlowSelection::single_item(FlowItemRef::node_ref("b")));
  canvas.set_connect_state(true, "a");
  press({450, 150});
  press({900, 500});
  EXPECT_EQ(presses, (std::vector<std::optional<std::string>>{"b", std::nullopt}));
  EXPECT_EQ(canvas.selected_item().single()->node, "b");  // the press did not select
  EXPECT_EQ(pixel({100, 150}), hex("#FF9800"));           // the source, temporarily selected
  EXPECT_EQ(pixel({400, 150}), hex("#757575"));           // selected, but not drawn so
}

TEST_F(FlowCanvasTest, HoverFollowsThePointerAndLeavingClearsIt) {
  FlowPictureNode a = step("a", 0, 0);
  a.connections = {{"next", "b"}};
  canvas.set_picture(picture({a, step("b", 600, 0)}));
  hover({50, 50});
  EXPECT_EQ(canvas.hovered_item(), FlowItemRef::node_ref("a"));
  hover({370, 50});
  EXPECT_EQ(canvas.hovered_item(), FlowItemRef::connection_ref("a", "next"));
  EXPECT_EQ(pixel({450, 50}), hex("#FFC107"));
  hover({370, 400});
  EXPECT_EQ(canvas.hovered_item(), std::nullopt);
  hover({50, 50});
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(canvas.viewport(), &leave);
  EXPECT_EQ(canvas.hovered_item(), std::nullopt);
}

TEST_F(FlowCanvasTest, WithoutACampaignPointerDoesNothing) {
  canvas.set_selected_item(FlowSelection::single_item(FlowItemRef::node_ref("a")));
  press({50, 50});
  hover({50, 50});
  mouse(QEvent::MouseButtonPress, {50, 50}, Qt::RightButton);
  EXPECT_EQ(canvas.selected_item().single()->node, "a");
  EXPECT_FALSE(canvas.context_menu()->isVisible());
  EXPECT_EQ(pixel({50, 50}), hex("#ffffff"));
}

TEST_F(FlowCanvasTest, RightPressSelectsAndRewritesTheMenu) {
  FlowPictureNode a = step("a", 0, 0);
  a.connections = {{"YES", "b"}};
  canvas.set_picture(picture({a, step("b", 600, 0)}));
  struct Case {
    QPointF at;
    std::vector<std::string> entries;  // label, "-" for a separator; "(off)" marks a disabled one
    std::optional<FlowItemRef> selected;
  };
  for (const Case& t : {
           Case{{50, 50},
                {"Edit Node 'a'", "Delete Node 'a'", "Delete Connection (off)", "-", "Properties: a"},
                FlowItemRef::node_ref("a")},
           Case{{370, 50},
                {"Edit Connection 'YES'", "Delete Node 'a' (off)", "Delete Connection 'YES'", "-",
                 "Properties: a --[YES]--> b"},
                FlowItemRef::connection_ref("a", "YES")},
           Case{{370, 400},
                {"Edit Connection 'YES' (off)", "Delete Node 'a' (off)", "Delete Connection 'YES' (off)", "-",
                 "Properties (off)"},
                std::nullopt},
       }) {
    mouse(QEvent::MouseButtonPress, t.at, Qt::RightButton);
    QMenu* menu = canvas.context_menu();
    EXPECT_TRUE(menu->isVisible());
    EXPECT_FALSE(menu->isTearOffEnabled());
    std::vector<std::string> entries;
    for (QAction* action : menu->actions())
      entries.push_back(
          action->isSeparator() ? "-" : action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
    EXPECT_EQ(entries, t.entries);
    EXPECT_EQ(canvas.selected_item(),
              t.selected ? FlowSelection::single_item(*t.selected) : FlowSelection::none());
    menu->close();
  }
  int properties = 0;
  QObject::connect(&canvas, &FlowCanvas::properties_requested, [&] { ++properties; });
  mouse(QEvent::MouseButtonPress, {50, 50}, Qt::RightButton);
  canvas.context_menu()->actions().back()->trigger();
  canvas.context_menu()->close();
  EXPECT_EQ(properties, 1);
}

}  // namespace
}  // namespace quorvel
