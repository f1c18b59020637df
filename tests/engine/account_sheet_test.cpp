// The sender accounts grid's rows from the account stores and back.
#include "engine/account_sheet.h"

#include <gtest/gtest.h>

#include "model/app_state.h"

namespace quorvel {
namespace {

// Serves as today's date for the default last_reset and for resets.
const std::string kToday = "2026-12-16";

TEST(AccountSheet, RowsFillWhatARecordLacksFromPresetsAndDefaults) {
  StateData s;
  s.sender_accounts = {Json{{"email", "a@x.test"},
                            {"password", "pw"},
                            {"smtp_server", "mail.x.test"},
                            {"smtp_port", 465},
                            {"name", "Ann Lee"}},
                       Json{{"email", ""}},
                       Json{{"email", "b@x.test"}, {"imap_server", "in.x.test"}, {"imap_port", " 143 "}}};
  s.account_enabled = {{"b@x.test", false}};
  s.account_limits = {{"a@x.test", 250}};
  s.account_usage = {{"a@x.test", {{"count", 12}, {"last_reset", "2026-12-15"}}}};
  const AccountPresets presets;
  // The record with an empty email gives no row. Missing servers come from the presets and missing
  // ports default to 993 for IMAP and 587 for SMTP. An enabled flag of false shows "No", a missing
  // limit "100" and a missing usage "0" with today's date. The port text " 143 " is shown exactly
  // as stored.
  EXPECT_EQ(account_rows(s, presets, kToday),
            (std::vector<AccountRow>{{"a@x.test", "pw", "mail.x.test", "465", presets.imap_server, "993",
                                      "Yes", "250", "12", "2026-12-15", "Ann Lee"},
                                     {"b@x.test", "", presets.smtp_server, "587", "in.x.test", " 143 ", "No",
                                      "100", "0", kToday, ""}}));
  EXPECT_EQ(account_columns().back(), "Display Name");
  // A new row has one cell for each column.
  EXPECT_EQ(new_account_row(presets, kToday).size(), account_columns().size());
}

TEST(AccountSheet, SaveReadsRowsAndPutsThemInPlaceKeepingOtherEntries) {
  StateData s;
  s.sender_accounts = {Json{{"email", "a@x.test"}, {"password", "old"}, {"signature", "kept"}}};
  s.account_limits = {{"gone@x.test", 7}};
  // An empty SMTP port becomes 587 and " 143 " becomes 143. "YES" counts as enabled, but the short
  // row's empty Enabled cell counts as disabled. Empty limit and usage cells become 100 and 0.
  const std::vector<AccountRow> rows{
      {"a@x.test", "new", "smtp.x", "", "imap.x", " 143 ", "YES", "", "", "2026-12-01"},
      {"", "", "smtp.x", "587", "imap.x", "993", "Yes", "100", "0", kToday},  // no address: no account
      {"b@x.test", "pw", "smtp.x", "2525", "imap.x", "993", ""},              // short row
      {"c@x.test", "pw", "smtp.x", "587", "imap.x"},                          // fewer than 6 cells
  };
  AccountParse parsed = parse_account_rows(rows, kToday);
  ASSERT_TRUE(parsed.save) << parsed.error;
  apply_account_save(s, std::move(*parsed.save));

  // Only a and b are saved: the row with no address and the row with fewer than six cells make no
  // account.
  ASSERT_EQ(s.sender_accounts.size(), 2u);
  // Keys the grid does not show, such as signature, are kept from the stored record, and the port
  // cells are stored as numbers.
  EXPECT_EQ(s.sender_accounts[0], (Json{{"email", "a@x.test"},
                                        {"password", "new"},
                                        {"smtp_server", "smtp.x"},
                                        {"smtp_port", 587},
                                        {"imap_server", "imap.x"},
                                        {"imap_port", 143},
                                        {"signature", "kept"}}));
  EXPECT_EQ(s.sender_accounts[1]["smtp_port"], 2525);
  EXPECT_EQ(s.account_enabled, (Json{{"a@x.test", true}, {"b@x.test", false}}));
  // Limits for accounts missing from the grid stay, and the saved accounts' limits are added after
  // them.
  EXPECT_EQ(s.account_limits, (Json{{"gone@x.test", 7}, {"a@x.test", 100}, {"b@x.test", 100}}));
  EXPECT_EQ(s.account_usage["a@x.test"], (Json{{"count", 0}, {"last_reset", "2026-12-01"}}));
  EXPECT_EQ(s.account_usage["b@x.test"], (Json{{"count", 0}, {"last_reset", kToday}}));
}

// The Display Name cell is the account's `name`, which From shows; an empty cell leaves the key
// out (From shows the address), also where the stored record had a name.
TEST(AccountSheet, DisplayNameCellSetsOrRemovesTheName) {
  // Cells are trimmed, so a blank cell removes the stored name just like an empty one.
  const struct {
    const char* cell;
    Json name;  // null: no key
  } cases[] = {
      {"Maria Keller", "Maria Keller"}, {"  Jörg Müller ", "Jörg Müller"}, {"", nullptr}, {"   ", nullptr}};
  for (const auto& c : cases) {
    StateData s;
    s.sender_accounts = {Json{{"email", "a@x.test"}, {"name", "Old Name"}, {"signature", "kept"}}};
    AccountRow row = new_account_row({}, kToday);
    row[0] = "a@x.test";
    row.back() = c.cell;
    AccountParse parsed = parse_account_rows({row}, kToday);
    ASSERT_TRUE(parsed.save) << parsed.error;
    apply_account_save(s, std::move(*parsed.save));
    const Json& account = s.sender_accounts.at(0);
    EXPECT_EQ(account.contains("name"), !c.name.is_null()) << c.cell;
    if (!c.name.is_null()) EXPECT_EQ(account["name"], c.name);
    EXPECT_EQ(account["signature"], "kept");
    StateData shown;
    shown.sender_accounts = s.sender_accounts;
    // Showing the saved state gives the trimmed name, or an empty cell when the key was removed.
    EXPECT_EQ(account_rows(shown, {}, kToday).at(0).back(),
              c.name.is_null() ? "" : c.name.get<std::string>());
  }
}

TEST(AccountSheet, ACellThatIsNotAWholeNumberNamesRowAndColumnAndSavesNothing) {
  // Row numbers count grid rows from 1, so rows[1] is Row 2. Ports must be whole numbers from 1 to
  // 65535, while limit and usage only have to be whole numbers.
  struct Case {
    int col;
    const char* text;
    const char* error;
  } cases[] = {
      {3, "58x", "Row 2, SMTP Port: \"58x\" is not a whole number from 1 to 65535"},
      {5, "99999", "Row 2, IMAP Port: \"99999\" is not a whole number from 1 to 65535"},
      {7, "1.5", "Row 2, Daily Limit: \"1.5\" is not a whole number"},
      {8, "ten", "Row 2, Usage Today: \"ten\" is not a whole number"},
  };
  for (const Case& c : cases) {
    std::vector<AccountRow> rows{new_account_row({}, kToday), new_account_row({}, kToday)};
    rows[0][0] = "a@x.test";
    rows[1][0] = "b@x.test";
    rows[1][c.col] = c.text;
    const AccountParse parsed = parse_account_rows(rows, kToday);
    // One bad cell means nothing is saved at all, not a partial save.
    EXPECT_FALSE(parsed.save) << c.text;
    EXPECT_EQ(parsed.error, c.error);
  }
}

TEST(AccountSheet, ResetAllUsageZeroesEveryCounter) {
  StateData s;
  // A null entry is replaced by a full zeroed entry like any other.
  s.account_usage = {{"a@x.test", {{"count", 50}, {"last_reset", "2026-01-01"}}}, {"b@x.test", nullptr}};
  reset_all_usage(s, kToday);
  EXPECT_EQ(s.account_usage, (Json{{"a@x.test", {{"count", 0}, {"last_reset", kToday}}},
                                   {"b@x.test", {{"count", 0}, {"last_reset", kToday}}}}));
}

}  // namespace
}  // namespace quorvel
