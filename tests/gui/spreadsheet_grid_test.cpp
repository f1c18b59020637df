/*
 * Exercises SpreadsheetGrid through its public calls and through mouse, key and wheel events sent
 * to its sheet widget. open() builds a fresh grid with the given settings and rows and gives it a
 * fixed size. It shows the grid, so geometry and painting are real, and clears the log lines
 * written while loading. The helpers turn row and column numbers into sheet positions from the
 * grid's own column offsets, header and row heights and scroll offset, so events land on the cells
 * the grid itself computes. prompts records questions, warnings and infos; with no answers queued,
 * a question counts as answered no.
 */
#include "gui/editors/spreadsheet_grid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <memory>
#include <string>
#include <vector>

#include "gui/common/theme.h"
#include "support/test_support.h"
#include "widget_lookup.h"

namespace quorvel {
namespace {

using testing::child;
using testing::ScriptedPrompts;
using Rows = std::vector<std::vector<QString>>;

// Converting to std::string lets gtest print the text readably when a check fails.
std::string s(const QString& text) {
  return text.toStdString();
}

// `rows` rows of `cols` cells reading "r{row}c{col}".
Rows table(int rows, int cols) {
  // table(2, 3) gives {"r0c0","r0c1","r0c2"} and {"r1c0","r1c1","r1c2"}, so every cell's text
  // names its own place.
  Rows out(rows);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) out[r].push_back(QStringLiteral("r%1c%2").arg(r).arg(c));
  return out;
}

QColor hex(const char* rgb) {
  return QColor(QLatin1String(rgb));
}

class SpreadsheetGridTest : public ::testing::Test {
 protected:
  // grid_ owns the grid, so calling open() again destroys the previous one; the log lambda
  // captures this and writes into logs.
  SpreadsheetGrid& open(GridSettings settings = GridSettings::contacts(), Rows rows = table(10, 5)) {
    grid_ = std::make_unique<SpreadsheetGrid>(std::move(settings), prompts,
                                              [this](const std::string& line) { logs.push_back(line); });
    grid_->resize(1300, 400);
    grid_->show();
    grid_->set_rows(std::move(rows));
    logs.clear();
    return *grid_;
  }
  SpreadsheetGrid& grid() { return *grid_; }
  QWidget* sheet() { return grid_->sheet(); }

  // A point well inside a cell, in canvas coordinates; col -1 is the row number.
  QPoint at(int row, int col) const {
    // 10 px right of the column's left edge and 12 px below the row's top: with a 28 px header and
    // 25 px rows, row 2 gives y = 28 + 50 + 12 = 90. Subtracting the scroll offset turns canvas
    // coordinates into widget coordinates.
    const int x = col < 0 ? 20 : grid_->get_col_x(col) + 10;
    return QPoint(x, SpreadsheetGrid::kHeaderHeight + row * SpreadsheetGrid::kRowHeight + 12) -
           grid_->scroll_offset();
  }
  // Mouse events as the window system delivers them to the sheet.
  void mouse(QEvent::Type type, QPoint pos, Qt::KeyboardModifiers modifiers = {},
             Qt::MouseButton button = Qt::LeftButton) {
    // Only a release reports no buttons held; a move reports no triggering button but keeps
    // `button` held, which is how a drag arrives.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, pos, sheet()->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : button,
                      held, modifiers);
    QApplication::sendEvent(sheet(), &event);
  }
  // Press and release at the same point with no move between, so this is a plain click and never a
  // drag.
  void press(QPoint pos, Qt::KeyboardModifiers modifiers = {}) {
    mouse(QEvent::MouseButtonPress, pos, modifiers);
    mouse(QEvent::MouseButtonRelease, pos, modifiers);
  }
  void click(int row, int col, Qt::KeyboardModifiers modifiers = {}) { press(at(row, col), modifiers); }
  // A full click comes first, then the double-click event and its release: the order Qt delivers
  // for a real double-click.
  void double_click(int row, int col) {
    click(row, col);
    mouse(QEvent::MouseButtonDblClick, at(row, col));
    mouse(QEvent::MouseButtonRelease, at(row, col));
  }
  void key(Qt::Key k, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(sheet(), k, modifiers); }

  // The sheet's colour at a point near the top right corner of a cell, away from its text.
  QColor painted(int row, int col) {
    // The point is 6 px left of the next column's edge and 5 px below the row's top. For row 0,
    // column 0 of the contacts grid this is (215 - 6, 28 + 5) = (209, 33), clear of left-aligned
    // text.
    const QImage image = sheet()->grab().toImage();
    const QPoint p = QPoint(grid_->get_col_x(col + 1) - 6, SpreadsheetGrid::kHeaderHeight + row * 25 + 5) -
                     grid_->scroll_offset();
    return image.pixelColor(p);
  }

  std::set<GridCell> selection() const { return grid_->selected_cells(); }

  ScriptedPrompts prompts;
  std::vector<std::string> logs;

 private:
  std::unique_ptr<SpreadsheetGrid> grid_;
};

// ---- Geometry and hit testing

