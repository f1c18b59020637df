/*
 * SpreadsheetGrid keeps a list of column names and ragged rows of QString cells, and builds an
 * edit bar, a GridCanvas sheet with two scroll bars, and a status row. The canvas paints through
 * the grid's geometry and fill methods and forwards presses, drags, wheel turns and keys to the
 * on_* handlers. Those handlers change the ordered selection set and its anchor, then mostly call
 * update_edit_entry and redraw in that order. Edits write through write_cell, which keeps per-row
 * count facts up to date. rows_generation_ ties an open edit, the edit bar's source and search
 * results to the row layout they were taken from; cells_moved invalidates all three. Changes to
 * cell contents emit cells_changed after the redraw.
 */
#include "gui/editors/spreadsheet_grid.h"

#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStringMatcher>
#include <QVBoxLayout>
#include <algorithm>

#include "base/user_prompts.h"
#include "gui/common/theme.h"
#include "gui/editors/grid_canvas.h"

namespace quorvel {
namespace {

// Masked text shows one bullet per code point up to this cap: a 5-code-point password shows 5
// bullets, a 20-code-point one 12.
constexpr int kMaxBullets = 12;
const QChar kBullet(0x2022);

// Empty text counts as blank too, since all_of over no characters is true; a row holding only
// spaces therefore does not count as a row.
bool is_blank(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.isSpace(); });
}

// Each surrogate pair counts once: "a😀" has size 3 with one low surrogate, giving 2.
int code_points(const QString& text) {
  return static_cast<int>(
      text.size() - std::count_if(text.begin(), text.end(), [](QChar ch) { return ch.isLowSurrogate(); }));
}

// The first `count` code points, never half of a surrogate pair.
QString left_code_points(const QString& text, int count) {
  // A high surrogate with a unit after it advances two units, anything else one: for "😀ab" and
  // count 2, units goes 2 then 3, giving "😀a". A lone high surrogate at the end counts as one
  // unit.
  int units = 0;
  for (int seen = 0; units < text.size() && seen < count; ++seen)
    units += (text.at(units).isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
  return text.left(units);
}

// Surrounding spaces are ignored; empty, non-numeric or out-of-range text gives nullopt, so the
// caller applies no fill.
std::optional<qlonglong> whole_number(const QString& text) {
  bool ok = false;
  const qlonglong value = text.trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return value;
}

// Parses a "#rrggbb" literal through QColor's name parsing.
QColor hex(const char* rgb) {
  return QColor(QLatin1String(rgb));
}

// Looks the colour up by name in the application theme's table.
QColor theme(const char* name) {
  return theme_colors().at(name);
}

// A spreadsheet program quotes a cell that holds a tab or a line break (doubling its quotes) when
// it copies cells as text; a cell starting with a quote is quoted too, so that a paste reads it
// back as it was.
QString tsv_field(const QString& text) {
  // Only a leading quote forces quoting: ab"c stays as it is, while say "hi" followed by a tab and
  // x becomes one field wrapped in quotes with each inner quote doubled.
  const bool quote = text.startsWith(QLatin1Char('"')) || text.contains(QLatin1Char('\t')) ||
                     text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
  if (!quote) return text;
  QString out = text;
  out.replace(QLatin1String("\""), QLatin1String("\"\""));
  return QLatin1Char('"') + out + QLatin1Char('"');
}

// Lines at line feeds and values at tabs, reading a value that starts with a double quote as a
// quoted field (which may hold tabs and line feeds, "" standing for one quote) when its closing
// quote is found; otherwise the quote is plain text. The line break(s) a spreadsheet program
// puts after the last line are dropped. Leading tabs and lines stay: they place the values.
std::vector<std::vector<QString>> parse_tsv(QString text) {
  // Only trailing breaks go: "a\tb\r\n" becomes "a\tb". A CR before an inner line feed stays at
  // the end of that line's last value; paste trims it away.
  while (!text.isEmpty() && (text.back() == QLatin1Char('\n') || text.back() == QLatin1Char('\r')))
    text.chop(1);
  // Starts with one open line, so an empty text (or one of only line breaks) yields a single line
  // holding one empty value.
  std::vector<std::vector<QString>> lines(1);
  const qsizetype n = text.size();
  qsizetype i = 0;
  // Index of the next tab or line feed at or after `from`, or n when none is left.
  auto next_separator = [&](qsizetype from) {
    while (from < n && text.at(from) != QLatin1Char('\t') && text.at(from) != QLatin1Char('\n')) ++from;
    return from;
  };
  while (true) {
    QString value;
    bool quoted = false;
    // A field that opens with a quote is read into `inner` until a lone quote closes it.
    if (i < n && text.at(i) == QLatin1Char('"')) {
      QString inner;
      qsizetype j = i + 1;
      while (j < n) {
        if (text.at(j) == QLatin1Char('"')) {
          // A doubled quote inside the field stands for one quote and does not close it.
          if (j + 1 < n && text.at(j + 1) == QLatin1Char('"')) {
            inner += QLatin1Char('"');
            j += 2;
            continue;
          }
          // The closing quote is consumed; j now points just after it.
          quoted = true;
          ++j;
          break;
        }
        inner += text.at(j++);
      }
      if (quoted) {
        // Text after the closing quote up to the separator is kept as it stands: "x""y"z gives
        // x"yz.
        const qsizetype end = next_separator(j);
        value = inner + text.mid(j, end - j);
        i = end;
      }
    }
    // Also covers a quote that never closes: `inner` is dropped and the field is reread as plain
    // text, so an unclosed "abc followed by a tab and def gives the values "abc and def.
    if (!quoted) {
      const qsizetype end = next_separator(i);
      value = text.mid(i, end - i);
      i = end;
    }
    lines.back().push_back(std::move(value));
    // i now stands on a tab or a line feed. A tab keeps the next value on this line, a line feed
    // opens a new one; a trailing tab therefore adds one empty value at the end.
    if (i >= n) break;
    if (text.at(i) == QLatin1Char('\n')) lines.emplace_back();
    ++i;
  }
  return lines;
}

// The fills of the Status column, chosen by the first word its text contains.
QColor status_fill(const QString& text, bool selected) {
  // A status is recognised by its emoji mark or, ignoring case, by its word.
  struct Rule {
    const char16_t* mark;
    const char16_t* word;
    const char* unselected;
    const char* selected;
  };
  // Rules are tried in this order and the first match wins: a text containing both "opened" and
  // "sent" gets the opened fills.
  static const Rule kRules[] = {
      {u"🚫", u"unsubscribed", "#4a235a", "#6c3483"}, {u"❌", u"bounced", "#641e16", "#922b21"},
      {u"✅", u"replied", "#1e4620", "#2e7d32"},      {u"📬", u"opened", "#1a3a5c", "#2471a3"},
      {u"📧", u"sent", "#4a3728", "#6d4c41"},
  };
  for (const Rule& rule : kRules) {
    if (text.contains(QStringView(rule.mark)) || text.contains(QStringView(rule.word), Qt::CaseInsensitive))
      return hex(selected ? rule.selected : rule.unselected);
  }
  // No rule matched: plain dark fill, or the theme's selection blue.
  return selected ? theme("primary_blue") : hex("#1a2a3a");
}

}  // namespace

