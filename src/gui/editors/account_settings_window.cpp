/*
 * Builds one group per sender account from the shared state and writes the user's choices back to
 * it. The constructor reads accounts, enabled flags, limits and usage under one lock, and records
 * each account's email, check box and limit field in rows_. _save_account_settings walks rows_ to
 * store the flags and limits, and reset_all_usage_now clears the usage counters. Both schedule a
 * save, write to the activity log and raise accounts_changed; the save raises it only when there
 * is at least one row, and only the save calls `applied`.
 */
#include "gui/editors/account_settings_window.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeZone>
#include <QVBoxLayout>
#include <charconv>

#include "base/activity_log.h"
#include "base/clock.h"
#include "base/core_events.h"
#include "base/save_scheduler.h"
#include "base/time_utils.h"
#include "gui/common/window_icon.h"
#include "model/app_state.h"
#include "model/json_fields.h"

namespace quorvel {

namespace {

QFont arial(int pt, bool bold = false) {
  QFont f(QStringLiteral("Arial"), pt);
  f.setBold(bold);
  return f;
}

// A positive whole number, or nothing.
std::optional<int64_t> positive_limit(const QString& text) {
  // Accepts only the whole trimmed text as a number above zero. " 250 " gives 250, while "0",
  // "-5", "12abc" and "+5" give nothing: from_chars rejects '+', and the end check rejects
  // trailing text. A value beyond int64_t makes from_chars fail, so it also gives nothing.
  const std::string t = text.trimmed().toStdString();
  int64_t value = 0;
  const auto [end, err] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || err != std::errc() || end != t.data() + t.size() || value <= 0) return std::nullopt;
  return value;
}

}  // namespace

std::string local_reset_day(const std::string& utc_day) {
  const QDate day = QDate::fromString(QString::fromStdString(utc_day), QStringLiteral("yyyy-MM-dd"));
  // Text that is not a valid yyyy-MM-dd day of exactly ten characters is returned unchanged.
  // Otherwise UTC midnight of that day is shown in local time. In a zone behind UTC that midnight
  // falls on the previous evening, so the day shown is one earlier.
  if (!day.isValid() || utc_day.size() != 10) return utc_day;
  return QDateTime(day, QTime(0, 0), QTimeZone::utc()).toLocalTime().date().toString(Qt::ISODate).toStdString();
}

