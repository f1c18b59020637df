/*
 * Tests the window that shows one check's results per campaign: a totals summary, a "new this
 * check" line, a campaign drop-down, a filterable table and a CSV export. The fixture builds each
 * window over scripted prompts and file dialogs, the test log and a file system that can be made
 * to fail, so each test can read what the user would see and what was written to disk. Widgets are
 * found by the object-name constants the window exposes.
 */
#include "gui/panels/check_results_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "scripted_file_dialogs.h"
#include "support/faulty_file_system.h"
#include "support/test_support.h"
#include "widget_lookup.h"

namespace quorvel {
namespace {

using testing::child;

using R = ContactCheckResult;

// Flags are positional, in the CSV's column order: opened, replied, bounced, unsubscribed, then
// the four "new this check" flags, which default to false.
R result(bool o, bool r, bool b, bool u, bool no = false, bool nr = false, bool nb = false, bool nu = false) {
  return {o, r, b, u, no, nr, nb, nu};
}

class CheckResultsWindowTest : public ::testing::Test {
 protected:
  // The window keeps a reference to the fixture's services, so it must not outlive the fixture;
  // tests hold it as a local.
  std::unique_ptr<CheckResultsWindow> open(const CheckResults& results) {
    auto window = std::make_unique<CheckResultsWindow>(results, services);
    window->show();
    return window;
  }
  // The table as "address | opened | replied | bounced | unsub | background".
  static std::vector<std::string> rows(const CheckResultsWindow& w) {
    // Reads only the top-level items, so the table is expected to be flat, one item per contact.
    std::vector<std::string> out;
    auto* table = child<QTreeWidget>(w, CheckResultsWindow::kTable);
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = table->topLevelItem(i);
      QString row;
      // Joins columns 0 to 4 as "text | ", and the background is appended after the fifth
      // separator.
      for (int c = 0; c < 5; ++c) row += item->text(c) + " | ";
      // Only column 0's brush is read; a row with no highlight has Qt::NoBrush and prints "none"
      // instead of a colour.
      const QBrush background = item->background(0);
      // A set brush prints as its lowercase "#rrggbb" name, e.g. "#ffebee".
      row += background.style() == Qt::NoBrush ? QString("none") : background.color().name();
      out.push_back(row.toStdString());
    }
    return out;
  }
  // The button's object name is kFilterPrefix followed by the index, so index 5 clicks the "new
  // only" button.
  static void choose_filter(const CheckResultsWindow& w, int index) {
    child<QAbstractButton>(w,
                           (std::string(CheckResultsWindow::kFilterPrefix) + std::to_string(index)).c_str())
        ->click();
  }