// Columns and widths start as copies of the settings' lists; the edit bar starts empty ("Cell: -")
// and the first draw sets scroll ranges and status texts.
SpreadsheetGrid::SpreadsheetGrid(GridSettings settings, UserPrompts& prompts,
                                 std::function<void(const std::string&)> log, QWidget* parent)
    : QWidget(parent),
      settings_(std::move(settings)),
      prompts_(prompts),
      log_(std::move(log)),
      columns_(settings_.columns),
      col_widths_(settings_.col_widths) {
  layout_parts();
  update_edit_entry();
  redraw();
}

SpreadsheetGrid::~SpreadsheetGrid() {
  // A search box that no tab has placed is still ours.
  if (search_box_ && !search_box_->parent()) delete search_box_;
}

// Lays out the edit row at the top, the canvas with its vertical scroll bar on the right and
// horizontal one underneath, and the status row at the bottom.
void SpreadsheetGrid::layout_parts() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(5);

  auto* edit_row = new QHBoxLayout;
  cell_label_ = new QLabel(QStringLiteral("Cell: -"));
  cell_label_->setObjectName(QStringLiteral("cell_label"));
  // Wide enough for about cell_label_chars average characters: 10 for contacts, 15 for accounts.
  cell_label_->setMinimumWidth(cell_label_->fontMetrics().averageCharWidth() * settings_.cell_label_chars);
  edit_bar_ = new QLineEdit;
  edit_bar_->setObjectName(QStringLiteral("edit_bar"));
  if (settings_.edit_font_pt > 0) edit_bar_->setFont(QFont(QStringLiteral("Arial"), settings_.edit_font_pt));
  // Masked cells show one bullet per character in the edit bar too.
  edit_bar_->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
  // Lets eventFilter see Escape before the line edit does.
  edit_bar_->installEventFilter(this);
  edit_row->addWidget(cell_label_);
  edit_row->addWidget(edit_bar_, 1);
  layout->addLayout(edit_row);

  auto* sheet_area = new QGridLayout;
  sheet_area->setSpacing(0);
  // The canvas holds a reference to this grid and hands every pointer and key event back to it.
  canvas_ = new GridCanvas(*this, this);
  vscroll_ = new QScrollBar(Qt::Vertical);
  hscroll_ = new QScrollBar(Qt::Horizontal);
  sheet_area->addWidget(canvas_, 0, 0);
  sheet_area->addWidget(vscroll_, 0, 1);
  sheet_area->addWidget(hscroll_, 1, 0);
  layout->addLayout(sheet_area, 1);
  // Scrolling only repaints; ranges and steps come from update_scroll_ranges.
  connect(vscroll_, &QScrollBar::valueChanged, canvas_, [this] { canvas_->update(); });
  connect(hscroll_, &QScrollBar::valueChanged, canvas_, [this] { canvas_->update(); });

  auto* status_row = new QHBoxLayout;
  status_label_ = new QLabel;
  status_label_->setObjectName(QStringLiteral("status_label"));
  selection_label_ = new QLabel;
  selection_label_->setObjectName(QStringLiteral("selection_label"));
  status_row->addWidget(status_label_);
  status_row->addStretch(1);
  status_row->addWidget(selection_label_);
  layout->addLayout(status_row);

  // Return in the bar writes the edit and gives focus back to the sheet.
  connect(edit_bar_, &QLineEdit::returnPressed, this, [this] { apply_edit(); });
  // Follows every change of the text (typing, pasting into the bar), and nothing else: a key
  // that changes nothing must not write the bar's text over a cell that changed meanwhile.
  connect(edit_bar_, &QLineEdit::textEdited, this, [this] { on_edit_key(); });

  if (settings_.search) {
    search_box_ = new QLineEdit;  // no parent until the tab places it
    search_box_->setObjectName(QStringLiteral("search_box"));
    // Clearing the pointer on destruction lets search, search_live and the destructor tell that
    // the box is gone.
    connect(search_box_, &QObject::destroyed, this, [this] { search_box_ = nullptr; });
    search_box_->setMinimumWidth(search_box_->fontMetrics().averageCharWidth() * 25);
    connect(search_box_, &QLineEdit::returnPressed, this, [this] { search(); });
    // The raw text must be longer than two characters; search_live checks again after trimming, so
    // three spaces start nothing.
    connect(search_box_, &QLineEdit::textEdited, this, [this](const QString& text) {
      if (text.size() > 2) search_live();
    });
  }
}

// Escape in the edit bar cancels the edit and is consumed, so the line edit never handles it;
// every other event passes on.
bool SpreadsheetGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_bar_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    cancel_edit();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// The canvas is the widget that receives sheet focus and the events.
QWidget* SpreadsheetGrid::sheet() {
  return canvas_;
}

// ---- Data

void SpreadsheetGrid::set_columns(std::vector<QString> names) {
  // Only the names change: rows keep their cells, nothing is redrawn, and counts are rebuilt at
  // the next status update.
  columns_ = std::move(names);
  counts_dirty_ = true;
}

// Replacing every row clears the selection, invalidates the open edit, bar source and search
// results, empties the bar and redraws.
void SpreadsheetGrid::set_rows(std::vector<std::vector<QString>> rows) {
  rows_ = std::move(rows);
  set_selection({}, std::nullopt);
  cells_moved();
  update_edit_entry();
  redraw();
}

// Rows may be shorter than the column list; a missing cell, a negative index or a row past the end
// reads as empty text.
QString SpreadsheetGrid::cell(int row, int col) const {
  if (row < 0 || row >= row_count() || col < 0) return QString();
  const auto& r = rows_[row];
  return col < static_cast<int>(r.size()) ? r[col] : QString();
}

// Unlike write_cell this checks the coordinates; col may lie past the column list, in which case
// the row grows. Neither redraws nor emits cells_changed.
void SpreadsheetGrid::set_cell(int row, int col, const QString& text) {
  if (row < 0 || row >= row_count() || col < 0) return;
  write_cell(row, col, text);
}

// Precondition: row is within rows_. The row grows to col + 1 cells when it is shorter.
void SpreadsheetGrid::write_cell(int row, int col, const QString& text) {
  auto& r = rows_[row];
  if (static_cast<int>(r.size()) <= col) r.resize(col + 1);
  r[col] = text;
  // When counts are already stale, or this row has no cached facts yet, the full recount at the
  // next status update covers it.
  if (counts_dirty_ || row >= static_cast<int>(facts_.size())) {
    counts_dirty_ = true;
    return;
  }
  // The totals change by the difference in this row's facts: an email going from "x" to "x@y"
  // raises second_count_ by 1 and leaves first_count_ as it was.
  const RowFacts before = facts_[row];
  const RowFacts after = facts_of(row);
  first_count_ += int(after.first) - int(before.first);
  second_count_ += int(after.second) - int(before.second);
  facts_[row] = after;
}

void SpreadsheetGrid::insert_row(int at, std::vector<QString> row) {
  // An index below 0 inserts at the top, one past the end appends. Cells move, so edit and search
  // state is invalidated; no redraw here.
  at = std::clamp(at, 0, row_count());
  rows_.insert(rows_.begin() + at, std::move(row));
  cells_moved();
  update_edit_entry();
}

