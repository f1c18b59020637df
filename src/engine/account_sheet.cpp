/*
 * Converts between the sender accounts grid's rows of text and the stored account list with its
 * three per-address maps (enabled, limits, usage). account_rows builds display rows from
 * StateData, filling presets and defaults where a record has no value. parse_account_rows checks
 * the rows into an AccountSave without reading any state, or stops at the first bad number.
 * apply_account_save then copies over the extra keys of old records and swaps the new list in, so
 * a Save must be parsed before it is applied.
 */
#include "engine/account_sheet.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "model/app_state.h"
#include "model/json_fields.h"

namespace quorvel {

namespace {

// Display Name comes last so that the earlier columns keep the positions other readers of the
// grid's rows (the connection test) know them by.
enum Col {
  // These values index the cells of an AccountRow and the names in account_columns(), so this
  // order and that list must stay in step.
  kEmail,
  kPassword,
  kSmtpServer,
  kSmtpPort,
  kImapServer,
  kImapPort,
  kEnabled,
  kLimit,
  kUsage,
  kLastReset,
  kDisplayName
};

// The account keys the grid shows; a Save sets them from the row and keeps no older value.
constexpr const char* kGridKeys[] = {"email",       "password",  "smtp_server", "smtp_port",
                                     "imap_server", "imap_port", "name"};

// The result is a view into `text` and is valid only while that string lives; "  587\n" gives
// "587", and empty or all-blank input gives an empty view.
std::string_view strip(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// OR-ing 0x20 lowercases an ASCII letter, so " YES " and "yEs" pass, while "Y", "yes!" and "true"
// do not.
bool is_yes(std::string_view text) {
  text = strip(text);
  return text.size() == 3 && (text[0] | 0x20) == 'y' && (text[1] | 0x20) == 'e' && (text[2] | 0x20) == 's';
}

// A whole number with optional blanks around it and an optional sign.
std::optional<int64_t> whole_number(std::string_view text) {
  // from_chars takes no leading '+', so it is dropped here; the end check rejects trailing text
  // such as "58x", and err catches values beyond int64_t.
  text = strip(text);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || err != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Built once on first call and returned by reference; it holds eleven names, one per Col value.
const std::vector<std::string>& account_columns() {
  static const std::vector<std::string> columns{"Email",       "Password",   "SMTP Server", "SMTP Port",
                                                "IMAP Server", "IMAP Port",  "Enabled",     "Daily Limit",
                                                "Usage Today", "Last Reset", "Display Name"};
  return columns;
}

std::vector<AccountRow> account_rows(const StateData& s, const AccountPresets& presets,
                                     const std::string& today) {
  std::vector<AccountRow> rows;
  for (const Json& account : s.sender_accounts) {
    const std::string email = json_string(account, "email");
    // Records without an email are skipped, so a row's index need not equal its record's index in
    // sender_accounts.
    if (email.empty()) continue;
    const std::string smtp = json_string(account, "smtp_server");
    const std::string imap = json_string(account, "imap_server");
    // contains is checked first so the lookup only touches an existing key; with no usage entry
    // the row shows count 0 and today as its last reset.
    const Json* usage = s.account_usage.contains(email) ? &s.account_usage[email] : nullptr;
    // An address missing from account_enabled shows as enabled.
    const bool enabled = json_bool(s.account_enabled, email.c_str(), true);
    rows.push_back({email, json_string(account, "password"), smtp.empty() ? presets.smtp_server : smtp,
                    json_text(account, "smtp_port", "587"), imap.empty() ? presets.imap_server : imap,
                    json_text(account, "imap_port", "993"), enabled ? "Yes" : "No",
                    json_text(s.account_limits, email.c_str(), "100"),
                    usage ? json_text(*usage, "count", "0") : "0",
                    usage ? json_string(*usage, "last_reset", today) : today, json_string(account, "name")});
  }
  return rows;
}

AccountRow new_account_row(const AccountPresets& presets, const std::string& today) {
  // Same eleven cells in Col order as account_rows; its blank email makes parse_account_rows skip
  // it until an address is typed in.
  return {"", "", presets.smtp_server, "587", presets.imap_server, "993", "Yes", "100", "0", today, ""};
}

AccountParse parse_account_rows(const std::vector<AccountRow>& rows, const std::string& today) {
  AccountParse out;
  AccountSave save;
  const auto& names = account_columns();
  for (size_t r = 0; r < rows.size(); ++r) {
    const AccountRow& row = rows[r];
    // Rows shorter than six cells (through IMAP Port) or with a blank email are skipped silently.
    // Later cells may be missing: cell() then gives nullopt and the defaults apply, so a six-cell
    // row is saved as enabled, limit 100, count 0, reset today, with no name.
    if (row.size() < 6 || strip(row[kEmail]).empty()) continue;
    auto cell = [&](int col) -> std::optional<std::string_view> {
      if (col >= static_cast<int>(row.size())) return std::nullopt;
      return std::string_view(row[col]);
    };
    // An empty cell takes the default; anything else must read as a whole number.
    auto number = [&](int col, int64_t fallback, int64_t low, int64_t high) -> std::optional<int64_t> {
      const auto text = cell(col);
      if (!text || strip(*text).empty()) return fallback;
      const auto value = whole_number(*text);
      if (value && *value >= low && *value <= high) return value;
      out.error = "Row " + std::to_string(r + 1) + ", " + names[col] + ": \"" + std::string(*text) +
                  "\" is not a whole number" + (high == 65535 ? " from 1 to 65535" : "");
      return std::nullopt;
    };
    const auto smtp_port = number(kSmtpPort, 587, 1, 65535);
    // The first bad cell returns with `save` left empty, so earlier good rows are not saved
    // either.
    if (!smtp_port) return out;
    const auto imap_port = number(kImapPort, 993, 1, 65535);
    if (!imap_port) return out;
    const auto limit = number(kLimit, 100, INT64_MIN, INT64_MAX);
    if (!limit) return out;
    const auto count = number(kUsage, 0, INT64_MIN, INT64_MAX);
    if (!count) return out;

    // The email and the other text cells are stored as typed; only the numbers and the display
    // name are stripped.
    const std::string email = row[kEmail];
    save.accounts.push_back(Json{{"email", email},
                                 {"password", row[kPassword]},
                                 {"smtp_server", row[kSmtpServer]},
                                 {"smtp_port", *smtp_port},
                                 {"imap_server", row[kImapServer]},
                                 {"imap_port", *imap_port}});
    // An empty name leaves the key out, and From shows the address as its name.
    if (const auto name = cell(kDisplayName); name && !strip(*name).empty())
      save.accounts.back()["name"] = std::string(strip(*name));
    const auto enabled = cell(kEnabled);
    // A missing Enabled cell counts as enabled; a present one is enabled only when it reads "yes"
    // in any case.
    save.enabled.emplace_back(email, !enabled || is_yes(*enabled));
    save.limits.emplace_back(email, *limit);
    // Only a missing cell falls back to today; a blank one is stored as it is.
    const auto last_reset = cell(kLastReset);
    save.usage.emplace_back(
        email, Json{{"count", *count}, {"last_reset", last_reset ? std::string(*last_reset) : today}});
  }
  // Reached only when every row passed, so a grid whose rows were all skipped yields a save with
  // empty lists.
  out.save = std::move(save);
  return out;
}

void apply_account_save(StateData& s, AccountSave save) {
  // Keys of a stored record that the grid has no column for stay with the account.
  const auto grid_key = [](const std::string& key) {
    return std::any_of(std::begin(kGridKeys), std::end(kGridKeys), [&](const char* k) { return key == k; });
  };
  // Each new record takes the keys it lacks from the first old record with the same email, unless
  // the grid owns that key. So clearing Display Name drops "name", and changing a row's email
  // loses the old record's extra keys.
  for (Json& account : save.accounts) {
    const std::string email = account["email"];
    for (const Json& old : s.sender_accounts) {
      if (json_string(old, "email") != email) continue;
      for (const auto& [key, value] : old.items())
        if (!account.contains(key) && !grid_key(key)) account[key] = value;
      break;
    }
  }
  // The whole list is replaced, while the three maps are only added to or overwritten, so entries
  // for removed addresses remain.
  s.sender_accounts.swap(save.accounts);
  for (auto& [email, on] : save.enabled) s.account_enabled[email] = on;
  for (auto& [email, limit] : save.limits) s.account_limits[email] = limit;
  for (auto& [email, usage] : save.usage) s.account_usage[email] = std::move(usage);
}

void reset_all_usage(StateData& s, const std::string& today) {
  // Only addresses already in account_usage are reset; a non-object entry is first made an empty
  // object so that the keyed writes apply.
  for (auto& [address, usage] : s.account_usage.items()) {
    if (!usage.is_object()) usage = Json::object();
    usage["count"] = 0;
    usage["last_reset"] = today;
  }
}

}  // namespace quorvel
