/*
 * Paints a SpreadsheetGrid and forwards input to it. The canvas holds no cell data, only fonts,
 * theme colours and a cache of pre-rendered emoji text. On each paint it reads columns, widths,
 * fills, text, scroll offset and selection from the grid. Mouse, wheel and key events become the
 * grid's on_* and editing calls. The grid's settings choose the header colour, motion tracking,
 * sideways wheel scrolling and whether the search keys are active.
 */
#include "gui/editors/grid_canvas.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <vector>

#include "gui/common/theme.h"
#include "gui/editors/spreadsheet_grid.h"

namespace quorvel {
namespace {

using G = SpreadsheetGrid;

// Cap on cached text images. Reaching it empties the whole cache rather than evicting single
// entries.
constexpr qsizetype kMaxTextImages = 512;

bool has_surrogates(const QString& text) {
  // A high surrogate starts a character outside the Basic Multilingual Plane, where colour emoji
  // lie. Any such string takes the cached-image path in draw_text.
  return std::any_of(text.begin(), text.end(), [](QChar ch) { return ch.isHighSurrogate(); });
}

bool ctrl_key(const QKeyEvent& e, int key) {
  return (e.modifiers() & Qt::ControlModifier) && e.key() == key;
}

}  // namespace

// Fonts and theme colours are read once here, so later changes to the theme or the font settings
// do not reach an existing canvas.
GridCanvas::GridCanvas(SpreadsheetGrid& grid, QWidget* parent)
    : QWidget(parent),
      grid_(grid),
      header_font_(QStringLiteral("Arial"), grid.settings().header_font_pt, QFont::Bold),
      number_font_(QStringLiteral("Arial"), 9),
      cell_font_(QStringLiteral("Arial"), grid.settings().cell_font_pt),
      card_bg_(theme_colors().at("card_bg")),
      primary_blue_(theme_colors().at("primary_blue")),
      cyan_(theme_colors().at("cyan")),
      text_(theme_colors().at("text")),
      header_bg_(theme_colors().at("header_bg")) {
  setObjectName(QStringLiteral("sheet"));
  setFocusPolicy(Qt::StrongFocus);
  // The whole rect is filled first in paintEvent, which keeps the opaque-paint promise true.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // With tracking on, moves without a pressed button reach on_motion.
  setMouseTracking(grid.settings().motion_cursor);
  setMinimumSize(100, 60);
}

// Only the rows and columns inside the view are painted; everything is placed in sheet
// coordinates, so what shows is the same as painting the whole sheet and scrolling it.
void GridCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), card_bg_);
  const int columns = grid_.column_count();
  if (columns > 0) {
    const QPoint offset = grid_.scroll_offset();
    const QRect view(offset, size());
    p.translate(-offset);

    // xs[c] is column c's left edge in sheet coordinates, after the row header. A 40 px header and
    // widths 100 and 80 give xs = 40, 140, 220.
    std::vector<int> xs(columns + 1, G::kRowHeaderWidth);
    for (int c = 0; c < columns; ++c) xs[c + 1] = xs[c] + grid_.get_col_width(c);
    // c0 skips every column whose right edge is at or left of the view.
    int c0 = 0;
    while (c0 < columns && xs[c0 + 1] <= view.left()) ++c0;
    int c1 = c0;
    while (c1 < columns && xs[c1] <= view.right()) ++c1;  // columns c0 … c1 - 1 show

    const int status = grid_.status_col();
    // The header row is painted only when it is scrolled into view. The status column always keeps
    // header_bg and gets the lock mark.
    if (view.top() < G::kHeaderHeight) {
      const QColor header_fill = grid_.settings().blue_headers ? primary_blue_ : header_bg_;
      for (int c = c0; c < c1; ++c) {
        const QRect box(xs[c], 0, xs[c + 1] - xs[c], G::kHeaderHeight);
        p.fillRect(box, c == status ? header_bg_ : header_fill);
        p.setPen(cyan_);
        p.drawRect(box);
        const QString& name = grid_.columns()[c];
        draw_text(p, box, Qt::AlignCenter, c == status ? QStringLiteral("🔒 ") + name : name, header_font_,
                  text_);
      }
      if (view.left() < G::kRowHeaderWidth) {
        const QRect corner(0, 0, G::kRowHeaderWidth, G::kHeaderHeight);
        p.fillRect(corner, header_bg_);
        p.setPen(cyan_);
        p.drawRect(corner);
      }
    }

    // Rows come from integer division. With a 30 px header, 24 px rows and a view from y 100 to
    // 300, r0 = 70/24 = 2 and r1 = 270/24 = 11, clamped to the last row. A view wholly above the
    // first row gives r1 = -1 and no rows.
    const int r0 = std::max(0, (view.top() - G::kHeaderHeight) / G::kRowHeight);
    const int r1 =
        std::min(grid_.row_count() - 1,
                 view.bottom() < G::kHeaderHeight ? -1 : (view.bottom() - G::kHeaderHeight) / G::kRowHeight);
    for (int r = r0; r <= r1; ++r) {
      const int y = G::kHeaderHeight + r * G::kRowHeight;
      if (view.left() < G::kRowHeaderWidth) {
        const QRect box(0, y, G::kRowHeaderWidth, G::kRowHeight);
        p.fillRect(box, header_bg_);
        p.setPen(primary_blue_);
        p.drawRect(box);
        draw_text(p, box, Qt::AlignCenter, QString::number(r + 1), number_font_, text_);
      }
      for (int c = c0; c < c1; ++c) {
        const QRect box(xs[c], y, xs[c + 1] - xs[c], G::kRowHeight);
        p.fillRect(box, grid_.cell_fill(r, c));
        p.setPen(primary_blue_);
        p.drawRect(box);
        const QString text = grid_.display_text(r, c);
        if (text.isEmpty()) continue;
        draw_text(p, box.adjusted(5, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text, cell_font_,
                  c == status ? cyan_ : text_);
      }
    }

    if (const auto bounds = grid_.selection_bounds()) {
      const auto [top_left, bottom_right] = *bounds;
      // The box spans from the top-left cell's corner to the far corner of the bottom-right cell,
      // so a single cell gets a frame of its own size.
      const QRect box(
          QPoint(grid_.get_col_x(top_left.second), G::kHeaderHeight + top_left.first * G::kRowHeight),
          QPoint(grid_.get_col_x(bottom_right.second + 1),
                 G::kHeaderHeight + (bottom_right.first + 1) * G::kRowHeight));
      // The view is widened by 2 px so that a 2 px stroke lying just outside the view edge is
      // still drawn.
      if (box.intersects(view.adjusted(-2, -2, 2, 2))) {
        p.setPen(QPen(cyan_, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(box);
      }
    }
    // The transform is reset so that the focus frame is drawn in widget coordinates.
    p.resetTransform();
  }
  if (hasFocus()) {
    p.setPen(primary_blue_);
    p.setBrush(Qt::NoBrush);
    // The frame is shrunk by 1 px so its right and bottom lines fall inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

// Colour emoji come from bitmap fonts that are decoded and scaled again on every draw, which
// costs more than all the other cells together; the few texts that hold them (the status words,
// the lock mark) are drawn once into an image and reused.
void GridCanvas::draw_text(QPainter& p, const QRect& box, int flags, const QString& text, const QFont& font,
                           const QColor& color) {
  if (!has_surrogates(text)) {
    p.setFont(font);
    p.setPen(color);
    p.drawText(box, flags, text);
    return;
  }
  const qreal ratio = devicePixelRatioF();
  // The key covers font, colour, box size, flags, pixel ratio and text, so a change to any of them
  // renders a new image.
  const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6")
                          .arg(font.key(), color.name())
                          .arg(box.width())
                          .arg(box.height())
                          .arg(flags)
                          .arg(ratio) +
                      QLatin1Char('|') + text;
  auto it = text_images_.find(key);
  if (it == text_images_.end()) {
    if (text_images_.size() >= kMaxTextImages) text_images_.clear();
    // The pixmap is sized in device pixels and tagged with the ratio, so it draws sharp and at box
    // size on scaled screens.
    QPixmap image(box.size() * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRect(QPoint(0, 0), box.size()), flags, text);
    painter.end();
    it = text_images_.insert(key, image);
  }
  p.drawPixmap(box.topLeft(), *it);
}

void GridCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new canvas size changes how far the grid can scroll.
  grid_.update_scroll_ranges();
}

void GridCanvas::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // Repaints to draw or remove the focus frame.
  update();
}

void GridCanvas::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void GridCanvas::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  // Only the left and right buttons are handled; other buttons are ignored.
  if (event->button() == Qt::LeftButton)
    grid_.on_click(pos, event->modifiers());
  else if (event->button() == Qt::RightButton)
    grid_.on_right_click(pos, event->globalPosition().toPoint());
}

// Replaces the second press of a double-click (Qt's default would press again).
void GridCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    grid_.on_double_click(event->position().toPoint());
  else if (event->button() == Qt::RightButton)
    grid_.on_right_click(event->position().toPoint(), event->globalPosition().toPoint());
}

