/*
 * Tests the dialog that asks what to do when the app closes while campaigns run or are scheduled.
 * Its message is built from the two counts, its three choices tick one at a time, and OK and
 * Cancel turn the ticked choice into an optional CloseAnswer. The third constructor argument says
 * whether a system tray exists; without one, the tray choice is disabled and its tooltip says why.
 */
#include "gui/shell/close_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <optional>

namespace quorvel {
namespace {

// A missing box records a non-fatal failure that names it, and the test then goes on with a null
// pointer.
QCheckBox* box(const CloseDialog& d, const char* name) {
  auto* b = d.findChild<QCheckBox*>(QLatin1String(name));
  EXPECT_NE(b, nullptr) << name;
  return b;
}
void click(const CloseDialog& d, const char* name) {
  // Unlike box(), this does no null check before the click.
  d.findChild<QPushButton*>(QLatin1String(name))->click();
}

// Each count of zero drops its part: running only, scheduled only, or both joined with "+".
TEST(CloseDialogTest, MessageCountsRunningAndScheduled) {
  const struct {
    int running, scheduled;
    const char* text;
  } cases[] = {
      {1, 0, "1 campaign(s) are running.\nChoose an action:"},
      {0, 2, "2 campaign(s) are scheduled.\nChoose an action:"},
      {2, 1, "2 campaign(s) running + 1 scheduled.\nChoose an action:"},
  };
  for (const auto& c : cases) {
    CloseDialog dialog(c.running, c.scheduled, true);
    EXPECT_EQ(dialog.findChild<QLabel*>(QLatin1String(CloseDialog::kMessage))->text().toStdString(), c.text);
  }
}

TEST(CloseDialogTest, TickingOneBoxUnticksTheOthers) {
  CloseDialog dialog(1, 0, true);
  QCheckBox* boxes[] = {box(dialog, CloseDialog::kTrayBox), box(dialog, CloseDialog::kStopBox),
                        box(dialog, CloseDialog::kStayBox)};
  for (QCheckBox* b : boxes) EXPECT_FALSE(b->isChecked());
  // After each click, exactly the clicked box is ticked, so the three act like radio buttons.
  for (QCheckBox* ticked : boxes) {
    ticked->click();
    for (QCheckBox* b : boxes) EXPECT_EQ(b->isChecked(), b == ticked) << b->text().toStdString();
  }
  // Unlike radio buttons, a second click unticks the box and leaves none ticked.
  boxes[2]->click();  // unticking the ticked one leaves none
  for (QCheckBox* b : boxes) EXPECT_FALSE(b->isChecked());
}

// OK answers for the ticked box, or not at all; Cancel answers CANCEL whatever is ticked.
// Either closes the dialog; Escape and the window's close button do not.
TEST(CloseDialogTest, ButtonsAnswerForTheTickedBox) {
  const struct {
    const char* tick;  // null: none
    const char* button;
    std::optional<CloseAnswer> answer;
  } cases[] = {
      {nullptr, CloseDialog::kOkButton, std::nullopt},
      {CloseDialog::kTrayBox, CloseDialog::kOkButton, CloseAnswer::YES},
      {CloseDialog::kStopBox, CloseDialog::kOkButton, CloseAnswer::NO},
      {CloseDialog::kStayBox, CloseDialog::kOkButton, CloseAnswer::CANCEL},
      {CloseDialog::kStopBox, CloseDialog::kCancelButton, CloseAnswer::CANCEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tick ? c.tick : "none") + " + " + c.button);
    // Each case builds its own dialog, so no tick carries over from one case to the next.
    CloseDialog dialog(1, 1, true);
    dialog.show();
    if (c.tick) box(dialog, c.tick)->click();
    // close() and reject() stand in for the window's close button and Escape; the dialog must
    // ignore both and stay shown.
    dialog.close();
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible());
    click(dialog, c.button);
    EXPECT_FALSE(dialog.isVisible());
    // The answer is empty only when OK is pressed with nothing ticked; "stay" with OK gives the
    // same CANCEL as the Cancel button.
    EXPECT_EQ(dialog.answer(), c.answer);
  }
}

TEST(CloseDialogTest, WithoutATrayTheTrayChoiceIsDisabledWithItsReason) {
  CloseDialog with_tray(1, 0, true);
  EXPECT_TRUE(box(with_tray, CloseDialog::kTrayBox)->isEnabled());
  EXPECT_TRUE(box(with_tray, CloseDialog::kTrayBox)->toolTip().isEmpty());

  // With false for the tray, only the tray box is disabled, and the stop choice stays available.
  CloseDialog without(1, 0, false);
  QCheckBox* tray = box(without, CloseDialog::kTrayBox);
  EXPECT_FALSE(tray->isEnabled());
  EXPECT_TRUE(tray->toolTip().contains(QLatin1String("no system tray"))) << tray->toolTip().toStdString();
  EXPECT_TRUE(box(without, CloseDialog::kStopBox)->isEnabled());
}

}  // namespace
}  // namespace quorvel