// A row no longer than the old list is padded to the new width: a 2-cell row with 3 old and 2 new
// columns ends with 5 cells.
void SpreadsheetGrid::add_columns(const std::vector<QString>& names) {
  const size_t old_count = columns_.size();
  columns_.insert(columns_.end(), names.begin(), names.end());
  for (auto& row : rows_) {
    // A row longer than the old column list keeps its extra cells after the new empty ones.
    if (row.size() > old_count)
      row.insert(row.begin() + old_count, names.size(), QString());
    else
      row.resize(columns_.size());
  }
  counts_dirty_ = true;
}

// The first column whose name matches ignoring case wins; -1 when none does.
int SpreadsheetGrid::find_column(QStringView name_ci) const {
  for (int c = 0; c < column_count(); ++c)
    if (QStringView(columns_[c]).compare(name_ci, Qt::CaseInsensitive) == 0) return c;
  return -1;
}

// Exact, case-sensitive match; -1 when none.
int SpreadsheetGrid::exact_column(QStringView name) const {
  for (int c = 0; c < column_count(); ++c)
    if (columns_[c] == name) return c;
  return -1;
}

int SpreadsheetGrid::status_col() const {
  // -1 when the setting is off or no column is called status; -1 never equals a real column, so
  // comparisons with it treat the grid as having no Status column.
  return settings_.status_column ? find_column(u"status") : -1;
}

// Found by name whatever enabled_toggle says, since the usage fills use it too.
int SpreadsheetGrid::enabled_col() const {
  return find_column(u"enabled");
}

// Widths are keyed by column position and take effect at the next redraw.
void SpreadsheetGrid::set_col_width(int col, int px) {
  col_widths_[col] = px;
}

bool SpreadsheetGrid::writable(int row, int col) const {
  // Any cell inside the row and column lists except the Status column.
  return row >= 0 && row < row_count() && col >= 0 && col < column_count() && col != status_col();
}

// Cells have moved under their coordinates: an open edit, the edit bar's source and the search
// results all named cells by position, so none of them may be used any more.
void SpreadsheetGrid::cells_moved() {
  // bar_source_ and editing_ carry the generation they were made in; bumping it makes on_edit_key
  // and apply_edit refuse to write through either.
  ++rows_generation_;
  editing_.reset();
  counts_dirty_ = true;
  search_results_.clear();
  search_current_index_ = -1;
}

// ---- Status counts

SpreadsheetGrid::RowFacts SpreadsheetGrid::facts_of(int row) const {
  // Accounts use fixed positions: a row counts when cell 0 is non-empty, and as enabled when cell
  // 6 also equals "yes" ignoring case, untrimmed, whatever the columns are named.
  const auto& r = rows_[row];
  RowFacts facts;
  if (settings_.status_counts == GridSettings::StatusCounts::accounts) {
    facts.first = !r.empty() && !r[0].isEmpty();
    facts.second =
        facts.first && r.size() > 6 && r[6].compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
    return facts;
  }
  // Contacts: a row counts when any cell is non-blank, and has a valid email when its Email cell
  // (found by name, any case) contains '@'.
  facts.first = std::any_of(r.begin(), r.end(), [](const QString& text) { return !is_blank(text); });
  const int email = find_column(u"email");
  facts.second = email >= 0 && email < static_cast<int>(r.size()) && r[email].contains(QLatin1Char('@'));
  return facts;
}

void SpreadsheetGrid::recount() const {
  // Sizing facts_ to the rows lets write_cell update single rows afterwards instead of recounting.
  facts_.resize(rows_.size());
  first_count_ = second_count_ = 0;
  for (int r = 0; r < row_count(); ++r) {
    facts_[r] = facts_of(r);
    first_count_ += facts_[r].first;
    second_count_ += facts_[r].second;
  }
  counts_dirty_ = false;
}

void SpreadsheetGrid::update_status() {
  // Counts are rebuilt only when something marked them stale.
  if (counts_dirty_) recount();
  if (settings_.status_counts == GridSettings::StatusCounts::accounts)
    status_label_->setText(QStringLiteral("Accounts: %1 | Enabled: %2").arg(first_count_).arg(second_count_));
  else
    status_label_->setText(
        QStringLiteral("Rows: %1 | Valid emails: %2").arg(first_count_).arg(second_count_));

  // One cell shows its reference, several show cell and distinct row counts.
  if (selected_.empty()) {
    selection_label_->setText(QString());
  } else if (selected_.size() == 1) {
    selection_label_->setText(QStringLiteral("Cell: ") + reference(*selected_.begin()));
  } else {
    (void)selection_bounds();  // refreshes distinct_rows_
    selection_label_->setText(
        QStringLiteral("Selected: %1 cells (%2 rows)").arg(selected_.size()).arg(distinct_rows_));
  }
}

void SpreadsheetGrid::set_status_text(const QString& text) {
  status_label_->setText(text);
}

// Column name followed by the 1-based row: row 0 of Email gives "Email1". A column past the list
// gives the number alone.
QString SpreadsheetGrid::reference(GridCell cell) const {
  const QString name = cell.second < column_count() ? columns_[cell.second] : QString();
  return name + QString::number(cell.first + 1);
}

void SpreadsheetGrid::log(const QString& line) const {
  // Lines are dropped when no callback was given.
  if (log_) log_(line.toStdString());
}

// ---- Selection

void SpreadsheetGrid::set_selection(std::set<GridCell> cells, std::optional<GridCell> anchor) {
  // Every selection change goes through here, so the cached bounds and row count are recomputed at
  // their next use.
  selected_ = std::move(cells);
  anchor_ = anchor;
  bounds_dirty_ = true;
}

void SpreadsheetGrid::select_only(GridCell cell) {
  set_selection({cell}, cell);
}

// The set is ordered by row, then column, so its first and last elements give the top and bottom
// rows; columns need a scan. The result is the bounding box: cells (0,3) and (2,1) give (0,1) to
// (2,3).
std::optional<std::pair<GridCell, GridCell>> SpreadsheetGrid::selection_bounds() const {
  if (bounds_dirty_) {
    bounds_dirty_ = false;
    bounds_cache_.reset();
    distinct_rows_ = 0;
    if (!selected_.empty()) {
      int min_col = selected_.begin()->second, max_col = min_col, last_row = -1;
      for (const auto& [r, c] : selected_) {
        min_col = std::min(min_col, c);
        max_col = std::max(max_col, c);
        // Equal rows are adjacent in the ordered set, so each change of row is one more distinct
        // row.
        if (r != last_row) ++distinct_rows_, last_row = r;
      }
      bounds_cache_ = {{selected_.begin()->first, min_col}, {selected_.rbegin()->first, max_col}};
    }
  }
  return bounds_cache_;
}

std::vector<int> SpreadsheetGrid::selected_rows() const {
  // Ascending, each row once, since the set is ordered by row.
  std::vector<int> rows;
  for (const auto& cell : selected_)
    if (rows.empty() || rows.back() != cell.first) rows.push_back(cell.first);
  return rows;
}

void SpreadsheetGrid::select_cell(int row, int col) {
  // Also reloads the edit bar, which ends an edit of another cell.
  select_only({row, col});
  update_edit_entry();
  redraw();
}