void GridCanvas::mouseMoveEvent(QMouseEvent* event) {
  // Drag events are sent only while the left button is held; other moves go to on_motion.
  if (event->buttons() & Qt::LeftButton)
    grid_.on_drag(event->position().toPoint());
  else
    grid_.on_motion(event->position().toPoint());
}

void GridCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) grid_.on_release();
}

// Shift+wheel scrolls sideways; some platforms already turn it into a horizontal delta, and a
// touchpad's sideways swipe comes as one. Without that setting Shift makes no difference.
void GridCanvas::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  const bool sideways = grid_.settings().shift_wheel;
  // With shift_wheel on: Shift plus (0, -120) scrolls sideways by -120, Shift plus (-120, 0) does
  // the same, and no Shift with a pure horizontal delta also scrolls sideways. With it off, Shift
  // is ignored and a pure horizontal delta does nothing.
  if (sideways && (event->modifiers() & Qt::ShiftModifier))
    grid_.on_shift_mousewheel(delta.y() != 0 ? delta.y() : delta.x());
  else if (delta.y() != 0)
    grid_.on_mousewheel(delta.y());
  else if (sideways && delta.x() != 0)
    grid_.on_shift_mousewheel(delta.x());
  // Always accepted, so the wheel never scrolls a parent widget.
  event->accept();
}

