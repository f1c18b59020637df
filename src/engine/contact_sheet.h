#pragma once
// The contacts grid's text and a campaign's contact list, both ways. Pure; a function that reads
// a campaign runs under campaign_lock (its caller holds a StateLock).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/campaign_tables.h"

namespace quorvel {

class AppState;
struct CampaignData;

using SheetRow = std::vector<std::string>;
using IsUnsubscribed = std::function<bool(const std::string& address)>;

// The position of the first (or last) column whose name equals `name` in any case; -1 if none.
int sheet_column(const std::vector<std::string>& columns, std::string_view name, bool last = false);

// One row per contact, a cell per column: the column named name shows `name`, email shows
// `email`, any other column the record's value under its lower-cased name ("" when the record has
// none); the status column's cells are left empty (contact_statuses fills them). Strings as they
// are; other values as JSON text. Reads only the list: a copy taken under the lock will do.
std::vector<SheetRow> contact_rows(const ContactList& contacts, const std::vector<std::string>& columns);

// The addresses of the contacts in order, as their email fields hold them.
std::vector<std::string> contact_emails(const ContactList& contacts);

// The status word of each address ("" for one that is blank or has no at sign: its cell is
// left as it is). Under campaign_lock.
std::vector<std::string> contact_statuses(const CampaignData& campaign, const std::vector<std::string>& emails,
                                          const IsUnsubscribed& unsubscribed);

// The same for the campaign `name`, taking campaign_lock for a slice of addresses at a time so
// that a campaign thread never waits for the whole list. Empty when the campaign is gone.
std::vector<std::string> contact_statuses(AppState& state, const std::string& name,
                                          const std::vector<std::string>& emails, const IsUnsubscribed& unsubscribed);

struct ContactSave {
  ContactList contacts;
  std::vector<int> left_out;  // 1-based rows with text but without a valid address
};

// The contact list the grid's rows describe, in row order. Fields of a stored contact (the first
// with the same address) that no grid column shows are kept after the grid's own fields, so a
// Save never loses what the grid cannot display. Throws std::invalid_argument without an Email
// column.
ContactSave contacts_from_rows(const std::vector<std::string>& columns, const std::vector<SheetRow>& rows,
                               const ContactList& stored);

// The grid's Save into the campaign `name`: the list is built outside campaign_lock and put in
// place in one hold, so a campaign thread sees the old list or the new one, never part of
// either. `contacts` of the result is left empty. nullopt: the campaign is gone. Throws as
// contacts_from_rows.
struct ContactSaveResult {
  size_t saved = 0;
  std::vector<int> left_out;
};
std::optional<ContactSaveResult> save_contact_rows(AppState& state, const std::string& name,
                                                   const std::vector<std::string>& columns,
                                                   const std::vector<SheetRow>& rows);

// "3 rows without a valid e-mail address were not saved: rows 4, 9, 12" ("" when none).
std::string left_out_message(const std::vector<int>& rows);

}  // namespace quorvel
