/*
 * Turns two colour maps into the whole application's look. theme_colors holds the named theme
 * colours, with accent, button_bg and button_hover copied from others, and control_colors holds
 * values that particular controls use. application_style_sheet replaces each "@name" in the sheet
 * text with the colour of that name, searching the map it is given and then control_colors.
 * theme_palette puts the same colours on palette roles for what the sheet leaves out.
 * apply_application_theme installs style, palette, font and sheet in that order, and
 * set_named_style tags a widget with the quorvelStyle value that the sheet's attribute selectors
 * match.
 */
#include "gui/common/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QPalette>
#include <QStringList>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>
#include <cctype>
#include <stdexcept>

#include "gui/common/theme_style.h"

namespace quorvel {
namespace {

// "@name" stands for a colour. No rule sets a font where code may set one (labels, check
// boxes, radio buttons, any widget): a font in a rule wins over the widget's own. Windows are
// navy; labels, boxes and containers have no ground of their own, so they stand on whatever
// holds them (a navy window, a card-coloured group or dialog panel, a table).
//
// Arrows are bordered boxes of 1 px: the coloured side makes the triangle, the sides in the
// colour behind it hide the rest. Indicators of check boxes and radio buttons come from
// ThemeStyle: a rule for them here would stop it from drawing them.
constexpr const char* kSheet = R"(
QWidget { color: @text; }
QMainWindow, QDialog { background-color: @navy; }
QGroupBox { background-color: @card_bg; border: 1px solid @primary_blue; margin-top: 14px;
  padding-top: 6px; color: @cyan; font-size: 11pt; font-weight: bold; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px;
  background-color: @card_bg; color: @cyan; }
QLabel, QCheckBox, QRadioButton { color: @text; }
QLabel[quorvelStyle="note"] { color: @note_text; font-size: 9pt; }
QCheckBox:disabled, QRadioButton:disabled { color: @disabled_text; }
QPushButton { background-color: @button_bg; color: @white; padding: 8px 12px; border: none;
  font-size: 10pt; font-weight: bold; }
QPushButton:hover, QPushButton:pressed { background-color: @button_hover; }
QPushButton:disabled { background-color: @card_bg; color: @disabled_text; }
QPushButton[quorvelStyle="Primary"] { background-color: @primary_blue; color: @white;
  padding: 10px 15px; font-size: 11pt; font-weight: bold; }
QPushButton[quorvelStyle="Primary"]:hover { background-color: @cyan; color: @navy; }
QPushButton[quorvelStyle="Primary"]:pressed:!hover { background-color: @cyan_2; }
QPushButton[quorvelStyle="Danger"] { background-color: @danger; color: @white;
  padding: 8px 12px; font-size: 10pt; font-weight: bold; }
QPushButton[quorvelStyle="Danger"]:hover, QPushButton[quorvelStyle="Danger"]:pressed {
  background-color: @danger; }
QPushButton[quorvelStyle="Danger"]:disabled { background-color: @card_bg; color: @disabled_text; }
QFrame[quorvelStyle="dialog_panel"] { background-color: @card_bg; }
QFrame[quorvelStyle="dialog_panel"] QLabel, QFrame[quorvelStyle="dialog_panel"] QCheckBox {
  background-color: @card_bg; color: @text; }
QPushButton[quorvelStyle="confirm"] { background-color: @primary_blue; color: @white;
  padding: 5px 20px; font-size: 10pt; font-weight: bold; }
QPushButton[quorvelStyle="confirm"]:hover { background-color: @cyan; color: @navy; }
QPushButton[quorvelStyle="cancel"] { background-color: @card_bg; color: @text; padding: 5px 15px;
  border: 1px solid @primary_blue; font-size: 10pt; font-weight: normal; }
QPushButton[quorvelStyle="cancel"]:hover { background-color: @navy; }
QTabWidget::pane { background-color: @navy; border: none; }
QTabBar { background-color: @navy; border: none; }
QTabBar::tab { background-color: @card_bg; color: @text; padding: 10px 20px; font-size: 10pt;
  font-weight: bold; }
QTabBar::tab:hover { background-color: @header_bg; }
QTabBar::tab:selected { background-color: @primary_blue; color: @white; margin: -1px -1px 0 -1px; }
QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox { background-color: @card_bg; color: @text;
  border: 1px solid @primary_blue; padding: 8px; selection-background-color: @cyan;
  selection-color: @navy; }
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus {
  background-color: @entry_focus_bg; border: 1px solid @cyan; }
QComboBox { background-color: @card_bg; color: @text; border: 1px solid @primary_blue; padding: 8px;
  combobox-popup: 0; }
QComboBox:!editable { background-color: @card_bg; color: @text; }
QComboBox:disabled { background-color: @navy; color: @disabled_text; }
QComboBox:focus { border: 1px solid @cyan; }
QComboBox::drop-down { background-color: @card_bg; border: none; width: 22px; }
QComboBox::drop-down:disabled { background-color: @navy; }
QComboBox::down-arrow { width: 1px; height: 1px; border-left: 5px solid @card_bg;
  border-right: 5px solid @card_bg; border-top: 6px solid @cyan; border-bottom: none; }
QComboBox::down-arrow:focus { border-top: 6px solid @cyan_2; }
QComboBox::down-arrow:disabled { border-left: 5px solid @navy; border-right: 5px solid @navy;
  border-top: 6px solid @disabled_text; }
QComboBox QAbstractItemView { background-color: @card_bg; color: @text; border: 1px solid @primary_blue;
  selection-background-color: @primary_blue; selection-color: @white; outline: none; }
QComboBox QAbstractItemView::item { min-height: 24px; padding: 0 6px; }
QScrollBar { background-color: @navy; border: 1px solid @navy; }
QScrollBar:vertical { width: 14px; margin: 14px 0 14px 0; }
QScrollBar:horizontal { height: 14px; margin: 0 14px 0 14px; }
QScrollBar::handle { background-color: @card_bg; border: 1px solid @header_bg; }
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::handle:hover { background-color: @primary_blue; }
QScrollBar::handle:pressed { background-color: @cyan; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QScrollBar::add-line, QScrollBar::sub-line { background-color: @navy; border: none;
  subcontrol-origin: margin; }
QScrollBar::sub-line:vertical { height: 14px; subcontrol-position: top; }
QScrollBar::add-line:vertical { height: 14px; subcontrol-position: bottom; }
QScrollBar::sub-line:horizontal { width: 14px; subcontrol-position: left; }
QScrollBar::add-line:horizontal { width: 14px; subcontrol-position: right; }
QScrollBar::up-arrow { width: 1px; height: 1px; border-left: 4px solid @navy; border-right: 4px solid @navy;
  border-bottom: 5px solid @cyan; border-top: none; }
QScrollBar::down-arrow { width: 1px; height: 1px; border-left: 4px solid @navy; border-right: 4px solid @navy;
  border-top: 5px solid @cyan; border-bottom: none; }
QScrollBar::left-arrow { width: 1px; height: 1px; border-top: 4px solid @navy; border-bottom: 4px solid @navy;
  border-right: 5px solid @cyan; border-left: none; }
QScrollBar::right-arrow { width: 1px; height: 1px; border-top: 4px solid @navy; border-bottom: 4px solid @navy;
  border-left: 5px solid @cyan; border-right: none; }
QAbstractScrollArea::corner { background-color: @navy; }
QTreeView, QTableView, QListView { background-color: @card_bg; color: @text;
  border: 1px solid @primary_blue; selection-background-color: @table_selected;
  selection-color: @table_selected_text; outline: none; }
QTreeView::item, QTableView::item, QListView::item { height: 32px; }
QTreeView::item:selected, QTableView::item:selected, QListView::item:selected {
  background-color: @table_selected; color: @table_selected_text; }
QHeaderView { background-color: @header_bg; border: none; }
QHeaderView::section { background-color: @header_bg; color: @white; border: none; padding: 4px;
  font-size: 10pt; font-weight: bold; }
QHeaderView::section:hover { background-color: @primary_blue; color: @white; }
QFrame[frameShape="4"], QFrame[frameShape="5"] { background-color: @primary_blue; color: @primary_blue; }
QMenu { background-color: @card_bg; color: @text; border: 1px solid @primary_blue; }
QMenu::item { padding: 6px 20px; background-color: transparent; }
QMenu::item:selected { background-color: @primary_blue; color: @white; }
QMenu::item:disabled { color: @disabled_text; }
QMenu::separator, QToolBar::separator { background-color: @primary_blue; height: 1px; }
QProgressBar { background-color: @card_bg; border: 1px solid @card_bg; text-align: center; }
QProgressBar::chunk { background-color: @cyan; }
QProgressBar[quorvelStyle="green"] { background-color: @card_bg; }
QProgressBar[quorvelStyle="green"]::chunk { background-color: @success; }
QTreeView QProgressBar, QTreeView QProgressBar[quorvelStyle="green"] { background-color: @navy;
  border: 1px solid @primary_blue; }
)";

// Resolves one @name of the sheet. The given map is searched first, so it can override a control
// colour of the same name; control_colors is searched next. QColor::name() gives "#rrggbb", which
// the sheet accepts as a colour. A name found in neither map throws std::out_of_range, so a
// misspelt token stops the sheet from being built at all.
QString colour_for(const ThemeColors& colors, const std::string& name) {
  if (auto it = colors.find(name); it != colors.end()) return it->second.name();
  if (auto it = control_colors().find(name); it != control_colors().end()) return it->second.name();
  throw std::out_of_range("unknown theme colour: " + name);
}

}  // namespace

// A function-local static: it is built on the first call, which C++ makes thread-safe, and kept
// for the life of the program, so the returned reference stays valid. These names are not in
// theme_colors, so theme_color() cannot find them.
const ThemeColors& control_colors() {
  static const ThemeColors colors{
      {"disabled_text", QColor("#666666")},  {"entry_focus_bg", QColor("#142d45")},
      {"table_selected", QColor("#4a90d9")}, {"table_selected_text", QColor("#ffffff")},
      {"note_text", QColor("#808080")},
  };
  return colors;
}

const ThemeColors& theme_colors() {
  // The immediately invoked lambda works on a mutable map so it can add the alias entries before
  // the result becomes const.
  static const ThemeColors colors = [] {
    ThemeColors c{
        {"navy", QColor("#17243a")},           {"primary_blue", QColor("#3f8fe8")},
        {"primary_blue_2", QColor("#6fb7ff")}, {"cyan", QColor("#00d4c4")},
        {"cyan_2", QColor("#1fc8ff")},         {"text", QColor("#e6f0fb")},
        {"white", QColor("#ffffff")},          {"header_bg", QColor("#0f3b5a")},
        {"card_bg", QColor("#0f2b43")},        {"success", QColor("#4caf50")},
        {"danger", QColor("#e74c3c")},         {"warning", QColor("#f39c12")},
    };
    // The aliases copy the colour value at build time: they are separate entries, not links to the
    // originals. The sheet uses button_bg and button_hover, and the palette uses button_bg.
    c["accent"] = c["cyan"];
    c["button_bg"] = c["primary_blue"];
    c["button_hover"] = c["primary_blue_2"];
    return c;
  }();
  return colors;
}

QString theme_color(const std::string& name) {
  // Looks only in theme_colors, unlike the sheet's lookup, so a control colour such as
  // "disabled_text" throws std::out_of_range here.
  return theme_colors().at(name).name();
}

QString theme_font_family() {
  const QStringList installed = QFontDatabase::families();
  // The first installed family in this list wins, matched without regard to case, so the list
  // order is the order of preference. With Lato and DejaVu Sans installed but not Segoe UI, the
  // result is "Lato".
  for (const char* family : {"Segoe UI", "Lato", "Noto Sans", "DejaVu Sans"})
    if (installed.contains(QString::fromLatin1(family), Qt::CaseInsensitive))
      return QString::fromLatin1(family);
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

// Copies the sheet text one character at a time and replaces each token: an '@' followed by the
// longest run of lowercase letters, digits and '_'. For "background-color: @cyan_2; }" the run is
// "cyan_2", which stops at ';', and the seven characters "#rrggbb" of that colour take its place.
// An uppercase letter or '-' directly after a name ends the token, so colour names must stay
// within that character set.
QString application_style_sheet(const ThemeColors& colors) {
  const std::string sheet = kSheet;
  QString out;
  // Only a size hint; the string grows as needed. Each char of the sheet becomes one QChar through
  // QLatin1Char.
  out.reserve(int(sheet.size()) * 2);
  for (size_t i = 0; i < sheet.size();) {
    if (sheet[i] != '@') {
      out += QLatin1Char(sheet[i]);
      ++i;
      continue;
    }
    size_t end = i + 1;
    // The cast to unsigned char keeps islower and isdigit defined for every byte value of char.
    while (end < sheet.size() && (std::islower(static_cast<unsigned char>(sheet[end])) ||
                                  std::isdigit(static_cast<unsigned char>(sheet[end])) || sheet[end] == '_'))
      ++end;
    // end - i - 1 is the length of the name without its '@'. Setting i to end resumes the scan
    // right after the token.
    out += colour_for(colors, sheet.substr(i + 1, end - i - 1));
    i = end;
  }
  return out;
}

// Builds a palette for what the sheet leaves to it: window grounds, placeholder text, highlights,
// links and tooltips. Each at() throws std::out_of_range if its name disappears from its map.
QPalette theme_palette() {
  const ThemeColors& c = theme_colors();
  const ThemeColors& v = control_colors();
  QPalette p;
  p.setColor(QPalette::Window, c.at("navy"));
  p.setColor(QPalette::WindowText, c.at("text"));
  p.setColor(QPalette::Base, c.at("card_bg"));
  p.setColor(QPalette::AlternateBase, c.at("navy"));
  p.setColor(QPalette::Text, c.at("text"));
  p.setColor(QPalette::PlaceholderText, v.at("note_text"));
  p.setColor(QPalette::Button, c.at("button_bg"));
  p.setColor(QPalette::ButtonText, c.at("white"));
  p.setColor(QPalette::BrightText, c.at("white"));
  p.setColor(QPalette::Highlight, v.at("table_selected"));
  p.setColor(QPalette::HighlightedText, v.at("table_selected_text"));
  p.setColor(QPalette::Link, c.at("cyan"));
  // Tooltips use fixed colours of their own, taken from neither map.
  p.setColor(QPalette::ToolTipBase, QColor("#ffffe0"));
  p.setColor(QPalette::ToolTipText, QColor("#000000"));
  // The roles above are set for every colour group. Only these three text roles then get a
  // separate Disabled colour.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, v.at("disabled_text"));
  return p;
}

void apply_application_theme(QApplication& app) {
  // The style first: the sheet draws over the style in use when it is set. The palette covers
  // what no rule names (window grounds, anything a rule leaves out).
  app.setStyle(new ThemeStyle(theme_colors()));
  app.setPalette(theme_palette());
  // Set before the sheet. The sheet sets no general font, so this 10 pt theme family remains the
  // default for every widget that does not set its own.
  app.setFont(QFont(theme_font_family(), 10));
  app.setStyleSheet(application_style_sheet(theme_colors()));
}

void set_named_style(QWidget* widget, const char* style) {
  // The value must equal a sheet selector exactly, and the match is case-sensitive: "Primary" for
  // buttons but "note" for labels, hence the named constants. `widget` must not be null.
  widget->setProperty("quorvelStyle", QString::fromLatin1(style));
  // A dynamic property only takes effect in the sheet after a re-polish.
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

// Installs a vertical layout with a 10 px margin on `dialog`, so `dialog` must not have a layout
// yet. The panel is tagged "dialog_panel" for its card-coloured ground. It gets its own column
// layout, 20 px at the sides and 15 px at top and bottom, and callers add their contents through
// panel->layout(). Qt parentage makes `dialog` the owner of the panel and both layouts.
QFrame* add_dialog_panel(QWidget* dialog) {
  auto* outer = new QVBoxLayout(dialog);
  outer->setContentsMargins(10, 10, 10, 10);
  auto* panel = new QFrame(dialog);
  set_named_style(panel, kDialogPanelStyle);
  outer->addWidget(panel);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(20, 15, 20, 15);
  return panel;
}

}  // namespace quorvel
