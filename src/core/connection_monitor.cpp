/*
 * Watches network reachability on a background thread and tells the registered callbacks when it
 * changes. run calls pass every check_interval, timed by the injected clock, until stop clears
 * monitoring_. pass probes DNS, then HTTP, then TCP, and calls the callbacks only on a change of
 * the cached status. lifecycle_mutex_ serializes start, stop and destruction around the one
 * thread.
 */
#include "core/connection_monitor.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iostream>

#include "mail/http_client.h"
#include "base/clock.h"

namespace quorvel {

namespace {

// IPv4-only lookup: any result counts as reachable, and the result list is freed at once.
bool resolves(const std::string& host) {
  if (host.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (found) ::freeaddrinfo(found);
  return rc == 0;
}

bool http_answers(const std::string& url, std::chrono::seconds timeout) {
  if (url.empty()) return false;
  const HttpResponse r = http_get(url, {}, timeout);
  // Only a transport success with a status from 1 to 399 counts; for example, a 404 does not.
  return r.ok && r.status > 0 && r.status < 400;
}

// Non-blocking connect bounded by poll. On EINPROGRESS it waits up to the timeout (5 s becomes a
// 5000 ms poll), then SO_ERROR tells whether the connect succeeded.
bool connect_one(const addrinfo& a, std::chrono::seconds timeout) {
  const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) return false;
  bool ok = ::connect(fd, a.ai_addr, a.ai_addrlen) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    ok = ::poll(&p, 1, static_cast<int>(timeout.count() * 1000)) == 1 &&
         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  ::close(fd);
  return ok;
}

bool tcp_connects(const std::string& host, int port, std::chrono::seconds timeout) {
  if (host.empty() || port <= 0) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool ok = false;
  // Tries each resolved address in turn and stops at the first one that connects.
  for (const addrinfo* a = found; a && !ok; a = a->ai_next) ok = connect_one(*a, timeout);
  ::freeaddrinfo(found);
  return ok;
}

std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

ConnectionMonitor::ConnectionMonitor(Clock& clock, std::chrono::seconds check_interval, ProbeTargets targets,
                                     Reporter report)
    : clock_(clock),
      check_interval_(check_interval),
      targets_(std::move(targets)),
      report_(std::move(report)) {}

// If stop gave up after 2 s, this join blocks until the thread returns; the lifecycle lock keeps
// start out meanwhile.
ConnectionMonitor::~ConnectionMonitor() {
  stop();
  // The thread uses this object: it must be gone before the memory is.
  std::lock_guard life(lifecycle_mutex_);
  if (monitor_thread_.joinable()) monitor_thread_.join();
}

void ConnectionMonitor::add_callback(CallbackHandle callback) {
  // Null handles are ignored and a duplicate handle is not added, so each callback is called once
  // per change.
  if (!callback) return;
  std::lock_guard g(mutex_);
  if (std::find(callbacks_.begin(), callbacks_.end(), callback) == callbacks_.end())
    callbacks_.push_back(std::move(callback));
}

void ConnectionMonitor::remove_callback(const CallbackHandle& callback) {
  std::lock_guard g(mutex_);
  callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), callback), callbacks_.end());
}

bool ConnectionMonitor::check_connection() const {
  // A cached answer counts: resolution alone says the resolver path works.
  return resolves(targets_.host_name) || http_answers(targets_.http_url, targets_.timeout) ||
         tcp_connects(targets_.tcp_host, targets_.tcp_port, targets_.timeout);
}

void ConnectionMonitor::start() {
  std::lock_guard life(lifecycle_mutex_);
  {
    std::lock_guard g(mutex_);
    if (thread_running_) return;
    monitoring_ = true;
    thread_running_ = true;
  }
  // Assigning over a joinable std::thread would terminate the program, so an ended thread is
  // joined first.
  if (monitor_thread_.joinable()) monitor_thread_.join();  // has ended already
  monitor_thread_ = std::thread([this] { run(); });
}

bool ConnectionMonitor::stop() {
  std::lock_guard life(lifecycle_mutex_);
  std::unique_lock g(mutex_);
  monitoring_ = false;
  wake_.notify_all();
  // Real time, not clock_: this bounds how long the caller is held, whatever the clock does.
  if (!ended_.wait_for(g, std::chrono::seconds(2), [this] { return !thread_running_; })) return false;
  // If the thread does not report its end within 2 s, false is returned without joining, and the
  // thread is left for the destructor or the next start.
  g.unlock();
  if (monitor_thread_.joinable()) monitor_thread_.join();
  return true;
}

bool ConnectionMonitor::get_status() const {
  std::lock_guard g(mutex_);
  return is_connected_;
}

void ConnectionMonitor::run() {
  std::unique_lock g(mutex_);
  // mutex_ is released while probing, so get_status and callback registration never wait on a slow
  // probe.
  while (monitoring_) {
    g.unlock();
    try {
      pass();
    } catch (...) {
      report("Error in connection monitor: " + describe(std::current_exception()));
    }
    g.lock();
    const auto deadline = clock_.now() + check_interval_;
    clock_.wait_until(g, wake_, deadline, [this] { return !monitoring_; });
  }
  thread_running_ = false;
  ended_.notify_all();
}

void ConnectionMonitor::pass() {
  const bool connected = check_connection();
  std::vector<CallbackHandle> to_call;
  {
    std::lock_guard g(mutex_);
    if (connected == is_connected_) return;
    is_connected_ = connected;
    to_call = callbacks_;
  }
  // Callbacks run outside mutex_, on a copy of the list; an exception from one is reported and the
  // rest still run.
  for (const auto& callback : to_call) {
    try {
      (*callback)(connected);
    } catch (...) {
      report("Error in connection callback: " + describe(std::current_exception()));
    }
  }
}

void ConnectionMonitor::report(const std::string& line) const {
  if (report_) {
    report_(line);
  } else {
    std::cout << line << std::endl;
  }
}

}  // namespace quorvel
