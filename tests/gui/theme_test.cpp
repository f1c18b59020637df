/*
 * Checks the application theme in four ways: the exact colour table, that each style-sheet rule
 * uses the colours of its control, that named styles reach buttons, and how widgets actually
 * render. rules_for cuts the sheet at braces to collect the bodies of rules for one exact
 * selector. ThemedTest applies the full theme before each rendering test and undoes it afterwards.
 * It renders widgets to images and counts the pixels of a colour inside a style-supplied
 * sub-rectangle such as an indicator or an arrow.
 */
#include "gui/common/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStringList>
#include <QStyleOption>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "themed.h"

namespace quorvel {
namespace {

// Every rule body whose selector list names `selector` exactly, joined.
QString rules_for(const QString& sheet, const QString& selector) {
  QString bodies;
  // Splitting at '}' leaves pieces of the form "selectors { body"; a piece with no '{' (the tail
  // after the last rule) is skipped. Example: "A, B {x} C {y}" yields "x" for A or B and "y" for
  // C. Names are compared after trimming, so "QLabel" does not match "QLabel:hover".
  for (const QString& rule : sheet.split(QLatin1Char('}'))) {
    const int open = rule.indexOf(QLatin1Char('{'));
    if (open < 0) continue;
    for (const QString& name : rule.left(open).split(QLatin1Char(',')))
      if (name.trimmed() == selector) bodies += rule.mid(open + 1);
  }
  // Returns empty when no rule names the selector; callers treat that as a missing rule.
  return bodies;
}

TEST(ThemeTest, ColourTable) {
  const std::map<std::string, const char*> expected{
      {"navy", "#17243a"},    {"primary_blue", "#3f8fe8"}, {"primary_blue_2", "#6fb7ff"},
      {"cyan", "#00d4c4"},    {"cyan_2", "#1fc8ff"},       {"text", "#e6f0fb"},
      {"white", "#ffffff"},   {"header_bg", "#0f3b5a"},    {"card_bg", "#0f2b43"},
      {"accent", "#00d4c4"},  {"button_bg", "#3f8fe8"},    {"button_hover", "#6fb7ff"},
      {"success", "#4caf50"}, {"danger", "#e74c3c"},       {"warning", "#f39c12"}};
  // The size check catches extra entries beyond the fifteen listed here.
  ASSERT_EQ(theme_colors().size(), expected.size());
  for (const auto& [name, hex] : expected) EXPECT_EQ(theme_color(name).toStdString(), hex) << name;
}

// Each control's rules use the table's colours by name: built from a table in which every name
// has its own colour, each rule must carry the colours of the names its control uses.
TEST(ThemeTest, EachControlTakesItsColoursFromTheTable) {
  // The real table repeats values (cyan equals accent, and button_bg equals primary_blue), so a
  // rule could use the wrong name and still look right. Giving every name its own blue component,
  // from 0x30 for the first name to 0x3e for the fifteenth, makes each name traceable in the
  // generated sheet.
  ThemeColors distinct;
  int n = 0;
  for (const auto& entry : theme_colors()) distinct[entry.first] = QColor(0x10, 0x20, 0x30 + n++);
  const QString sheet = application_style_sheet(distinct);

  const std::vector<std::pair<const char*, std::vector<const char*>>> table{
      {"QWidget", {"text"}},
      {"QMainWindow", {"navy"}},
      {"QDialog", {"navy"}},
      {"QGroupBox", {"card_bg", "primary_blue", "cyan"}},
      {"QGroupBox::title", {"card_bg", "cyan"}},
      {"QLabel", {"text"}},
      {"QCheckBox", {"text"}},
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
      {"QComboBox::drop-down", {"card_bg"}},
      {"QComboBox QAbstractItemView", {"card_bg", "text", "primary_blue", "white"}},
      {"QScrollBar::down-arrow", {"cyan"}},
      {"QScrollBar::left-arrow", {"cyan"}},
      {"QScrollBar::right-arrow", {"cyan"}},
      {"QTreeView", {"card_bg", "text", "primary_blue"}},
      {"QHeaderView", {"header_bg"}},
      {"QHeaderView::section", {"header_bg", "white"}},
      {"QMenu", {"card_bg", "text", "primary_blue"}},
      {"QMenu::item:selected", {"primary_blue", "white"}},
      {"QHeaderView::section:hover", {"primary_blue", "white"}},
      {"QFrame[frameShape=\"4\"]", {"primary_blue"}},
      {"QProgressBar", {"card_bg"}},
      {"QProgressBar::chunk", {"cyan"}},
      {"QProgressBar[quorvelStyle=\"green\"]::chunk", {"success"}},
  };
  // A rule may name more colours than listed; each listed name's colour must appear somewhere in
  // the joined bodies for that selector.
  for (const auto& [selector, names] : table) {
    const QString body = rules_for(sheet, QString::fromLatin1(selector));
    ASSERT_FALSE(body.isEmpty()) << selector;
    for (const char* name : names)
      EXPECT_TRUE(body.contains(distinct.at(name).name())) << selector << " lacks " << name;
  }
  EXPECT_FALSE(sheet.contains(QLatin1Char('@')));
}

// The named styles reach a widget through its dynamic property.
TEST(ThemeTest, NamedStyleAppliesToTheWidget) {
  // Set on the whole application so polishing applies it, then cleared at the end so later tests
  // do not inherit it.
  qApp->setStyleSheet(application_style_sheet(theme_colors()));
  QPushButton plain, primary, danger;
  set_named_style(&primary, kPrimaryStyle);
  set_named_style(&danger, kDangerStyle);
  // Polishing applies the style sheet now, without showing the buttons.
  for (QPushButton* b : {&plain, &primary, &danger}) b->ensurePolished();
  EXPECT_EQ(plain.palette().color(QPalette::Button), theme_colors().at("button_bg"));
  // The primary rule sets the font size, which the palette cannot show.
  EXPECT_EQ(primary.font().pointSize(), 11);
  EXPECT_EQ(danger.palette().color(QPalette::Button), theme_colors().at("danger"));
  EXPECT_EQ(danger.palette().color(QPalette::ButtonText), theme_colors().at("white"));
  qApp->setStyleSheet(QString());
}

// The theme as the application applies it, undone afterwards.
class ThemedTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::apply_theme(); }
  void TearDown() override { testing::undo_theme(); }
  // adjustSize gives the widget its preferred size and show lays it out before grab renders it.
  static QImage drawn(QWidget& widget) {
    widget.adjustSize();
    widget.show();
    return widget.grab().toImage();
  }
  // Per row of `area`, how many pixels have `colour`; rows without any are left out.
  static std::vector<int> row_widths(const QImage& image, const QRect& area, const QColor& colour) {
    std::vector<int> widths;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      int n = 0;
      for (int x = area.left(); x <= area.right(); ++x) n += QColor(image.pixel(x, y)) == colour;
      if (n > 0) widths.push_back(n);
    }
    return widths;
  }
  static int count(const QImage& image, const QRect& area, const QColor& colour) {
    int n = 0;
    for (int w : row_widths(image, area, colour)) n += w;
    return n;
  }
  // Pixels of `area` within a small distance of `colour`: an antialiased ring has few exact ones.
  static int count_near(const QImage& image, const QRect& area, const QColor& colour) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) {
        const QColor c(image.pixel(x, y));
        n += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                 std::abs(c.blue() - colour.blue()) <
             40;
      }
    return n;
  }
  const QColor cyan = theme_colors().at("cyan");
};

