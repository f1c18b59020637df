/*
 * Turns one raw request target into a Reply, with no dependence on the HTTP layer. handle() keeps
 * only targets whose path is exactly "/", parses the whole target as a query and dispatches on the
 * quorvel value to track, opens or test. track always answers the pixel GIF and records the open
 * through the shared OpenStore only when its parameters are present and within limits; opens
 * authenticates against the store and returns a page of unfetched opens; test reports table
 * counts. Every JSON reply goes through json_reply, and each timestamp comes from the injected
 * clock.
 */
#include "request_handler.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "pixel.h"
#include "query_string.h"
#include "utc_time.h"

namespace quorvel::tracker {
namespace {

using nlohmann::json;

constexpr const char* kJson = "application/json; charset=utf-8";

// Stored values may hold any bytes; invalid UTF-8 is replaced rather than thrown on.
std::string dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Status, content type and operation are set by the caller; no_cache keeps its Reply default.
Reply json_reply(int status, const json& body, std::string operation) {
  Reply r;
  r.status = status;
  r.content_type = kJson;
  r.body = dump(body);
  r.operation = std::move(operation);
  return r;
}

// Every error body has the same shape, {"success": false, "error": message}. The status is the
// caller's choice, so opens can send this body with 200.
Reply error_reply(int status, const std::string& message, std::string operation) {
  return json_reply(status, json{{"success", false}, {"error", message}}, std::move(operation));
}

std::string_view path_of(std::string_view target) {
  // find returns npos when a character is absent, so min picks whichever of '?' or '#' comes
  // first, and substr(0, npos) keeps the whole target. "/?x=1#y" gives "/", and "/a#b?c" gives
  // "/a".
  return target.substr(0, std::min(target.find('?'), target.find('#')));
}

}  // namespace

std::string printable(std::string_view text, size_t max) {
  std::string out;
  // Where char is signed, bytes from 0x80 up are negative and fail the range, so they also become
  // '?', as do space and control bytes. printable("ab c\xff", 32) gives "ab?c?".
  for (char c : text.substr(0, max)) out.push_back(c >= 0x21 && c <= 0x7e ? c : '?');
  // The marker is added only when bytes were cut, so the result can be up to max + 3 bytes long.
  if (text.size() > max) out += "...";
  return out;
}

// An empty Clock falls back to now_micros, so callers may pass a fixed clock or none at all.
RequestHandler::RequestHandler(OpenStore& store, HandlerLimits limits, Clock clock)
    : store_(store), limits_(limits), clock_(clock ? std::move(clock) : Clock(now_micros)) {}

Reply RequestHandler::handle(std::string_view target, std::string_view user_agent,
                             std::string_view client_ip) const {
  const std::string_view path = path_of(target);
  // Only the exact path "/" is served. "/other?quorvel=test" gets 404 even though its query is
  // valid.
  if (path != "/") return error_reply(404, "Not found: requests go to /?quorvel=...", "not-found");
  // The query is parsed from the full target, not from the path, because path_of dropped
  // everything after '?'.
  const QueryString query = QueryString::parse(target);
  const std::optional<std::string> op = query.get("quorvel");
  // Key lookup is exact, so "QUORVEL=test" counts as a missing operation.
  if (!op) return error_reply(400, "Missing operation: the query needs quorvel=track, opens or test", "none");
  if (*op == "track") return track(query, user_agent, client_ip);
  if (*op == "opens") return opens(query);
  if (*op == "test") return test();
  // The unknown operation is echoed back cut to 32 printable bytes, so raw control bytes or long
  // values never reach the JSON body.
  return error_reply(400, "Unknown operation: " + printable(*op, 32), "unknown");
}

Reply RequestHandler::track(const QueryString& query, std::string_view user_agent,
                            std::string_view client_ip) const {
  // Each return path below hands back this same 200 GIF with no-cache; only detail differs, and
  // detail goes to the log alone.
  Reply r;
  r.content_type = "image/gif";
  r.body = std::string(pixel_gif());
  r.operation = "track";
  OpenEvent e;
  e.app_id = query.get("a").value_or("");
  e.tracking_id = query.get("id").value_or("");
  e.email = query.get("e").value_or("");
  const size_t max = limits_.max_value_bytes;
  // An app id is required, plus at least one of the tracking id and the address. "a=X&id=t3" is
  // recorded with an empty email.
  if (e.app_id.empty() || (e.tracking_id.empty() && e.email.empty())) {
    r.detail = "not recorded: missing parameters";
    return r;
  }
  // The size checks run only after the presence check, and any one oversized value (over
  // max_value_bytes, 1024 by default) refuses the whole open.
  if (e.app_id.size() > max || e.tracking_id.size() > max || e.email.size() > max) {
    r.detail = "not recorded: oversized parameter";
    return r;
  }
  // The clock is read only for opens that passed validation. The user agent is cut to its limit
  // and the client address to 64 bytes before storing.
  e.opened_at = clock_();
  e.user_agent = std::string(user_agent.substr(0, limits_.max_user_agent_bytes));
  e.client_ip = std::string(client_ip.substr(0, 64));
  bool recorded = false;
  // A failed Status puts the storage message into detail. An ok Status with recorded left false is
  // reported as an unknown app id.
  if (Status st = store_.record_open(e, &recorded); !st)
    r.detail = "not recorded: " + st.message();
  else if (!recorded)
    r.detail = "not recorded: unknown app id";
  return r;
}

Reply RequestHandler::opens(const QueryString& query) const {
  const std::string app_id = query.get("app_id").value_or("");
  const std::string secret = query.get("secret").value_or("");
  // An empty value is treated the same as a missing parameter.
  if (app_id.empty() || secret.empty()) return error_reply(400, "Missing app_id or secret", "opens");
  if (app_id.size() > limits_.max_value_bytes || secret.size() > limits_.max_value_bytes)
    return error_reply(400, "Parameter too long", "opens");
  // When no limit is given, the page size is max_page.
  int64_t limit = limits_.max_page;
  if (const auto text = query.get("limit")) {
    int64_t n = 0;
    // from_chars accepts no leading '+' or whitespace. The end check rejects trailing text
    // ("12ab"), an out-of-range value sets ec, and n < 1 rejects "0" and "-1".
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
    if (ec != std::errc() || end != text->data() + text->size() || n < 1)
      return error_reply(400, "Invalid limit: expected a whole number of at least 1", "opens");
    // A larger request is clamped: limit=100 with max_page 4 fetches at most 4.
    limit = std::min(n, limits_.max_page);
  }
  std::vector<FetchedOpen> rows;
  int64_t unfetched = 0;
  // One clock reading is used both for the fetch and for server_time, so the two agree.
  const int64_t now = clock_();
  const Status st = store_.fetch_opens(app_id, secret, limit, now, &rows, &unfetched);
  // Unauthorized is tested before the generic failure check because an unauthorized Status also
  // converts to false.
  if (st.kind() == Status::Kind::kUnauthorized) {
    // 200, not 401: the application's health check shows `error` only on a 200 reply.
    Reply r = error_reply(200, st.message(), "opens");
    r.detail = "refused";
    return r;
  }
  if (!st) {
    // The storage message goes only into detail for the log; the client sees a fixed text.
    Reply r = error_reply(500, "Storage error", "opens");
    r.detail = st.message();
    return r;
  }
  // Starting from json::array() makes zero rows serialize as [] instead of null.
  json list = json::array();
  for (const FetchedOpen& o : rows)
    list.push_back(
        {{"tracking_id", o.tracking_id}, {"email", o.email}, {"opened_at", format_utc(o.opened_at)}});
  // "count" is the unfetched figure the store reported, not rows.size().
  Reply r = json_reply(200,
                       json{{"success", true},
                            {"opens", std::move(list)},
                            {"count", unfetched},
                            {"server_time", format_utc(now)}},
                       "opens");
  // detail carries only the row count, so the log holds no tracking ids or addresses.
  r.detail = std::to_string(rows.size()) + " returned";
  return r;
}

Reply RequestHandler::test() const {
  StoreStats stats;
  const Status st = store_.stats(&stats);
  const std::string now = format_utc(clock_());
  // The message names the service and its version.
  const std::string message = std::string(kServiceName) + " " + kServiceVersion;
  // A stats failure still answers 200 with success false, and both tables are marked "error".
  if (!st) {
    Reply r = json_reply(200,
                         json{{"success", false},
                              {"error", "Storage error"},
                              {"message", message},
                              {"server_time", now},
                              {"database", {{"apps_table", "error"}, {"opens_table", "error"}}}},
                         "test");
    r.detail = st.message();
    return r;
  }
  return json_reply(200,
                    json{{"success", true},
                         {"message", message},
                         {"server_time", now},
                         {"database",
                          {{"apps_table", "ok (" + std::to_string(stats.apps) + " apps)"},
                           {"opens_table", "ok (" + std::to_string(stats.opens) + " opens)"}}}},
                    "test");
}

}  // namespace quorvel::tracker
