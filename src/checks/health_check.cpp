/*
 * Diagnoses, step by step, the internet connection, the tracking server, the tracking pixel and
 * the opens API, writing colored lines and a status text to a Sink. Each step opens with heading
 * and is followed by pause. The first two steps end the run by throwing Failed, which run catches
 * and reports; the pixel and opens steps only report. Without a configured tracking identity,
 * those two steps are replaced by registration instructions.
 */
#include "checks/health_check.h"

#include <QString>
#include <QUuid>
#include <condition_variable>
#include <mutex>

#include "base/clock.h"
#include "checks/tracking_client.h"
#include "mail/http_client.h"
#include "model/json_reader.h"

namespace quorvel {
namespace {

using Color = HealthColor;
constexpr std::chrono::seconds kTimeout{10};

std::string rule() {
  std::string r;
  for (int i = 0; i < 40; ++i) r += "━";
  return r;
}

// A JSON value shown as the service sent it: text as it is, anything else as JSON, missing as
// `missing`.
std::string shown(const Json& object, const char* key, const std::string& missing) {
  // Examples: count 5 gives 5, and message v2 gives v2 without quotes. A null or absent key, or a
  // non-object, gives missing.
  if (!object.is_object()) return missing;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return missing;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// True only for a boolean true. A string or number under success, or a reply that is not an
// object, counts as false.
bool success_of(const Json& reply) {
  const auto it = reply.is_object() ? reply.find("success") : reply.end();
  return it != reply.end() && it->is_boolean() && it->get<bool>();
}

// The opens request carries the secret in its URL, which an error text may quote.
std::string without_secret(std::string text, const std::string& secret) {
  // An empty secret is skipped: find of an empty string always matches, so the loop would never
  // end.
  for (size_t at; !secret.empty() && (at = text.find(secret)) != std::string::npos;)
    text.replace(at, secret.size(), "***");
  return text;
}

}  // namespace

HealthCheck::HealthCheck(std::function<bool()> check_connection, TrackingIdentity identity, Clock& clock,
                         Options options)
    : check_connection_(std::move(check_connection)),
      identity_(std::move(identity)),
      clock_(clock),
      options_(std::move(options)) {}

// The predicate is never true and nothing notifies the local condition variable, so the wait lasts
// until clock_ reaches now plus the pause. A zero or negative pause returns at once.
void HealthCheck::pause() const {
  if (options_.pause <= std::chrono::milliseconds::zero()) return;
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  clock_.wait_until(lock, cv, clock_.now() + options_.pause, [] { return false; });
}

// A blank line separates each heading from the previous step's output, except for the first
// heading.
void HealthCheck::heading(const Sink& sink, int number, const char* status, const char* title) const {
  sink.status(std::to_string(number) + "/" + std::to_string(kSteps) + " " + status);
  if (number > 1) sink.line("", Color::normal);
  sink.line(rule(), Color::normal);
  sink.line(std::to_string(number) + "\xef\xb8\x8f\xe2\x83\xa3  " + title, Color::blue);
  sink.line(rule(), Color::normal);
}

// Only Failed makes the result false; warnings and failures printed by later steps still end in
// true. Other exceptions are not caught here.
bool HealthCheck::run(const Sink& sink) const {
  try {
    internet(sink);
    pause();
    server(sink);
    pause();
    if (identity_.configured()) {
      pixel(sink);
      pause();
      opens(sink);
      pause();
    } else {
      no_identity(sink);
    }
  } catch (const Failed& failed) {
    sink.line("\n❌ Health check failed: " + failed.reason, Color::red);
    sink.status("Health check failed - see results above");
    return false;
  }
  sink.line("\n✅ Health check completed!", Color::green);
  sink.status("Health check completed!");
  return true;
}

void HealthCheck::internet(const Sink& sink) const {
  heading(sink, 1, "Checking internet connection...", "INTERNET CONNECTION");
  if (check_connection_()) {
    sink.line("✅ Internet connection: ONLINE", Color::green);
    return;
  }
  sink.line("❌ Internet connection: OFFLINE", Color::red);
  sink.line("⚠️  Cannot proceed with server checks", Color::orange);
  // Thrown so that no server step runs without a connection.
  throw Failed{"No internet connection"};
}

void HealthCheck::server(const Sink& sink) const {
  heading(sink, 2, "Testing server connection...", "SERVER CONNECTION");
  const std::string& url = identity_.tracking_server_url;
  sink.line("Server URL: " + url, Color::normal);
  // When private URLs are allowed, the reachability warning is skipped. Otherwise it is printed
  // and the test goes on.
  if (!identity_.private_url_ok)
    if (const auto why = unreachable_tracking_url(url))
      sink.line("⚠️  This URL " + *why +
                    ": recipients elsewhere cannot load the pixel, so messages go out "
                    "without it and opens are not counted",
                Color::orange);

  const HttpResponse r =
      http_get(url + "/?quorvel=test", {{"User-Agent", "Quorvel/1.0"}}, kTimeout, options_.ca_file);
  std::string error;
  Json reply;
  // A transport error, a status from 400 up, or a 200 with a non-JSON body ends the run. Any other
  // status, for example 302, only warns. A 200 without success true also only warns.
  if (!r.ok) {
    error = r.error;
  } else if (r.status >= 400) {
    error = "HTTP " + std::to_string(r.status);
  } else if (r.status == 200) {
    try {
      reply = parse_json_text(r.body);
    } catch (const std::exception& e) {
      error = std::string("the reply is not JSON: ") + e.what();
    }
  }
  if (!error.empty()) {
    sink.line("❌ Server: UNREACHABLE", Color::red);
    sink.line("   Error: " + error, Color::red);
    throw Failed{"Cannot reach server: " + error};
  }
  if (r.status != 200) {
    sink.line("⚠️  Server returned HTTP " + std::to_string(r.status), Color::orange);
    return;
  }
  if (!success_of(reply)) {
    sink.line("⚠️  Server responded but returned error", Color::orange);
    return;
  }
  sink.line("✅ Server: REACHABLE", Color::green);
  // When the reply has no database, a null value makes both table lines show Unknown.
  const Json database = reply.is_object() && reply.contains("database") ? reply["database"] : Json();
  sink.line("   Server Version: " + shown(reply, "message", "Unknown"), Color::normal);
  sink.line("   Server Time: " + shown(reply, "server_time", "Unknown"), Color::normal);
  sink.line("   Apps Table: " + shown(database, "apps_table", "Unknown"), Color::normal);
  sink.line("   Opens Table: " + shown(database, "opens_table", "Unknown"), Color::normal);
}

void HealthCheck::pixel(const Sink& sink) const {
  heading(sink, 3, "Testing tracking pixel...", "TRACKING PIXEL");
  // An id of 8 characters from a random UUID, prefixed with test_, so each probe differs.
  const std::string short_id = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toStdString();
  const std::string url = TrackingClient::pixel_url(identity_.tracking_server_url, identity_.tracking_app_id,
                                                    "test_" + short_id, TrackingClient::kTestRecipient);
  const HttpResponse r =
      http_get(url, {{"User-Agent", "Quorvel-HealthCheck/1.0"}}, kTimeout, options_.ca_file);
  // No outcome here throws, so a broken pixel does not stop the opens step.
  if (!r.ok) {
    sink.line("❌ Tracking pixel: FAILED", Color::red);
    sink.line("   Error: " + r.error, Color::red);
  } else if (r.status == 200) {
    sink.line("✅ Tracking pixel: WORKING", Color::green);
    sink.line("   Test ID: " + short_id, Color::normal);
    sink.line("   Server received and processed the tracking request", Color::normal);
  } else {
    sink.line("⚠️  Tracking pixel returned HTTP " + std::to_string(r.status), Color::orange);
  }
}

void HealthCheck::opens(const Sink& sink) const {
  heading(sink, 4, "Testing opens API...", "OPENS API");
  // The secret travels in the query string, which is why error texts below pass through
  // without_secret.
  const std::string url = identity_.tracking_server_url +
                          "/?quorvel=opens&app_id=" + identity_.tracking_app_id +
                          "&secret=" + identity_.tracking_app_secret + "&limit=1";
  const HttpResponse r = http_get(url, {{"User-Agent", "Quorvel/1.0"}, {"Accept", "application/json"}},
                                  kTimeout, options_.ca_file);
  const auto failed = [&](const std::string& error) {
    sink.line("❌ Opens API: FAILED", Color::red);
    sink.line("   Error: " + without_secret(error, identity_.tracking_app_secret), Color::red);
  };
  if (!r.ok) return failed(r.error);
  if (r.status >= 400) {
    sink.line("❌ Opens API: HTTP " + std::to_string(r.status), Color::red);
    return;
  }
  Json reply;
  // Any status below 400 is parsed, not only 200.
  try {
    reply = parse_json_text(r.body);
  } catch (const std::exception& e) {
    return failed(std::string("the reply is not JSON: ") + e.what());
  }
  // The opens in the reply are not applied: this is a probe, not a fetch.
  if (success_of(reply)) {
    sink.line("✅ Opens API: WORKING", Color::green);
    sink.line("   Total unfetched opens: " + shown(reply, "count", "0"), Color::normal);
    sink.line("   Server time: " + shown(reply, "server_time", "Unknown"), Color::normal);
  } else {
    sink.line("⚠️  Opens API returned error", Color::orange);
    sink.line("   Error: " + shown(reply, "error", "Unknown"), Color::orange);
  }
}

// Printed instead of steps 3 and 4. The command line names the server URL and the credentials path
// from the options.
void HealthCheck::no_identity(const Sink& sink) const {
  sink.line("", Color::normal);
  sink.line(rule(), Color::normal);
  sink.line("ℹ️  TRACKING PIXEL AND OPENS API", Color::blue);
  sink.line(rule(), Color::normal);
  sink.line("⚠️  No tracking identity is configured: the pixel and the opens API were not tested",
            Color::orange);
  sink.line(
      "   Messages carry no tracking pixel until this installation is registered at the tracking service.",
      Color::normal);
  sink.line("   On the machine that runs the service, register it and write its credentials file:",
            Color::normal);
  sink.line("   quorvel-tracker register --db <tracker database> --name <this installation> --server-url " +
                identity_.tracking_server_url + " --write-credentials '" + options_.credentials_path + "'",
            Color::normal);
  sink.line("   then start Quorvel again.", Color::normal);
}

}  // namespace quorvel