// Selects the rectangle between the anchor and the target and keeps the anchor: anchor (2,1) to
// (0,3) gives rows 0 to 2 by columns 1 to 3, nine cells. Does not redraw.
void SpreadsheetGrid::extend_selection(int to_row, int to_col) {
  if (!anchor_) return;
  const auto [ar, ac] = *anchor_;
  std::set<GridCell> cells;
  for (int r = std::min(ar, to_row); r <= std::max(ar, to_row); ++r)
    for (int c = std::min(ac, to_col); c <= std::max(ac, to_col); ++c) cells.emplace_hint(cells.end(), r, c);
  set_selection(std::move(cells), anchor_);
}

void SpreadsheetGrid::select_row(int row, bool add) {
  // With `add` the row joins the current selection; the anchor moves to the row's first column.
  // Without columns the row adds no cells.
  std::set<GridCell> cells = add ? selected_ : std::set<GridCell>{};
  for (int c = 0; c < column_count(); ++c) cells.emplace(row, c);
  set_selection(std::move(cells), GridCell{row, 0});
  update_edit_entry();
  redraw();
}

void SpreadsheetGrid::select_column(int col, bool add) {
  // With `add` the column joins the current selection; the anchor moves to the column's top cell.
  std::set<GridCell> cells = add ? selected_ : std::set<GridCell>{};
  for (int r = 0; r < row_count(); ++r) cells.emplace(r, col);
  set_selection(std::move(cells), GridCell{0, col});
  update_edit_entry();
  redraw();
}

void SpreadsheetGrid::select_all() {
  // Every cell of every row and column, anchored at the top-left; the edit bar is left as it was.
  std::set<GridCell> cells;
  for (int r = 0; r < row_count(); ++r)
    for (int c = 0; c < column_count(); ++c) cells.emplace_hint(cells.end(), r, c);
  set_selection(std::move(cells), GridCell{0, 0});
  redraw();
}

// ---- Geometry

int SpreadsheetGrid::get_col_width(int col) const {
  const auto it = col_widths_.find(col);
  // Columns without an entry use the settings' default: 175 for contacts, 120 for accounts.
  return it != col_widths_.end() ? it->second : settings_.default_col_width;
}

int SpreadsheetGrid::get_col_x(int col) const {
  // Left edge in sheet coordinates: the row header plus every width to the left. With the accounts
  // widths, column 2 starts 350 px right of the row header.
  int x = kRowHeaderWidth;
  for (int c = 0; c < col; ++c) x += get_col_width(c);
  return x;
}

std::optional<GridCell> SpreadsheetGrid::get_cell_at(int x, int y) const {
  // Takes canvas coordinates and adds the scroll offset. Returns col -1 on the row-number strip,
  // and nullopt over the header, below the last row or right of the last column.
  const QPoint at = QPoint(x, y) + scroll_offset();
  if (at.y() < kHeaderHeight) return std::nullopt;
  const int row = (at.y() - kHeaderHeight) / kRowHeight;
  if (row < 0 || row >= row_count()) return std::nullopt;
  if (at.x() < kRowHeaderWidth) return GridCell{row, -1};
  const auto col = get_col_at_x(at.x());
  if (!col) return std::nullopt;
  return GridCell{row, *col};
}

// Takes sheet coordinates, so callers add the scroll offset first.
std::optional<int> SpreadsheetGrid::get_col_at_x(int sheet_x) const {
  int left = kRowHeaderWidth;
  for (int c = 0; c < column_count(); ++c) {
    const int width = get_col_width(c);
    if (sheet_x >= left && sheet_x < left + width) return c;
    left += width;
  }
  return std::nullopt;
}

std::optional<int> SpreadsheetGrid::is_on_col_border(int sheet_x, int tolerance) const {
  int right = kRowHeaderWidth;
  for (int c = 0; c < column_count(); ++c) {
    right += get_col_width(c);
    // The first right edge strictly closer than `tolerance` wins, so a press near two close edges
    // picks the left column.
    if (std::abs(sheet_x - right) < tolerance) return c;
  }
  return std::nullopt;
}

QSize SpreadsheetGrid::scroll_area() const {
  // Full sheet size plus a margin, so the last row and column can scroll clear of the edge.
  return {get_col_x(column_count()) + kScrollMargin,
          kHeaderHeight + row_count() * kRowHeight + kScrollMargin};
}

QPoint SpreadsheetGrid::scroll_offset() const {
  return {hscroll_->value(), vscroll_->value()};
}

void SpreadsheetGrid::update_scroll_ranges() {
  const QSize area = scroll_area();
  const QSize view = canvas_->size();
  // The range is content minus view, never below 0; a step is a tenth of the view, at least 1. A
  // 400 px high view pages by 400 and steps by 40.
  vscroll_->setRange(0, std::max(0, area.height() - view.height()));
  vscroll_->setPageStep(view.height());
  vscroll_->setSingleStep(std::max(1, view.height() / 10));
  hscroll_->setRange(0, std::max(0, area.width() - view.width()));
  hscroll_->setPageStep(view.width());
  hscroll_->setSingleStep(std::max(1, view.width() / 10));
}

// Puts the row 28 px below the top of the view when it is above that, or one row's height above
// the bottom when it is below the view.
void SpreadsheetGrid::ensure_visible(int row, int col) {
  // Ranges are refreshed first, since setValue clamps to the range and a stale maximum would stop
  // short of a newly added row.
  update_scroll_ranges();
  const int y = kHeaderHeight + row * kRowHeight;
  const int top = vscroll_->value();
  const int height = canvas_->height();
  if (y < top + kHeaderHeight)
    vscroll_->setValue(y - kHeaderHeight);
  else if (y + kRowHeight > top + height)
    vscroll_->setValue(y - height + 2 * kRowHeight);
}

void SpreadsheetGrid::scroll_by(QScrollBar* bar, int units) {
  // QScrollBar::setValue clamps, so scrolling past either end stops there.
  bar->setValue(bar->value() + units * bar->singleStep());
}

// ---- What a cell shows

bool SpreadsheetGrid::masked(int col) const {
  // Only with mask_password, and only the column named exactly "Password".
  return settings_.mask_password && col >= 0 && col == exact_column(u"Password");
}

QString SpreadsheetGrid::display_text(int row, int col) const {
  QString text = cell(row, col);
  // Masking comes first, so the length cut below counts bullets, not the secret.
  if (masked(col) && !text.isEmpty()) text = QString(std::min(code_points(text), kMaxBullets), kBullet);
  // Roughly seven pixels per character: at 175 px the limit is 25, and a 30-code-point text shows
  // its first 23 code points and "...". The size test runs first, since size is never below the
  // code point count.
  const int limit = get_col_width(col) / 7;
  if (text.size() > limit && code_points(text) > limit)
    text = left_code_points(text, std::max(0, limit - 2)) + QLatin1String("...");
  return text;
}

