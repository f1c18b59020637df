#include "gui/common/hover_tip.h"

#include <QEvent>
#include <QLabel>
#include <QScreen>
#include <QWidget>

namespace quorvel {
namespace {

constexpr const char* kTipProperty = "quorvelHoverTip";

QPointer<QLabel>& current_tip() {
  static QPointer<QLabel> tip;
  return tip;
}

}  // namespace

void HoverTip::_bind_tooltip(QWidget* widget, const QString& text) {
  const bool bound = widget->property(kTipProperty).isValid();
  widget->setProperty(kTipProperty, text);
  if (!bound) widget->installEventFilter(new HoverTip(widget));
}

QString HoverTip::text_of(const QWidget* widget) {
  return widget->property(kTipProperty).toString();
}

QLabel* HoverTip::show_at(const QString& text, const QPoint& global_pos) {
  close_current();
  auto* tip = new QLabel(text, nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  tip->setObjectName(kObjectName);
  tip->setAttribute(Qt::WA_DeleteOnClose);
  tip->setAttribute(Qt::WA_ShowWithoutActivating);
  tip->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  tip->setStyleSheet(
      "QLabel { background-color: #ffffe0; color: #000000; border: 1px solid #000000; padding: 6px 8px;"
      " font-family: Arial; font-size: 9pt; }");
  tip->adjustSize();
  tip->move(global_pos);
  tip->show();
  current_tip() = tip;
  return tip;
}

QLabel* HoverTip::show_beside(const QString& text, QWidget* control) {
  QLabel* tip = show_at(text, QPoint());
  const QPoint top_left = control->mapToGlobal(QPoint(0, 0));
  int x = top_left.x() - 10 - tip->width();
  const QScreen* screen = control->screen();
  const int screen_left = screen ? screen->geometry().left() : 0;
  if (x < screen_left) x = top_left.x() + control->width() + 10;
  tip->move(x, top_left.y() + 2);
  return tip;
}

void HoverTip::close_current() {
  if (QLabel* tip = current_tip()) {
    current_tip() = nullptr;
    tip->close();
  }
}

QLabel* HoverTip::current() {
  return current_tip();
}

bool HoverTip::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter: {
      const QString text = text_of(static_cast<QWidget*>(watched));
      if (!text.isEmpty()) show_beside(text, static_cast<QWidget*>(watched));
      break;
    }
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::Hide:
      close_current();
      break;
    default:
      break;
  }
  return false;
}

}  // namespace quorvel
