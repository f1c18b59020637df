// The connection dialogs of the flowchart: the YES/NO path choice and the connection editor.
#include "gui/editors/flow_connection_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <memory>

#include "support/test_support.h"
#include "widget_lookup.h"

namespace quorvel {
namespace {

using testing::child;
using testing::click;
using testing::ScriptedPrompts;

using Names = std::vector<std::string>;

// --- path type ----------------------------------------------------------------------------------

TEST(PathTypeDialogTest, ExactlyOneBoxIsTickedAndOkAnswersIt) {
  PathTypeDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select Path Type"));
  EXPECT_EQ(dialog.size(), QSize(280, 230));
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
  auto* yes = child<QCheckBox>(dialog, PathTypeDialog::kYesBox);
  auto* no = child<QCheckBox>(dialog, PathTypeDialog::kNoBox);
  EXPECT_TRUE(yes->isChecked());
  EXPECT_FALSE(no->isChecked());

  yes->click();  // the ticked one stays ticked
  EXPECT_TRUE(yes->isChecked());
  EXPECT_FALSE(no->isChecked());
  no->click();
  EXPECT_FALSE(yes->isChecked());
  EXPECT_TRUE(no->isChecked());
  no->click();
  EXPECT_TRUE(no->isChecked());
  EXPECT_FALSE(yes->isChecked());

  click(dialog, PathTypeDialog::kOkButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.path(), "NO");
}

struct PathEndCase {
  const char* name;
  std::function<void(PathTypeDialog&)> end;
  std::optional<std::string> path;
};

class PathTypeEndTest : public ::testing::TestWithParam<PathEndCase> {};

TEST_P(PathTypeEndTest, OnlyOkAndReturnAnswer) {
  PathTypeDialog dialog;
  dialog.show();
  GetParam().end(dialog);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.path(), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathTypeEndTest,
    ::testing::Values(
        PathEndCase{"Return",
                    [](PathTypeDialog& d) {
                      QTest::keyClick(child<QCheckBox>(d, PathTypeDialog::kYesBox), Qt::Key_Return);
                    },
                    "YES"},
        PathEndCase{"Cancel", [](PathTypeDialog& d) { click(d, PathTypeDialog::kCancelButton); },
                    std::nullopt},
        PathEndCase{"Escape",
                    [](PathTypeDialog& d) {
                      QTest::keyClick(child<QCheckBox>(d, PathTypeDialog::kNoBox), Qt::Key_Escape);
                    },
                    std::nullopt},
        PathEndCase{"Close", [](PathTypeDialog& d) { d.close(); }, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PathTypeDialogTest, AskWaitsForTheAnswer) {
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    child<QCheckBox>(*dialog, PathTypeDialog::kNoBox)->click();
    click(*dialog, PathTypeDialog::kOkButton);
  });
  EXPECT_EQ(PathTypeDialog::ask(nullptr), "NO");
}

// --- connection editor --------------------------------------------------------------------------

struct SaveCall {
  std::string target;
  std::string label;
};

class ConnectionEditTest : public ::testing::Test {
 protected:
  std::unique_ptr<ConnectionEditDialog> open(const std::string& current_target, bool save_answer = true) {
    answer_ = save_answer;
    return std::make_unique<ConnectionEditDialog>(
        prompts, "Cond1", "YES", current_target, Names{"Step2", "Cond1", "Step10", "End"}, "NO",
        [this](const std::string& target, const std::string& label) {
          calls.push_back({target, label});
          return answer_;
        });
  }
  static Names items(const QComboBox* list) {
    Names names;
    for (int i = 0; i < list->count(); ++i) names.push_back(list->itemText(i).toStdString());
    return names;
  }

  ScriptedPrompts prompts;
  std::vector<SaveCall> calls;
  bool answer_ = true;
};

TEST_F(ConnectionEditTest, ListsOtherNodesSortedAndShowsTheTarget) {
  auto dialog = open("Step2");
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Edit Connection 'YES'"));
  EXPECT_EQ(dialog->size(), QSize(380, 300));
  EXPECT_EQ(child<QLabel>(*dialog, ConnectionEditDialog::kSourceLabel)->text(),
            QStringLiteral("Source: Cond1"));
  EXPECT_EQ(child<QLabel>(*dialog, ConnectionEditDialog::kCurrentTarget)->text(),
            QStringLiteral("Current Target: Step2"));
  auto* list = child<QComboBox>(*dialog, ConnectionEditDialog::kTargetList);
  EXPECT_EQ(items(list), (Names{"End", "Step10", "Step2"}));
  EXPECT_EQ(list->currentText(), QStringLiteral("Step2"));
  EXPECT_FALSE(list->isEditable());
  EXPECT_EQ(child<QLineEdit>(*dialog, ConnectionEditDialog::kLabelEntry)->text(), QStringLiteral("NO"));
}

TEST_F(ConnectionEditTest, SaveHandsTargetAndTypedLabelOnAndCloses) {
  auto dialog = open("Step2");
  dialog->show();
  child<QComboBox>(*dialog, ConnectionEditDialog::kTargetList)->setCurrentIndex(0);
  auto* label = child<QLineEdit>(*dialog, ConnectionEditDialog::kLabelEntry);
  label->setText(QStringLiteral(" maybe "));
  QTest::keyClick(label, Qt::Key_Return);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].target, "End");
  EXPECT_EQ(calls[0].label, " maybe ");
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(ConnectionEditTest, RefusedSaveKeepsTheDialogOpen) {
  auto dialog = open("Step2", false);
  dialog->show();
  click(*dialog, ConnectionEditDialog::kSaveButton);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST_F(ConnectionEditTest, MissingTargetChoosesNothingAndIsRefused) {
  auto dialog = open("Gone");
  dialog->show();
  EXPECT_EQ(child<QComboBox>(*dialog, ConnectionEditDialog::kTargetList)->currentIndex(), -1);
  click(*dialog, ConnectionEditDialog::kSaveButton);
  EXPECT_EQ(prompts.errors, Names{"Error: Invalid target node"});
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(dialog->isVisible());
}

TEST_F(ConnectionEditTest, EscapeClosesWithoutSaving) {
  auto dialog = open("Step2");
  dialog->show();
  QTest::keyClick(child<QLineEdit>(*dialog, ConnectionEditDialog::kLabelEntry), Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace quorvel
