#pragma once
// The HTTP front of the tracker (cpp-httplib): GET and HEAD on "/" go to the RequestHandler, every
// other request gets a JSON error. Requests run on the library's worker threads; run() blocks the
// thread that calls it until stop(), which any thread may call.
#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "request_handler.h"
#include "status.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quorvel::tracker {

struct HttpLimits {
  int read_timeout_seconds = 5;
  int write_timeout_seconds = 5;
  int keep_alive_seconds = 5;
  size_t max_body_bytes = 1024;  // requests carry no body; the library caps the request line at 8 KB
};

class HttpService {
 public:
  // `log` receives one line per request, never a query value; null for none. `handler` and
  // `log` must outlive the service.
  HttpService(const RequestHandler& handler, std::ostream* log, HttpLimits limits = {});
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Binds and listens; port 0 takes a free port, which port() then tells.
  Status bind(const std::string& host, int port);
  int port() const { return port_; }

  // Serves until stop(). REQUIRES: bind() succeeded; called once.
  bool run();
  // Also works when called before run() has started: run() then returns at once.
  void stop();

 private:
  void on_get(const httplib::Request& req, httplib::Response& res);
  void write_log(const httplib::Request& req, int status, const std::string& operation,
                 const std::string& detail);

  const RequestHandler& handler_;
  std::ostream* const log_;
  std::mutex log_mutex_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::mutex run_mutex_;
  bool stop_requested_ = false;  // guarded by run_mutex_
  bool run_entered_ = false;     // guarded by run_mutex_
  std::atomic<bool> run_finished_{false};
};

// The address to record for a request: the last X-Forwarded-For entry when the peer is a proxy
// on this machine (the entry that proxy added itself), otherwise the peer address.
std::string client_ip(const std::string& peer, const std::string& forwarded_for);

}  // namespace quorvel::tracker
