#pragma once
// The application's theme for one widget test, and its undoing for the tests after it.
#include <QApplication>
#include <QStyleFactory>

#include "gui/common/theme.h"

namespace quorvel::testing {

inline void apply_theme() {
  apply_application_theme(*qApp);
}

inline void undo_theme() {
  qApp->setStyleSheet(QString());
  qApp->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  qApp->setPalette(qApp->style()->standardPalette());
}

}  // namespace quorvel::testing