QColor SpreadsheetGrid::cell_fill(int row, int col) const {
  const bool selected = is_selected(row, col);
  // The Status column uses its own fills and nothing below applies to it.
  if (col >= 0 && col == status_col()) return status_fill(cell(row, col), selected);

  QColor fill = theme("card_bg");
  if (is_search_result(row, col)) fill = hex("#4a4a00");
  if (search_current_index_ >= 0 && search_current_index_ < static_cast<int>(search_results_.size()) &&
      search_results_[search_current_index_] == GridCell{row, col})
    fill = hex("#6a6a00");
  // Selection overrides search marks; the current search result overrides other results.
  if (selected) fill = theme("primary_blue");
  if (!settings_.usage_fills) return fill;

  // With usage fills, the red and amber fills below override even the selection blue, which only
  // darkens them.
  const QColor red = hex(selected ? "#922b21" : "#641e16");
  if (col == enabled_col() && cell(row, col).compare(QLatin1String("no"), Qt::CaseInsensitive) == 0)
    return red;
  // When no Daily Limit column exists its index is -1, cell() reads empty, the limit is nullopt
  // and no usage fill applies.
  if (col >= 0 && col == exact_column(u"Usage Today")) {
    const auto usage = whole_number(cell(row, col));
    const auto limit = whole_number(cell(row, exact_column(u"Daily Limit")));
    if (usage && limit) {
      // At or over the limit is red; with a limit of 100, usage 80 gives 800 >= 800 and the amber
      // fill, usage 79 gives 790 and none.
      if (*usage >= *limit) return red;
      if (*usage * 10 >= *limit * 8) return hex(selected ? "#6d4c41" : "#4a3728");  // 80 % in whole numbers
    }
  }
  return fill;
}

// ---- Drawing

void SpreadsheetGrid::redraw() {
  // Ranges first, since rows, columns or widths may have changed; update() only schedules a
  // repaint of the canvas.
  update_scroll_ranges();
  canvas_->update();
  // Without columns nothing is drawn and the status texts stay as they were.
  if (columns_.empty()) return;
  update_status();
}

// ---- Mouse

void SpreadsheetGrid::on_click(QPoint pos, Qt::KeyboardModifiers modifiers) {
  // Focus moves to the canvas, so keys after a press go to the sheet rather than the edit bar.
  canvas_->setFocus();
  const QPoint at = pos + scroll_offset();
  if (settings_.resizable_columns && at.y() < kHeaderHeight) {
    // A press on a header border starts a resize instead of a selection; on_drag computes the
    // width from the start position and width kept here.
    if (const auto col = is_on_col_border(at.x())) {
      resizing_col_ = *col;
      resize_start_x_ = at.x();
      resize_start_width_ = get_col_width(*col);
      canvas_->setCursor(Qt::SplitHCursor);
      return;
    }
  }
  const bool ctrl = modifiers & Qt::ControlModifier;
  const auto hit = get_cell_at(pos.x(), pos.y());
  // Outside any cell: only a press in the header row may select a column, Ctrl adding it to the
  // selection.
  if (!hit) {
    if (settings_.column_selection && at.y() < kHeaderHeight)
      if (const auto col = get_col_at_x(at.x())) select_column(*col, ctrl);
    return;
  }
  if (hit->second < 0) {
    select_row(hit->first, ctrl);
    return;
  }
  // The Enabled toggle comes before every selection mode, so Shift and Ctrl presses on that column
  // toggle too.
  if (settings_.enabled_toggle && hit->second == enabled_col()) {
    toggle_enabled(*hit);
    return;
  }
  if ((modifiers & Qt::ShiftModifier) && anchor_) {
    extend_selection(hit->first, hit->second);
  } else if (ctrl) {
    std::set<GridCell> cells = selected_;
    // Ctrl flips the cell: erase returns 0 when it was not selected, so it is inserted instead.
    // The anchor moves to it either way.
    if (!cells.erase(*hit)) cells.insert(*hit);
    set_selection(std::move(cells), *hit);
  } else {
    select_only(*hit);
  }
  // Lets on_drag grow the selection while the button stays down.
  dragging_ = true;
  // Selecting another cell ends an open edit without writing: the live update already wrote it.
  update_edit_entry();
  redraw();
}

void SpreadsheetGrid::toggle_enabled(GridCell at) {
  // Only text equal to "yes" after trimming, ignoring case, becomes "No"; anything else, empty
  // included, becomes "Yes". The write skips writable, and the log gives the 1-based row.
  const bool yes =
      cell(at.first, at.second).trimmed().compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
  const QString value = yes ? QStringLiteral("No") : QStringLiteral("Yes");
  write_cell(at.first, at.second, value);
  log(QStringLiteral("Toggled account at row %1: %2").arg(at.first + 1).arg(value));
  select_only(at);
  update_edit_entry();
  redraw();
  if (on_toggle) on_toggle(at.first);
  Q_EMIT cells_changed();
}

void SpreadsheetGrid::on_double_click(QPoint pos) {
  const auto hit = get_cell_at(pos.x(), pos.y());
  // The row-number strip and everything outside the cells are ignored.
  if (!hit || hit->second < 0) return;
  if (hit->second == status_col()) {
    log(QStringLiteral("ℹ️ Status column is read-only (auto-updated from tracking)"));
    return;
  }
  start_editing(hit->first, hit->second);
}

void SpreadsheetGrid::on_drag(QPoint pos) {
  const QPoint at = pos + scroll_offset();
  if (resizing_col_) {
    // Width is the start width plus the pointer's travel, never below kMinColWidth: from 150 px,
    // moving 200 px left gives kMinColWidth.
    col_widths_[*resizing_col_] = std::max(kMinColWidth, resize_start_width_ + (at.x() - resize_start_x_));
    redraw();
    return;
  }
  // Only a drag that started with a press on a cell, and with an anchor, extends the selection.
  if (!dragging_ || !anchor_) return;
  const auto hit = get_cell_at(pos.x(), pos.y());
  // Over the header, the row strip or past the cells the selection stays as it was.
  if (!hit || hit->second < 0) return;
  extend_selection(hit->first, hit->second);
  redraw();
}

void SpreadsheetGrid::on_release() {
  // Ends both a selection drag and a column resize.
  dragging_ = false;
  resizing_col_.reset();
  canvas_->unsetCursor();
}

void SpreadsheetGrid::on_motion(QPoint pos) {
  // Off for accounts, where the cursor never changes over borders.
  if (!settings_.motion_cursor) return;
  const QPoint at = pos + scroll_offset();
  if (settings_.resizable_columns && at.y() < kHeaderHeight && is_on_col_border(at.x()))
    canvas_->setCursor(Qt::SplitHCursor);
  else
    canvas_->unsetCursor();
}

QMenu* SpreadsheetGrid::on_right_click(QPoint pos, QPoint global_pos) {
  const auto hit = get_cell_at(pos.x(), pos.y());
  // A right click on an unselected cell selects it alone; on a selected cell the whole selection
  // stays, so the menu acts on it.
  if (hit && hit->second >= 0 && !is_selected(hit->first, hit->second)) {
    select_only(*hit);
    update_edit_entry();
    redraw();
  }
  auto* menu = new QMenu(this);
  // The menu deletes itself once closed, so the returned pointer is valid only while it is open.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // A given build_context_menu replaces the standard entries entirely.
  if (build_context_menu) {
    build_context_menu(*menu);
  } else {
    add_standard_edit_entries(*menu);
    menu->addSeparator();
    add_row_entries(*menu);
  }
  menu->popup(global_pos);
  return menu;
}