// Ticked and unticked boxes and radio buttons stand out from the dark ground: a blue frame
// around a field, and a cyan fill (box) or dot (radio) only when ticked or selected.
TEST_F(ThemedTest, IndicatorsShowTheirStateInTheThemeColours) {
  // Covers all four pairs: box and radio, each unticked and ticked.
  for (const bool radio : {false, true})
    for (const bool on : {false, true}) {
      std::unique_ptr<QAbstractButton> button;
      if (radio)
        button = std::make_unique<QRadioButton>(QStringLiteral("Mode"));
      else
        button = std::make_unique<QCheckBox>(QStringLiteral("Option"));
      button->setChecked(on);
      const QImage image = drawn(*button);
      // The indicator rectangle comes from the same style, with an option taken from the widget,
      // so it covers the area that was painted.
      QStyleOptionButton option;
      option.initFrom(button.get());
      const QRect indicator = button->style()->subElementRect(
          radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, button.get());
      ASSERT_TRUE(indicator.isValid());
      const std::string what = std::string(radio ? "radio " : "box ") + (on ? "on" : "off");
      // The blue frame appears in both states; near-matching is used because the radio's ring is
      // antialiased.
      EXPECT_GT(count_near(image, indicator, theme_colors().at("primary_blue")), 0) << what;
      // Exact cyan appears only when the button is ticked or selected.
      EXPECT_EQ(count(image, indicator, cyan) > 0, on) << what;
      if (!on) {
        // The centre of an unticked indicator shows the card colour as its field.
        EXPECT_EQ(QColor(image.pixel(indicator.center())), theme_colors().at("card_bg")) << what;
      }
    }
}

