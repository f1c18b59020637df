#include "gui/common/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QPushButton>
#include <QStringList>

namespace quorvel {
namespace {

// Every rule body whose selector list names `selector` exactly, joined.
QString rules_for(const QString& sheet, const QString& selector) {
  QString bodies;
  for (const QString& rule : sheet.split(QLatin1Char('}'))) {
    const int open = rule.indexOf(QLatin1Char('{'));
    if (open < 0) continue;
    for (const QString& name : rule.left(open).split(QLatin1Char(',')))
      if (name.trimmed() == selector) bodies += rule.mid(open + 1);
  }
  return bodies;
}

TEST(ThemeTest, ColourTable) {
  const std::map<std::string, const char*> expected{
      {"navy", "#17243a"},    {"primary_blue", "#3f8fe8"}, {"primary_blue_2", "#6fb7ff"},
      {"cyan", "#00d4c4"},    {"cyan_2", "#1fc8ff"},       {"text", "#e6f0fb"},
      {"white", "#ffffff"},   {"header_bg", "#0f3b5a"},    {"card_bg", "#0f2b43"},
      {"accent", "#00d4c4"},  {"button_bg", "#3f8fe8"},    {"button_hover", "#6fb7ff"},
      {"success", "#4caf50"}, {"danger", "#e74c3c"},       {"warning", "#f39c12"}};
  ASSERT_EQ(theme_colors().size(), expected.size());
  for (const auto& [name, hex] : expected) EXPECT_EQ(theme_color(name).toStdString(), hex) << name;
}

// Each control's rules use the table's colours by name: built from a table in which every name
// has its own colour, each rule must carry the colours of the names its control uses.
TEST(ThemeTest, EachControlTakesItsColoursFromTheTable) {
  ThemeColors distinct;
  int n = 0;
  for (const auto& entry : theme_colors()) distinct[entry.first] = QColor(0x10, 0x20, 0x30 + n++);
  const QString sheet = application_style_sheet(distinct, QStringLiteral("Test Sans"));

  const std::vector<std::pair<const char*, std::vector<const char*>>> table{
      {"QWidget", {"navy", "text"}},
      {"QFrame", {"navy"}},
      {"QGroupBox", {"card_bg", "primary_blue", "cyan"}},
      {"QGroupBox::title", {"card_bg", "cyan"}},
      {"QLabel", {"navy", "text"}},
      {"QCheckBox:checked", {"navy"}},
      {"QRadioButton:hover", {"navy"}},
      {"QPushButton", {"button_bg", "white"}},
      {"QPushButton:hover", {"button_hover"}},
      {"QPushButton:pressed", {"button_hover"}},
      {"QPushButton:disabled", {"card_bg"}},
      {"QPushButton[quorvelStyle=\"Primary\"]", {"primary_blue", "white"}},
      {"QPushButton[quorvelStyle=\"Primary\"]:hover", {"cyan", "navy"}},
      {"QPushButton[quorvelStyle=\"Primary\"]:pressed:!hover", {"cyan_2"}},
      {"QPushButton[quorvelStyle=\"Danger\"]", {"danger", "white"}},
      {"QPushButton[quorvelStyle=\"Danger\"]:hover", {"danger"}},
      {"QPushButton[quorvelStyle=\"Danger\"]:disabled", {"card_bg"}},
      {"QTabBar", {"navy"}},
      {"QTabBar::tab", {"card_bg", "text"}},
      {"QTabBar::tab:selected", {"primary_blue", "white"}},
      {"QTabBar::tab:hover", {"header_bg"}},
      {"QLineEdit", {"card_bg", "text", "primary_blue"}},
      {"QLineEdit:focus", {"cyan"}},
      {"QComboBox", {"card_bg", "text", "primary_blue"}},
      {"QComboBox::down-arrow", {"cyan"}},
      {"QComboBox:focus", {"cyan"}},
      {"QComboBox::down-arrow:focus", {"cyan_2"}},
      {"QComboBox:disabled", {"navy"}},
      {"QScrollBar", {"navy"}},
      {"QScrollBar::handle", {"card_bg"}},
      {"QScrollBar::handle:hover", {"primary_blue"}},
      {"QScrollBar::handle:pressed", {"cyan"}},
      {"QScrollBar::up-arrow", {"cyan"}},
      {"QTreeView", {"primary_blue"}},
      {"QHeaderView::section", {"header_bg", "white"}},
      {"QHeaderView::section:hover", {"primary_blue", "white"}},
      {"QFrame[frameShape=\"4\"]", {"primary_blue"}},
      {"QProgressBar", {"card_bg"}},
      {"QProgressBar::chunk", {"cyan"}},
      {"QProgressBar[quorvelStyle=\"green\"]::chunk", {"success"}},
  };
  for (const auto& [selector, names] : table) {
    const QString body = rules_for(sheet, QString::fromLatin1(selector));
    ASSERT_FALSE(body.isEmpty()) << selector;
    for (const char* name : names)
      EXPECT_TRUE(body.contains(distinct.at(name).name())) << selector << " lacks " << name;
  }
  EXPECT_TRUE(rules_for(sheet, QStringLiteral("QWidget")).contains(QStringLiteral("\"Test Sans\"")));
  EXPECT_FALSE(sheet.contains(QLatin1Char('@')));
}

// The named styles reach a widget through its dynamic property.
TEST(ThemeTest, NamedStyleAppliesToTheWidget) {
  qApp->setStyleSheet(application_style_sheet(theme_colors(), theme_font_family()));
  QPushButton plain, primary, danger;
  set_named_style(&primary, kPrimaryStyle);
  set_named_style(&danger, kDangerStyle);
  for (QPushButton* b : {&plain, &primary, &danger}) b->ensurePolished();
  EXPECT_EQ(plain.palette().color(QPalette::Button), theme_colors().at("button_bg"));
  EXPECT_EQ(primary.font().pointSize(), 11);
  EXPECT_EQ(danger.palette().color(QPalette::Button), theme_colors().at("danger"));
  EXPECT_EQ(danger.palette().color(QPalette::ButtonText), theme_colors().at("white"));
  qApp->setStyleSheet(QString());
}

TEST(ThemeTest, FontFamilyIsInstalled) {
  const QString family = theme_font_family();
  ASSERT_FALSE(family.isEmpty());
  // What the font engine really resolves to, not just the name asked for.
  EXPECT_EQ(QFontInfo(QFont(family)).family(), family);
}

}  // namespace
}  // namespace quorvel