void SpreadsheetGrid::add_standard_edit_entries(QMenu& menu) {
  menu.addAction(QStringLiteral("✂️ Cut (Ctrl+X)"), this, [this] { cut(); });
  menu.addAction(QStringLiteral("📋 Copy (Ctrl+C)"), this, [this] { copy(); });
  menu.addAction(QStringLiteral("📄 Paste (Ctrl+V)"), this, [this] { paste(); });
  menu.addSeparator();
  menu.addAction(QStringLiteral("🗑️ Clear Contents"), this, [this] { delete_content(); });
}

void SpreadsheetGrid::add_row_entries(QMenu& menu) {
  menu.addAction(QStringLiteral("➕ Insert Row Above"), this, [this] { insert_row_at_selection(true); });
  menu.addAction(QStringLiteral("➕ Insert Row Below"), this, [this] { insert_row_at_selection(false); });
  menu.addAction(QStringLiteral("🗑️ Delete Row(s)"), this, [this] { delete_selected_rows(); });
}

// One unit per 120 of wheel delta; the rest is kept, so fine-grained wheels and touchpads add up.
void SpreadsheetGrid::on_mousewheel(int delta) {
  // Three deltas of 40 add up to 120 and scroll one unit. Division truncates toward zero: -200
  // gives -1 unit and keeps -80. A positive delta scrolls up.
  wheel_rest_ += delta;
  const int units = wheel_rest_ / 120;
  wheel_rest_ -= units * 120;
  scroll_by(vscroll_, -units);
}

void SpreadsheetGrid::on_shift_mousewheel(int delta) {
  // The same accumulation, kept apart for Shift+wheel and the horizontal bar.
  shift_wheel_rest_ += delta;
  const int units = shift_wheel_rest_ / 120;
  shift_wheel_rest_ -= units * 120;
  scroll_by(hscroll_, -units);
}

// ---- Keys

void SpreadsheetGrid::on_key(int key, const QString& text) {
  // Navigation, editing and modifier keys never start typing here; they are handled by the other
  // key handlers.
  switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
      return;
    default:
      break;
  }
  // Typing starts an edit only with one selected cell and some text; its first code point must be
  // printable.
  if (selected_.size() != 1 || text.isEmpty()) return;
  const char32_t first = text.toUcs4().value(0);
  if (!QChar::isPrint(first)) return;
  const auto [row, col] = *selected_.begin();
  if (!writable(row, col)) return;
  // The bar is cleared so the typed text replaces the cell's content rather than adding to it.
  start_editing(row, col, true);
  edit_bar_->setText(text);
  // setText does not emit textEdited, so the first character is written through here explicitly.
  on_edit_key();
}

// Movement starts from the anchor: it is the cell the user last placed (a Shift range grows from
// it), where the smallest selected cell may be far away. Without one, the smallest selected cell.
std::optional<GridCell> SpreadsheetGrid::move_origin() const {
  if (selected_.empty()) return std::nullopt;
  // An anchor left outside the rows or columns, for example after rows were deleted, is not used.
  if (anchor_ && anchor_->first >= 0 && anchor_->first < row_count() && anchor_->second >= 0 &&
      anchor_->second < column_count())
    return anchor_;
  return *selected_.begin();
}

void SpreadsheetGrid::move_to(GridCell cell, bool scroll) {
  // Moving always leaves exactly one cell selected and the bar loaded from it.
  select_only(cell);
  update_edit_entry();
  if (scroll) ensure_visible(cell.first, cell.second);
  redraw();
}

void SpreadsheetGrid::on_enter() {
  // The edit is written before moving, so it lands in the cell it was made in; on the last row
  // nothing moves.
  if (editing_) apply_edit();
  const auto from = move_origin();
  if (from && from->first < row_count() - 1) move_to({from->first + 1, from->second}, false);
}

void SpreadsheetGrid::on_tab() {
  if (editing_) apply_edit();
  const auto from = move_origin();
  if (!from) return;
  const auto [row, col] = *from;
  // Tab wraps from the last column to the first column of the next row; on the last cell it stays.
  if (col < column_count() - 1)
    move_to({row, col + 1}, false);
  else if (row < row_count() - 1)
    move_to({row + 1, 0}, false);
}

void SpreadsheetGrid::on_shift_tab() {
  if (editing_) apply_edit();
  const auto from = move_origin();
  if (!from) return;
  const auto [row, col] = *from;
  // Shift+Tab wraps from the first column to the last column of the row above; on the top-left
  // cell it stays.
  if (col > 0)
    move_to({row, col - 1}, false);
  else if (row > 0)
    move_to({row - 1, column_count() - 1}, false);
}

void SpreadsheetGrid::on_arrow_up() {
  const auto from = move_origin();
  // Arrow keys move without writing an open edit; only up and down scroll, and only with
  // scroll_on_up_down.
  if (from && from->first > 0) move_to({from->first - 1, from->second}, settings_.scroll_on_up_down);
}

void SpreadsheetGrid::on_arrow_down() {
  const auto from = move_origin();
  if (from && from->first < row_count() - 1)
    move_to({from->first + 1, from->second}, settings_.scroll_on_up_down);
}

void SpreadsheetGrid::on_arrow_left() {
  const auto from = move_origin();
  if (from && from->second > 0) move_to({from->first, from->second - 1}, false);
}

void SpreadsheetGrid::on_arrow_right() {
  const auto from = move_origin();
  if (from && from->second < column_count() - 1) move_to({from->first, from->second + 1}, false);
}

// ---- Edit bar

void SpreadsheetGrid::load_edit_bar(std::optional<GridCell> source) {
  if (source) {
    // The source and generation are recorded so that later writes from the bar go only to this
    // cell in these rows.
    bar_source_ = Edit{*source, rows_generation_};
    // Echo mode is set before the text, so a masked value is never shown as plain text.
    edit_bar_->setEchoMode(masked(source->second) ? QLineEdit::Password : QLineEdit::Normal);
    edit_bar_->setText(cell(source->first, source->second));
    cell_label_->setText(reference(*source) + QLatin1Char(':'));
  } else {
    bar_source_.reset();
    edit_bar_->setEchoMode(QLineEdit::Normal);
    edit_bar_->clear();
    cell_label_->setText(QStringLiteral("Cell: -"));
  }
}

void SpreadsheetGrid::start_editing(int row, int col, bool clear) {
  // The edit is tied to this cell and generation; cells_moved drops it when rows move.
  editing_ = Edit{{row, col}, rows_generation_};
  load_edit_bar(GridCell{row, col});
  if (clear) edit_bar_->clear();
  edit_bar_->setFocus();
  // Selecting all makes typing replace what the bar shows.
  edit_bar_->selectAll();
}

void SpreadsheetGrid::update_edit_entry() {
  // The bar follows the selection: one cell shows its text, none or several leave it empty.
  load_edit_bar(selected_.size() == 1 ? std::optional<GridCell>(*selected_.begin()) : std::nullopt);
  // The bar now holds another cell's text (or none): an edit of a different cell has ended.
  if (editing_ && (!bar_source_ || bar_source_->cell != editing_->cell)) end_edit();
}

void SpreadsheetGrid::end_edit() {
  editing_.reset();
}

std::optional<GridCell> SpreadsheetGrid::editing_cell() const {
  if (!editing_) return std::nullopt;
  return editing_->cell;
}

