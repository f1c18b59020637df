#pragma once
// Pieces the editors' toolbars share. UI thread only.
#include <functional>

class QBoxLayout;
class QPushButton;
class QWidget;

namespace quorvel {

// A toolbar button of the usual look, named for tests.
QPushButton* toolbar_button(const char* text, const char* object_name, QWidget* parent);
// The light green Save button of the grids' toolbars.
QPushButton* grid_save_button(const char* text, const char* object_name, QWidget* parent);
// The two above, clicked runs `action`, added to `row` (whose parent widget owns it).
QPushButton* add_toolbar_button(QBoxLayout* row, const char* text, const char* object_name,
                                std::function<void()> action);
QPushButton* add_save_button(QBoxLayout* row, const char* text, const char* object_name,
                             std::function<void()> action);
// A vertical line between groups of toolbar buttons.
void add_toolbar_separator(QBoxLayout* layout, QWidget* parent);

}  // namespace quorvel