// Labels and boxes have no ground of their own: in a group box they stand on its card colour,
// not on navy strips.
TEST_F(ThemedTest, ControlsInAGroupBoxStandOnItsCard) {
  QGroupBox group(QStringLiteral("Sending Mode"));
  group.setMinimumWidth(600);
  // An inner row widget between the group and the controls checks that no ground appears on either
  // level.
  auto* row = new QWidget;  // a row inside the group, as the panels build them
  auto* row_layout = new QHBoxLayout(row);
  auto* label = new QLabel(QStringLiteral("Time:"));
  auto* box = new QCheckBox(QStringLiteral("Mon"));
  auto* radio = new QRadioButton(QStringLiteral("Safe"));
  for (QWidget* w : std::initializer_list<QWidget*>{label, box, radio}) row_layout->addWidget(w);
  (new QVBoxLayout(&group))->addWidget(row);
  const QImage image = drawn(group);
  for (QWidget* w : std::initializer_list<QWidget*>{label, box, radio}) {
    // A point 3 px from the right edge at mid-height lies past the text. It is mapped into group
    // coordinates because the image is of the group.
    const QPoint past_text = w->mapTo(&group, QPoint(w->width() - 3, w->height() / 2));
    EXPECT_EQ(QColor(image.pixel(past_text)), theme_colors().at("card_bg")) << w->metaObject()->className();
  }
}

// Arrows are triangles: rows of the arrow narrow toward its point.
TEST_F(ThemedTest, ComboAndScrollBarArrowsPointTheirWay) {
  QComboBox combo;
  combo.addItems({QStringLiteral("Spring"), QStringLiteral("Autumn")});
  combo.setMinimumWidth(200);
  const QImage combo_image = drawn(combo);
  QStyleOptionComboBox combo_option;
  combo_option.initFrom(&combo);
  // The option describes a non-editable combo with every sub-control, so the arrow rectangle
  // matches the combo that was drawn.
  combo_option.editable = false;
  combo_option.subControls = QStyle::SC_All;
  const QRect drop_down =
      combo.style()->subControlRect(QStyle::CC_ComboBox, &combo_option, QStyle::SC_ComboBoxArrow, &combo);

  QScrollBar bar(Qt::Vertical);
  bar.setRange(0, 100);
  bar.setFixedHeight(200);
  const QImage bar_image = drawn(bar);
  // Each scroll arrow is searched for in a 14-pixel strip at its end of the bar.
  const QRect top(0, 0, bar.width(), 14), bottom(0, bar.height() - 14, bar.width(), 14);

  const struct {
    const char* arrow;
    const QImage& image;
    QRect area;
    bool down;
  } arrows[] = {{"combo", combo_image, drop_down, true},
                {"scroll up", bar_image, top, false},
                {"scroll down", bar_image, bottom, true}};
  for (const auto& a : arrows) {
    const std::vector<int> rows = row_widths(a.image, a.area, cyan);
    // At least three rows are needed for narrowing to mean anything.
    ASSERT_GE(rows.size(), 3u) << a.arrow;
    // A down arrow's first row must be more than twice its last, and an up arrow the reverse; for
    // example, rows 7, 5 and 3 pass for a down arrow because 7 is greater than 2 × 3.
    EXPECT_GT(a.down ? rows.front() : rows.back(), 2 * (a.down ? rows.back() : rows.front())) << a.arrow;
  }
}

TEST(ThemeTest, FontFamilyIsInstalled) {
  const QString family = theme_font_family();
  // An empty name would make the family comparison meaningless.
  ASSERT_FALSE(family.isEmpty());
  // What the font engine really resolves to, not just the name asked for.
  EXPECT_EQ(QFontInfo(QFont(family)).family(), family);
}

}  // namespace
}  // namespace quorvel