void SpreadsheetGrid::on_edit_key() {
  // Writes on every change of the text, so the cell and the sheet follow the bar as the user
  // types.
  if (selected_.size() != 1) return;
  const GridCell target = *selected_.begin();
  // Only the cell the bar was loaded from, in the rows it was loaded from.
  if (!bar_source_ || bar_source_->cell != target || bar_source_->generation != rows_generation_) return;
  if (!writable(target.first, target.second)) return;
  const QString text = edit_bar_->text();
  // cells_changed is emitted only when the text differs; the redraw happens either way.
  if (cell(target.first, target.second) != text) {
    write_cell(target.first, target.second, text);
    Q_EMIT cells_changed();
  }
  redraw();
}

void SpreadsheetGrid::apply_edit() {
  // The cell being edited, or else the single selected cell; with neither, focus simply returns to
  // the sheet.
  std::optional<GridCell> target = editing_cell();
  if (!target && selected_.size() == 1) target = *selected_.begin();
  if (!target) {
    canvas_->setFocus();
    return;
  }
  // The bar must still show this cell from the current rows, and an open edit must come from the
  // current rows too.
  const bool same_rows = bar_source_ && bar_source_->cell == *target &&
                         bar_source_->generation == rows_generation_ &&
                         (!editing_ || editing_->generation == rows_generation_);
  if (!same_rows) {
    // The rows were replaced or moved under the edit: drop it rather than write elsewhere.
    end_edit();
    update_edit_entry();
    canvas_->setFocus();
    return;
  }
  // The Status column and cells outside the lists are never written from the bar.
  if (!writable(target->first, target->second)) {
    end_edit();
    canvas_->setFocus();
    return;
  }
  const QString text = edit_bar_->text();
  const bool changed = cell(target->first, target->second) != text;
  if (changed) write_cell(target->first, target->second, text);
  end_edit();
  canvas_->setFocus();
  redraw();
  // cells_changed follows the redraw and fires only when the text differed.
  if (changed) Q_EMIT cells_changed();
}

void SpreadsheetGrid::cancel_edit() {
  // The bar is reloaded from the cell as it now stands; text already written by on_edit_key stays
  // in it.
  end_edit();
  update_edit_entry();
  canvas_->setFocus();
}

// ---- Clipboard and content

void SpreadsheetGrid::copy() {
  // Rows are joined with line feeds and cells with tabs; unselected cells in between are left out,
  // so (0,0) and (0,2) copy as two adjacent values. The log counts selected cells.
  if (selected_.empty()) return;
  // The set is ordered by row, then column: each row's selected cells in ascending columns.
  QString out;
  int row = selected_.begin()->first;
  bool first = true;
  for (const auto& [r, c] : selected_) {
    if (r != row) {
      out += QLatin1Char('\n');
      row = r;
    } else if (!first) {
      out += QLatin1Char('\t');
    }
    first = false;
    out += tsv_field(cell(r, c));
  }
  QGuiApplication::clipboard()->setText(out);
  log(QStringLiteral("Copied %1 cells").arg(selected_.size()));
}

void SpreadsheetGrid::cut() {
  // Copies first, then clears the same cells.
  copy();
  delete_content();
}

void SpreadsheetGrid::delete_content() {
  // Accounts go on with an empty selection, only to reload the bar and redraw.
  if (selected_.empty() && !settings_.clear_without_selection) return;
  bool changed = false;
  for (const auto& [r, c] : selected_) {
    // Cells past a short row are already empty; out-of-range and Status cells are skipped.
    if (r >= row_count() || c >= static_cast<int>(rows_[r].size()) || !writable(r, c)) continue;
    if (rows_[r][c].isEmpty()) continue;
    write_cell(r, c, QString());
    changed = true;
  }
  update_edit_entry();
  redraw();
  if (changed) Q_EMIT cells_changed();
}

// Pastes from the top-left of the selection's bounding box, whatever its shape: with top-left
// (3,1), two tab-separated values on one line and one value on the next write (3,1), (3,2) and
// (4,1).
void SpreadsheetGrid::paste() {
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty() || selected_.empty()) return;
  const auto [top_left, bottom_right] = *selection_bounds();
  const int top = top_left.first, left = top_left.second;
  const int status = status_col();
  int written = 0;
  const auto lines = parse_tsv(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const int row = top + static_cast<int>(i);
    // Rows missing below the last one are added as full-width empty rows.
    while (row >= row_count()) {
      rows_.emplace_back(columns_.size());
      counts_dirty_ = true;
    }
    for (size_t j = 0; j < lines[i].size(); ++j) {
      const int col = left + static_cast<int>(j);
      // Values past the last column are dropped; the Status column is skipped but still takes up
      // its position.
      if (col >= column_count()) break;
      if (col == status) continue;
      // Values are trimmed, which also removes a CR left from CRLF lines.
      write_cell(row, col, lines[i][j].trimmed());
      ++written;
    }
  }
  if (written == 0 && !settings_.paste_always_logs) return;
  // The edit bar shows the pasted text, so that typing there goes on from what the cell holds.
  update_edit_entry();
  redraw();
  if (settings_.paste_always_logs)
    log(QStringLiteral("Pasted %1 cells").arg(written));
  else
    log(QStringLiteral("📋 Pasted %1 cell(s)").arg(written));
  if (written > 0) Q_EMIT cells_changed();
}

// ---- Rows and columns

void SpreadsheetGrid::add_row() {
  // Appends a full-width empty row; no cell moves, so selection, edit and search results stay
  // valid.
  rows_.emplace_back(columns_.size());
  counts_dirty_ = true;
  redraw();
  Q_EMIT cells_changed();
}

void SpreadsheetGrid::insert_row_at_selection(bool above) {
  if (selected_.empty()) {
    add_row();
    return;
  }
  // Above inserts at the first selected row, below right after it; the cells below move, so
  // selection, edit and search state are reset.
  const int at = selected_.begin()->first + (above ? 0 : 1);
  rows_.insert(rows_.begin() + at, std::vector<QString>(columns_.size()));
  set_selection({}, std::nullopt);
  cells_moved();
  update_edit_entry();
  redraw();
  Q_EMIT cells_changed();
}

void SpreadsheetGrid::delete_selected_rows() {
  // Distinct selected rows, ascending; nothing happens without a selection or when the user says
  // no.
  const std::vector<int> rows = selected_rows();
  if (rows.empty()) return;
  const QString count = QString::number(rows.size());
  if (!prompts_.ask_yes_no(
          "Confirm",
          QString(settings_.delete_rows_question).replace(QStringLiteral("{rows}"), count).toStdString()))
    return;
  // From the highest index down, so the rows between keep their places until they are reached.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (*it < row_count()) rows_.erase(rows_.begin() + *it);
  set_selection({}, std::nullopt);
  cells_moved();
  update_edit_entry();
  redraw();
  log(QString(settings_.deleted_rows_log).replace(QStringLiteral("{rows}"), count));
  Q_EMIT cells_changed();
}

QDialog* SpreadsheetGrid::new_dialog(const QString& title, QSize size, const char* name) {
  // Each dialog is application-modal and deletes itself on close; prepare_dialog runs last, so it
  // can adjust the finished setup.
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QString::fromLatin1(name));
  dialog->setWindowTitle(title);
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->resize(size);
  if (prepare_dialog) prepare_dialog(dialog);
  return dialog;
}

