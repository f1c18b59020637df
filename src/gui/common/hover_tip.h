#pragma once
// Hover tips: a small undecorated window that stays above all others, showing a control's tip
// while the pointer is over it. Only one tip exists at a time. UI thread only.
#include <QObject>
#include <QPointer>
#include <QString>

class QLabel;
class QPoint;
class QWidget;

namespace quorvel {

class HoverTip final : public QObject {
 public:
  // Gives `widget` the tip `text` (an empty text removes it); binding again replaces the text.
  static void _bind_tooltip(QWidget* widget, const QString& text);
  // The tip bound to `widget`, or "".
  static QString text_of(const QWidget* widget);

  // Shows `text` in a new tip (closing the old one) with its top-left corner at `global_pos`.
  static QLabel* show_at(const QString& text, const QPoint& global_pos);
  // Shows `text` beside `control`: top 2 px below the control's top, right edge 10 px left of
  // it, or 10 px right of it when the left side would leave the screen.
  static QLabel* show_beside(const QString& text, QWidget* control);
  static void close_current();
  static QLabel* current();

  static constexpr const char* kObjectName = "hover_tip";

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit HoverTip(QObject* parent) : QObject(parent) {}
};

}  // namespace quorvel