bool GridCanvas::event(QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    // Tab and Shift+Tab move in the sheet, never the keyboard focus out of it.
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      keyPressEvent(key);
      return true;
    }
  } else if (event->type() == QEvent::ShortcutOverride) {
    // The sheet's own keys win over window shortcuts while it has focus.
    auto* key = static_cast<QKeyEvent*>(event);
    const bool ctrl = key->modifiers() & Qt::ControlModifier;
    const int k = key->key();
    const bool search = grid_.settings().search;
    // Accepting these in ShortcutOverride makes Qt deliver them as key presses to keyPressEvent
    // instead of firing a matching window shortcut.
    if ((ctrl && (k == Qt::Key_C || k == Qt::Key_X || k == Qt::Key_V || k == Qt::Key_A)) ||
        (search && ((ctrl && k == Qt::Key_F) || k == Qt::Key_F3 || k == Qt::Key_Escape)) ||
        k == Qt::Key_Delete || k == Qt::Key_Backspace) {
      event->accept();
      return true;
    }
  }
  return QWidget::event(event);
}

void GridCanvas::keyPressEvent(QKeyEvent* event) {
  const bool search = grid_.settings().search;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  const int key = event->key();
  if (ctrl_key(*event, Qt::Key_C)) {
    grid_.copy();
  } else if (ctrl_key(*event, Qt::Key_X)) {
    grid_.cut();
  } else if (ctrl_key(*event, Qt::Key_V)) {
    grid_.paste();
  } else if (ctrl_key(*event, Qt::Key_A)) {
    grid_.select_all();
  } else if (search && ctrl_key(*event, Qt::Key_F)) {
    // search_box may return null, and then Ctrl+F does nothing.
    if (QLineEdit* box = grid_.search_box()) box->setFocus();
  } else if (search && key == Qt::Key_F3) {
    shift ? grid_.search_previous() : grid_.search_next();
  } else if (search && key == Qt::Key_Escape) {
    grid_.clear_search();
  } else if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
    grid_.delete_content();
  } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    grid_.on_enter();
  } else if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && shift)) {
    grid_.on_shift_tab();
  } else if (key == Qt::Key_Tab) {
    grid_.on_tab();
  } else if (key == Qt::Key_Up) {
    grid_.on_arrow_up();
  } else if (key == Qt::Key_Down) {
    grid_.on_arrow_down();
  } else if (key == Qt::Key_Left) {
    grid_.on_arrow_left();
  } else if (key == Qt::Key_Right) {
    grid_.on_arrow_right();
  } else {
    // Every other key, including plain letters, goes to on_key together with its typed text.
    grid_.on_key(key, event->text());
  }
  // Always accepted, so no key press propagates to the parent widget.
  event->accept();
}

}  // namespace quorvel