TEST_F(SpreadsheetGridTest, GeometryAndHitTesting) {
  // The row-number column is 40 px wide and other columns are 175 px by default; setting column 1
  // to 100 puts column 2 at 215 + 100 = 315. The scroll area adds 50 px in each direction: 40 +
  // 700 + 100 + 50 = 890 wide and 28 + 750 + 50 = 828 high.
  SpreadsheetGrid& g = open(GridSettings::contacts(), table(30, 5));
  g.set_col_width(1, 100);
  EXPECT_EQ(g.get_col_x(0), 40);
  EXPECT_EQ(g.get_col_x(1), 215);
  EXPECT_EQ(g.get_col_x(2), 315);
  EXPECT_EQ(g.get_col_x(5), 40 + 175 + 100 + 3 * 175);
  EXPECT_EQ(g.get_col_width(3), 175);
  EXPECT_EQ(g.scroll_area(), QSize(40 + 4 * 175 + 100 + 50, 28 + 30 * 25 + 50));

  struct Case {
    int x, y;
    std::optional<GridCell> hit;
  };
  // Edges are checked pixel by pixel: column 0 spans x 40..214 (40 + 175 - 1), row 0 spans y
  // 28..52, and column 4 starts at 665, so its last pixel is 839.
  const Case cases[] = {
      {10, 10, std::nullopt},     // corner
      {100, 27, std::nullopt},    // header band
      {39, 28, GridCell{0, -1}},  // row number
      {40, 28, GridCell{0, 0}},   // first cell's top-left pixel
      {214, 52, GridCell{0, 0}},  // its bottom-right pixel
      {215, 53, GridCell{1, 1}},
      {839, 40, GridCell{0, 4}},         // last column's last pixel
      {840, 40, std::nullopt},           // right of the last column
      {10, 28 + 30 * 25, std::nullopt},  // below the last row, row numbers
      {100, 28 + 30 * 25, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(g.get_cell_at(c.x, c.y), c.hit) << c.x << "," << c.y;

  // A border counts within 4 px on either side of 215 and is missed at 5 px; x 39 is in the
  // row-number column, which no column index covers.
  EXPECT_EQ(g.is_on_col_border(215 + 4), 0);
  EXPECT_EQ(g.is_on_col_border(215 - 4), 0);
  EXPECT_EQ(g.is_on_col_border(215 + 5), std::nullopt);
  EXPECT_EQ(g.get_col_at_x(215), 1);
  EXPECT_EQ(g.get_col_at_x(39), std::nullopt);

  // Pointer positions are canvas positions: the scroll offset is added first.
  g.vertical_scroll_bar()->setValue(50);
  // With the view scrolled 50 px, view y 28 is canvas y 78, and (78 - 28) / 25 = 2 gives row 2.
  EXPECT_EQ(g.get_cell_at(100, 28), (GridCell{2, 0}));
}

TEST_F(SpreadsheetGridTest, HeaderBandPressesResizeOrSelectAColumn) {
  SpreadsheetGrid& g = open();
  // 4 px right of the first column's right edge: a resize, dragged far left, stops at 50 px.
  mouse(QEvent::MouseButtonPress, QPoint(215 + 4, 10));
  // The drag goes far past the left edge, but the width stops at the 50 px floor and selects
  // nothing.
  mouse(QEvent::MouseMove, QPoint(-300, 10));
  mouse(QEvent::MouseButtonRelease, QPoint(-300, 10));
  EXPECT_EQ(g.get_col_width(0), 50);
  EXPECT_TRUE(selection().empty());

  // 5 px away (the border is now at x = 90) selects the column under the pointer.
  press(QPoint(90 + 5, 10));
  // After the resize, column 0's border is at 40 + 50 = 90; 95 is out of its reach, so the press
  // selects column 1 instead.
  EXPECT_EQ(g.get_col_width(0), 50);
  // A column press selects every row of that column (10 cells) and anchors at its top cell.
  EXPECT_EQ(selection().size(), 10u);
  EXPECT_TRUE(g.is_selected(9, 1));
  EXPECT_EQ(g.selection_anchor(), (GridCell{0, 1}));
  EXPECT_EQ(s(g.selection_label()->text()), "Selected: 10 cells (10 rows)");

  // The corner, below the last row and right of the last column change nothing.
  const auto before = selection();
  // The corner, a point 5 px below the last row's bottom, and points right of the last column
  // (both in the header and in the body).
  for (const QPoint p : {QPoint(10, 10), QPoint(100, 28 + 10 * 25 + 5), QPoint(g.get_col_x(5) + 5, 10),
                         QPoint(g.get_col_x(5) + 5, 40)}) {
    press(p);
    EXPECT_EQ(selection(), before) << p.x() << "," << p.y();
  }
}

// ---- What cells show

TEST_F(SpreadsheetGridTest, LongTextsAreCutToTheColumnWidth) {
  SpreadsheetGrid& g = open();
  g.set_col_width(2, 100);
  const QString mail = QStringLiteral("📧");
  struct Case {
    int col;
    QString text, shown;
  };
  // Both limits are the width divided by 7, rounded down (175 → 25, 100 → 14). Longer texts keep
  // three fewer characters plus "...", so 26 characters become 23 + "...".
  const Case cases[] = {
      {0, QString(25, 'a'), QString(25, 'a')},
      {0, QString(26, 'a'), QString(23, 'a') + "..."},
      {2, QString(14, 'b'), QString(14, 'b')},  // 100 px: 14 characters
      {2, QString(15, 'b'), QString(12, 'b') + "..."},
      {0, mail.repeated(26), mail.repeated(23) + "..."},  // characters, not UTF-16 units
      {0, mail.repeated(25), mail.repeated(25)},
  };
  for (const Case& c : cases) {
    g.set_cell(0, c.col, c.text);
    EXPECT_EQ(s(g.display_text(0, c.col)), s(c.shown)) << s(c.text);
  }
}

TEST_F(SpreadsheetGridTest, PaintsFillsByRule) {
  SpreadsheetGrid& g = open(GridSettings::contacts(), {});
  g.set_columns({"Name", "Email", "Status"});
  g.set_rows(
      {{"a", "a@x", "📧 Sent (2)"}, {"b", "b@x", "❌ Bounced"}, {"c", "c@x", "Ready"}, {"d", "", "replied"}});
  const QColor card = theme_colors().at("card_bg");
  const QColor blue = theme_colors().at("primary_blue");
  // Selecting (1,2) before the checks makes the Bounced cell show its selected variant.
  g.select_cell(1, 2);
  struct Case {
    int row, col;
    QColor fill;
  };
  const Case cases[] = {
      {0, 2, hex("#4a3728")}, {1, 2, hex("#922b21")},  // selected: the lighter colour
      {2, 2, hex("#1a2a3a")}, {3, 2, hex("#1e4620")},  // "replied" in any case
      {0, 0, card},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(g.cell_fill(c.row, c.col), c.fill) << c.row << "," << c.col;
    // The computed fill and the painted pixel must agree, so cell_fill and paint are checked
    // against each other.
    EXPECT_EQ(painted(c.row, c.col), c.fill) << c.row << "," << c.col;
  }
  g.select_cell(0, 0);
  // A plain selected cell paints primary_blue instead of its content-based fill.
  EXPECT_EQ(painted(0, 0), blue);
  // The selection box: 2 px cyan around the selection's bounds.
  const QImage image = sheet()->grab().toImage();
  // Points on the top (y 28) and bottom (y 53) edges of row 0 fall on the selection box.
  EXPECT_EQ(image.pixelColor(g.get_col_x(0) + 30, 28), theme_colors().at("cyan"));
  EXPECT_EQ(image.pixelColor(g.get_col_x(0) + 30, 28 + 25), theme_colors().at("cyan"));
  // Headers: primary_blue, the Status column's header_bg.
  EXPECT_EQ(image.pixelColor(g.get_col_x(1) + 5, 5), blue);
  // Only the Status column's header differs from the others.
  EXPECT_EQ(image.pixelColor(g.get_col_x(2) + 5, 5), theme_colors().at("header_bg"));
}

// ---- Selection

TEST_F(SpreadsheetGridTest, SelectionWithShiftCtrlDragRowsAndAll) {
  SpreadsheetGrid& g = open();
  click(1, 1);
  EXPECT_EQ(selection(), (std::set<GridCell>{{1, 1}}));
  // The label joins the column name with the 1-based row: row 1 of Email reads "Email2".
  EXPECT_EQ(s(g.selection_label()->text()), "Cell: Email2");
  EXPECT_EQ(s(g.cell_label()->text()), "Email2:");
  EXPECT_EQ(s(g.edit_bar()->text()), "r1c1");

  // Shift makes a range from the anchor (1,1) to (3,2): 3 rows × 2 columns = 6 cells, and the
  // anchor does not move.
  click(3, 2, Qt::ShiftModifier);
  EXPECT_EQ(selection().size(), 6u);
  EXPECT_EQ(s(g.selection_label()->text()), "Selected: 6 cells (3 rows)");
  EXPECT_EQ(g.selection_anchor(), (GridCell{1, 1}));
  // With more than one cell selected, the cell label shows "-".
  EXPECT_EQ(s(g.cell_label()->text()), "Cell: -");

  // Ctrl adds the cell and moves the anchor to it; a second Ctrl press on the same cell removes it
  // again.
  click(0, 4, Qt::ControlModifier);
  EXPECT_EQ(selection().size(), 7u);
  EXPECT_EQ(g.selection_anchor(), (GridCell{0, 4}));
  click(0, 4, Qt::ControlModifier);
  EXPECT_EQ(selection().size(), 6u);

  // Shift wins over Ctrl: a range from the anchor (0,4).
  click(1, 3, Qt::ShiftModifier | Qt::ControlModifier);
  // A range from (0,4) to (1,3) covers rows 0–1 and columns 3–4.
  EXPECT_EQ(selection(), (std::set<GridCell>{{0, 3}, {0, 4}, {1, 3}, {1, 4}}));

  // Dragging extends from the press.
  mouse(QEvent::MouseButtonPress, at(2, 0));
  mouse(QEvent::MouseMove, at(4, 1));
  mouse(QEvent::MouseButtonRelease, at(4, 1));
  // A drag from (2,0) to (4,1) replaces the selection: 3 rows × 2 columns = 6 cells.
  EXPECT_EQ(selection().size(), 6u);
  EXPECT_TRUE(g.is_selected(4, 1));
  mouse(QEvent::MouseMove, at(6, 3));  // no button: no change
  EXPECT_EQ(selection().size(), 6u);

  // A press on a row number selects the whole row (5 cells); Ctrl adds another row.
  click(2, -1);
  EXPECT_EQ(g.selected_rows(), std::vector<int>{2});
  EXPECT_EQ(selection().size(), 5u);
  click(5, -1, Qt::ControlModifier);
  EXPECT_EQ(g.selected_rows(), (std::vector<int>{2, 5}));

  key(Qt::Key_A, Qt::ControlModifier);
  // Ctrl+A selects all 10 × 5 = 50 cells and anchors at (0,0).
  EXPECT_EQ(selection().size(), 50u);
  EXPECT_EQ(g.selection_anchor(), (GridCell{0, 0}));
}

// ---- Keyboard

TEST_F(SpreadsheetGridTest, MovementKeys) {
  open(GridSettings::contacts(), table(5, 5));
  struct Case {
    GridCell from;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    GridCell to;
  };
  // Return and Down never go past the last row; Tab and Backtab wrap across row ends but stop at
  // the first and last cells; arrows stop at the edges.
  const Case cases[] = {
      {{4, 1}, Qt::Key_Return, {}, {4, 1}},  // the last row: no row is added
      {{1, 1}, Qt::Key_Return, {}, {2, 1}},
      {{2, 4}, Qt::Key_Tab, {}, {3, 0}},
      {{3, 0}, Qt::Key_Backtab, Qt::ShiftModifier, {2, 4}},
      {{4, 4}, Qt::Key_Tab, {}, {4, 4}},
      {{0, 0}, Qt::Key_Backtab, Qt::ShiftModifier, {0, 0}},
      {{0, 1}, Qt::Key_Up, {}, {0, 1}},
      {{1, 1}, Qt::Key_Up, {}, {0, 1}},
      {{4, 1}, Qt::Key_Down, {}, {4, 1}},
      {{1, 1}, Qt::Key_Down, Qt::ShiftModifier, {2, 1}},  // modifiers change nothing
      {{1, 0}, Qt::Key_Left, {}, {1, 0}},
      {{1, 4}, Qt::Key_Right, {}, {1, 4}},
      {{1, 3}, Qt::Key_Right, Qt::ControlModifier, {1, 4}},
  };
  // Focus on the sheet first, so the check after the loop shows that Tab did not pass focus to
  // another widget.
  sheet()->setFocus();
  for (const Case& c : cases) {
    grid().select_cell(c.from.first, c.from.second);
    key(c.key, c.modifiers);
    EXPECT_EQ(selection(), std::set<GridCell>{c.to})
        << c.from.first << "," << c.from.second << " key " << c.key;
    EXPECT_EQ(grid().selection_anchor(), c.to);
  }
  // Tab keeps the keyboard focus on the sheet.
  EXPECT_EQ(grid().focusWidget(), sheet());

  // Moves start from the anchor of a range.
  click(1, 1);
  // This gives a range anchored at (1,1), so Down moves from the anchor to (2,1) and not from
  // (3,3).
  click(3, 3, Qt::ShiftModifier);
  key(Qt::Key_Down);
  EXPECT_EQ(selection(), (std::set<GridCell>{{2, 1}}));
  // Nothing selected: nothing moves.
  grid().set_rows(table(5, 5));
  // set_rows clears the selection, and with nothing selected, a movement key has no cell to start
  // from.
  key(Qt::Key_Down);
  EXPECT_TRUE(selection().empty());
}

TEST_F(SpreadsheetGridTest, UpAndDownScrollIntoViewAndTheWheelScrolls) {
  SpreadsheetGrid& g = open(GridSettings::contacts(), table(200, 5));
  g.set_col_width(0, 900);
  g.redraw();
  const int height = sheet()->height();
  // The rows that fit fully under the header, minus one for a 0-based index: a 350 px sheet gives
  // 322 / 25 = 12 rows, so the last visible row is 11.
  const int last_visible = (height - 28) / 25 - 1;
  g.select_cell(last_visible, 0);
  key(Qt::Key_Down);
  const int y = 28 + (last_visible + 1) * 25;
  // For that 350 px example, row 12's top is at 28 + 300 = 328, so the view scrolls to 328 - 350 +
  // 50 = 28, leaving 50 px below the row's top.
  EXPECT_EQ(g.scroll_offset().y(), y - height + 50);
  // One Up per row back to row 0 scrolls back to the top.
  for (int i = 0; i <= last_visible + 1; ++i) key(Qt::Key_Up);
  EXPECT_EQ(g.scroll_offset().y(), 0);

  // One unit (a tenth of the view) per 120 of delta; halves add up.
  const int unit = height / 10;
  // -240 is two steps of 120, so the view scrolls two units down. Each +60 is half a step; only
  // the second one completes 120 and scrolls one unit up.
  g.on_mousewheel(-240);
  EXPECT_EQ(g.scroll_offset().y(), 2 * unit);
  g.on_mousewheel(60);
  EXPECT_EQ(g.scroll_offset().y(), 2 * unit);
  g.on_mousewheel(60);
  EXPECT_EQ(g.scroll_offset().y(), unit);
  // Shift turns the same delta into a horizontal scroll of a tenth of the width; the vertical
  // offset stays where it was.
  QWheelEvent shifted(QPointF(50, 50), sheet()->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, -120),
                      Qt::NoButton, Qt::ShiftModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(sheet(), &shifted);
  EXPECT_EQ(g.scroll_offset(), QPoint(sheet()->width() / 10, unit));
}

// ---- Edit bar

TEST_F(SpreadsheetGridTest, TypingEditsTheCellLiveAndReturnApplies) {
  SpreadsheetGrid& g = open();
  click(1, 0);
  // A printable key on the sheet starts an edit with that character as the whole text, and writes
  // it into the cell at once.
  QTest::keyClick(sheet(), Qt::Key_X);
  EXPECT_EQ(g.editing_cell(), (GridCell{1, 0}));
  EXPECT_EQ(s(g.edit_bar()->text()), "x");
  EXPECT_EQ(s(g.cell(1, 0)), "x");
  QTest::keyClicks(g.edit_bar(), "yz");
  EXPECT_EQ(s(g.cell(1, 0)), "xyz");
  // Return applies and ends the edit, keeps the selection, and gives focus back to the sheet.
  QTest::keyClick(g.edit_bar(), Qt::Key_Return);
  EXPECT_EQ(g.editing_cell(), std::nullopt);
  EXPECT_EQ(s(g.cell(1, 0)), "xyz");
  EXPECT_EQ(selection(), (std::set<GridCell>{{1, 0}}));
  EXPECT_EQ(g.focusWidget(), sheet());

  // Double-click opens the cell's own text; Escape ends the edit, the live text stays.
  double_click(2, 1);
  EXPECT_EQ(g.editing_cell(), (GridCell{2, 1}));
  EXPECT_EQ(s(g.edit_bar()->text()), "r2c1");
  QTest::keyClick(g.edit_bar(), Qt::Key_End);  // the text was selected: typing would replace it
  QTest::keyClicks(g.edit_bar(), "Q");
  // Escape only ends the edit; the text was already written live, so "r2c1Q" stays.
  QTest::keyClick(g.edit_bar(), Qt::Key_Escape);
  EXPECT_EQ(g.editing_cell(), std::nullopt);
  EXPECT_EQ(s(g.cell(2, 1)), "r2c1Q");

  // Tab applies an open edit, then moves.
  double_click(3, 3);
  // setText alone does not end the edit; Tab then applies it and moves right to (3,4).
  g.edit_bar()->setText("typed");
  key(Qt::Key_Tab);
  EXPECT_EQ(s(g.cell(3, 3)), "typed");
  EXPECT_EQ(selection(), (std::set<GridCell>{{3, 4}}));
}

TEST_F(SpreadsheetGridTest, AnEditIsWrittenOnlyIntoTheCellAndRowsItWasLoadedFrom) {
  SpreadsheetGrid& g = open();
  // Reloaded under an open edit: the edit is dropped, nothing is written anywhere.
  double_click(2, 1);
  const Rows reloaded = table(10, 5);
  // Reloading drops the open edit, so on_edit_key and apply_edit called afterwards have no cell to
  // write into.
  g.set_rows(reloaded);
  EXPECT_EQ(g.editing_cell(), std::nullopt);
  g.edit_bar()->setText("stale");
  g.on_edit_key();
  g.apply_edit();
  EXPECT_EQ(g.rows(), reloaded);

  // Another cell chosen with the mouse: the edit ends without writing its text there.
  double_click(2, 1);
  QTest::keyClick(g.edit_bar(), Qt::Key_End);
  QTest::keyClicks(g.edit_bar(), "!");
  // Choosing another cell ends the edit and reloads the bar with that cell's text; apply_edit then
  // writes into neither cell.
  click(4, 4);
  EXPECT_EQ(g.editing_cell(), std::nullopt);
  EXPECT_EQ(s(g.edit_bar()->text()), "r4c4");
  g.apply_edit();
  EXPECT_EQ(s(g.cell(2, 1)), "r2c1!");
  EXPECT_EQ(s(g.cell(4, 4)), "r4c4");
}

TEST_F(SpreadsheetGridTest, RowsInsertedAboveAnOpenEditDropIt) {
  SpreadsheetGrid& g = open(GridSettings::accounts(), table(4, 10));
  double_click(2, 0);
  QTest::keyClick(g.edit_bar(), Qt::Key_End);
  QTest::keyClicks(g.edit_bar(), "!");
  // One row inserted at 0 moves every row down, and the selection stays at row 2, which now holds
  // the old row 1.
  g.insert_row(0, std::vector<QString>(10));  // "Add Account": the selection keeps its place
  EXPECT_EQ(g.editing_cell(), std::nullopt);
  EXPECT_EQ(s(g.edit_bar()->text()), "r1c0");  // the bar shows what is now selected
  QTest::keyClick(g.edit_bar(), Qt::Key_Return);
  // Return applies the bar's reloaded text to the cell now selected, and the edited row, now row
  // 3, keeps its live "!".
  EXPECT_EQ(s(g.cell(2, 0)), "r1c0");
  EXPECT_EQ(s(g.cell(3, 0)), "r2c0!");
}

TEST_F(SpreadsheetGridTest, TheStatusColumnIsReadOnly) {
  SpreadsheetGrid& g = open(GridSettings::contacts(), {});
  g.set_columns({"Name", "Email", "Status"});
  g.set_rows({{"a", "a@x", "Ready"}, {"b", "b@x", "📧 Sent (1)"}});
  click(0, 2);
  // Typing on a Status cell starts no edit and leaves the text unchanged.
  QTest::keyClick(sheet(), Qt::Key_X);
  EXPECT_EQ(g.editing_cell(), std::nullopt);
  EXPECT_EQ(s(g.cell(0, 2)), "Ready");

  double_click(1, 2);
  EXPECT_EQ(g.editing_cell(), std::nullopt);
  // A double-click also starts no edit; it only writes this one log line.
  EXPECT_EQ(logs, std::vector<std::string>{"ℹ️ Status column is read-only (auto-updated from tracking)"});

  QTest::keyClicks(g.edit_bar(), "abc");
  QTest::keyClick(g.edit_bar(), Qt::Key_Return);
  EXPECT_EQ(s(g.cell(1, 2)), "📧 Sent (1)");

  // Delete on a whole row clears its other cells but keeps the Status text.
  g.select_row(0);
  key(Qt::Key_Delete);
  EXPECT_EQ(g.rows()[0], (std::vector<QString>{"", "", "Ready"}));
}

// ---- Clipboard

TEST_F(SpreadsheetGridTest, CopiesANonRectangularSelectionLineByLine) {
  SpreadsheetGrid& g = open();
  click(0, 0);
  click(1, 2, Qt::ControlModifier);
  key(Qt::Key_C, Qt::ControlModifier);
  // A selection that is not a rectangle is copied one cell per line, in row order.
  EXPECT_EQ(s(QGuiApplication::clipboard()->text()), "r0c0\nr1c2");
  EXPECT_EQ(logs, std::vector<std::string>{"Copied 2 cells"});

  // Cut copies, then clears.
  key(Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(s(g.cell(0, 0)), "");
  EXPECT_EQ(s(g.cell(1, 2)), "");
}

// A spreadsheet program quotes cells holding tabs or line breaks and doubles their quotes.
TEST_F(SpreadsheetGridTest, ClipboardRoundTripWithASpreadsheetProgram) {
  SpreadsheetGrid& g = open();
  QGuiApplication::clipboard()->setText(
      "\"two\nlines\"\tplain\r\n\"tab\there\"\t\"say \"\"hi\"\"\"\r\n\"open quote\t\r\n");
  g.select_cell(0, 1);
  g.paste();
  EXPECT_EQ(s(g.cell(0, 1)), "two\nlines");
  EXPECT_EQ(s(g.cell(0, 2)), "plain");
  EXPECT_EQ(s(g.cell(1, 1)), "tab\there");
  EXPECT_EQ(s(g.cell(1, 2)), "say \"hi\"");
  EXPECT_EQ(s(g.cell(2, 1)), "\"open quote");  // no closing quote: plain text
  EXPECT_EQ(s(g.cell(2, 2)), "");

  click(0, 1);
  click(1, 2, Qt::ShiftModifier);
  g.copy();
  // Only the cells holding a line break or a tab are quoted; "say \"hi\"" has neither, so it goes
  // out bare. Lines are joined with "\n".
  EXPECT_EQ(s(QGuiApplication::clipboard()->text()), "\"two\nlines\"\tplain\n\"tab\there\"\tsay \"hi\"");
  g.select_cell(5, 3);
  g.paste();
  // Pasting the copy at (5,3) puts the same two-by-two texts at rows 5–6 and columns 3–4.
  EXPECT_EQ(g.rows()[5][3], g.cell(0, 1));
  EXPECT_EQ(g.rows()[6][4], g.cell(1, 2));

  // Leading empty values keep their places.
  g.set_cell(8, 0, "");
  click(8, 0);
  click(8, 1, Qt::ShiftModifier);
  g.copy();
  g.select_cell(9, 2);
  g.paste();
  EXPECT_EQ(s(g.cell(9, 2)), "");
  // The empty first cell is copied as an empty field, so "r8c1" lands in column 3 and not column
  // 2.
  EXPECT_EQ(s(g.cell(9, 3)), "r8c1");
}

TEST_F(SpreadsheetGridTest, PasteGrowsTheSheetDropsOverflowAndSkipsStatus) {
  SpreadsheetGrid& g = open(GridSettings::contacts(), table(5, 5));
  QGuiApplication::clipboard()->setText("a\tb\tc\td\ne\tf\tg\th\ni\tj\tk\tl\n");
  g.select_cell(3, 3);
  key(Qt::Key_V, Qt::ControlModifier);
  // A 3 × 4 block at (3,3) in a 5 × 5 sheet: columns 5 and 6 do not exist and are dropped (c, d,
  // g, h, k, l); rows 3 and 4 exist, and row 5 is appended with empty cells, so 6 cells are
  // written.
  ASSERT_EQ(g.row_count(), 6);
  EXPECT_EQ(g.rows()[3], (std::vector<QString>{"r3c0", "r3c1", "r3c2", "a", "b"}));
  EXPECT_EQ(g.rows()[5], (std::vector<QString>{"", "", "", "i", "j"}));
  EXPECT_EQ(logs, std::vector<std::string>{"📋 Pasted 6 cell(s)"});

  g.set_columns({"Name", "Email", "STATUS", "Notes"});
  g.set_rows({{"n", "e", "Ready", "x"}});
  logs.clear();
  QGuiApplication::clipboard()->setText("  a \tb\t c\r\n");
  g.select_cell(0, 1);
  g.paste();
  // Values are trimmed, and the column named "STATUS" is skipped in any case: "a" goes into column
  // 1, "b" is dropped on Status, "c" goes into column 3, so 2 cells are written.
  EXPECT_EQ(g.rows()[0], (std::vector<QString>{"n", "a", "Ready", "c"}));
  EXPECT_EQ(logs, std::vector<std::string>{"📋 Pasted 2 cell(s)"});
  // Nothing written: no log line.
  QGuiApplication::clipboard()->setText("z");
  g.select_cell(0, 2);
  g.paste();
  EXPECT_EQ(logs.size(), 1u);
  // Pasting onto Status alone writes nothing, so no log line is added.
  EXPECT_EQ(s(g.cell(0, 2)), "Ready");
}

// ---- Search

TEST_F(SpreadsheetGridTest, Search) {
  SpreadsheetGrid& g = open(GridSettings::contacts(), table(8, 5));
  // The box is placed in a shown window so that Ctrl+F can give it focus.
  QWidget holder;  // the tab's toolbar
  auto* bar = new QHBoxLayout(&holder);
  bar->addWidget(g.search_box());
  holder.show();
  for (const GridCell& c : {GridCell{0, 1}, GridCell{2, 0}, GridCell{2, 3}, GridCell{5, 4}, GridCell{7, 2}})
    g.set_cell(c.first, c.second, "Alpha " + g.cell(c.first, c.second));
  g.select_cell(1, 1);

  QTest::keyClicks(g.search_box(), "al");
  // Two characters start no search; the third does, and matching ignores case.
  EXPECT_TRUE(g.search_results().empty());
  QTest::keyClicks(g.search_box(), "P");  // the third character, any case
  EXPECT_EQ(g.search_results().size(), 5u);
  // Search results do not move the selection; the current index stays at -1 until F3.
  EXPECT_EQ(selection(), (std::set<GridCell>{{1, 1}}));
  EXPECT_EQ(g.search_current_index(), -1);
  EXPECT_EQ(painted(2, 0), hex("#4a4a00"));

  // Going back from -1 wraps: (-1 - 1) mod 5 = 3.
  key(Qt::Key_F3, Qt::ShiftModifier);  // from -1 to the fourth of five
  EXPECT_EQ(g.search_current_index(), 3);
  EXPECT_EQ(selection(), (std::set<GridCell>{{5, 4}}));
  EXPECT_EQ(s(g.status_label()->text()), "Result 4 of 5");
  key(Qt::Key_F3);
  key(Qt::Key_F3);
  // Two F3 presses go 3 → 4 → 0, wrapping after the fifth result.
  EXPECT_EQ(g.search_current_index(), 0);
  EXPECT_EQ(painted(0, 1), theme_colors().at("primary_blue"));  // selected wins
  g.select_cell(4, 4);
  // With the current result no longer selected, it shows a highlight different from the other
  // results.
  EXPECT_EQ(painted(0, 1), hex("#6a6a00"));

  QTest::keyClick(g.search_box(), Qt::Key_Return);
  // Return searches again and selects the first result.
  EXPECT_EQ(s(g.status_label()->text()), "Found 5 result(s) for 'alp'");
  EXPECT_EQ(selection(), (std::set<GridCell>{{0, 1}}));

  g.search_box()->setText("zzz");
  g.search();
  EXPECT_EQ(s(g.status_label()->text()), "No results found for 'zzz'");
  EXPECT_EQ(g.search_current_index(), -1);
  key(Qt::Key_F3);
  // With no results, F3 only shows an info prompt.
  EXPECT_EQ(prompts.infos, std::vector<std::string>{"Search: No search results. Please search first."});

  g.search_box()->setText("alp");
  g.search();
  key(Qt::Key_Escape);
  EXPECT_TRUE(g.search_results().empty());
  EXPECT_EQ(s(g.search_box()->text()), "");
  // Escape clears the results, the box and the status text.
  EXPECT_EQ(s(g.status_label()->text()), "Search cleared");

  key(Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(holder.focusWidget(), g.search_box());
}

// ---- Rows and columns

TEST_F(SpreadsheetGridTest, InsertAndDeleteRows) {
  SpreadsheetGrid& g = open();
  click(3, 1);
  click(6, 2, Qt::ControlModifier);
  // The new empty row goes in at row 3, where the first selected row was; the old row 3 moves to
  // 4, and the selection is cleared.
  g.insert_row_at_selection(true);
  ASSERT_EQ(g.row_count(), 11);
  EXPECT_EQ(g.rows()[3], std::vector<QString>(5));
  EXPECT_EQ(s(g.cell(4, 0)), "r3c0");
  EXPECT_TRUE(selection().empty());

  g.set_rows(table(10, 5));
  click(4, -1);
  // With row 4 selected, "below" places the new row at 5.
  g.insert_row_at_selection(false);
  EXPECT_EQ(g.rows()[5], std::vector<QString>(5));

  g.set_rows(table(6, 5));
  click(1, 0);
  click(4, 3, Qt::ControlModifier);
  // No answers are queued, so the question counts as no and no row is removed.
  g.delete_selected_rows();  // answered no
  EXPECT_EQ(g.row_count(), 6);
  prompts.answers = {true};
  g.delete_selected_rows();
  EXPECT_EQ(prompts.questions, std::vector<std::string>(2, "Confirm: Delete 2 row(s)?"));
  std::vector<QString> first_cells;
  for (const auto& row : g.rows()) first_cells.push_back(row[0]);
  // Rows 1 and 4 were removed; both attempts asked the same question.
  EXPECT_EQ(first_cells, (std::vector<QString>{"r0c0", "r2c0", "r3c0", "r5c0"}));
  EXPECT_TRUE(selection().empty());
  EXPECT_EQ(logs, std::vector<std::string>{"Deleted 2 row(s)"});

  // add_row appends one row to the 4 that remain.
  g.add_row();
  EXPECT_EQ(g.row_count(), 5);
}

TEST_F(SpreadsheetGridTest, AddColumnDialog) {
  SpreadsheetGrid& g = open(GridSettings::contacts(), table(3, 5));
  // The dialog is shown modally, and add_column returns it so the test can drive it.
  QDialog* dialog = g.add_column();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(QApplication::activeModalWidget(), dialog);
  EXPECT_EQ(s(dialog->windowTitle()), "Add Column");
  auto* entry = child<QLineEdit>(*dialog, SpreadsheetGrid::kColumnNameEntry);
  struct Case {
    const char* typed;
    bool added;
  };
  // Refused names keep the dialog open; a name differing only in case is a new column.
  for (const Case c : {Case{"   ", false}, Case{"Email", false}, Case{" email ", true}}) {
    entry->setText(c.typed);
    testing::click(*dialog, SpreadsheetGrid::kAddButton);
    EXPECT_EQ(dialog->isVisible(), !c.added) << c.typed;
  }
  // A blank name and an exact existing name are refused. " email " is trimmed and differs only in
  // case, so it is added, and every row gets a sixth cell.
  EXPECT_EQ(g.columns().back(), "email");
  EXPECT_EQ(g.rows()[2].size(), 6u);

  dialog = g.add_column();
  entry = child<QLineEdit>(*dialog, SpreadsheetGrid::kColumnNameEntry);
  QTest::keyClicks(entry, "City");
  // Return in the entry submits like the Add button.
  QTest::keyClick(entry, Qt::Key_Return);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(g.columns().back(), "City");
}

TEST_F(SpreadsheetGridTest, DeleteColumnDialog) {
  SpreadsheetGrid& g = open(GridSettings::contacts(), table(3, 5));
  g.select_cell(0, 3);
  QDialog* dialog = g.delete_column();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(s(dialog->windowTitle()), "Delete Column");
  auto* choice = child<QComboBox>(*dialog, SpreadsheetGrid::kColumnChoice);
  // The list holds only the three columns other than Name and Email, and the first of them is
  // preselected.
  ASSERT_EQ(choice->count(), 3);
  EXPECT_EQ(s(choice->currentText()), "Company");
  choice->setCurrentIndex(1);
  testing::click(*dialog, SpreadsheetGrid::kDeleteButton);
  EXPECT_FALSE(dialog->isVisible());
  // Index 1 is the fourth column, so that column and each row's fourth cell go, and the selection
  // is cleared.
  EXPECT_EQ(g.columns(), (std::vector<QString>{"Name", "Email", "Company", "Notes"}));
  EXPECT_EQ(g.rows()[1], (std::vector<QString>{"r1c0", "r1c1", "r1c2", "r1c4"}));
  EXPECT_TRUE(selection().empty());

  g.set_columns({"NAME", "email"});
  // The required columns are matched in any case; with only those left, no dialog opens and a
  // warning is given.
  EXPECT_EQ(g.delete_column(), nullptr);
  EXPECT_EQ(prompts.warnings, std::vector<std::string>{"Warning: Cannot remove Name or Email columns"});
}

// ---- Context menu

TEST_F(SpreadsheetGridTest, RightPressSelectsThenOpensTheMenu) {
  SpreadsheetGrid& g = open();
  click(1, 1);
  click(2, 2, Qt::ShiftModifier);
  // A right-press on a cell inside the selection keeps the 4-cell selection.
  QMenu* menu = g.on_right_click(at(2, 1), {});
  EXPECT_EQ(selection().size(), 4u);  // a selected cell keeps the selection
  std::vector<std::string> entries;
  for (QAction* a : menu->actions()) entries.push_back(a->isSeparator() ? "-" : s(a->text()));
  EXPECT_EQ(entries, (std::vector<std::string>{"✂️ Cut (Ctrl+X)", "📋 Copy (Ctrl+C)", "📄 Paste (Ctrl+V)",
                                               "-", "🗑️ Clear Contents", "-", "➕ Insert Row Above",
                                               "➕ Insert Row Below", "🗑️ Delete Row(s)"}));
  // The menu's Copy works on the kept selection, giving tab-separated columns and one line per
  // row.
  menu->actions()[1]->trigger();
  EXPECT_EQ(s(QGuiApplication::clipboard()->text()), "r1c1\tr1c2\nr2c1\tr2c2");
  menu->close();

  int built = 0;
  // When this hook is set, it builds the menu in place of the default entries.
  g.build_context_menu = [&](QMenu& m) {
    ++built;
    g.add_standard_edit_entries(m);
  };
  // A right-press outside the selection selects that cell only.
  menu = g.on_right_click(at(5, 0), {});
  EXPECT_EQ(selection(), (std::set<GridCell>{{5, 0}}));
  EXPECT_EQ(built, 1);
  EXPECT_EQ(menu->actions().size(), 5);
  menu->close();
}

// ---- Status row

TEST_F(SpreadsheetGridTest, StatusCountsFollowEdits) {
  SpreadsheetGrid& g = open(GridSettings::contacts(), {});
  g.set_rows({{"a", "a@x"}, {"b", "no address"}, {"", "  "}, {}});
  // A row with only blank cells is not counted, and "no address" is not a valid email: 2 rows, 1
  // valid.
  EXPECT_EQ(s(g.status_label()->text()), "Rows: 2 | Valid emails: 1");
  click(2, 1);
  // Typing '@' over the blank cell makes row 2 count, and "@" counts as a valid email.
  QTest::keyClick(sheet(), '@');
  EXPECT_EQ(s(g.status_label()->text()), "Rows: 3 | Valid emails: 2");
  key(Qt::Key_Delete);
  EXPECT_EQ(s(g.status_label()->text()), "Rows: 2 | Valid emails: 1");
  g.add_columns({"Notes"});
  g.set_cell(3, 2, "note");
  g.redraw();
  // A row holding only a note counts as a row but adds no valid email.
  EXPECT_EQ(s(g.status_label()->text()), "Rows: 3 | Valid emails: 1");
}

// ---- The accounts grid

TEST_F(SpreadsheetGridTest, AccountsGridMasksPasswords) {
  SpreadsheetGrid& g = open(GridSettings::accounts(), {});
  g.set_rows({{"a@x", QString(20, 'p')}, {"b@x", "12345"}, {"c@x", ""}});
  // Passwords show one bullet per character, capped at 12: 20 characters show 12 bullets, 5 show
  // 5, and an empty one shows nothing.
  EXPECT_EQ(g.display_text(0, 1), QString(12, QChar(0x2022)));
  EXPECT_EQ(g.display_text(1, 1), QString(5, QChar(0x2022)));
  EXPECT_EQ(g.display_text(2, 1), "");
  click(1, 1);
  // The edit bar hides the password column's text, yet typing still writes the full text into the
  // cell.
  EXPECT_EQ(g.edit_bar()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(s(g.edit_bar()->text()), "12345");
  QTest::keyClicks(g.edit_bar(), "6");
  EXPECT_EQ(s(g.cell(1, 1)), "123456");
  click(1, 0);
  EXPECT_EQ(g.edit_bar()->echoMode(), QLineEdit::Normal);
}

TEST_F(SpreadsheetGridTest, AccountsGridFillsUsageAndDisabledCells) {
  SpreadsheetGrid& g = open(GridSettings::accounts(), {});
  auto row = [](const char* enabled, const char* limit, const char* usage) {
    return std::vector<QString>{"a@x", "", "", "", "", "", enabled, limit, usage, ""};
  };
  g.set_rows({row("Yes", "100", "79"), row("Yes", "100", "80"), row("yes", "100", "100"),
              row("no", "100", "x"), row("Yes", "", "500")});
  const QColor card = theme_colors().at("card_bg");
  struct Case {
    int row, col;
    QColor fill;
  };
  const Case cases[] = {
      {0, 8, card},           {1, 8, hex("#4a3728")}, {2, 8, hex("#641e16")},  // usage of a limit of 100
      {3, 8, card},           {4, 8, card},                                    // not whole numbers
      {3, 6, hex("#641e16")}, {0, 6, card},                                    // Enabled "No"
  };
  for (const Case& c : cases) EXPECT_EQ(painted(c.row, c.col), c.fill) << c.row << "," << c.col;
  g.select_cell(1, 8);
  // Selecting a filled usage cell shows a different colour than the same cell unselected.
  EXPECT_EQ(painted(1, 8), hex("#6d4c41"));
  EXPECT_EQ(s(g.status_label()->text()), "Accounts: 5 | Enabled: 4");
}

TEST_F(SpreadsheetGridTest, AccountsGridTogglesEnabledOnPress) {
  SpreadsheetGrid& g = open(GridSettings::accounts(), table(2, 10));
  // The appended row is empty, so its Enabled cell starts blank.
  g.add_row();
  std::vector<int> toggled;
  g.on_toggle = [&](int row) { toggled.push_back(row); };
  // A press on the Enabled column toggles the cell whatever the modifier, and selects it: a blank
  // becomes "Yes", then "No".
  click(2, 6, Qt::ShiftModifier);  // whatever the modifier
  EXPECT_EQ(s(g.cell(2, 6)), "Yes");
  EXPECT_EQ(selection(), (std::set<GridCell>{{2, 6}}));
  EXPECT_EQ(s(g.edit_bar()->text()), "Yes");
  click(2, 6);
  EXPECT_EQ(s(g.cell(2, 6)), "No");
  EXPECT_EQ(logs,
            (std::vector<std::string>{"Toggled account at row 3: Yes", "Toggled account at row 3: No"}));
  // The log shows the 1-based row 3, while on_toggle gets the 0-based row 2.
  EXPECT_EQ(toggled, (std::vector<int>{2, 2}));
  // The row added empty is not counted among Accounts, even with its Enabled cell set.
  EXPECT_EQ(s(g.status_label()->text()), "Accounts: 2 | Enabled: 0");
}

TEST_F(SpreadsheetGridTest, AccountsGridDifferences) {
  SpreadsheetGrid& g = open(GridSettings::accounts(), table(40, 11));
  EXPECT_EQ(g.search_box(), nullptr);
  // Accounts columns have their own widths; column 10's left edge is 40 plus the first ten widths.
  EXPECT_EQ(g.get_col_x(10), 40 + 200 + 150 + 150 + 80 + 150 + 80 + 80 + 100 + 100 + 120);
  // The header band does nothing: no resize at a border, no column selection.
  press(QPoint(240 + 2, 10));
  mouse(QEvent::MouseMove, QPoint(400, 10));
  press(QPoint(300, 10));
  EXPECT_EQ(g.get_col_width(0), 200);
  EXPECT_TRUE(selection().empty());
  // Clear contents without a selection only reloads the edit bar.
  g.delete_content();
  EXPECT_EQ(s(g.cell_label()->text()), "Cell: -");
  // Down does not scroll.
  g.select_cell(12, 0);
  for (int i = 0; i < 20; ++i) key(Qt::Key_Down);
  // Twenty Downs from row 12 reach row 32, inside the 40 rows, and the view stays at the top.
  EXPECT_EQ(selection(), (std::set<GridCell>{{32, 0}}));
  EXPECT_EQ(g.scroll_offset().y(), 0);
  // Paste always logs, in its own words.
  QGuiApplication::clipboard()->setText("x\ty");
  g.select_cell(0, 10);
  // "x\ty" at the last column: y has no column and is dropped, so 1 cell is pasted.
  g.paste();
  EXPECT_EQ(logs, std::vector<std::string>{"Pasted 1 cells"});
  // Deleting rows asks about accounts.
  prompts.answers = {true};
  g.delete_selected_rows();
  EXPECT_EQ(prompts.questions, std::vector<std::string>{"Confirm: Delete 1 account(s)?"});
  EXPECT_EQ(logs.back(), "Deleted 1 account(s)");
  EXPECT_EQ(g.add_column(), nullptr);
}

}  // namespace
}  // namespace quorvel
