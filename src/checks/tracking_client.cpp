/*
 * Polls the open-tracking service for pixel opens, marks the matching contacts as opened in any
 * campaign, and sends a single test request for the pixel. check_tracking_pixel_opens fetches and
 * validates the JSON reply without holding a lock. It then applies every event under one
 * campaign_lock and writes its log lines after releasing it. The data file is saved only when a
 * contact was marked.
 */
#include "checks/tracking_client.h"

#include <QString>
#include <QUuid>

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/activity_log.h"
#include "base/ascii.h"
#include "mail/http_client.h"
#include "model/tracking_entry.h"
#include "model/address.h"
#include "model/app_state.h"
#include "model/json_fields.h"
#include "base/clock.h"
#include "model/data_store.h"
#include "model/json_reader.h"
#include "model/tracking_credentials.h"

namespace quorvel {
namespace {

// Also true for an empty string, so an empty body is rejected the same way as one made only of
// whitespace.
bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

// Counts UTF-16 units of the decoded text, not bytes.
std::string first_chars(const std::string& text, int n) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).left(n).toStdString();
}

bool mark_opened(Json& entry, const std::string& opened_at) {
  return TrackingEntryEdit(entry).mark_opened(open_source::tracking_pixel, opened_at);
}

bool is_opened(PackedView entry) { return TrackingEntryView(entry).opened(); }

}  // namespace

TrackingClient::TrackingClient(AppState& state, DataStore& store, TrackingCredentials& credentials,
                               ActivityLog& log, const Clock& clock, std::string ca_file)
    : state_(state),
      store_(store),
      credentials_(credentials),
      log_(log),
      clock_(clock),
      ca_file_(std::move(ca_file)) {}

std::string TrackingClient::pixel_url(const std::string& base_url, const std::string& app_id,
                                      const std::string& tracking_id, const std::string& recipient) {
  return base_url + "/?quorvel=track&a=" + app_id + "&id=" + tracking_id + "&e=" + recipient;
}

int TrackingClient::check_tracking_pixel_opens() {
  const TrackingIdentity id = credentials_.identity();
  // Returns 0 without a request or a log line when there is no app id or secret, and also when
  // there are no campaigns, since nothing could then be marked.
  if (id.tracking_app_id.empty() || id.tracking_app_secret.empty()) return 0;
  if (state_.lock()->campaigns.empty()) return 0;

  const std::string url =
      id.tracking_server_url + "/?quorvel=opens&app_id=" + id.tracking_app_id + "&secret=" + id.tracking_app_secret;
  const HttpResponse r =
      http_get(url, {{"User-Agent", "Quorvel/1.0"}, {"Accept", "application/json"}}, std::chrono::seconds(30), ca_file_);
  if (!r.ok) {
    // The URL carries the secret; an error text may quote it.
    std::string error = r.error;
    for (size_t at; !id.tracking_app_secret.empty() && (at = error.find(id.tracking_app_secret)) != std::string::npos;)
      error.replace(at, id.tracking_app_secret.size(), "***");
    // The match is case-insensitive: an error text containing "credentials" is dropped silently,
    // and any other is logged with the secret already masked.
    if (ascii_lower(error).find("credentials") == std::string::npos)
      log_.log("⚠️ Tracking check error: " + error);
    return 0;
  }
  // HTTP error statuses and blank bodies end quietly; only unparsable JSON is logged, with at most
  // its first 100 characters.
  if (r.status >= 400) return 0;
  if (blank(r.body)) return 0;
  Json reply;
  try {
    reply = parse_json_text(r.body);
  } catch (const std::exception&) {
    log_.log("⚠️ Tracking server returned invalid JSON: " + first_chars(r.body, 100));
    return 0;
  }
  // success must be the boolean true, not a truthy string, and opens must be a non-empty array;
  // anything else counts as no opens.
  if (!reply.is_object()) return 0;
  const auto success = reply.find("success");
  if (success == reply.end() || !success->is_boolean() || !success->get<bool>()) return 0;
  const auto opens = reply.find("opens");
  if (opens == reply.end() || !opens->is_array() || opens->empty()) return 0;

  // Taken once, so every event without its own opened_at gets the same timestamp.
  const std::string now_text = isoformat_utc(clock_.now());
  std::vector<std::string> lines;
  int count = 0;
  {
    auto s = state_.lock();
    // Each event is tried against every campaign. First the normalized address is looked up, and
    // the tracking id only if that finds no unopened entry. An entry that is already opened is
    // neither changed nor counted, so a repeated event adds nothing. One event can mark contacts
    // in several campaigns, and each one is counted.
    for (const Json& event : *opens) {
      if (!event.is_object()) continue;
      const std::string tracking_id = json_string(event, "tracking_id");
      const std::string email = normalize_email(json_string(event, "email"));
      const std::string reported = json_string(event, "opened_at");
      const std::string opened_at = reported.empty() ? now_text : reported;
      if (tracking_id.empty() && email.empty()) continue;
      for (const auto& [name, campaign] : s->campaigns) {
        const auto& tracking = campaign->view(s).email_tracking;
        if (!email.empty()) {
          const PackedView entry = tracking.find(email);
          if (entry.present() && !is_opened(entry)) {
            campaign->edit(s).email_tracking.update(email, [&](Json& e) { mark_opened(e, opened_at); });
            ++count;
            lines.push_back("📬 PIXEL OPEN: " + email + " in '" + name + "'");
            continue;
          }
        }
        const auto sent = tracking.find_sent_tracking(tracking_id);
        if (!sent || is_opened(tracking.find(sent->email))) continue;
        campaign->edit(s).email_tracking.update(sent->email, [&](Json& e) { mark_opened(e, opened_at); });
        ++count;
        lines.push_back("📬 PIXEL OPEN: " + sent->email + " in '" + name + "'");
      }
    }
  }
  for (const auto& line : lines) log_.log(line);
  if (count > 0) store_.save_data();
  return count;
}

TrackingTestResult TrackingClient::test_tracking_pixel(const std::string& user_agent) {
  const TrackingIdentity id = credentials_.identity();
  // A fresh id on each run: "test_" plus the first 8 characters of a random UUID without braces,
  // e.g. test_1a2b3c4d.
  const std::string test_id = "test_" + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toStdString();
  std::vector<std::pair<std::string, std::string>> headers;
  if (!user_agent.empty()) headers.emplace_back("User-Agent", user_agent);
  const HttpResponse r = http_get(pixel_url(id.tracking_server_url, id.tracking_app_id, test_id, kTestRecipient),
                                  headers, std::chrono::seconds(10), ca_file_);
  if (!r.ok) return {TrackingTestResult::Kind::error, "❌ Test failed: " + r.error};
  // Only status 200 counts as working. Any other status is a warning, and a transport failure is
  // an error.
  if (r.status == 200) return {TrackingTestResult::Kind::ok, "✅ Tracking pixel is working!"};
  return {TrackingTestResult::Kind::warning, "⚠️ Server returned: " + std::to_string(r.status)};
}

}  // namespace quorvel