  testing::TempDir dir;
  testing::TestEnv env;
  testing::ScriptedPrompts prompts;
  testing::ScriptedFileDialogs files;
  testing::FaultyFileSystem file_system;
  // Declared after the four objects it binds, because members are built in declaration order and
  // services takes references to them.
  CheckResultsServices services{prompts, files, env.log, file_system};
};

// Spring is inserted as zoe, ann, max, bob, which differs from the alphabetical order the table
// and the CSV show; Autumn's name has a comma so the export must quote it.
CheckResults two_campaigns() {
  CheckResults results;
  OrderedMap<R> spring;
  spring.insert({"zoe@x.org", result(true, false, false, false, true)});
  spring.insert({"ann@x.org", result(true, true, true, false, false, true)});  // bounced and replied
  spring.insert({"max@x.org", result(false, false, true, true, false, false, false, true)});  // unsubscribed
  spring.insert({"bob@x.org", result(false, false, false, false)});
  results.emplace_back("Spring", spring);
  OrderedMap<R> autumn;
  autumn.insert({"cy@x.org", result(true, true, false, false)});
  autumn.insert({"al@x.org", result(false, false, false, false)});
  results.emplace_back("Autumn, late", autumn);
  return results;
}

// The summary counts both campaigns while the table shows only the first: 6 contacts; opened zoe,
// ann, cy = 3; replied ann, cy = 2; bounced ann, max = 2; unsubscribed max = 1.
TEST_F(CheckResultsWindowTest, SeveralCampaignsSummaryRowsAndBackgrounds) {
  const auto w = open(two_campaigns());
  EXPECT_EQ(w->windowTitle(), "📊 Check Results");
  EXPECT_EQ(child<QLabel>(*w, CheckResultsWindow::kSummary)->text(),
            "Total Contacts: 6  |  Opened: 3  |  Replied: 2  |  Bounced: 2  |  Unsubscribed: 1");
  // Each kind of new flag is counted once: zoe's new open, ann's new reply and max's new
  // unsubscribe.
  EXPECT_EQ(child<QLabel>(*w, CheckResultsWindow::kNewLine)->text(),
            "🆕 New this check:  Opens: +1  Replies: +1  Unsubscribes: +1");
  auto* campaigns = child<QComboBox>(*w, CheckResultsWindow::kCampaignList);
  ASSERT_EQ(campaigns->count(), 2);
  EXPECT_EQ(campaigns->itemText(1), "Autumn, late");
  // The colours show an order of precedence: ann is bounced and replied but gets the bounce
  // colour, and max is bounced and unsubscribed but gets the unsubscribe colour.
  EXPECT_EQ(rows(*w), (std::vector<std::string>{
                          "ann@x.org | ✅ | ✅ 🆕 | ✅ | — | #ffebee",
                          "bob@x.org | — | — | — | — | none",
                          "max@x.org | — | — | ✅ | ✅ 🆕 | #f3e5f5",
                          "zoe@x.org | ✅ 🆕 | — | — | — | #e8f5e9",
                      }));
  // Only zoe, ann and max carry a new flag, which gives 3 rows.
  choose_filter(*w, 5);  // new only
  EXPECT_EQ(rows(*w).size(), 3u);
  // ann and max are the bounced contacts, which gives 2 rows.
  choose_filter(*w, 3);  // bounced
  EXPECT_EQ(rows(*w).size(), 2u);
}

// The filter buttons always say what the table shows: another campaign starts at "All".
TEST_F(CheckResultsWindowTest, SwitchingCampaignResetsTheFilter) {
  const auto w = open(two_campaigns());
  choose_filter(*w, 2);  // replied
  EXPECT_EQ(rows(*w), std::vector<std::string>{"ann@x.org | ✅ | ✅ 🆕 | ✅ | — | #ffebee"});
  auto* campaigns = child<QComboBox>(*w, CheckResultsWindow::kCampaignList);
  // setCurrentIndex does not emit activated, which Qt emits only for user choices, so the test
  // raises the signal itself.
  campaigns->setCurrentIndex(1);
  Q_EMIT campaigns->activated(1);
  EXPECT_EQ(rows(*w), (std::vector<std::string>{"al@x.org | — | — | — | — | none",
                                                "cy@x.org | ✅ | ✅ | — | — | #c8e6c9"}));
  // Autumn's cy is opened and replied with no bounce, so it takes the lighter green #c8e6c9 rather
  // than zoe's opened-only #e8f5e9.
  EXPECT_TRUE(child<QAbstractButton>(*w, "filter_0")->isChecked());
  EXPECT_FALSE(child<QAbstractButton>(*w, "filter_2")->isChecked());
  // Neither Autumn contact has a new flag, so "new only" leaves an empty table.
  choose_filter(*w, 5);  // nothing new in this campaign
  EXPECT_TRUE(rows(*w).empty());
}

TEST_F(CheckResultsWindowTest, OneCampaignHasNoDropDownAndEmptyResultsShowZeros) {
  CheckResults one = two_campaigns();
  one.pop_back();
  const auto w = open(one);
  // findChild is used here instead of child<>, because the combo box is meant to be absent and the
  // test only checks for null.
  EXPECT_EQ(w->findChild<QComboBox*>(CheckResultsWindow::kCampaignList), nullptr);
  EXPECT_EQ(rows(*w).size(), 4u);

  // With no campaigns at all, every count is zero, the new line falls back to its own text and the
  // table is empty.
  const auto empty = open({});
  EXPECT_EQ(child<QLabel>(*empty, CheckResultsWindow::kSummary)->text(),
            "Total Contacts: 0  |  Opened: 0  |  Replied: 0  |  Bounced: 0  |  Unsubscribed: 0");
  EXPECT_EQ(child<QLabel>(*empty, CheckResultsWindow::kNewLine)->text(), "No new activity detected.");
  EXPECT_TRUE(rows(*empty).empty());
  // results_csv is static and always writes the header, ending in CRLF like each data row.
  EXPECT_EQ(CheckResultsWindow::results_csv({}),
            "Campaign,Email,Opened,Replied,Bounced,Unsubscribed,New Open,New Reply,New Bounce,New Unsub\r\n");
}

// Every campaign and contact, whatever the window shows; a failed write is reported.
TEST_F(CheckResultsWindowTest, ExportWritesEveryResultOrSaysWhyNot) {
  const auto w = open(two_campaigns());
  choose_filter(*w, 2);
  // The scripted dialog hands out one queued path per question; once the queue is empty, the
  // dialog behaves as cancelled.
  files.answers = {(dir / "results.csv").string()};
  child<QPushButton>(*w, CheckResultsWindow::kExportButton)->click();
  EXPECT_EQ(files.asked, std::vector<std::string>{"Export Results [csv] CSV files (*.csv)"});
  // All six contacts are written although the "replied" filter shows one row; the comma in
  // "Autumn, late" forces quotes around that field.
  EXPECT_EQ(testing::read_file(dir / "results.csv"),
            "Campaign,Email,Opened,Replied,Bounced,Unsubscribed,New Open,New Reply,New Bounce,New Unsub\r\n"
            "Spring,ann@x.org,Yes,Yes,Yes,No,No,Yes,No,No\r\n"
            "Spring,bob@x.org,No,No,No,No,No,No,No,No\r\n"
            "Spring,max@x.org,No,No,Yes,Yes,No,No,No,Yes\r\n"
            "Spring,zoe@x.org,Yes,No,No,No,Yes,No,No,No\r\n"
            "\"Autumn, late\",al@x.org,No,No,No,No,No,No,No,No\r\n"
            "\"Autumn, late\",cy@x.org,Yes,Yes,No,No,No,No,No,No\r\n");
  EXPECT_EQ(prompts.infos, std::vector<std::string>{"Export Complete: Results exported to:\n" +
                                                    (dir / "results.csv").string()});
  EXPECT_TRUE(env.logged("📁 Results exported to: " + (dir / "results.csv").string()));

  // The answer queue is empty now, so the dialog is cancelled and no second info prompt appears.
  child<QPushButton>(*w, CheckResultsWindow::kExportButton)->click();  // cancelled
  EXPECT_EQ(prompts.infos.size(), 1u);
  // The injected disk-full fault makes the next write fail.
  file_system.inject(testing::FaultyFileSystem::Fault::disk_full);
  files.answers = {(dir / "full.csv").string()};
  child<QPushButton>(*w, CheckResultsWindow::kExportButton)->click();
  ASSERT_EQ(prompts.errors.size(), 1u);
  // rfind with position 0 checks the prefix only, since the error text after it is not fixed.
  EXPECT_EQ(prompts.errors[0].rfind("Export Error: Failed to export: ", 0), 0u);
  // The failed write leaves no partial file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "full.csv"));
}

}  // namespace
}  // namespace quorvel
