/*
 * Converts between the contacts grid and a campaign's contact list in both directions.
 * contact_rows and contact_emails turn a ContactList into cells and addresses, and
 * contact_statuses fills the status column. The AppState overload of contact_statuses takes the
 * lock again for each slice and looks the campaign up again each time. contacts_from_rows builds
 * records from grid rows and keeps the unshown fields of stored contacts matched by address.
 * save_contact_rows copies the stored list in one hold, builds the new list with no lock held, and
 * swaps it in during a second hold; sheet_column locates columns for all of these.
 */
#include "engine/contact_sheet.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "engine/contact_status.h"
#include "mail/mail_text.h"
#include "model/address.h"
#include "model/app_state.h"
#include "model/campaign.h"
#include "model/json_writer.h"

namespace quorvel {

namespace {

// Trims the characters of kBlank from both ends; empty or all-blank text gives an empty view, e.g.
// "  a@b \n" becomes "a@b".
std::string_view strip(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  // first was found, so find_last_not_of also finds a character and the length is at least 1.
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

bool same_name(std::string_view a, std::string_view b) { return lower_text(a) == lower_text(b); }

// A missing or null value gives "", a string is returned unchanged, and any other value is written
// out as JSON text.
std::string cell_text(PackedView value) {
  if (!value.present() || value.is_null()) return {};
  if (value.is_string()) return std::string(value.str());
  std::string out;
  JsonWriter w(out);
  value.write(w);
  return out;
}

// What each column shows: a record key, or the status word (an empty key).
struct ColumnKeys {
  std::vector<std::string> keys;
  // -1 when there is no status column, so no index matches it.
  int status = -1;
};

// One key per column, in column order: the status column gets an empty key, the first name and
// email columns get their fixed keys, and every other column gets its lower_text header.
ColumnKeys column_keys(const std::vector<std::string>& columns) {
  ColumnKeys out;
  out.status = sheet_column(columns, "status");
  const int name = sheet_column(columns, "name");
  const int email = sheet_column(columns, "email");
  for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
    if (c == out.status)
      out.keys.emplace_back();
    else if (c == name)
      out.keys.emplace_back("name");
    else if (c == email)
      out.keys.emplace_back("email");
    else
      out.keys.push_back(lower_text(columns[c]));
  }
  return out;
}

}  // namespace

// With last=false the scan stops at the first match; with last=true each later match overwrites
// found, so the last one wins; -1 when nothing matches.
int sheet_column(const std::vector<std::string>& columns, std::string_view name, bool last) {
  int found = -1;
  for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
    if (!same_name(columns[c], name)) continue;
    found = c;
    if (!last) break;
  }
  return found;
}

