/*
 * Builds the buttons and separators that the editors' toolbars share. toolbar_button makes a push
 * button with a UTF-8 caption and an object name for tests, and grid_save_button restyles one with
 * a fixed bold green look. The add_ helpers connect a click to a callback and place the button in
 * a row, parenting it to the row's widget. add_toolbar_separator places a sunken vertical line
 * between two 5 px gaps.
 */
#include "gui/editors/editor_toolbar.h"

#include <QBoxLayout>
#include <QFrame>
#include <QPushButton>

namespace quorvel {

QPushButton* toolbar_button(const char* text, const char* object_name, QWidget* parent) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  // The object name is Latin-1, so it should be plain ASCII; tests look buttons up by it.
  button->setObjectName(QString::fromLatin1(object_name));
  return button;
}

QPushButton* grid_save_button(const char* text, const char* object_name, QWidget* parent) {
  QPushButton* button = toolbar_button(text, object_name, parent);
  // A fixed bold 9 pt Arial keeps the Save button the same size whatever font the theme sets.
  QFont font(QStringLiteral("Arial"), 9);
  font.setBold(true);
  button->setFont(font);
  button->setCursor(Qt::PointingHandCursor);
  // Its own colours, whatever the theme: raised, light green, darker text, brighter when pressed.
  button->setStyleSheet(QStringLiteral(
      "QPushButton { background-color: #90EE90; color: #1a3a5c; padding: 3px 10px;"
      " border: 2px outset #90EE90; }"
      "QPushButton:pressed { background-color: #7CFC00; border-style: inset; }"));
  return button;
}

namespace {

QPushButton* add_button(QBoxLayout* row, QPushButton* button, std::function<void()> action) {
  // The button is the context object, so the connection ends when the button is destroyed. The
  // lambda takes no arguments, which drops clicked's checked flag before `action` runs.
  QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
  row->addWidget(button);
  return button;
}

}  // namespace

QPushButton* add_toolbar_button(QBoxLayout* row, const char* text, const char* object_name,
                                std::function<void()> action) {
  // The button's parent is the row's parent widget, so the row must already sit on a widget, or be
  // nested in a layout that does, for the button to be owned.
  return add_button(row, toolbar_button(text, object_name, row->parentWidget()), std::move(action));
}

QPushButton* add_save_button(QBoxLayout* row, const char* text, const char* object_name,
                             std::function<void()> action) {
  return add_button(row, grid_save_button(text, object_name, row->parentWidget()), std::move(action));
}

void add_toolbar_separator(QBoxLayout* layout, QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addSpacing(5);
  layout->addWidget(line);
  layout->addSpacing(5);
}

}  // namespace quorvel
