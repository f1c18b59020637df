#pragma once
// The application's look: the named colours every view draws with, and the style sheet that
// gives each kind of control its look. UI thread only (fonts need the QGuiApplication).
#include <QColor>
#include <QString>
#include <map>
#include <string>

class QApplication;
class QFrame;
class QPalette;
class QWidget;

namespace quorvel {

using ThemeColors = std::map<std::string, QColor>;

// navy, primary_blue, primary_blue_2, cyan, cyan_2, text, white, header_bg, card_bg, accent,
// button_bg, button_hover, success, danger, warning.
const ThemeColors& theme_colors();
// "#rrggbb" of a theme colour; throws std::out_of_range for an unknown name.
QString theme_color(const std::string& name);

// "Segoe UI" where it is installed, else the first installed of a few clean sans families,
// else the platform's general font.
QString theme_font_family();

// Colours the control looks give by value rather than by a theme name: disabled_text,
// entry_focus_bg, table_selected, table_selected_text, note_text.
const ThemeColors& control_colors();

// The whole application's style sheet, every colour taken from `colors` (or control_colors()).
// It sets no font where code may set one; the general font is the application's.
QString application_style_sheet(const ThemeColors& colors);

// The theme's colours as a palette, for what the style sheet leaves to it.
QPalette theme_palette();

// The theme for every window: ThemeStyle under the style sheet, the theme palette and the
// theme font (10 pt) as the application's. Once, before any window is built.
void apply_application_theme(QApplication& app);

// The named control styles of the sheet, set on a widget with set_named_style.
inline constexpr const char* kPrimaryStyle = "Primary";  // buttons
inline constexpr const char* kDangerStyle = "Danger";    // buttons
inline constexpr const char* kGreenStyle = "green";      // progress bars
inline constexpr const char* kNoteStyle = "note";        // small grey explanatory labels
// The common dialog look: the inner panel (a QFrame) and its confirming and cancelling buttons.
inline constexpr const char* kDialogPanelStyle = "dialog_panel";
inline constexpr const char* kConfirmStyle = "confirm";
inline constexpr const char* kCancelStyle = "cancel";
void set_named_style(QWidget* widget, const char* style);
// The dialog panel filling `dialog` inside a 10 px margin, with a padded column layout.
QFrame* add_dialog_panel(QWidget* dialog);

}  // namespace quorvel
