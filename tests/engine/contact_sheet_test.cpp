// The contacts grid's rows from a campaign's contacts and back.
#include "engine/contact_sheet.h"

#include <gtest/gtest.h>

#include "model/app_state.h"
#include "model/campaign.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

// "Notes" keeps its capital letter while the other headers are read as lower-case keys, which
// shows that a record's "Notes" key does not fill that column.
const std::vector<std::string> kColumns{"Name", "Email", "Company", "Phone", "Notes", "Status"};

// Flattens the list so that a whole save can be compared with one EXPECT_EQ.
std::vector<Json> to_json(const ContactList& list) {
  std::vector<Json> out;
  for (size_t i = 0; i < list.size(); ++i) out.push_back(list.to_json(i));
  return out;
}

// Rows look each column up by its lower-cased name. Ann's number phone shows as its digits, her
// "Notes" key stays hidden, and the Status cell is always empty here.
TEST(ContactSheet, RowsShowRecordFieldsByLowerCasedColumnAndStatusWordsComeFromTracking) {
  CampaignData d(testing::test_epoch());
  d.contacts = ContactList{
      {{"name", "Ann"}, {"email", "Ann@X.test"}, {"company", "Acme"}, {"phone", 4915112345678}, {"Notes", "hidden"}},
      {{"email", "bob@x.test"}},
      {{"name", "No address"}},
  };
  Json entry = new_tracking_entry();
  entry["replied"] = true;
  d.email_tracking.put("ann@x.test", entry);
  const auto unsubscribed = [](const std::string& a) { return a == "bob@x.test"; };

  const auto rows = contact_rows(d.contacts, kColumns);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (SheetRow{"Ann", "Ann@X.test", "Acme", "4915112345678", "", ""}));
  EXPECT_EQ(rows[1], (SheetRow{"", "bob@x.test", "", "", "", ""}));
  EXPECT_EQ(rows[2], (SheetRow{"No address", "", "", "", "", ""}));
  // One address per record, case kept, and "" for the record without one.
  EXPECT_EQ(contact_emails(d.contacts), (std::vector<std::string>{"Ann@X.test", "bob@x.test", ""}));

  EXPECT_EQ(contact_statuses(d, {" ANN@x.test ", "bob@x.test", "not an address", ""}, unsubscribed),
            (std::vector<std::string>{"✅ Replied", "🚫 Unsubscribed", "", ""}));
}

// Slices of the address list, each under its own hold, still give one word per address in order.
TEST(ContactSheet, StatusesOfALongListComeInSlices) {
  AppState state;
  auto campaign = std::make_shared<Campaign>("C", testing::test_epoch());
  std::vector<std::string> emails;
  for (int i = 0; i < 9000; ++i) emails.push_back("p" + std::to_string(i) + "@x.test");
  {
    auto s = state.lock();
    Json entry = new_tracking_entry();
    entry["replied"] = true;
    // The campaign is both filled and registered under the same hold.
    campaign->edit(s).email_tracking.put("p8999@x.test", entry);
    s->campaigns.insert_or_assign("C", campaign);
  }
  // One empty address in the middle must yield "" without shifting the words after it.
  emails[4096] = "";
  const auto none = [](const std::string&) { return false; };
  const auto statuses = contact_statuses(state, "C", emails, none);
  ASSERT_EQ(statuses.size(), emails.size());
  EXPECT_EQ(statuses[0], "Ready");
  EXPECT_EQ(statuses[4096], "");
  // The only tracked address is the last one, so its word shows that every slice was reached.
  EXPECT_EQ(statuses[8999], "✅ Replied");
  // An unknown campaign gives an empty vector, not one word per address.
  EXPECT_TRUE(contact_statuses(state, "gone", emails, none).empty());
}

TEST(ContactSheet, SaveBuildsRecordsInRowOrderAndReportsRowsWithoutAnAddress) {
  const std::vector<SheetRow> rows{
      {" Ann ", " ann@x.test ", "Acme", "", "", "✅ Replied"},
      {"", "", "", "", "", ""},            // blank: not reported
      {"", "", "", "", "", "❌ Bounced"},   // only a Status mark: not reported
      {"Carl", "carl at x.test", "", "", "", ""},
      {"", "dora@x.test", "", " +49 151 ", "", ""},
      {"Eve", ""},
      {"", "dora@x.test"},  // a second row with the same address stays a second record
  };
  // Cells are trimmed and empty cells are not stored; the Status column is never written back. A
  // row with no name takes the part of the address before the @, and short rows count as empty in
  // the columns they lack.
  const ContactSave save = contacts_from_rows(kColumns, rows, ContactList{});
  EXPECT_EQ(to_json(save.contacts),
            (std::vector<Json>{{{"name", "Ann"}, {"email", "ann@x.test"}, {"company", "Acme"}},
                               {{"name", "dora"}, {"email", "dora@x.test"}, {"phone", "+49 151"}},
                               {{"name", "dora"}, {"email", "dora@x.test"}}}));
  // The numbers count rows from 1, so Carl's row, the fourth, is reported as 4.
  EXPECT_EQ(save.left_out, (std::vector<int>{4, 6}));
  EXPECT_EQ(left_out_message(save.left_out),
            "2 rows without a valid e-mail address were not saved: rows 4, 6");
  // One row gets the singular wording; no rows give an empty message.
  EXPECT_EQ(left_out_message({9}), "1 row without a valid e-mail address was not saved: row 9");
  EXPECT_EQ(left_out_message({}), "");
}

TEST(ContactSheet, SaveKeepsFieldsNoColumnShowsAndDropsClearedOnes) {
  const ContactList stored{
      {{"name", "Ann"}, {"email", "ann@x.test"}, {"company", "Old"}, {"phone", "1"}, {"vip", true},
       {"Notes", "capital key"}, {"status", "kept"}},
  };
  const std::vector<SheetRow> rows{{"Ann", "ANN@x.test ", "New", "", "", "Ready"}};
  // The stored record is found by its trimmed, lower-cased address, but the address is saved as
  // typed after trimming.
  const ContactSave save = contacts_from_rows(kColumns, rows, stored);
  // "phone" has a column whose cell the user emptied: gone. The rest no column shows: kept, as typed.
  EXPECT_EQ(to_json(save.contacts),
            (std::vector<Json>{{{"name", "Ann"},
                                {"email", "ANN@x.test"},
                                {"company", "New"},
                                {"vip", true},
                                {"Notes", "capital key"},
                                {"status", "kept"}}}));
}

TEST(ContactSheet, SaveTakesTheLastOfSameNamedColumnsAndNeedsAnEmailColumn) {
  const std::vector<std::string> columns{"email", "Name", "EMAIL", "City", "city"};
  // Column names match without case and the last one wins, so "EMAIL" beats "email" and "city"
  // beats "City"; the stored keys are lower-case.
  const ContactSave save = contacts_from_rows(columns, {{"a@x.test", "A", "b@x.test", "Rome", "Oslo"}}, {});
  EXPECT_EQ(to_json(save.contacts),
            (std::vector<Json>{{{"name", "A"}, {"email", "b@x.test"}, {"city", "Oslo"}}}));
  // A header with no e-mail column throws instead of saving records without addresses.
  EXPECT_THROW(contacts_from_rows({"Name", "Phone"}, {{"A", "1"}}, {}), std::invalid_argument);
}

}  // namespace
}  // namespace quorvel
