#pragma once
// Finding a window's parts by object name in widget tests.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QString>
#include <QWidget>

namespace quorvel::testing {

template <typename W>
W* child(const QWidget& w, const char* name) {
  W* found = w.findChild<W*>(QString::fromUtf8(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

inline void click(const QWidget& w, const char* name) {
  child<QPushButton>(w, name)->click();
}

}  // namespace quorvel::testing