QDialog* SpreadsheetGrid::add_column() {
  // Returns the shown dialog without waiting for it, or nullptr when column edits are off.
  if (!settings_.column_edits) return nullptr;
  QDialog* dialog = new_dialog(QStringLiteral("Add Column"), QSize(300, 100), kAddColumnDialog);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(new QLabel(QStringLiteral("Column Name:")));
  auto* entry = new QLineEdit;
  entry->setObjectName(QString::fromLatin1(kColumnNameEntry));
  entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * 30);
  layout->addWidget(entry);
  auto* add = new QPushButton(QStringLiteral("Add"));
  add->setObjectName(QString::fromLatin1(kAddButton));
  add->setAutoDefault(false);
  set_named_style(add, kConfirmStyle);
  layout->addWidget(add, 0, Qt::AlignHCenter);
  // The Add button and Return in the entry both run this check and add.
  auto confirm = [this, dialog, entry] {
    const QString name = entry->text().trimmed();
    // A refused name leaves the dialog open; names differing only in case are different columns.
    if (name.isEmpty() || exact_column(name) >= 0) return;
    add_columns({name});
    redraw();
    Q_EMIT cells_changed();
    dialog->accept();
  };
  connect(add, &QPushButton::clicked, dialog, confirm);
  connect(entry, &QLineEdit::returnPressed, dialog, confirm);
  dialog->show();
  entry->setFocus();
  return dialog;
}

QDialog* SpreadsheetGrid::delete_column() {
  // Returns the shown dialog without waiting for it, or nullptr when column edits are off or every
  // column is protected.
  if (!settings_.column_edits) return nullptr;
  std::vector<int> removable;
  for (int c = 0; c < column_count(); ++c) {
    // Name and Email, in any case, are never offered for removal.
    const QString lower = columns_[c].toLower();
    if (lower != QLatin1String("name") && lower != QLatin1String("email")) removable.push_back(c);
  }
  if (removable.empty()) {
    prompts_.show_warning("Warning", "Cannot remove Name or Email columns");
    return nullptr;
  }
  QDialog* dialog = new_dialog(QStringLiteral("Delete Column"), QSize(300, 120), kDeleteColumnDialog);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(new QLabel(QStringLiteral("Select column:")));
  auto* choice = new QComboBox;
  choice->setObjectName(QString::fromLatin1(kColumnChoice));
  // Each item stores the column's position at the time the dialog opened.
  for (int c : removable) choice->addItem(columns_[c], c);
  choice->setCurrentIndex(0);
  layout->addWidget(choice);
  auto* remove = new QPushButton(QStringLiteral("Delete"));
  remove->setObjectName(QString::fromLatin1(kDeleteButton));
  remove->setAutoDefault(false);
  set_named_style(remove, kConfirmStyle);
  layout->addWidget(remove, 0, Qt::AlignHCenter);
  connect(remove, &QPushButton::clicked, dialog, [this, dialog, choice] {
    const int col = choice->currentData().toInt();
    // The list was taken when the dialog opened; a column that has since moved is not removed.
    if (col < 0 || col >= column_count() || columns_[col] != choice->currentText()) return;
    // The column goes from the names and from every row long enough to hold it; later cells shift
    // left, so positions change.
    columns_.erase(columns_.begin() + col);
    for (auto& row : rows_)
      if (col < static_cast<int>(row.size())) row.erase(row.begin() + col);
    set_selection({}, std::nullopt);
    cells_moved();
    update_edit_entry();
    redraw();
    Q_EMIT cells_changed();
    dialog->accept();
  });
  dialog->show();
  return dialog;
}

// ---- Search

bool SpreadsheetGrid::is_search_result(int row, int col) const {
  // Binary search works since rebuild_search_results adds cells in row, then column order, the
  // order GridCell compares in.
  return std::binary_search(search_results_.begin(), search_results_.end(), GridCell{row, col});
}

void SpreadsheetGrid::rebuild_search_results(const QString& query) {
  search_results_.clear();
  // Case is ignored; only cells inside the column list are searched.
  const QStringMatcher matcher(query, Qt::CaseInsensitive);
  const int columns = column_count();
  for (int r = 0; r < row_count(); ++r) {
    const auto& row = rows_[r];
    const int cells = std::min(columns, static_cast<int>(row.size()));
    for (int c = 0; c < cells; ++c)
      if (matcher.indexIn(row[c]) >= 0) search_results_.emplace_back(r, c);
  }
}

void SpreadsheetGrid::search() {
  if (!search_box_) return;
  // Trimmed and lowered; an empty query clears the search instead.
  const QString query = search_box_->text().trimmed().toLower();
  if (query.isEmpty()) {
    clear_search();
    return;
  }
  rebuild_search_results(query);
  if (!search_results_.empty()) {
    search_current_index_ = 0;
    // Jumps to the first result, selecting and scrolling to it.
    goto_search_result(0);
    redraw();
    // Status text is set after redraw, because redraw's update_status rewrites the same label.
    set_status_text(QStringLiteral("Found %1 result(s) for '%2'").arg(search_results_.size()).arg(query));
  } else {
    search_current_index_ = -1;
    redraw();
    set_status_text(QStringLiteral("No results found for '%1'").arg(query));
  }
}

void SpreadsheetGrid::search_live() {
  if (!search_box_) return;
  const QString query = search_box_->text().trimmed().toLower();
  // Marks matches without moving the selection or resetting the current index.
  if (query.size() < 3) return;
  rebuild_search_results(query);
  redraw();
}

void SpreadsheetGrid::search_next() {
  if (search_results_.empty()) {
    prompts_.show_info("Search", "No search results. Please search first.");
    return;
  }
  const int count = static_cast<int>(search_results_.size());
  // Wraps around and never goes negative: from -1 it goes to 0, from the last result back to 0.
  search_current_index_ = ((search_current_index_ + 1) % count + count) % count;
  goto_search_result(search_current_index_);
}

void SpreadsheetGrid::search_previous() {
  if (search_results_.empty()) {
    prompts_.show_info("Search", "No search results. Please search first.");
    return;
  }
  const int count = static_cast<int>(search_results_.size());
  // With 5 results, going back from 0: -1 % 5 is -1, plus 5 gives 4, so the last result.
  search_current_index_ = ((search_current_index_ - 1) % count + count) % count;
  goto_search_result(search_current_index_);
}

void SpreadsheetGrid::goto_search_result(int index) {
  // Out-of-range indexes are ignored.
  if (index < 0 || index >= static_cast<int>(search_results_.size())) return;
  search_current_index_ = index;
  const GridCell target = search_results_[index];
  select_only(target);
  // Scrolls only vertically to bring the result's row into view.
  ensure_visible(target.first, target.second);
  update_edit_entry();
  redraw();
  set_status_text(QStringLiteral("Result %1 of %2").arg(index + 1).arg(search_results_.size()));
}

void SpreadsheetGrid::clear_search() {
  // Empties the box, the results and the current index, then reports in the status label.
  if (search_box_) search_box_->clear();
  search_results_.clear();
  search_current_index_ = -1;
  redraw();
  set_status_text(QStringLiteral("Search cleared"));
}

}  // namespace quorvel
