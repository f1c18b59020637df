/*
 * Puts an httplib::Server in front of the RequestHandler. The constructor applies HttpLimits,
 * sends GET to on_get, answers POST, PUT, PATCH, DELETE and OPTIONS with 405, and installs an
 * error handler that gives remaining error statuses a JSON body. on_get passes the target, user
 * agent and client_ip to the handler and copies its Reply into the response. Each route logs the
 * request through write_log, which serialises writes with log_mutex_. bind must come before run;
 * stop_requested_ and run_entered_, guarded by run_mutex_, let a stop that comes before run() make
 * run() return at once.
 */
#include "http_service.h"

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "pixel.h"
#include "query_string.h"
#include "utc_time.h"

namespace quorvel::tracker {
namespace {

bool is_loopback(const std::string& ip) {
  // A plain text prefix check that matches "127.x.x.x", "::1" and IPv4-mapped "::ffff:127.x.x.x".
  return ip.rfind("127.", 0) == 0 || ip == "::1" || ip.rfind("::ffff:127.", 0) == 0;
}

// Only spaces and tabs are trimmed; an all-blank input gives an empty string.
std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

void set_reply_headers(httplib::Response& res, bool no_cache) {
  res.set_header("X-Content-Type-Options", "nosniff");
  if (no_cache) {
    res.set_header("Cache-Control", kNoCache);
    res.set_header("Pragma", "no-cache");
    res.set_header("Expires", "0");
  }
}

void set_json_error(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(nlohmann::json{{"success", false}, {"error", message}}.dump(),
                  "application/json; charset=utf-8");
  set_reply_headers(res, true);
}

std::string error_text(int status) {
  switch (status) {
    case 400:
      return "Bad request";
    case 404:
      return "Not found: requests go to /?quorvel=...";
    case 405:
      return "Method not allowed: use GET";
    case 413:
      return "Request too large";
    case 414:
      return "Request line too long";
    default:
      // Statuses not listed get "Internal error" from 500 upward and "Request refused" below that.
      return status >= 500 ? "Internal error" : "Request refused";
  }
}

}  // namespace

std::string client_ip(const std::string& peer, const std::string& forwarded_for) {
  if (forwarded_for.empty() || !is_loopback(peer)) return peer;
  const auto comma = forwarded_for.rfind(',');
  std::string last = trim(comma == std::string::npos ? forwarded_for : forwarded_for.substr(comma + 1));
  return last.empty() ? peer : printable(last, 64);
}

HttpService::HttpService(const RequestHandler& handler, std::ostream* log, HttpLimits limits)
    : handler_(handler), log_(log), server_(std::make_unique<httplib::Server>()) {
  httplib::Server& s = *server_;
  s.set_read_timeout(limits.read_timeout_seconds, 0);
  s.set_write_timeout(limits.write_timeout_seconds, 0);
  s.set_keep_alive_timeout(limits.keep_alive_seconds);
  s.set_payload_max_length(limits.max_body_bytes);
  // "/.*" matches every path; on_get and the handler decide what an unknown path gets.
  s.Get("/.*", [this](const httplib::Request& req, httplib::Response& res) { on_get(req, res); });
  auto not_allowed = [this](const httplib::Request& req, httplib::Response& res) {
    set_json_error(res, 405, error_text(405));
    res.set_header("Allow", "GET, HEAD");
    write_log(req, 405, "-", "");
  };
  s.Post(".*", not_allowed).Put(".*", not_allowed).Patch(".*", not_allowed).Delete(".*", not_allowed);
  s.Options(".*", not_allowed);
  // Runs for every status >= 400, including the library's own (bad request line, 414, 413).
  s.set_error_handler(
      httplib::Server::HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
        // A non-empty body means a route already answered and logged, so logging here would count
        // the request twice.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;  // already answered
        set_json_error(res, res.status, error_text(res.status));
        write_log(req, res.status, "-", "");
        return httplib::Server::HandlerResponse::Handled;
      }));
}

HttpService::~HttpService() = default;

// With port 0, bind_to_any_port returns the chosen port or a negative value. A failed fixed-port
// bind leaves port_ at -1.
Status HttpService::bind(const std::string& host, int port) {
  if (port < 0 || port > 65535) return Status::invalid_argument("port out of range: " + std::to_string(port));
  if (port == 0) {
    port_ = server_->bind_to_any_port(host);
    if (port_ < 0) return Status::io_error("cannot listen on " + host + " (any port)");
  } else {
    if (!server_->bind_to_port(host, port))
      return Status::io_error("cannot listen on " + host + ":" + std::to_string(port));
    port_ = port;
  }
  return Status::ok_status();
}

bool HttpService::run() {
  {
    // The check and the flag are set under one lock, so stop() either finds run_entered_ false and
    // leaves the flag for this check, or waits for the server below.
    std::lock_guard lock(run_mutex_);
    if (stop_requested_) return true;
    run_entered_ = true;
  }
  const bool ok = server_->listen_after_bind();
  // Set after listen returns, so stop()'s wait also ends when listening failed and the server
  // never ran.
  run_finished_ = true;
  return ok;
}

void HttpService::stop() {
  {
    std::lock_guard lock(run_mutex_);
    stop_requested_ = true;
    // Before run(), recording the request is enough: run() sees it and returns without listening.
    if (!run_entered_) return;
  }
  // The library ignores a stop until its accept loop runs, which is a few instructions after
  // run() was entered.
  while (!server_->is_running() && !run_finished_) std::this_thread::yield();
  server_->stop();
}

void HttpService::on_get(const httplib::Request& req, httplib::Response& res) {
  Reply reply;
  try {
    reply = handler_.handle(req.target, req.get_header_value("User-Agent"),
                            client_ip(req.remote_addr, req.get_header_value("X-Forwarded-For")));
  } catch (...) {
    // A pixel must stay an image whatever went wrong behind it.
    if (QueryString::parse(req.target).get("quorvel") == "track") {
      // Same shape as a normal pixel reply: 200 with the GIF and no-cache, logged as a "track"
      // operation.
      reply =
          Reply{200, "image/gif", std::string(pixel_gif()), true, "track", "not recorded: internal error"};
    } else {
      // The body has the same shape set_json_error produces.
      reply = Reply{500,
                    "application/json; charset=utf-8",
                    R"({"success":false,"error":"Internal error"})",
                    true,
                    "-",
                    "internal error"};
    }
  }
  res.status = reply.status;
  res.set_content(reply.body, reply.content_type);
  set_reply_headers(res, reply.no_cache);
  write_log(req, reply.status, reply.operation, reply.detail);
}

void HttpService::write_log(const httplib::Request& req, int status, const std::string& operation,
                            const std::string& detail) {
  if (!log_) return;
  // Never the query: it holds the secret of opens requests and recipients' addresses.
  const std::string ip = client_ip(req.remote_addr, req.get_header_value("X-Forwarded-For"));
  // The line reads time, client address, method, operation, status and optional detail; an empty
  // address or method is written as "-".
  std::string line = format_utc(now_micros()) + " " + (ip.empty() ? "-" : ip) + " " +
                     (req.method.empty() ? "-" : printable(req.method, 16)) + " " + operation + " " +
                     std::to_string(status);
  if (!detail.empty()) line += " " + detail;
  // Only the stream write is locked; the line is built outside the lock. The flush makes each line
  // appear at once.
  std::lock_guard lock(log_mutex_);
  *log_ << line << '\n' << std::flush;
}

}  // namespace quorvel::tracker