// Every row has exactly columns.size() cells; status cells and keys a record lacks stay "".
std::vector<SheetRow> contact_rows(const ContactList& contacts, const std::vector<std::string>& columns) {
  const ColumnKeys shown = column_keys(columns);
  std::vector<SheetRow> rows;
  rows.reserve(contacts.size());
  for (const PackedView contact : contacts) {
    SheetRow row(columns.size());
    for (size_t c = 0; c < columns.size(); ++c)
      if (static_cast<int>(c) != shown.status) row[c] = cell_text(contact.find(shown.keys[c]));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::string> contact_emails(const ContactList& contacts) {
  std::vector<std::string> out;
  out.reserve(contacts.size());
  for (const PackedView contact : contacts) out.emplace_back(contact.find("email").str());
  return out;
}

// The result has one entry per input address. Each address is trimmed and normalized before the
// lookup, and the unsubscribed callback receives that normalized form; a blank address or one
// without '@' keeps "" at its index.
std::vector<std::string> contact_statuses(const CampaignData& campaign, const std::vector<std::string>& emails,
                                          const IsUnsubscribed& unsubscribed) {
  std::vector<std::string> out(emails.size());
  for (size_t i = 0; i < emails.size(); ++i) {
    const std::string address = normalize_email(strip(emails[i]));
    if (address.empty() || address.find('@') == std::string::npos) continue;
    out[i] = _get_contact_status(campaign, address, unsubscribed(address));
  }
  return out;
}

std::vector<std::string> contact_statuses(AppState& state, const std::string& name,
                                          const std::vector<std::string>& emails, const IsUnsubscribed& unsubscribed) {
  // One lock hold per slice, e.g. 10000 addresses take three holds of 4096, 4096 and 1808.
  constexpr size_t kSlice = 4096;
  std::vector<std::string> out;
  out.reserve(emails.size());
  for (size_t begin = 0; begin < emails.size(); begin += kSlice) {
    const std::vector<std::string> slice(emails.begin() + begin, emails.begin() + std::min(emails.size(), begin + kSlice));
    auto s = state.lock();
    // Looked up again in every hold because the campaign may be removed between slices; if it is
    // gone, the statuses gathered so far are dropped and an empty vector is returned.
    auto campaign = s->find_campaign(name);
    if (!campaign) return {};
    for (std::string& status : contact_statuses(campaign->view(s), slice, unsubscribed)) out.push_back(std::move(status));
  }
  return out;
}

ContactSave contacts_from_rows(const std::vector<std::string>& columns, const std::vector<SheetRow>& rows,
                               const ContactList& stored) {
  // Name and email come from the last same-named column here, while column_keys (used by
  // contact_rows) picks the first.
  const int email_col = sheet_column(columns, "email", true);
  if (email_col < 0) throw std::invalid_argument("Email column not found");
  const int name_col = sheet_column(columns, "name", true);

  // Keys the grid writes or deliberately leaves out; any other stored key is kept.
  std::unordered_set<std::string> shown{"name", "email"};
  struct Field {
    size_t col;
    std::string key;
  };
  std::vector<Field> fields;
  // Every column other than name, email and status becomes a field under its lower-cased header
  // and is marked shown, so clearing such a cell drops the stored value instead of restoring it.
  for (size_t c = 0; c < columns.size(); ++c) {
    const std::string key = lower_text(columns[c]);
    if (key == "name" || key == "email" || key == "status") continue;
    shown.insert(key);
    fields.push_back({c, key});
  }

  std::unordered_map<std::string, size_t> stored_at;
  stored_at.reserve(stored.size());
  // emplace keeps the first index for a repeated address, so a row merges with the first stored
  // contact that has its address.
  for (size_t i = 0; i < stored.size(); ++i) stored_at.emplace(contact_address(stored[i]), i);

  ContactSave out;
  out.contacts.reserve(rows.size());
  // An index outside the row (a short row or -1) gives an empty view; otherwise the trimmed cell
  // text, which views into rows.
  auto cell = [](const SheetRow& row, int col) -> std::string_view {
    return col >= 0 && col < static_cast<int>(row.size()) ? strip(row[col]) : std::string_view{};
  };
  const int status_col = sheet_column(columns, "status");
  for (size_t r = 0; r < rows.size(); ++r) {
    const SheetRow& row = rows[r];
    const std::string_view email = cell(row, email_col);
    // A row without a valid address is not saved; its 1-based number goes to left_out only when
    // some non-status cell has text, so fully blank rows vanish silently.
    if (email.empty() || email.find('@') == std::string_view::npos) {
      for (size_t c = 0; c < row.size(); ++c)
        if (static_cast<int>(c) != status_col && !strip(row[c]).empty()) {
          out.left_out.push_back(static_cast<int>(r) + 1);
          break;
        }
      continue;
    }
    std::string_view name = cell(row, name_col);
    Json record = Json::object();
    record["name"] = std::string(name.empty() ? email.substr(0, email.find('@')) : name);
    record["email"] = std::string(email);
    for (const Field& f : fields) {
      const std::string_view value = cell(row, static_cast<int>(f.col));
      if (!value.empty()) record[f.key] = std::string(value);
    }
    // Stored keys are copied only when no grid column shows them and the row has not set them
    // already.
    if (auto it = stored_at.find(normalize_email(email)); it != stored_at.end()) {
      for (const auto& [key, value] : stored[it->second].members()) {
        const std::string k(key);
        if (!shown.contains(k) && !record.contains(k)) record[k] = value.to_json();
      }
    }
    out.contacts.push_back(PackedJson(record));
  }
  return out;
}

std::optional<ContactSaveResult> save_contact_rows(AppState& state, const std::string& name,
                                                   const std::vector<std::string>& columns,
                                                   const std::vector<SheetRow>& rows) {
  // Checked before any lock is taken, so this throw happens with no lock held.
  if (sheet_column(columns, "email", true) < 0) throw std::invalid_argument("Email column not found");
  // Only the UI thread replaces contact lists, so the copy is still current at the swap.
  ContactList stored;
  {
    auto s = state.lock();
    auto campaign = s->find_campaign(name);
    if (!campaign) return std::nullopt;
    stored = campaign->view(s).contacts;
  }
  // Built with no lock held; only the copy taken in the first hold is read.
  ContactSave save = contacts_from_rows(columns, rows, stored);
  // The size is taken before the swap, because afterwards save.contacts holds the old list.
  ContactSaveResult result{save.contacts.size(), std::move(save.left_out)};
  {
    auto s = state.lock();
    // Looked up again because the campaign may have been deleted between the two holds; nothing is
    // written then.
    auto campaign = s->find_campaign(name);
    if (!campaign) return std::nullopt;
    std::swap(campaign->edit(s).contacts, save.contacts);
  }
  return result;  // the old list is freed here, outside the lock
}

// At most the first 20 row numbers are listed, e.g. 23 rows give "rows 1, 2, …, 20 and 3 more";
// exactly one row uses the singular wording.
std::string left_out_message(const std::vector<int>& rows) {
  if (rows.empty()) return {};
  constexpr size_t kListed = 20;
  std::string list;
  for (size_t i = 0; i < rows.size() && i < kListed; ++i) list += (i ? ", " : "") + std::to_string(rows[i]);
  if (rows.size() > kListed) list += " and " + std::to_string(rows.size() - kListed) + " more";
  if (rows.size() == 1) return "1 row without a valid e-mail address was not saved: row " + list;
  return std::to_string(rows.size()) + " rows without a valid e-mail address were not saved: rows " + list;
}

}  // namespace quorvel
