/*
 * Paints check box and radio button indicators itself and hands every other primitive to a Fusion
 * base style. drawPrimitive picks the painter by element. Both painters read option->state to
 * choose frame, fill and mark colours, taking them from colors_ and from control_colors' disabled
 * colour.
 */
#include "gui/common/theme_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace quorvel {

// QProxyStyle takes ownership of the Fusion style created here. colors_ must hold every name
// passed to colour(), or at() throws.
ThemeStyle::ThemeStyle(ThemeColors colors)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), colors_(std::move(colors)) {}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
  switch (element) {
    case PE_IndicatorCheckBox:
    // Check boxes inside item views are drawn the same way as standalone ones.
    case PE_IndicatorItemViewItemCheck:
      draw_check_indicator(option, painter);
      return;
    case PE_IndicatorRadioButton:
      draw_radio_indicator(option, painter);
      return;
    default:
      QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
}

// Unticked: an empty field in a blue frame. Ticked: filled cyan with a navy tick. The frame turns
// cyan under the pointer or with the focus.
void ThemeStyle::draw_check_indicator(const QStyleOption* option, QPainter* painter) const {
  const bool enabled = option->state & State_Enabled;
  const bool on = option->state & State_On;
  const bool partly = option->state & State_NoChange;
  const bool lit = option->state & (State_MouseOver | State_HasFocus);
  const QColor disabled = control_colors().at("disabled_text");
  // Insets the box by half a pixel so the 1 px pen falls on pixel centres and stays inside
  // option->rect.
  const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // Disabled takes precedence over lit, so a disabled box under the pointer keeps the disabled
  // frame.
  painter->setPen(QPen(!enabled ? disabled : lit ? colour("cyan") : colour("primary_blue"), 1));
  painter->setBrush(!enabled ? colour("navy") : (on || partly) ? colour("cyan") : colour("card_bg"));
  painter->drawRoundedRect(box, 3, 3);
  const QColor mark = enabled ? colour("navy") : disabled;
  const qreal w = box.width(), h = box.height();
  if (on) {
    QPainterPath tick;
    tick.moveTo(box.left() + 0.22 * w, box.top() + 0.52 * h);
    tick.lineTo(box.left() + 0.42 * w, box.top() + 0.72 * h);
    tick.lineTo(box.left() + 0.78 * w, box.top() + 0.30 * h);
    // The tick's width grows with the box but never drops below 1.5 px. A 14 px box is 13 px after
    // the inset, which gives 13/7 ≈ 1.86 px.
    painter->setPen(QPen(mark, std::max(1.5, w / 7), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(tick);
  } else if (partly) {
    painter->setPen(QPen(mark, std::max(1.5, h / 7), Qt::SolidLine, Qt::RoundCap));
    painter->drawLine(QPointF(box.left() + 0.25 * w, box.center().y()),
                      QPointF(box.right() - 0.25 * w, box.center().y()));
  }
  painter->restore();
}

// A ring on an empty field; the selected one has a cyan dot.
void ThemeStyle::draw_radio_indicator(const QStyleOption* option, QPainter* painter) const {
  const bool enabled = option->state & State_Enabled;
  const bool on = option->state & State_On;
  const bool lit = option->state & (State_MouseOver | State_HasFocus);
  const QColor disabled = control_colors().at("disabled_text");
  const QRectF ring = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(QPen(!enabled ? disabled : lit ? colour("cyan") : colour("primary_blue"), 1));
  painter->setBrush(enabled ? colour("card_bg") : colour("navy"));
  painter->drawEllipse(ring);
  if (on) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(enabled ? colour("cyan") : disabled);
    // The dot's radius is 28% of the ring's smaller side. A 13 px ring gives about 3.6 px, so a
    // dot about 7 px across.
    const qreal r = std::min(ring.width(), ring.height()) * 0.28;
    painter->drawEllipse(ring.center(), r, r);
  }
  painter->restore();
}

}  // namespace quorvel
