#pragma once
// What tells the two spreadsheet grids apart: the contacts grid and the sender accounts grid are
// one SpreadsheetGrid class, each built with one of these values. Plain data, any thread.
#include <QString>
#include <map>
#include <vector>

namespace quorvel {

struct GridSettings {
  enum class StatusCounts {
    contacts,  // "Rows: {rows} | Valid emails: {emails}"
    accounts,  // "Accounts: {accounts} | Enabled: {enabled}"
  };

  std::vector<QString> columns;   // the initial column names
  std::map<int, int> col_widths;  // initial widths by column position
  int default_col_width = 175;

  int cell_font_pt = 10;    // cell texts (Arial)
  int header_font_pt = 10;  // column names (Arial, bold)
  int edit_font_pt = 11;    // the edit bar (Arial); 0 keeps the application's font
  int cell_label_chars = 10;

  // Column headers are filled primary_blue; false fills every header header_bg.
  bool blue_headers = true;
  // The first column named status (any case) is read-only, shows a lock in its header, cyan
  // text and fills chosen from its text.
  bool status_column = true;
  bool resizable_columns = true;
  bool column_selection = true;  // a press on a column header selects the column
  bool column_edits = true;      // add_column / delete_column
  bool search = true;            // search box, Ctrl+F, F3, Shift+F3, Escape
  bool motion_cursor = true;     // resize cursor over header borders
  bool shift_wheel = true;       // Shift+wheel scrolls sideways
  bool scroll_on_up_down = true;
  // A press on the Enabled column (any case) toggles it between "Yes" and "No".
  bool enabled_toggle = false;
  bool mask_password = false;  // the "Password" column shows bullets, in cells and edit bar
  bool usage_fills = false;    // "Usage Today" against "Daily Limit", "No" in Enabled
  // Paste redraws and logs "Pasted {cells} cells" even when nothing was written; otherwise it
  // logs "📋 Pasted {cells} cell(s)" only after a write.
  bool paste_always_logs = false;
  bool clear_without_selection = false;  // clear contents reloads the edit bar and redraws anyway
  StatusCounts status_counts = StatusCounts::contacts;

  // "{rows}" is replaced by the number of distinct selected rows.
  QString delete_rows_question = QStringLiteral("Delete {rows} row(s)?");
  QString deleted_rows_log = QStringLiteral("Deleted {rows} row(s)");

  static GridSettings contacts() {
    GridSettings s;
    s.columns = {QStringLiteral("Name"), QStringLiteral("Email"), QStringLiteral("Company"),
                 QStringLiteral("Phone"), QStringLiteral("Notes")};
    return s;
  }

  static GridSettings accounts() {
    GridSettings s;
    s.columns = {QStringLiteral("Email"),     QStringLiteral("Password"),    QStringLiteral("SMTP Server"),
                 QStringLiteral("SMTP Port"), QStringLiteral("IMAP Server"), QStringLiteral("IMAP Port"),
                 QStringLiteral("Enabled"),   QStringLiteral("Daily Limit"), QStringLiteral("Usage Today"),
                 QStringLiteral("Last Reset"), QStringLiteral("Display Name")};
    s.col_widths = {{0, 200}, {1, 150}, {2, 150}, {3, 80},   {4, 150}, {5, 80},
                    {6, 80},  {7, 100}, {8, 100}, {9, 120}, {10, 160}};
    s.default_col_width = 120;
    s.cell_font_pt = 9;
    s.header_font_pt = 9;
    s.edit_font_pt = 0;
    s.cell_label_chars = 15;
    s.blue_headers = false;
    s.status_column = false;
    s.resizable_columns = false;
    s.column_selection = false;
    s.column_edits = false;
    s.search = false;
    s.motion_cursor = false;
    s.shift_wheel = false;
    s.scroll_on_up_down = false;
    s.enabled_toggle = true;
    s.mask_password = true;
    s.usage_fills = true;
    s.paste_always_logs = true;
    s.clear_without_selection = true;
    s.status_counts = StatusCounts::accounts;
    s.delete_rows_question = QStringLiteral("Delete {rows} account(s)?");
    s.deleted_rows_log = QStringLiteral("Deleted {rows} account(s)");
    return s;
  }
};

}  // namespace quorvel