AccountSettingsWindow::AccountSettingsWindow(EditorServices services, std::function<void()> applied, QWidget* parent)
    : QDialog(parent), services_(std::move(services)), applied_(std::move(applied)) {
  setObjectName(QStringLiteral("account_settings"));
  setWindowTitle(QStringLiteral("Manage Account Settings"));
  set_window_icon(this, services_.paths);
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 15, 15, 15);
  auto* heading = new QLabel(QStringLiteral("Select accounts to use and set daily limits:"), this);
  heading->setFont(arial(10, true));
  layout->addWidget(heading);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setMinimumHeight(200);
  auto* list = new QWidget(scroll);
  auto* items = new QVBoxLayout(list);
  {
    // The lock is held while every row is built and is released when this block ends. The usage
    // pointer below points into the locked state and is used only inside the block.
    auto s = services_.state.lock();
    for (const Json& account : s->sender_accounts) {
      const std::string email = json_string(account, "email");
      // An account without an email gets no group and no row.
      if (email.empty()) continue;
      const Json* usage = s->account_usage.contains(email) ? &s->account_usage[email] : nullptr;
      auto* box = new QGroupBox(QString::fromStdString(email), list);
      auto* inner = new QVBoxLayout(box);
      auto* use = new QCheckBox(QStringLiteral("Use this account"), box);
      // An account with no stored flag counts as enabled, and one with no stored limit shows 100.
      use->setChecked(json_bool(s->account_enabled, email.c_str(), true));
      inner->addWidget(use);
      auto* limit_row = new QHBoxLayout();
      limit_row->addWidget(new QLabel(QStringLiteral("Max emails per 24 hours:"), box));
      auto* limit = new QLineEdit(QString::fromStdString(json_text(s->account_limits, email.c_str(), "100")), box);
      limit->setFixedWidth(limit->fontMetrics().averageCharWidth() * 5 + 12);
      limit_row->addWidget(limit);
      limit_row->addStretch(1);
      inner->addLayout(limit_row);
      auto* count = new QLabel(
          QStringLiteral("Current usage: %1 emails")
              .arg(QString::fromStdString(usage ? json_text(*usage, "count", "0") : "0")),
          box);
      count->setStyleSheet(QStringLiteral("color: #4da6ff;"));
      inner->addWidget(count);
      auto* reset = new QLabel(
          QStringLiteral("Last reset: %1")
              .arg(QString::fromStdString(local_reset_day(usage ? json_string(*usage, "last_reset") : ""))),
          box);
      reset->setFont(arial(8));
      inner->addWidget(reset);
      items->addWidget(box);
      rows_.push_back({email, use, limit});
    }
  }
  // With no rows, a red note appears instead, and Save stores nothing.
  if (rows_.empty()) {
    auto* none = new QLabel(QStringLiteral("No accounts configured."), list);
    none->setFont(arial(10, true));
    none->setStyleSheet(QStringLiteral("color: red;"));
    items->addWidget(none);
  }
  items->addStretch(1);
  scroll->setWidget(list);
  layout->addWidget(scroll, 1);

  auto* buttons = new QHBoxLayout();
  auto* save = new QPushButton(QStringLiteral("Save Settings"), this);
  save->setObjectName(QStringLiteral("save_settings"));
  connect(save, &QPushButton::clicked, this, [this] {
    _save_account_settings();
    accept();
  });
  buttons->addWidget(save);
  auto* reset = new QPushButton(QStringLiteral("Reset All Usage"), this);
  reset->setObjectName(QStringLiteral("reset_usage"));
  connect(reset, &QPushButton::clicked, this, [this] { reset_all_usage_now(); });
  buttons->addWidget(reset);
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("cancel"));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  // Fixed in width, resizable in height.
  adjustSize();
  // The width is at least 420 px and then fixed. The starting height is capped at 600 px, and the
  // list scrolls beyond that.
  setFixedWidth(std::max(width(), 420));
  resize(width(), std::min(sizeHint().height(), 600));
}

void AccountSettingsWindow::_save_account_settings() {
  for (const Row& row : rows_) {
    {
      auto s = services_.state.lock();
      // This is the fallback when the text is not a positive whole number: the stored limit if it
      // is an integer, else 100. With 100 stored, "abc" keeps 100 and "250" stores 250. Each row
      // takes and releases the lock on its own, then schedules a save and writes its own log line.
      const int64_t current = s->account_limits.contains(row.email) && s->account_limits[row.email].is_number_integer()
                                  ? s->account_limits[row.email].get<int64_t>()
                                  : 100;
      s->account_enabled[row.email] = row.use->isChecked();
      s->account_limits[row.email] = positive_limit(row.limit->text()).value_or(current);
    }
    services_.saver.save_soon();
    services_.log.log("Account settings updated from Account Management popup.");
  }
  if (rows_.empty()) return;
  services_.events.accounts_changed.raise();
  if (applied_) applied_();
}

void AccountSettingsWindow::reset_all_usage_now() {
  {
    auto s = services_.state.lock();
    // The lock ends with this block, before the save is scheduled and the event raised. Handlers
    // that lock the state themselves therefore do not run under it.
    reset_all_usage(*s, utc_date(services_.clock.now()));
  }
  services_.saver.save_soon();
  services_.events.accounts_changed.raise();
  services_.log.log("All account usage counters reset from Account Management popup.");
}

AccountSettingsWindow* open_account_manager_popup(const EditorServices& services, std::function<void()> applied,
                                                  QWidget* parent) {
  auto* window = new AccountSettingsWindow(services, std::move(applied), parent);
  window->setAttribute(Qt::WA_DeleteOnClose);
  // open() shows the window modal and returns at once. Because of WA_DeleteOnClose, the returned
  // pointer dangles once the window closes.
  window->open();
  return window;
}

}  // namespace quorvel
