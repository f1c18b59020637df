#pragma once
// The style under the application's style sheet. The sheet cannot draw a tick or a dot, so the
// check box and radio button indicators are drawn here, flat in the theme's colours; everything
// else is left to the sheet and, below it, Fusion. UI thread only.
#include <QProxyStyle>

#include "gui/common/theme.h"

namespace quorvel {

class ThemeStyle final : public QProxyStyle {
 public:
  explicit ThemeStyle(ThemeColors colors);

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;

 private:
  void draw_check_indicator(const QStyleOption* option, QPainter* painter) const;
  void draw_radio_indicator(const QStyleOption* option, QPainter* painter) const;
  QColor colour(const char* name) const { return colors_.at(name); }

  const ThemeColors colors_;
};

}  // namespace quorvel
