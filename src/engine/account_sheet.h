#pragma once
// The sender accounts grid's text and the account stores, both ways. Pure: the functions that
// read or change StateData run under campaign_lock (the caller holds a StateLock).
#include <optional>
#include <string>
#include <vector>

#include "model/json.h"

namespace quorvel {

struct StateData;

using AccountRow = std::vector<std::string>;

// Host names put into new rows and shown for records without one.
struct AccountPresets {
  std::string smtp_server = "smtp.gmail.com";
  std::string imap_server = "imap.gmail.com";
};

// The grid's columns, by position.
const std::vector<std::string>& account_columns();

// One row per account with an address, in list order (no empty rows). `today`: "%Y-%m-%d".
std::vector<AccountRow> account_rows(const StateData& s, const AccountPresets& presets, const std::string& today);

// The row "Add Account" inserts.
AccountRow new_account_row(const AccountPresets& presets, const std::string& today);

// What a Save puts in place: the new account list and the entries of the three maps it sets.
struct AccountSave {
  std::vector<Json> accounts;
  std::vector<std::pair<std::string, bool>> enabled;
  std::vector<std::pair<std::string, int64_t>> limits;
  std::vector<std::pair<std::string, Json>> usage;
};

// Reads the rows, or names the first cell that is not a whole number (a port also within
// 1-65535): "Row 3, SMTP Port: \"58x\" is not a whole number". Nothing is read from the state.
struct AccountParse {
  std::optional<AccountSave> save;
  std::string error;
};
AccountParse parse_account_rows(const std::vector<AccountRow>& rows, const std::string& today);

// Puts a parsed Save in place in one step; entries for addresses without a row stay.
void apply_account_save(StateData& s, AccountSave save);

// Every usage counter to 0 as of `today`.
void reset_all_usage(StateData& s, const std::string& today);

}  // namespace quorvel
