#pragma once
// Pieces the two address-list managers share.
#include <functional>

class QLineEdit;
class QPushButton;
class QString;
class QVBoxLayout;
class QWidget;

namespace quorvel {

// A toolbar button that Return in the search box does not press.
QPushButton* manager_button(const char* text, const char* object_name);

// The "Search:" row under the toolbar; `on_change` runs with each edit, in `context`'s lifetime.
QLineEdit* add_search_row(QVBoxLayout* layout, const char* object_name, QWidget* context,
                          std::function<void(const QString&)> on_change);

}  // namespace quorvel
