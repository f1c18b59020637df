// The node dialogs of the flowchart: what they accept, what they refuse (and that a refusal
// leaves them open with their entries as typed), their template modes and their keys.
#include "gui/editors/flow_node_dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>
#include <memory>
#include <optional>
#include <set>

#include "support/test_support.h"
#include "widget_lookup.h"

namespace quorvel {
namespace {

using testing::child;
using testing::click;
using testing::ScriptedPrompts;

using Names = std::vector<std::string>;

std::function<bool(const std::string&)> taken_among(std::set<std::string> ids) {
  return [ids = std::move(ids)](const std::string& id) { return ids.count(id) > 0; };
}

QCheckBox* box(const QWidget& dialog, int index) {
  return child<QCheckBox>(dialog,
                          (std::string(StepNodeDialog::kTemplateBoxPrefix) + std::to_string(index)).c_str());
}

std::vector<int> ticked_boxes(const QWidget& dialog, int count) {
  std::vector<int> ticked;
  for (int i = 0; i < count; ++i)
    if (box(dialog, i)->isChecked()) ticked.push_back(i);
  return ticked;
}

QString count_text(const QWidget& dialog) {
  return child<QLabel>(dialog, StepNodeDialog::kCount)->text();
}

// --- adding a step ------------------------------------------------------------------------------

struct AddStepCase {
  const char* name;
  std::optional<QString> id;  // nothing keeps the suggestion "Step3"
  QString wait;
  Names templates;
  bool shuffle;
  std::vector<int> ticks;
  std::string error;  // empty: accepted
  std::string stored_id = {};
  Names chosen = {};
  double entered_wait = 0;
};

class AddStepTest : public ::testing::TestWithParam<AddStepCase> {};

TEST_P(AddStepTest, ChecksInOrderAndKeepsTheEntriesAtARefusal) {
  const AddStepCase& c = GetParam();
  ScriptedPrompts prompts;
  std::unique_ptr<StepNodeDialog> dialog(
      StepNodeDialog::for_add(prompts, "Step3", c.templates, taken_among({"Step1", "Step3"}), nullptr));
  auto* id = child<QLineEdit>(*dialog, StepNodeDialog::kIdEntry);
  auto* wait = child<QLineEdit>(*dialog, StepNodeDialog::kWaitEntry);
  if (c.id) id->setText(*c.id);
  wait->setText(c.wait);
  if (c.shuffle) child<QRadioButton>(*dialog, StepNodeDialog::kShuffleMode)->click();
  for (int index : c.ticks) box(*dialog, index)->click();

  click(*dialog, StepNodeDialog::kSaveButton);

  if (!c.error.empty()) {
    EXPECT_EQ(prompts.errors, Names{"Error: " + c.error});
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(id->text(), c.id.value_or("Step3"));
    EXPECT_EQ(wait->text(), c.wait);
    EXPECT_EQ(ticked_boxes(*dialog, int(c.templates.size())), c.ticks);
    return;
  }
  EXPECT_EQ(prompts.errors, Names{});
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(dialog->node_id(), c.stored_id);
  EXPECT_EQ(dialog->chosen_templates(), c.chosen);
  EXPECT_EQ(dialog->entered_wait_hours(), c.entered_wait);
}

const Names kThree{"Intro", "Nudge", "Last"};

INSTANTIATE_TEST_SUITE_P(
    Cases, AddStepTest,
    ::testing::Values(
        AddStepCase{"EmptyIdBeforeABadWait",
                    QStringLiteral("   "),
                    "abc",
                    kThree,
                    false,
                    {},
                    "Node ID cannot be empty"},
        AddStepCase{"SuggestionNamingAnExistingNode",
                    std::nullopt,
                    "24",
                    kThree,
                    false,
                    {},
                    "Node ID already exists"},
        AddStepCase{"ExistingIdWithSpaces",
                    QStringLiteral(" Step1 "),
                    "24",
                    kThree,
                    false,
                    {},
                    "Node ID already exists"},
        AddStepCase{"WaitZero",
                    QStringLiteral("S"),
                    "0",
                    kThree,
                    false,
                    {},
                    "Wait hours must be a positive number (minimum 0.01)"},
        AddStepCase{"WaitNegative",
                    QStringLiteral("S"),
                    "-1",
                    kThree,
                    false,
                    {},
                    "Wait hours must be a positive number (minimum 0.01)"},
        AddStepCase{"WaitNotANumber",
                    QStringLiteral("S"),
                    "abc",
                    kThree,
                    false,
                    {},
                    "Wait hours must be a positive number (minimum 0.01)"},
        AddStepCase{
            "NoTemplatesInSingleMode", QStringLiteral("S"), "24", {}, false, {}, "Please select a template"},
        AddStepCase{"NothingTickedInShuffleMode",
                    QStringLiteral("S"),
                    "24",
                    kThree,
                    true,
                    {},
                    "Please select at least one template to shuffle"},
        AddStepCase{"TinyWaitTrimmedId",
                    QStringLiteral("  Step9 "),
                    "0.001",
                    kThree,
                    false,
                    {},
                    "",
                    "Step9",
                    {"Intro"},
                    0.001},
        AddStepCase{"IdsAreCaseSensitive",
                    QStringLiteral("step1"),
                    "1.5",
                    kThree,
                    false,
                    {},
                    "",
                    "step1",
                    {"Intro"},
                    1.5},
        AddStepCase{"TickedInListOrder",
                    QStringLiteral("S"),
                    "24",
                    kThree,
                    true,
                    {2, 0},
                    "",
                    "S",
                    {"Intro", "Last"},
                    24}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StepNodeDialogTest, AddStartsInSingleModeWithTheSuggestion) {
  ScriptedPrompts prompts;
  std::unique_ptr<StepNodeDialog> dialog(StepNodeDialog::for_add(prompts, "Step4", kThree, {}, nullptr));
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add Step Node"));
  EXPECT_EQ(dialog->size(), QSize(500, 700));
  EXPECT_TRUE(dialog->isModal());
  EXPECT_EQ(dialog->focusWidget(), child<QLineEdit>(*dialog, StepNodeDialog::kIdEntry));
  EXPECT_EQ(child<QLineEdit>(*dialog, StepNodeDialog::kIdEntry)->text(), QStringLiteral("Step4"));
  EXPECT_EQ(child<QLineEdit>(*dialog, StepNodeDialog::kWaitEntry)->text(), QStringLiteral("24"));
  EXPECT_EQ(child<QComboBox>(*dialog, StepNodeDialog::kTemplateList)->currentText(), QStringLiteral("Intro"));
  EXPECT_FALSE(dialog->shuffle_mode());
  EXPECT_FALSE(child<QScrollArea>(*dialog, StepNodeDialog::kShuffleList)->isEnabled());
  EXPECT_EQ(count_text(*dialog), QStringLiteral("0 selected"));
  EXPECT_EQ(dialog->findChild<QLabel*>(QLatin1String(StepNodeDialog::kNoTemplates)), nullptr);

  std::unique_ptr<StepNodeDialog> empty(StepNodeDialog::for_add(prompts, "Step1", {}, {}, nullptr));
  EXPECT_EQ(child<QLabel>(*empty, StepNodeDialog::kNoTemplates)->text(),
            QStringLiteral("⚠ No templates available. Create templates first."));
  EXPECT_EQ(child<QComboBox>(*empty, StepNodeDialog::kTemplateList)->currentText(), QString());
}

// --- editing a step -----------------------------------------------------------------------------

TEST(StepNodeDialogTest, ModesFollowTheRadioButtonsAndLeavingShuffleClearsTicks) {
  ScriptedPrompts prompts;
  const Names names{"A", "B", "C", "D"};
  std::unique_ptr<StepNodeDialog> dialog(
      StepNodeDialog::for_edit(prompts, "Step2", names, {"D", "B", "A"}, 24, false, nullptr));
  auto* single = child<QRadioButton>(*dialog, StepNodeDialog::kSingleMode);
  auto* shuffle = child<QRadioButton>(*dialog, StepNodeDialog::kShuffleMode);
  auto* list = child<QComboBox>(*dialog, StepNodeDialog::kTemplateList);
  auto* select_all = child<QPushButton>(*dialog, StepNodeDialog::kSelectAll);

  EXPECT_TRUE(dialog->shuffle_mode());
  EXPECT_EQ(ticked_boxes(*dialog, 4), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(count_text(*dialog), QStringLiteral("3 selected"));
  EXPECT_FALSE(list->isEnabled());

  single->click();
  EXPECT_EQ(ticked_boxes(*dialog, 4), std::vector<int>{});
  EXPECT_EQ(count_text(*dialog), QStringLiteral("0 selected"));
  EXPECT_TRUE(list->isEnabled());
  EXPECT_FALSE(select_all->isEnabled());
  EXPECT_FALSE(box(*dialog, 0)->isEnabled());
  dialog->select_all();  // only in shuffle mode
  EXPECT_EQ(ticked_boxes(*dialog, 4), std::vector<int>{});

  shuffle->click();
  EXPECT_EQ(ticked_boxes(*dialog, 4), std::vector<int>{});
  EXPECT_TRUE(select_all->isEnabled());
  select_all->click();
  EXPECT_EQ(count_text(*dialog), QStringLiteral("4 selected"));
  box(*dialog, 2)->click();
  EXPECT_EQ(count_text(*dialog), QStringLiteral("3 selected"));
  click(*dialog, StepNodeDialog::kDeselectAll);
  EXPECT_EQ(count_text(*dialog), QStringLiteral("0 selected"));
}

struct EditStepCase {
  const char* name;
  Names step_templates;
  double wait_hours;
  QString shown_wait;
  bool shuffle;
  QString shown_template;
  QString typed_wait;  // empty: keep what is shown
  std::string error;
  Names chosen = {};
  double entered_wait = 0;
};

class EditStepTest : public ::testing::TestWithParam<EditStepCase> {};

TEST_P(EditStepTest, ShowsTheStepAndChecksWaitBeforeTemplates) {
  const EditStepCase& c = GetParam();
  ScriptedPrompts prompts;
  std::unique_ptr<StepNodeDialog> dialog(
      StepNodeDialog::for_edit(prompts, "S1", {"A", "B"}, c.step_templates, c.wait_hours, false, nullptr));
  auto* wait = child<QLineEdit>(*dialog, StepNodeDialog::kWaitEntry);
  EXPECT_EQ(wait->text(), c.shown_wait);
  EXPECT_EQ(dialog->shuffle_mode(), c.shuffle);
  EXPECT_EQ(child<QComboBox>(*dialog, StepNodeDialog::kTemplateList)->currentText(), c.shown_template);
  if (!c.typed_wait.isEmpty()) wait->setText(c.typed_wait);
  if (c.shuffle) dialog->deselect_all();  // a shuffle step saved with nothing ticked

  QTest::keyClick(wait, Qt::Key_Return);

  EXPECT_EQ(prompts.errors, c.error.empty() ? Names{} : Names{"Error: " + c.error});
  EXPECT_EQ(dialog->result(), c.error.empty() ? QDialog::Accepted : QDialog::Rejected);
  if (c.error.empty()) {
    EXPECT_EQ(dialog->node_id(), "S1");
    EXPECT_EQ(dialog->chosen_templates(), c.chosen);
    EXPECT_EQ(dialog->entered_wait_hours(), c.entered_wait);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditStepTest,
    ::testing::Values(
        EditStepCase{"UnchangedWaitReadsBack", {"B"}, 24, "24.0", false, "B", "", "", {"B"}, 24},
        EditStepCase{"ShortestDecimal", {"A"}, 0.1, "0.1", false, "A", "", "", {"A"}, 0.1},
        EditStepCase{"TinyWaitAccepted", {"A"}, 2, "2.0", false, "A", "0.001", "", {"A"}, 0.001},
        EditStepCase{"DeletedTemplateKept", {"Gone"}, 1, "1.0", false, "Gone", "", "", {"Gone"}, 1},
        EditStepCase{"NoTemplateShowsTheFirst", {}, 1, "1.0", false, "A", "", "", {"A"}, 1},
        EditStepCase{"WaitCheckedFirst",
                     {"A", "B"},
                     1,
                     "1.0",
                     true,
                     "A",
                     "-2",
                     "Wait hours must be a positive number (minimum 0.01)"},
        EditStepCase{"ThenTemplates",
                     {"A", "B"},
                     1,
                     "1.0",
                     true,
                     "A",
                     "",
                     "Please select at least one template to shuffle"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StepNodeDialogTest, EditLooksAndNoTemplates) {
  ScriptedPrompts prompts;
  std::unique_ptr<StepNodeDialog> dialog(
      StepNodeDialog::for_edit(prompts, "Step7", {}, {}, 24, false, nullptr));
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Edit Step: Step7"));
  EXPECT_EQ(dialog->size(), QSize(520, 680));
  EXPECT_EQ(dialog->findChild<QLineEdit*>(QLatin1String(StepNodeDialog::kIdEntry)), nullptr);
  EXPECT_EQ(child<QLabel>(*dialog, "node_label")->text(), QStringLiteral("Node ID: Step7"));
  EXPECT_EQ(child<QLabel>(*dialog, StepNodeDialog::kNoTemplates)->text(),
            QStringLiteral("⚠ No templates available."));
  click(*dialog, StepNodeDialog::kSaveButton);
  EXPECT_EQ(prompts.errors, Names{"Error: Please select a template"});
}

// The thread option shows what the step holds and comes back as ticked, in both dialogs.
TEST(StepNodeDialogTest, ReplyInThreadBoxShowsTheStepAndReturnsTheTick) {
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored);
    ScriptedPrompts prompts;
    std::unique_ptr<StepNodeDialog> dialog(
        StepNodeDialog::for_edit(prompts, "S1", {"A"}, {"A"}, 24, stored, nullptr));
    auto* box = child<QCheckBox>(*dialog, StepNodeDialog::kReplyInThreadBox);
    EXPECT_EQ(box->text(), QStringLiteral("Send as a reply in the same thread"));
    EXPECT_EQ(box->isChecked(), stored);
    box->click();
    click(*dialog, StepNodeDialog::kSaveButton);
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->reply_in_thread(), !stored);
  }
  ScriptedPrompts prompts;
  std::unique_ptr<StepNodeDialog> adding(StepNodeDialog::for_add(prompts, "S2", {"A"}, {}, nullptr));
  auto* box = child<QCheckBox>(*adding, StepNodeDialog::kReplyInThreadBox);
  EXPECT_FALSE(box->isChecked());
  box->click();
  click(*adding, StepNodeDialog::kSaveButton);
  ASSERT_EQ(adding->result(), QDialog::Accepted);
  EXPECT_TRUE(adding->reply_in_thread());
}

// --- conditions ---------------------------------------------------------------------------------

struct AddConditionCase {
  const char* name;
  QString id;
  int type_index;
  std::string error;
  std::string stored_id = {};
  std::string type = {};
};

class AddConditionTest : public ::testing::TestWithParam<AddConditionCase> {};

TEST_P(AddConditionTest, RefusesEmptyAndTakenIds) {
  const AddConditionCase& c = GetParam();
  ScriptedPrompts prompts;
  std::unique_ptr<ConditionNodeDialog> dialog(
      ConditionNodeDialog::for_add(prompts, "Cond2", taken_among({"Cond2"}), nullptr));
  auto* id = child<QLineEdit>(*dialog, ConditionNodeDialog::kIdEntry);
  id->setText(c.id);
  child<QComboBox>(*dialog, ConditionNodeDialog::kTypeList)->setCurrentIndex(c.type_index);
  click(*dialog, ConditionNodeDialog::kSaveButton);

  EXPECT_EQ(prompts.errors, c.error.empty() ? Names{} : Names{"Error: " + c.error});
  EXPECT_EQ(dialog->result(), c.error.empty() ? QDialog::Accepted : QDialog::Rejected);
  if (c.error.empty()) {
    EXPECT_EQ(dialog->node_id(), c.stored_id);
    EXPECT_EQ(dialog->condition_type(), c.type);
  } else {
    EXPECT_EQ(id->text(), c.id);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddConditionTest,
    ::testing::Values(AddConditionCase{"Empty", QStringLiteral("  "), 0, "Invalid or duplicate node ID"},
                      AddConditionCase{"Taken", QStringLiteral(" Cond2"), 0, "Invalid or duplicate node ID"},
                      AddConditionCase{"Replied", QStringLiteral(" cond2 "), 0, "", "cond2", "If replied"},
                      AddConditionCase{"Opened", QStringLiteral("C"), 1, "", "C", "If opened"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConditionNodeDialogTest, AddOffersTheTwoTypesWithRepliedChosen) {
  ScriptedPrompts prompts;
  std::unique_ptr<ConditionNodeDialog> dialog(ConditionNodeDialog::for_add(prompts, "Cond1", {}, nullptr));
  auto* list = child<QComboBox>(*dialog, ConditionNodeDialog::kTypeList);
  EXPECT_EQ(list->count(), 2);
  EXPECT_EQ(list->itemText(1), QStringLiteral("If opened"));
  EXPECT_EQ(list->currentText(), QStringLiteral("If replied"));
  EXPECT_FALSE(list->isEditable());
  EXPECT_EQ(dialog->focusWidget(), child<QLineEdit>(*dialog, ConditionNodeDialog::kIdEntry));
}

struct EditConditionCase {
  const char* name;
  std::string current;
  int items;
  std::optional<int> pick;
  std::string error;
  std::string type = {};
};

class EditConditionTest : public ::testing::TestWithParam<EditConditionCase> {};

TEST_P(EditConditionTest, ShowsTheCurrentTypeAndKeepsAnOlderOne) {
  const EditConditionCase& c = GetParam();
  ScriptedPrompts prompts;
  std::unique_ptr<ConditionNodeDialog> dialog(
      ConditionNodeDialog::for_edit(prompts, "C9", c.current, nullptr));
  auto* list = child<QComboBox>(*dialog, ConditionNodeDialog::kTypeList);
  EXPECT_EQ(list->count(), c.items);
  EXPECT_EQ(list->currentText().toStdString(), c.current);
  EXPECT_EQ(dialog->focusWidget(), list);
  if (c.pick) list->setCurrentIndex(*c.pick);
  click(*dialog, ConditionNodeDialog::kSaveButton);

  EXPECT_EQ(prompts.errors, c.error.empty() ? Names{} : Names{"Error: " + c.error});
  EXPECT_EQ(dialog->result(), c.error.empty() ? QDialog::Accepted : QDialog::Rejected);
  if (c.error.empty()) {
    EXPECT_EQ(dialog->condition_type(), c.type);
    EXPECT_EQ(dialog->node_id(), "C9");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditConditionTest,
    ::testing::Values(EditConditionCase{"Opened", "If opened", 2, std::nullopt, "", "If opened"},
                      EditConditionCase{"OlderTypeKept", "If no reply", 3, std::nullopt, "", "If no reply"},
                      EditConditionCase{"OlderTypeReplaced", "If no reply", 3, 0, "", "If replied"},
                      EditConditionCase{"EmptyType", "", 3, std::nullopt, "Select a condition type"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- start node and clearing --------------------------------------------------------------------

struct StartCase {
  const char* name;
  std::string current;
  std::string shown;
};

class SetStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(SetStartTest, ListsIdsByteOrderedAndShowsTheCurrentStart) {
  const StartCase& c = GetParam();
  SetStartDialog dialog({"b", "Step10", "Étape", "Step2", "A", "a"}, c.current);
  auto* list = child<QComboBox>(dialog, SetStartDialog::kIdList);
  Names items;
  for (int i = 0; i < list->count(); ++i) items.push_back(list->itemText(i).toStdString());
  EXPECT_EQ(items, (Names{"A", "Step10", "Step2", "a", "b", "Étape"}));
  EXPECT_EQ(list->currentText().toStdString(), c.shown);
  click(dialog, SetStartDialog::kSetButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.chosen_id(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetStartTest,
                         ::testing::Values(StartCase{"Current", "Step2", "Step2"},
                                           StartCase{"NoneSet", "", "A"}, StartCase{"Deleted", "Step3", "A"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfirmClearDialogTest, NamesTheCampaignAndAcceptsOnClear) {
  ConfirmClearDialog dialog("Spring");
  EXPECT_EQ(child<QLabel>(dialog, ConfirmClearDialog::kMessage)->text(),
            QStringLiteral("Delete all nodes and connections from 'Spring'?"));
  click(dialog, ConfirmClearDialog::kClearButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// --- titles, sizes and keys ---------------------------------------------------------------------

struct LookCase {
  const char* name;
  std::function<QDialog*(UserPrompts&)> open;
  QString title;
  QSize size;
  bool fixed;
};

class NodeDialogLookTest : public ::testing::TestWithParam<LookCase> {};

TEST_P(NodeDialogLookTest, TitleSizeModality) {
  const LookCase& c = GetParam();
  ScriptedPrompts prompts;
  std::unique_ptr<QDialog> dialog(c.open(prompts));
  EXPECT_EQ(dialog->windowTitle(), c.title);
  EXPECT_EQ(dialog->size(), c.size);
  EXPECT_EQ(dialog->minimumSize() == dialog->maximumSize(), c.fixed);
  EXPECT_TRUE(dialog->isModal());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeDialogLookTest,
    ::testing::Values(
        LookCase{"AddCondition",
                 [](UserPrompts& p) { return ConditionNodeDialog::for_add(p, "C1", {}, nullptr); },
                 QStringLiteral("Add Condition Node"),
                 {320, 280},
                 false},
        LookCase{"EditCondition",
                 [](UserPrompts& p) { return ConditionNodeDialog::for_edit(p, "C1", "If replied", nullptr); },
                 QStringLiteral("Edit Condition: C1"),
                 {320, 200},
                 true},
        LookCase{"SetStart",
                 [](UserPrompts&) { return new SetStartDialog({"A"}, "A"); },
                 QStringLiteral("Set Start Node"),
                 {280, 200},
                 false},
        LookCase{"ConfirmClear",
                 [](UserPrompts&) { return new ConfirmClearDialog("X"); },
                 QStringLiteral("Confirm Clear"),
                 {400, 180},
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

struct KeyCase {
  const char* name;
  std::function<QDialog*(UserPrompts&)> open;
  const char* target;  // object name of the widget that has the key
  Qt::Key key;
  std::optional<QDialog::DialogCode> closed_with;  // nothing: stays open
};

class NodeDialogKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(NodeDialogKeyTest, ReturnAndEscape) {
  const KeyCase& c = GetParam();
  ScriptedPrompts prompts;
  std::unique_ptr<QDialog> dialog(c.open(prompts));
  dialog->show();
  QTest::keyClick(child<QWidget>(*dialog, c.target), c.key);
  EXPECT_EQ(dialog->isVisible(), !c.closed_with);
  if (c.closed_with) EXPECT_EQ(dialog->result(), *c.closed_with);
  EXPECT_EQ(prompts.errors, Names{});
}

QDialog* add_step(UserPrompts& p) {
  return StepNodeDialog::for_add(p, "S1", {"T"}, {}, nullptr);
}
QDialog* add_condition(UserPrompts& p) {
  return ConditionNodeDialog::for_add(p, "C1", {}, nullptr);
}
QDialog* edit_condition(UserPrompts& p) {
  return ConditionNodeDialog::for_edit(p, "C1", "If opened", nullptr);
}
QDialog* set_start(UserPrompts&) {
  return new SetStartDialog({"A", "B"}, "B");
}
QDialog* confirm_clear(UserPrompts&) {
  return new ConfirmClearDialog("X");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeDialogKeyTest,
    ::testing::Values(
        KeyCase{"AddStepReturnInWait", add_step, StepNodeDialog::kWaitEntry, Qt::Key_Return,
                QDialog::Accepted},
        KeyCase{"AddStepReturnOnList", add_step, StepNodeDialog::kTemplateList, Qt::Key_Enter,
                QDialog::Accepted},
        KeyCase{"AddStepEscape", add_step, StepNodeDialog::kIdEntry, Qt::Key_Escape, QDialog::Rejected},
        KeyCase{"AddConditionReturnInId", add_condition, ConditionNodeDialog::kIdEntry, Qt::Key_Return,
                QDialog::Accepted},
        KeyCase{"AddConditionReturnOnList", add_condition, ConditionNodeDialog::kTypeList, Qt::Key_Return,
                std::nullopt},
        KeyCase{"AddConditionEscape", add_condition, ConditionNodeDialog::kIdEntry, Qt::Key_Escape,
                QDialog::Rejected},
        KeyCase{"EditConditionReturn", edit_condition, ConditionNodeDialog::kTypeList, Qt::Key_Return,
                QDialog::Accepted},
        KeyCase{"SetStartReturn", set_start, SetStartDialog::kIdList, Qt::Key_Return, QDialog::Accepted},
        KeyCase{"SetStartEscape", set_start, SetStartDialog::kIdList, Qt::Key_Escape, QDialog::Rejected},
        KeyCase{"ClearReturnDoesNothing", confirm_clear, ConfirmClearDialog::kClearButton, Qt::Key_Return,
                std::nullopt},
        KeyCase{"ClearEscapeCancels", confirm_clear, ConfirmClearDialog::kClearButton, Qt::Key_Escape,
                QDialog::Rejected}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
