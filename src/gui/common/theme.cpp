#include "gui/common/theme.h"

#include <QFontDatabase>
#include <QFrame>
#include <QStringList>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>
#include <cctype>
#include <stdexcept>

namespace quorvel {
namespace {

// Colours the control looks give by value rather than by a theme name.
const ThemeColors& control_colors() {
  static const ThemeColors colors{
      {"disabled_text", QColor("#666666")},  {"entry_focus_bg", QColor("#142d45")},
      {"table_bg", QColor("#ffffff")},       {"table_text", QColor("#1a3a5c")},
      {"table_selected", QColor("#4a90d9")}, {"table_selected_text", QColor("#ffffff")},
      {"note_text", QColor("#808080")},
  };
  return colors;
}

// "@name" stands for a colour; "$font" for the family. Braces stay free for the sheet itself.
constexpr const char* kSheet = R"(
QWidget { background-color: @navy; color: @text; font-family: "$font"; font-size: 10pt; }
QFrame { background-color: @navy; }
QGroupBox { background-color: @card_bg; border: 1px solid @primary_blue; margin-top: 14px;
  padding-top: 6px; color: @cyan; font-size: 11pt; font-weight: bold; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px;
  background-color: @card_bg; color: @cyan; }
QLabel, QCheckBox, QRadioButton { background-color: @navy; color: @text; font-size: 10pt;
  font-weight: normal; }
QLabel[quorvelStyle="note"] { color: @note_text; font-size: 9pt; }
QCheckBox:hover, QCheckBox:checked, QRadioButton:hover, QRadioButton:checked {
  background-color: @navy; }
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
  border: 1px solid @primary_blue; padding: 8px; selection-background-color: @cyan; }
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus {
  background-color: @entry_focus_bg; border: 1px solid @cyan; }
QComboBox { background-color: @card_bg; color: @text; border: 1px solid @primary_blue; padding: 8px; }
QComboBox:!editable { background-color: @card_bg; color: @text; }
QComboBox:disabled { background-color: @navy; }
QComboBox:focus { border: 1px solid @cyan; }
QComboBox::drop-down { background-color: @card_bg; border: none; width: 20px; }
QComboBox::down-arrow { width: 0; height: 0; border-left: 5px solid transparent;
  border-right: 5px solid transparent; border-top: 6px solid @cyan; }
QComboBox::down-arrow:focus { border-top: 6px solid @cyan_2; }
QComboBox QAbstractItemView { background-color: @card_bg; color: @text;
  selection-background-color: @primary_blue; selection-color: @white; }
QScrollBar { background-color: @navy; border: 1px solid @navy; }
QScrollBar::handle { background-color: @card_bg; }
QScrollBar::handle:hover { background-color: @primary_blue; }
QScrollBar::handle:pressed { background-color: @cyan; }
QScrollBar::add-line, QScrollBar::sub-line { background-color: @navy; border: none; }
QScrollBar::up-arrow, QScrollBar::down-arrow, QScrollBar::left-arrow, QScrollBar::right-arrow {
  background-color: @cyan; width: 6px; height: 6px; }
QTreeView, QTableView, QListView { background-color: @table_bg; color: @table_text;
  border: 1px solid @primary_blue; font-size: 10pt; selection-background-color: @table_selected;
  selection-color: @table_selected_text; }
QTreeView::item, QTableView::item, QListView::item { height: 32px; }
QTreeView::item:selected, QTableView::item:selected, QListView::item:selected {
  background-color: @table_selected; color: @table_selected_text; }
QHeaderView::section { background-color: @header_bg; color: @white; border: none; padding: 4px;
  font-size: 10pt; font-weight: bold; }
QHeaderView::section:hover { background-color: @primary_blue; color: @white; }
QFrame[frameShape="4"], QFrame[frameShape="5"] { background-color: @primary_blue; color: @primary_blue; }
QMenu::separator, QToolBar::separator { background-color: @primary_blue; }
QProgressBar { background-color: @card_bg; border: 1px solid @card_bg; text-align: center; }
QProgressBar::chunk { background-color: @cyan; }
QProgressBar[quorvelStyle="green"] { background-color: @card_bg; }
QProgressBar[quorvelStyle="green"]::chunk { background-color: @success; }
)";

QString colour_for(const ThemeColors& colors, const std::string& name) {
  if (auto it = colors.find(name); it != colors.end()) return it->second.name();
  if (auto it = control_colors().find(name); it != control_colors().end()) return it->second.name();
  throw std::out_of_range("unknown theme colour: " + name);
}

}  // namespace

const ThemeColors& theme_colors() {
  static const ThemeColors colors = [] {
    ThemeColors c{
        {"navy", QColor("#17243a")},           {"primary_blue", QColor("#3f8fe8")},
        {"primary_blue_2", QColor("#6fb7ff")}, {"cyan", QColor("#00d4c4")},
        {"cyan_2", QColor("#1fc8ff")},         {"text", QColor("#e6f0fb")},
        {"white", QColor("#ffffff")},          {"header_bg", QColor("#0f3b5a")},
        {"card_bg", QColor("#0f2b43")},        {"success", QColor("#4caf50")},
        {"danger", QColor("#e74c3c")},         {"warning", QColor("#f39c12")},
    };
    c["accent"] = c["cyan"];
    c["button_bg"] = c["primary_blue"];
    c["button_hover"] = c["primary_blue_2"];
    return c;
  }();
  return colors;
}

QString theme_color(const std::string& name) {
  return theme_colors().at(name).name();
}

QString theme_font_family() {
  const QStringList installed = QFontDatabase::families();
  for (const char* family : {"Segoe UI", "Lato", "Noto Sans", "DejaVu Sans"})
    if (installed.contains(QString::fromLatin1(family), Qt::CaseInsensitive))
      return QString::fromLatin1(family);
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QString application_style_sheet(const ThemeColors& colors, const QString& font_family) {
  const std::string sheet = kSheet;
  QString out;
  out.reserve(int(sheet.size()) * 2);
  for (size_t i = 0; i < sheet.size();) {
    if (sheet[i] == '@') {
      size_t end = i + 1;
      while (end < sheet.size() &&
             (std::islower(static_cast<unsigned char>(sheet[end])) ||
              std::isdigit(static_cast<unsigned char>(sheet[end])) || sheet[end] == '_'))
        ++end;
      out += colour_for(colors, sheet.substr(i + 1, end - i - 1));
      i = end;
    } else if (sheet.compare(i, 5, "$font") == 0) {
      out += font_family;
      i += 5;
    } else {
      out += QLatin1Char(sheet[i]);
      ++i;
    }
  }
  return out;
}

void set_named_style(QWidget* widget, const char* style) {
  widget->setProperty("quorvelStyle", QString::fromLatin1(style));
  // A dynamic property only takes effect in the sheet after a re-polish.
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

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
