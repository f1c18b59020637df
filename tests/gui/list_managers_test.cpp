/*
 * Exercises the unsubscribe and replied list windows through their named child widgets, with
 * scripted prompts and file dialogs that record every message and title and hand back queued
 * answers. The fixture mixes in a test Workspace, which supplies the lists, campaign state, log,
 * events, clock, dispatcher, store and temporary folder that `services` bundles for each manager.
 * Each test seeds `lists` or `state` first, then builds a manager, drives it by clicking buttons
 * or setting widget text, and checks both what the widgets show and what the lists now hold.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include "base/save_scheduler.h"
#include "checks/reply_flow.h"
#include "core/app_paths.h"
#include "engine/campaign_threads.h"
#include "gui/panels/add_address_dialog.h"
#include "gui/panels/replied_manager.h"
#include "gui/panels/unsubscribe_manager.h"
#include "model/campaign.h"
#include "scripted_file_dialogs.h"
#include "support/workspace.h"
#include "widget_lookup.h"

namespace quorvel {
namespace {

using testing::child;
using testing::click;

// Workspace is a protected base so the members and `services` can name lists, state, log, events,
// clock, dir and store directly.
class ListManagersTest : public ::testing::Test, protected testing::Workspace {
 protected:
  // Reads every item in row order, hidden ones included, so a filtered result of two means
  // filtering left only the matching items in the list.
  QStringList listed(const UnsubscribeManager& m) {
    QStringList out;
    auto* list = child<QListWidget>(m, UnsubscribeManager::kList);
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
  }
  QStringList rows(const RepliedManager& m) {
    QStringList out;
    auto* table = child<QTreeWidget>(m, RepliedManager::kTable);
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = table->topLevelItem(i);
      out << item->text(0) + " | " + item->text(1) + " | " + item->text(2);
    }
    return out;
  }
  // Clears first so a selection left from an earlier click can't add to the count; each row is
  // selected whole through its column-0 index.
  static void select_rows(QAbstractItemView* view, const std::vector<int>& rows) {
    view->clearSelection();
    for (int r : rows)
      view->selectionModel()->select(view->model()->index(r, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  testing::ScriptedPrompts prompts;
  testing::ScriptedFileDialogs files;
  // Saving goes through the store; tests call saver.flush() to force the write before reading the
  // data file.
  SaveScheduler saver{[this] { store.save_data(); }};
  CampaignThreads threads{clock};
  const AppPaths paths{dir, dir, dir / "config", {}};
  // Declared after every member it takes, so all of them are already constructed when it is built.
  ListManagerServices services{lists, state, log,     events, prompts, files, FileSystem::local(),
                               saver, clock, threads, paths};
};

// Typing filters at once and leaves the total; Refresh shows everything again, search cleared.
TEST_F(ListManagersTest, UnsubscribeSearchAndRefresh) {
  // Added out of order; the list below shows them sorted.
  for (const char* a : {"zed@x.org", "ann@shop.com", "bob@x.org"}) lists.add_unsubscribed_email(a);
  UnsubscribeManager m(services);
  EXPECT_EQ(listed(m), (QStringList{"ann@shop.com", "bob@x.org", "zed@x.org"}));
  auto* total = child<QLabel>(m, UnsubscribeManager::kStatsLabel);
  EXPECT_EQ(total->text(), "Total Unsubscribed: 3");
  auto* search = child<QLineEdit>(m, UnsubscribeManager::kSearch);
  // Upper-case text still matches the lower-case addresses, so the search ignores case.
  search->setText("X.ORG");
  EXPECT_EQ(listed(m), (QStringList{"bob@x.org", "zed@x.org"}));
  // The total counts the whole list, not what the filter leaves.
  EXPECT_EQ(total->text(), "Total Unsubscribed: 3");
  search->clear();
  EXPECT_EQ(listed(m).size(), 3);

  // With "ann" typed, the new address would be filtered out; Refresh rebuilds from the lists and
  // also clears the search, so all four show.
  search->setText("ann");
  lists.add_unsubscribed_email("new@x.org");  // from elsewhere, e.g. a scan
  click(m, UnsubscribeManager::kRefreshButton);
  EXPECT_EQ(listed(m).size(), 4);
  EXPECT_EQ(search->text(), "");
  EXPECT_EQ(total->text(), "Total Unsubscribed: 4");
}

TEST_F(ListManagersTest, AddRefusesANonAddressAndKeepsTheDialog) {
  UnsubscribeManager m(services);
  // Returns the dialog without waiting for it to close, so the test can fill it and click.
  AddAddressDialog* add = m._add_unsubscribe_manual();
  EXPECT_EQ(add->windowTitle(), "Add Unsubscribed Email");
  // The unsubscribe dialog has no campaign picker; the replied one does.
  EXPECT_EQ(add->campaign_list(), nullptr);
  // No '@' after trimming: an error is shown and the dialog stays open for another try.
  add->address_entry()->setText("  no-at-sign ");
  click(*add, AddAddressDialog::kAddButton);
  EXPECT_EQ(prompts.errors, std::vector<std::string>{"Error: Please enter a valid email address"});
  EXPECT_TRUE(add->isVisible());
  // Return does what Add does; the stored address is trimmed and lower-cased.
  add->address_entry()->setText("  Zed@X.org ");
  Q_EMIT add->address_entry()->returnPressed();
  EXPECT_FALSE(add->isVisible());
  EXPECT_EQ(listed(m), QStringList{"zed@x.org"});
}

TEST_F(ListManagersTest, RemovingSeveralAsksOnceAndRemovesAll) {
  for (const char* a : {"a@x.org", "b@x.org", "c@x.org"}) lists.add_unsubscribed_email(a);
  UnsubscribeManager m(services);
  // Nothing selected gives a warning and asks no question.
  click(m, UnsubscribeManager::kRemoveButton);
  EXPECT_EQ(prompts.warnings, std::vector<std::string>{"Warning: Select email(s) to remove"});

  select_rows(child<QListWidget>(m, UnsubscribeManager::kList), {0, 2});
  // The queued false declines the confirmation, so nothing is removed.
  prompts.answers = {false};
  click(m, UnsubscribeManager::kRemoveButton);
  EXPECT_EQ(lists.unsubscribed_emails().size(), 3u);
  // Selected again because the declined attempt may have reset the selection.
  select_rows(child<QListWidget>(m, UnsubscribeManager::kList), {0, 2});
  prompts.answers = {true};
  click(m, UnsubscribeManager::kRemoveButton);
  // One question per click, each naming the two selected rows.
  EXPECT_EQ(prompts.questions,
            (std::vector<std::string>{"Confirm: Remove 2 email(s) from unsubscribe list?",
                                      "Confirm: Remove 2 email(s) from unsubscribe list?"}));
  EXPECT_EQ(listed(m), QStringList{"b@x.org"});
  EXPECT_EQ(lists.unsubscribed_emails(), std::set<std::string>{"b@x.org"});
}

// Names, headers and quotes fall away; an address listed in another letter case, or twice in the
// file, counts once.
TEST_F(ListManagersTest, ImportTakesAddressesOnlyAndCountsNewOnes) {
  lists.add_unsubscribed_email("old@x.org");
  testing::write_file(dir / "people.csv",
                      "\xef\xbb\xbfName,Email\r\nAnn Lee, \"Ann@Shop.com\" \r\n'OLD@x.org',Old Customer\r\n"
                      "Bob,bob@x.org,\"b2@x.org\"\r\nno address here\r\nann@shop.com,\xff\xfe\r\n");
  UnsubscribeManager m(services);
  // The file dialog pops this queued path on its next use.
  files.answers = {(dir / "people.csv").string()};
  click(m, UnsubscribeManager::kImportButton);
  // The recorded string is the dialog title followed by its filter list.
  EXPECT_EQ(files.asked, std::vector<std::string>{
                             "Import Unsubscribes CSV files (*.csv);;Text files (*.txt);;All files (*)"});
  EXPECT_EQ(prompts.infos, std::vector<std::string>{"Imported: Imported 3 new email(s)"});
  EXPECT_TRUE(logged("📋 Imported 3 unsubscribed emails from " + (dir / "people.csv").string()));
  EXPECT_EQ(listed(m), (QStringList{"ann@shop.com", "b2@x.org", "bob@x.org", "old@x.org"}));
  EXPECT_EQ(child<QLabel>(m, UnsubscribeManager::kStatsLabel)->text(), "Total Unsubscribed: 4");
}

// A path that doesn't exist: the read fails before anything is added.
TEST_F(ListManagersTest, ImportThatCannotReadItsFileChangesNothing) {
  lists.add_unsubscribed_email("old@x.org");
  UnsubscribeManager m(services);
  files.answers = {(dir / "missing.csv").string()};
  click(m, UnsubscribeManager::kImportButton);
  ASSERT_EQ(prompts.errors.size(), 1u);
  // Only the fixed prefix is checked; the rest of the message comes from the failed read.
  EXPECT_EQ(prompts.errors[0].rfind("Error: Failed to import: ", 0), 0u);
  EXPECT_EQ(lists.unsubscribed_emails(), std::set<std::string>{"old@x.org"});
  // No queued path is left, so the dialog returns none and the import stops without another error.
  click(m, UnsubscribeManager::kImportButton);  // cancelled
  EXPECT_EQ(prompts.errors.size(), 1u);
}

TEST_F(ListManagersTest, ExportsWriteBothLists) {
  // Added out of order; the export writes them sorted, with an empty Date Added field.
  for (const char* a : {"b@x.org", "a@x.org"}) lists.add_unsubscribed_email(a);
  testing::write_file(
      dir / "replied.json",
      R"({"replied": {"zoe@x.org": {"replied_at": "2026-03-10T13:00:00Z", "campaign": "Spring, 2026"},)"
      R"( "al@x.org": {"replied_at": "yesterday"}}})");
  lists.load_replied_emails();
  UnsubscribeManager u(services);
  files.answers = {(dir / "u.csv").string()};
  click(u, UnsubscribeManager::kExportButton);
  EXPECT_EQ(testing::read_file(dir / "u.csv"), "Email,Date Added\r\na@x.org,\r\nb@x.org,\r\n");
  RepliedManager r(services);
  files.answers = {(dir / "r.csv").string()};
  click(r, RepliedManager::kExportButton);
  // The campaign holding a comma is quoted, a missing campaign is an empty field, and replied_at
  // is written exactly as stored, even when it isn't a time.
  EXPECT_EQ(testing::read_file(dir / "r.csv"),
            "Email,Campaign,Replied At\r\nal@x.org,,yesterday\r\nzoe@x.org,\"Spring, "
            "2026\",2026-03-10T13:00:00Z\r\n");
  // Each export prompt records its title, the "[csv]" tag and the filter.
  EXPECT_EQ(files.asked, (std::vector<std::string>{"Export Unsubscribes [csv] CSV files (*.csv)",
                                                   "Export Replied Emails [csv] CSV files (*.csv)"}));
  EXPECT_EQ(prompts.infos,
            (std::vector<std::string>{"Exported: Exported 2 email(s)", "Exported: Exported 2 email(s)"}));
  EXPECT_TRUE(logged("📋 Exported unsubscribed emails to " + (dir / "u.csv").string()));
  EXPECT_TRUE(logged("📋 Exported replied emails to " + (dir / "r.csv").string()));
}

TEST_F(ListManagersTest, RepliedTableSearchesAddressAndCampaign) {
  testing::write_file(
      dir / "replied.json",
      R"({"replied": {"zoe@x.org": {"replied_at": "2026-03-10T13:05:00Z", "campaign": "Spring"},)"
      R"( "al@x.org": {"replied_at": "not a time"}}})");
  lists.load_replied_emails();
  // Computed the same way the table is expected to show it, so the check holds in any time zone.
  const QString local =
      QDateTime::fromString("2026-03-10T13:05:00Z", Qt::ISODate).toLocalTime().toString("yyyy-MM-dd HH:mm");
  RepliedManager m(services);
  // A missing campaign shows as "Unknown"; a replied_at that can't be parsed shows as stored.
  EXPECT_EQ(rows(m), (QStringList{"al@x.org | Unknown | not a time", "zoe@x.org | Spring | " + local}));
  // Search ignores case and matches the campaign column as well as the address.
  child<QLineEdit>(m, RepliedManager::kSearch)->setText("SPR");
  EXPECT_EQ(rows(m), QStringList{"zoe@x.org | Spring | " + local});
  child<QLineEdit>(m, RepliedManager::kSearch)->setText("al@");
  EXPECT_EQ(rows(m), QStringList{"al@x.org | Unknown | not a time"});

  {
    auto s = state.lock();
    // Inserted before the dialog opens so its campaign picker lists it.
    s->campaigns.insert({"Autumn", std::make_shared<Campaign>("Autumn", clock.now())});
  }
  AddAddressDialog* add = m._add_replied_manual();
  ASSERT_NE(add->campaign_list(), nullptr);
  EXPECT_EQ(add->campaign_list()->count(), 1);
  add->address_entry()->setText("New@X.org");
  // The picker is editable; the chosen campaign is stored under the lower-cased address.
  add->campaign_list()->setEditText("Autumn");
  click(*add, AddAddressDialog::kAddButton);
  EXPECT_EQ(rows(m).size(), 3);
  EXPECT_EQ(lists.replied_emails()["new@x.org"]["campaign"], "Autumn");
  EXPECT_EQ(child<QLabel>(m, RepliedManager::kStatsLabel)->text(), "Total Replied: 3");
}

// The reply took Ann off step s2 of A; re-enabling puts her back there. Bob's reply was before
// that step was remembered: he stays at the end, and the box says so.
TEST_F(ListManagersTest, ReenableClearsRepliesAndPutsContactsBackInTheirFlow) {
  std::shared_ptr<Campaign> a;
  {
    auto s = state.lock();
    a = std::make_shared<Campaign>("A", clock.now());
    auto& d = a->edit(s);
    // Two steps so s2 is a step that still exists in the flow when Ann is re-enabled.
    for (const char* id : {"s1", "s2"}) d.flow_nodes.insert({id, std::make_unique<StepNode>(id, 0, 0, "T")});
    for (const char* who : {"ann@x.org", "bob@x.org"}) {
      Json e = new_tracking_entry();
      e["replied"] = e["opened"] = true;
      e["replied_at"] = "2026-03-10T11:00:00Z";
      d.email_tracking.put(who, e);
    }
    // Ann's current step is set to s2 before the reply ends her flow, so the reply can record
    // where she stopped.
    d.contact_current_nodes.insert({"ann@x.org", std::string("s2")});
    end_flow_for_reply(d, "ann@x.org");
    // Bob gets no current step and no call to end_flow_for_reply, so no stopping point is recorded
    // for him.
    d.contact_current_nodes.insert({"bob@x.org", std::nullopt});
    s->campaigns.insert({"A", a});
  }
  for (const char* who : {"ann@x.org", "bob@x.org", "cy@x.org"}) lists.add_replied_email(who, "A");
  int changes = 0;
  // The subscription lives to the end of the test and counts every campaign change event.
  const Subscription counting = events.campaign_changed.subscribe([&] { ++changes; });

  RepliedManager m(services);
  click(m, RepliedManager::kReenableButton);
  EXPECT_EQ(prompts.warnings, std::vector<std::string>{"Warning: Select email(s) to re-enable"});
  // Rows sort by address, so rows 0 and 1 are Ann and Bob.
  select_rows(child<QTreeWidget>(m, RepliedManager::kTable), {0, 1});
  prompts.answers = {true};
  click(m, RepliedManager::kReenableButton);
  EXPECT_EQ(prompts.questions,
            std::vector<std::string>{
                "Confirm Re-enable: Re-enable 2 contact(s) to receive emails again?\n\nThis "
                "will:\n• Remove them from the replied list\n• Allow campaigns to send to them "
                "again\n• Reset their 'replied' status in campaign tracking"});
  EXPECT_EQ(prompts.infos,
            std::vector<std::string>{
                "Done: Re-enabled 2 contact(s)\n\nBack in their flow at the step where their reply "
                "had stopped them:\n• ann@x.org → s2 in 'A'\n\nStill at the end of their flow: where "
                "their reply stopped them was not recorded, or that step is no longer in the flow:\n• "
                "bob@x.org in 'A'"});
  EXPECT_TRUE(logged("✅ Re-enabled 2 contact(s) for email sending"));
  EXPECT_EQ(rows(m).size(), 1);
  EXPECT_TRUE(lists.replied_emails().contains("cy@x.org"));
  {
    auto s = state.lock();
    const CampaignData& d = a->view(s);
    EXPECT_EQ(d.contact_current_nodes.at("ann@x.org"), "s2");
    // Bob's current step stays empty, i.e. at the end of his flow.
    EXPECT_FALSE(d.contact_current_nodes.at("bob@x.org"));
    EXPECT_EQ(d.email_tracking.at("ann@x.org")["replied"], false);
    // Only the replied flag is reset; opened keeps its value.
    EXPECT_EQ(d.email_tracking.at("ann@x.org")["opened"], true);
  }
  // Events go through the dispatcher; two contacts in one campaign give a single change.
  dispatcher.run_due();
  EXPECT_EQ(changes, 1);
  // Forces the pending save so the data file shows Ann back at s2.
  saver.flush();
  const Json saved = Json::parse(testing::read_file(store.data_file()));
  EXPECT_EQ(saved["campaigns"]["A"]["contact_current_nodes"]["ann@x.org"], "s2");
}

TEST_F(ListManagersTest, RepliedRemovalAsksOnceForSeveral) {
  for (const char* who : {"a@x.org", "b@x.org", "c@x.org"}) lists.add_replied_email(who);
  RepliedManager m(services);
  // Rows sort by address, so these are b and c.
  select_rows(child<QTreeWidget>(m, RepliedManager::kTable), {1, 2});
  prompts.answers = {true};
  click(m, RepliedManager::kRemoveButton);
  EXPECT_EQ(prompts.questions, std::vector<std::string>{"Confirm: Remove 2 email(s) from replied list?"});
  EXPECT_EQ(rows(m).size(), 1);
  EXPECT_EQ(lists.replied_emails().size(), 1u);
}

}  // namespace
}  // namespace quorvel
