#pragma once
// The sheet of a SpreadsheetGrid: paints the visible part of the header, row numbers and cells,
// and hands its pointer and key events to the grid's handlers (the bindings live here, the
// behaviour in the grid). UI thread only.
#include <QColor>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QWidget>

class QPainter;

namespace quorvel {

class SpreadsheetGrid;

class GridCanvas final : public QWidget {
 public:
  GridCanvas(SpreadsheetGrid& grid, QWidget* parent);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Draws `text` left-aligned and vertically centred in `box`, clipped to it.
  void draw_text(QPainter& p, const QRect& box, int flags, const QString& text, const QFont& font,
                 const QColor& color);

  SpreadsheetGrid& grid_;
  QFont header_font_;
  QFont number_font_;
  QFont cell_font_;
  QColor card_bg_, primary_blue_, cyan_, text_, header_bg_;
  QHash<QString, QPixmap> text_images_;  // texts with colour emoji, drawn once
};

}  // namespace quorvel
