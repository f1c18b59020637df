// The Contacts and Configuration tabs over a real workspace: what they load, save and report.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/save_scheduler.h"
#include "core/app_paths.h"
#include "gui/editors/account_settings_window.h"
#include "gui/editors/accounts_tab.h"
#include "gui/editors/contacts_tab.h"
#include "gui/editors/spreadsheet_grid.h"
#include "model/campaign.h"
#include "scripted_file_dialogs.h"
#include "editor_workspace.h"
#include "support/workspace.h"
#include "widget_lookup.h"

namespace quorvel {
namespace {

using testing::click;

// The fixture inherits the workspace's state, clock, services, event hub, saver, store, prompts,
// file dialogs, secrets store, temp folder and log, which the tests use directly.
class ContactEditorsTest : public ::testing::Test, protected testing::EditorWorkspace {
 protected:
  // All steps run under one state lock: the contacts are replaced, the campaign is stored by name
  // (replacing any earlier one) and it becomes the active campaign.
  std::shared_ptr<Campaign> add_campaign(const std::string& name, std::vector<Json> contacts) {
    auto campaign = std::make_shared<Campaign>(name, clock.now());
    auto s = state.lock();
    campaign->edit(s).contacts.assign(contacts);
    s->campaigns.insert_or_assign(name, campaign);
    s->active_campaign = name;
    return campaign;
  }
  // Reads through view() under the lock and turns each contact back into JSON, so tests compare
  // what was saved and not the grid.
  std::vector<Json> contacts_of(const std::shared_ptr<Campaign>& c) {
    auto s = state.lock();
    const ContactList& list = c->view(s).contacts;
    std::vector<Json> out;
    for (size_t i = 0; i < list.size(); ++i) out.push_back(list.to_json(i));
    return out;
  }
  static std::vector<Json> people(int n) {
    std::vector<Json> out;
    for (int i = 0; i < n; ++i)
      out.push_back({{"name", "P" + std::to_string(i)}, {"email", "p" + std::to_string(i) + "@x.test"}});
    return out;
  }
  // Reads one grid row across all current columns, including any columns added by an import.
  static QStringList row(const SpreadsheetGrid& g, int r) {
    QStringList out;
    for (int c = 0; c < g.column_count(); ++c) out << g.cell(r, c);
    return out;
  }

};

// The cases set the grid's row count: 20 with no campaign, 30 for 5 contacts and 35 for 25.
TEST_F(ContactEditorsTest, LoadShowsTheContactsThenEmptyRows) {
  struct Case {
    int contacts;  // -1: no campaign at all
    int rows;
  } cases[] = {{-1, 20}, {5, 30}, {25, 35}};
  for (const Case& c : cases) {
    {
      // The loop shares one fixture, so each case first removes every campaign and the active
      // name.
      auto s = state.lock();
      s->campaigns.clear();
      s->active_campaign.reset();
    }
    if (c.contacts >= 0) add_campaign("C", people(c.contacts));
    ContactsTab tab(services);
    EXPECT_EQ(tab.grid()->row_count(), c.rows) << c.contacts;
    if (c.contacts > 0) {
      // Six columns: Name, Email, Company, Phone, Notes and Status, with "Ready" as the status of
      // an untracked contact.
      EXPECT_EQ(row(*tab.grid(), 0), (QStringList{"P0", "p0@x.test", "", "", "", "Ready"}));
      EXPECT_EQ(row(*tab.grid(), c.contacts), (QStringList{"", "", "", "", "", ""}));
    }
  }
}

// Row 0 edits Ann, row 1 has no valid address and row 2 has only an address.
TEST_F(ContactEditorsTest, SaveReplacesTheContactsAndNamesTheRowsLeftOut) {
  auto campaign = add_campaign("C", {Json{{"name", "Ann"}, {"email", "ann@x.test"}, {"vip", true}}});
  ContactsTab tab(services);
  SpreadsheetGrid& g = *tab.grid();
  g.set_cell(0, 2, "Acme");
  g.set_cell(1, 1, "no address here");
  g.set_cell(2, 1, "bob@x.test");
  click(tab, "save_contacts");

  // Ann keeps her "vip" field, which has no grid column, and gains company Acme; bob's empty name
  // is filled from the part of his address before the "@".
  EXPECT_EQ(contacts_of(campaign),
            (std::vector<Json>{{{"name", "Ann"}, {"email", "ann@x.test"}, {"company", "Acme"}, {"vip", true}},
                               {{"name", "bob"}, {"email", "bob@x.test"}}}));
  // Rows are reported 1-based, so grid row 1 is "row 2".
  EXPECT_EQ(prompts.infos, std::vector<std::string>{
                               "Saved: Saved 2 contacts\n\n"
                               "1 row without a valid e-mail address was not saved: row 2"});
  EXPECT_TRUE(logged("Saved 2 contacts to 'C'"));
  // Saving only schedules a write; flush forces it so the data file can be checked.
  saver.flush();
  EXPECT_NE(testing::read_file(store.data_file()).find("bob@x.test"), std::string::npos);
}

// Row 1's tracking entry is set to opened after the tab has loaded, so only a refresh can show it.
TEST_F(ContactEditorsTest, StatusColumnFollowsTrackingAndBounceMarksLastUntilThen) {
  auto campaign = add_campaign("C", people(2));
  ContactsTab tab(services);
  SpreadsheetGrid& g = *tab.grid();
  const int status = g.find_column(u"status");
  {
    auto s = state.lock();
    Json entry = new_tracking_entry();
    entry["opened"] = true;
    campaign->edit(s).email_tracking.put("p1@x.test", entry);
  }
  g.select_cell(0, 0);
  tab.ss_mark_bounced();
  // Row 5 has no address, yet it can still be marked bounced.
  g.select_cell(5, 0);  // a row without an address
  tab.ss_mark_bounced();
  EXPECT_EQ(g.cell(0, status), "❌ Bounced");

  // A refresh recomputes every row that has an address from email_tracking, so row 0's manual mark
  // gives way to "Ready"; 2 is the count of such rows.
  tab.ss_refresh_status_column();
  EXPECT_EQ(g.cell(0, status), "Ready");
  EXPECT_EQ(g.cell(1, status), "📬 Opened");
  // Row 5 has no address to look up, so it keeps its manual mark.
  EXPECT_EQ(g.cell(5, status), "❌ Bounced");
  EXPECT_TRUE(logged("📊 Updated status for 2 contacts"));

  g.select_cell(5, 0);
  tab.ss_clear_bounced();
  EXPECT_EQ(g.cell(5, status), "Ready");
}

TEST_F(ContactEditorsTest, AnotherActiveCampaignReloadsTheGrid) {
  add_campaign("A", people(1));
  ContactsTab tab(services);
  tab.grid()->set_cell(0, 0, "unsaved");
  // The active campaign is still A, so this event does not reload the grid and the unsaved cell
  // stays.
  events.campaign_list_changed.raise();
  EXPECT_EQ(tab.grid()->cell(0, 0), "unsaved");  // the same campaign: edits stay
  add_campaign("B", people(3));
  // add_campaign made B active, so this event reloads the grid with B's three contacts.
  events.campaign_list_changed.raise();
  EXPECT_EQ(tab.loaded_campaign(), "B");
  EXPECT_EQ(tab.grid()->cell(2, 1), "p2@x.test");
}

TEST_F(ContactEditorsTest, SaveWithoutACampaignOrAnEmailColumnWarns) {
  ContactsTab tab(services);
  // No campaign exists yet, so this save only warns.
  click(tab, "save_contacts");
  add_campaign("C", people(1));
  tab.ss_load_from_campaign();
  tab.grid()->select_cell(0, 1);
  // Only Name and Email cannot be removed; a grid that lost its Email column some other way:
  std::vector<QString> columns = tab.grid()->columns();
  // Renaming column 1 to "Mail" leaves a grid with no Email column, which makes the save fail with
  // an error.
  columns[1] = "Mail";
  tab.grid()->set_columns(columns);
  click(tab, "save_contacts");
  EXPECT_EQ(prompts.warnings, std::vector<std::string>{"Warning: No active campaign"});
  EXPECT_EQ(prompts.errors, std::vector<std::string>{"Error: Email column not found"});
}

// The twelve existing contacts fill rows 0 to 11, so the import writes from row 12, reported
// 1-based as "Starting row: 13".
TEST_F(ContactEditorsTest, ImportMapsColumnsAddsNewOnesAndSavesAfterTheLastFilledRow) {
  auto campaign = add_campaign("C", people(12));
  ContactsTab tab(services);
  testing::write_file(dir / "people.csv", "EMAIL,Full Name,City\r\nzed@x.test,Zed Z,Rome\r\nno address,Nobody,Oslo\r\n");
  files.answers = {(dir / "people.csv").string()};
  click(tab, "import_contacts");

  SpreadsheetGrid& g = *tab.grid();
  // "EMAIL" is matched to Email regardless of case, while the unknown headers are added as new
  // columns after Status.
  EXPECT_EQ(g.columns(), (std::vector<QString>{"Name", "Email", "Company", "Phone", "Notes", "Status", "Full Name", "City"}));
  EXPECT_EQ(row(g, 12), (QStringList{"", "zed@x.test", "", "", "", "", "Zed Z", "Rome"}));
  EXPECT_EQ(g.cell(13, 6), "Nobody");
  // The "no address" row is placed at row 13 but not saved, so 12 + 1 = 13 contacts are kept and
  // row 14 is reported.
  const std::vector<Json> saved = contacts_of(campaign);
  ASSERT_EQ(saved.size(), 13u);
  // New column headers become lowercase keys, and the name is still taken from the address even
  // though "Full Name" is filled.
  EXPECT_EQ(saved[12], (Json{{"name", "zed"}, {"email", "zed@x.test"}, {"full name", "Zed Z"}, {"city", "Rome"}}));
  EXPECT_TRUE(logged("   Mapping: 'EMAIL' → 'Email'"));
  EXPECT_TRUE(logged("📋 Added new columns: Full Name, City"));
  EXPECT_TRUE(logged("📋 Imported 2 contacts from people.csv"));
  ASSERT_EQ(prompts.infos.size(), 2u);
  // The import saves first, so its save prompt comes before the import summary.
  EXPECT_EQ(prompts.infos[0], "Saved: Saved 13 contacts\n\n1 row without a valid e-mail address was not saved: row 14");
  EXPECT_EQ(prompts.infos[1],
            "Import Complete: ✅ Import Summary:\n\n• Imported: 2 contact(s)\n• Starting row: 13\n"
            "• New columns added: Full Name, City\n\n📊 Column Mapping:\n   'EMAIL' → 'Email'");
}

TEST_F(ContactEditorsTest, AFileThatIsNoWorkbookFailsTheImportAndChangesNothing) {
  auto campaign = add_campaign("C", people(1));
  ContactsTab tab(services);
  // A .txt file is read as not a workbook, and the import is refused.
  testing::write_file(dir / "people.txt", "EMAIL\nzed@x.test\n");
  files.answers = {(dir / "people.txt").string()};
  click(tab, "import_contacts");
  ASSERT_EQ(prompts.errors.size(), 1u);
  EXPECT_EQ(prompts.errors[0].rfind("Error: Failed to import file:\n", 0), 0u) << prompts.errors[0];
  // The failed import adds no columns and leaves the campaign's single contact as it was.
  EXPECT_EQ(tab.grid()->column_count(), 6);
  EXPECT_EQ(contacts_of(campaign).size(), 1u);
}

TEST_F(ContactEditorsTest, ExportWritesEveryRowWithTextEmojiIncluded) {
  add_campaign("C", {Json{{"name", "Ann, the first"}, {"email", "ann@x.test"}}});
  ContactsTab tab(services);
  {
    auto s = state.lock();
    Json entry = new_tracking_entry();
    entry["replied"] = true;
    s->find_campaign("C")->edit(s).email_tracking.put("ann@x.test", entry);
  }
  tab.ss_refresh_status_column();
  // Row 3 holds only a note; the empty rows 1 and 2 between it and Ann are not written.
  tab.grid()->set_cell(3, 4, "say \"hi\"");
  files.answers = {(dir / "out.csv").string()};
  click(tab, "export_contacts");
  // Fields holding a comma or a quote are quoted, with inner quotes doubled; the status keeps its
  // emoji.
  EXPECT_EQ(testing::read_file(dir / "out.csv"),
            "Name,Email,Company,Phone,Notes,Status\r\n"
            "\"Ann, the first\",ann@x.test,,,,✅ Replied\r\n"
            ",,,,\"say \"\"hi\"\"\",\r\n");
  EXPECT_EQ(prompts.infos, std::vector<std::string>{"Exported: Saved to " + (dir / "out.csv").string()});
}

// ---- accounts ----

void add_accounts(AppState& state, int n) {
  // Account i gets address s<i>@x.test and password "secret-<i>", which lets a later test search
  // the data file for "secret-".
  auto s = state.lock();
  for (int i = 0; i < n; ++i)
    s->sender_accounts.push_back(Json{{"email", "s" + std::to_string(i) + "@x.test"},
                                      {"password", "secret-" + std::to_string(i)},
                                      {"smtp_server", "smtp.x.test"},
                                      {"smtp_port", 587},
                                      {"imap_server", "imap.x.test"},
                                      {"imap_port", 993}});
}

// 3 accounts give 10 rows and 8 give 13, so at least five empty rows follow the last account.
TEST_F(ContactEditorsTest, AccountsReloadShowsAccountsAndAtLeastFiveEmptyRows) {
  for (auto [accounts, rows] : {std::pair{3, 10}, std::pair{8, 13}}) {
    // The loop shares one fixture, so each case starts with no accounts.
    state.lock()->sender_accounts.clear();
    add_accounts(state, accounts);
    AccountsTab tab(services);
    EXPECT_EQ(tab.grid()->row_count(), rows);
    EXPECT_EQ(tab.grid()->cell(accounts - 1, 0), QString("s%1@x.test").arg(accounts - 1));
    EXPECT_EQ(tab.grid()->cell(accounts, 0), "");
    EXPECT_TRUE(logged("Loaded " + std::to_string(accounts) + " account(s)"));
  }
}

TEST_F(ContactEditorsTest, AccountsSaveRefusesANonNumberAndKeepsPasswordsOutOfTheFile) {
  add_accounts(state, 2);
  AccountsTab tab(services);
  SpreadsheetGrid& g = *tab.grid();
  // Column 3 is SMTP Port; "58x" makes the whole save fail, including the password change in the
  // same click.
  g.set_cell(1, 3, "58x");
  g.set_cell(0, 1, "changed-secret");
  click(tab, "save_accounts");
  // The row is reported 1-based, and the message says that nothing was saved.
  EXPECT_EQ(prompts.errors, std::vector<std::string>{
                                "Error: Row 2, SMTP Port: \"58x\" is not a whole number from 1 to 65535.\n\n"
                                "Nothing was saved."});
  EXPECT_EQ(state.lock()->sender_accounts[0]["password"], "secret-0");

  g.set_cell(1, 3, "465");
  // Column 6 is the enabled flag; "no" turns into account_enabled false for that address.
  g.set_cell(1, 6, "no");
  EXPECT_EQ(g.columns().back(), "Display Name");
  // Column 10 is Display Name; a filled cell becomes the account's "name", and an empty one leaves
  // no "name" key at all.
  g.set_cell(0, 10, "Maria Keller");
  click(tab, "save_accounts");
  EXPECT_EQ(prompts.infos, std::vector<std::string>{"Saved: Saved 2 account(s)"});
  EXPECT_TRUE(logged("Saved 2 sender accounts"));
  {
    auto s = state.lock();
    EXPECT_EQ(s->sender_accounts[0]["password"], "changed-secret");
    EXPECT_EQ(s->sender_accounts[1]["smtp_port"], 465);
    EXPECT_EQ(s->account_enabled["s1@x.test"], false);
    EXPECT_EQ(s->sender_accounts[0]["name"], "Maria Keller");
    EXPECT_FALSE(s->sender_accounts[1].contains("name"));
  }
  saver.flush();
  const std::string file = testing::read_file(store.data_file());
  EXPECT_NE(file.find("s1@x.test"), std::string::npos);
  // Passwords are kept out of the data file and stored under "account:<email>" in the secrets
  // store.
  EXPECT_EQ(file.find("secret-"), std::string::npos);
  EXPECT_EQ(secrets.contents().at("account:s0@x.test"), "changed-secret");
}

TEST_F(ContactEditorsTest, AddAccountAndResetUsage) {
  add_accounts(state, 1);
  {
    auto s = state.lock();
    s->account_usage["s0@x.test"] = Json{{"count", 40}, {"last_reset", "2026-01-01"}};
  }
  AccountsTab tab(services);
  SpreadsheetGrid& g = *tab.grid();
  EXPECT_EQ(g.cell(0, 8), "40");
  // The new row goes in at the top, so the existing account moves to row 1.
  tab.config_add_account();
  const QString today = QString::fromStdString(utc_date(clock.now()));
  // The defaults include the Gmail servers, ports 587 and 993, enabled "Yes", limit 100, usage 0
  // and today's date as the last reset.
  EXPECT_EQ(row(g, 0),
            (QStringList{"", "", "smtp.gmail.com", "587", "imap.gmail.com", "993", "Yes", "100", "0", today, ""}));
  EXPECT_TRUE(logged("Added new account row at top"));

  // The scripted prompt answers yes to the confirmation.
  prompts.answers = {true};
  click(tab, "reset_usage");
  EXPECT_EQ(prompts.questions, std::vector<std::string>{"Confirm: Reset usage counters for all accounts?"});
  EXPECT_EQ(g.cell(1, 8), "0");
  // The reset also writes today's date into the last, empty row, not only into the rows that hold
  // accounts.
  EXPECT_EQ(g.cell(g.row_count() - 1, 9), today);
  EXPECT_EQ(state.lock()->account_usage["s0@x.test"], (Json{{"count", 0}, {"last_reset", today.toStdString()}}));
  EXPECT_TRUE(logged("Reset all usage counters"));
}

// Each account gets one limit box, in account order.
TEST_F(ContactEditorsTest, AccountSettingsKeepALimitThatIsNotPositive) {
  add_accounts(state, 4);
  {
    auto s = state.lock();
    s->account_limits = {{"s0@x.test", 50}, {"s1@x.test", 60}, {"s2@x.test", 70}};
  }
  int applied = 0;
  AccountSettingsWindow window(services, [&] { ++applied; });
  auto boxes = window.findChildren<QLineEdit*>();
  ASSERT_EQ(boxes.size(), 4);
  // "0", "-5" and "lots" are not positive whole numbers, so s0 to s2 keep 50, 60 and 70; " 250 "
  // is trimmed and accepted for s3.
  boxes[0]->setText("0");
  boxes[1]->setText("-5");
  boxes[2]->setText("lots");
  boxes[3]->setText(" 250 ");
  // The second check box belongs to s1, so unticking it disables s1 only.
  window.findChildren<QCheckBox*>()[1]->setChecked(false);
  click(window, "save_settings");
  auto s = state.lock();
  EXPECT_EQ(s->account_limits,
            (Json{{"s0@x.test", 50}, {"s1@x.test", 60}, {"s2@x.test", 70}, {"s3@x.test", 250}}));
  EXPECT_EQ(s->account_enabled["s1@x.test"], false);
  EXPECT_EQ(s->account_enabled["s0@x.test"], true);
  EXPECT_EQ(applied, 1);
  int lines = 0;
  for (const auto& line : log_lines()) lines += line == "Account settings updated from Account Management popup.";
  // The settings line is logged once per account, four times here, while the apply callback runs
  // once.
  EXPECT_EQ(lines, 4);
}

TEST_F(ContactEditorsTest, AccountSettingsWithoutAccountsSaySo) {
  AccountSettingsWindow window(services, [] {});
  QStringList texts;
  for (auto* label : window.findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("No accounts configured."));
  // A text that is not a date is returned unchanged.
  EXPECT_EQ(local_reset_day("not a day"), "not a day");
}

}  // namespace
}  // namespace quorvel
