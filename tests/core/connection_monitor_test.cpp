// ConnectionMonitor against loopback targets: a small HTTP server, a listening and a closed port.
#include "core/connection_monitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/net_support.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackSocket;
using testing::TestEnv;

constexpr const char* kUnresolvable = "unresolvable.invalid";  // RFC 6761 §6.4: never resolves

// HTTP/1.1 on 127.0.0.1: "/redirect" answers 302 to "/", every other path the current status.
class HttpStub {
 public:
  // The zeroed address has port 0, so the kernel picks a free loopback port and getsockname reads
  // it back. Any failed step throws, so no test runs against a half-built stub. The stop pipe is
  // made here because the destructor writes to it.
  HttpStub() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::listen(listener_, 16) != 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0)
      throw std::runtime_error("HttpStub: cannot listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // One byte on the pipe wakes serve()'s poll so the thread returns and can be joined. The
  // descriptors are closed only after the join, so serve never polls a closed descriptor.
  ~HttpStub() {
    const char byte = 0;
    (void)!::write(stop_pipe_[1], &byte, 1);
    thread_.join();
    ::close(listener_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
  }

  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The status is atomic so the test thread can change it while the server thread is answering.
  void set_status(int status) { status_ = status; }
  // Counts only requests whose headers arrived in full; each redirect counts as its own request.
  int requests() const { return requests_; }

 private:
  // poll waits on both the listener and the stop pipe with no timeout, and a byte on the pipe or a
  // poll error ends the loop. Connections are handled one at a time and each is closed after its
  // reply.
  void serve() {
    while (true) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || fds[1].revents) return;
      const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is skipped and the loop goes back to polling.
      if (conn < 0) continue;
      answer(conn);
      ::close(conn);
    }
  }

  // Reads until the blank line that ends the headers and ignores any body. A client that stays
  // silent for five seconds, or closes the connection, gets no reply and is not counted.
  void answer(int conn) {
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{conn, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) return;
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
    }
    ++requests_;
    // The path is the text between the first and second spaces of the request line, so "GET
    // /redirect HTTP/1.1" gives "/redirect".
    const auto path_start = request.find(' ') + 1;
    const std::string path = request.substr(path_start, request.find(' ', path_start) - path_start);
    const bool redirect = path == "/redirect";
    // Every reply has a two-byte body and closes the connection. Only the redirect sends a
    // Location header, pointing to "/", and that path then answers with the current status.
    const std::string reply = "HTTP/1.1 " + std::to_string(redirect ? 302 : status_.load()) +
                              " Stub\r\nContent-Length: 2\r\nConnection: close\r\n" +
                              (redirect ? "Location: /\r\n" : "") + "\r\nok";
    (void)!::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  int listener_;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> status_{200};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// What the callbacks and the reporter saw, readable from the test thread.
class Observed {
 public:
  // When a monitor is given, the callback also reads get_status() and checks that it already
  // equals the notified state. status_matched stays false once any call sees a mismatch.
  ConnectionMonitor::CallbackHandle recorder(const ConnectionMonitor* monitor = nullptr) {
    return std::make_shared<ConnectionMonitor::Callback>([this, monitor](bool connected) {
      // The lock is not held while callbacks run, and the new state is already stored.
      const bool status = monitor ? monitor->get_status() : connected;
      std::lock_guard g(mutex_);
      states_.push_back(connected);
      status_matched_ = status_matched_ && status == connected;
    });
  }
  // Collects the lines the monitor reports, such as errors thrown by callbacks.
  ConnectionMonitor::Reporter reporter() {
    return [this](const std::string& line) {
      std::lock_guard g(mutex_);
      reports_.push_back(line);
    };
  }
  std::vector<bool> states() const {
    std::lock_guard g(mutex_);
    return states_;
  }
  std::vector<std::string> reports() const {
    std::lock_guard g(mutex_);
    return reports_;
  }
  bool status_matched() const {
    std::lock_guard g(mutex_);
    return status_matched_;
  }

 private:
  // The mutex is mutable so the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<bool> states_;
  std::vector<std::string> reports_;
  bool status_matched_ = true;
};

// --- one probe ---------------------------------------------------------------------------------

enum class Http { closed_port, ok_200, error_500, redirect_to_200, redirect_to_404 };

// name_resolves picks localhost or the name that never resolves, http picks what the HTTP target
// does, and tcp_open picks the listening or the closed socket. connected and http_requests are the
// expected probe result and the number of requests the stub should see.
struct ProbeCase {
  const char* name;
  bool name_resolves;
  Http http;
  bool tcp_open;
  bool connected;
  int http_requests;
};

// Lets gtest print a failing case by its name.
void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.name;
}

class ProbeTest : public ::testing::TestWithParam<ProbeCase> {};

// The expected counts show the probe order: a resolvable name succeeds before HTTP is asked (0
// requests), HTTP is tried next, and TCP is tried only after HTTP fails.
TEST_P(ProbeTest, TriesInOrderUntilOneAnswers) {
  const ProbeCase& c = GetParam();
  TestEnv env;
  HttpStub http;
  LoopbackSocket closed(false);
  LoopbackSocket open(true);
  ProbeTargets targets;
  targets.host_name = c.name_resolves ? "localhost" : kUnresolvable;
  targets.tcp_host = "127.0.0.1";
  targets.tcp_port = c.tcp_open ? open.port() : closed.port();
  switch (c.http) {
    case Http::closed_port:
      targets.http_url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
      break;
    case Http::ok_200:
      targets.http_url = http.url();
      break;
    case Http::error_500:
      // The comma operator sets the stub's status before the URL is chosen, all in one statement.
      http.set_status(500), targets.http_url = http.url();
      break;
    case Http::redirect_to_200:
      targets.http_url = http.url("/redirect");
      break;
    case Http::redirect_to_404:
      http.set_status(404), targets.http_url = http.url("/redirect");
      break;
  }
  ConnectionMonitor monitor(env.clock, 5s, targets);

  EXPECT_EQ(monitor.check_connection(), c.connected);
  EXPECT_EQ(http.requests(), c.http_requests);
  EXPECT_TRUE(monitor.get_status()) << "a direct probe must not change the stored state";
}

// In all_three_fail the stub answers once with 500, so a server error counts as not connected and
// TCP is tried. A redirect costs two requests, one for "/redirect" and one for "/".
INSTANTIATE_TEST_SUITE_P(
    Targets, ProbeTest,
    ::testing::Values(ProbeCase{"resolvable_name_is_enough", true, Http::error_500, false, true, 0},
                      ProbeCase{"http_200_after_failed_resolution", false, Http::ok_200, false, true, 1},
                      ProbeCase{"http_redirect_followed", false, Http::redirect_to_200, false, true, 2},
                      ProbeCase{"http_error_falls_back_to_tcp", false, Http::error_500, true, true, 1},
                      ProbeCase{"redirect_to_404_falls_back_to_tcp", false, Http::redirect_to_404, true, true,
                                2},
                      ProbeCase{"http_down_falls_back_to_tcp", false, Http::closed_port, true, true, 0},
                      ProbeCase{"all_three_fail", false, Http::error_500, false, false, 1},
                      ProbeCase{"nothing_answers", false, Http::closed_port, false, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the monitor loop --------------------------------------------------------------------------

// Connectivity follows the HTTP stub's status: the name never resolves and the TCP port is closed.
class MonitorLoopTest : public ::testing::Test {
 protected:
  static constexpr std::chrono::seconds kInterval{5};

  // The name never resolves and the TCP port is closed, so only HTTP can succeed. The stub's
  // status therefore decides connectivity, and each pass makes exactly one request.
  ProbeTargets targets() const {
    ProbeTargets t;
    t.host_name = kUnresolvable;
    t.http_url = http_.url();
    t.tcp_host = "127.0.0.1";
    t.tcp_port = closed_.port();
    return t;
  }

  // True once the monitor thread has finished a pass and waits for the next one.
  bool between_passes(std::chrono::seconds interval = kInterval) {
    return testing::wait_until(
        [&] {
          // Time moves only when the test advances it. So exactly one waiter, with its deadline
          // one interval after now, means a pass has finished and the next wait has begun.
          const auto next = env_.clock.next_deadline();
          return env_.clock.waiting() == 1 && next && *next == env_.clock.now() + interval;
        },
        20s);
  }
  // Advancing by one interval releases the waiting thread for one more probe, then waits until
  // that pass is done.
  bool next_pass() {
    env_.clock.advance(kInterval);
    return between_passes();
  }

  TestEnv env_;
  HttpStub http_;
  LoopbackSocket closed_{false};
  Observed seen_;
};

// The stub sees seven requests: one from the first pass after start() and one for each of the six
// next_pass() calls.
TEST_F(MonitorLoopTest, NotifiesOncePerTransition) {
  ConnectionMonitor monitor(env_.clock, kInterval, targets(), seen_.reporter());
  monitor.add_callback(seen_.recorder(&monitor));
  monitor.start();

  ASSERT_TRUE(between_passes());
  EXPECT_EQ(seen_.states(), std::vector<bool>{}) << "starts connected: a good first probe is no change";
  ASSERT_TRUE(next_pass());
  EXPECT_EQ(seen_.states(), std::vector<bool>{});

  http_.set_status(500);
  ASSERT_TRUE(next_pass());
  EXPECT_EQ(seen_.states(), std::vector<bool>{false});
  EXPECT_FALSE(monitor.get_status());
  // These failing passes repeat the stored state, so no callback runs.
  ASSERT_TRUE(next_pass());
  ASSERT_TRUE(next_pass());
  EXPECT_EQ(seen_.states(), std::vector<bool>{false});

  http_.set_status(200);
  ASSERT_TRUE(next_pass());
  EXPECT_EQ(seen_.states(), (std::vector<bool>{false, true}));
  EXPECT_TRUE(monitor.get_status());
  ASSERT_TRUE(next_pass());
  EXPECT_EQ(seen_.states(), (std::vector<bool>{false, true}));
  // Every callback saw get_status() already equal to its argument.
  EXPECT_TRUE(seen_.status_matched());
  EXPECT_EQ(http_.requests(), 7);
  // Nothing is reported when no callback throws.
  EXPECT_TRUE(seen_.reports().empty());
  EXPECT_TRUE(monitor.stop());
}

TEST_F(MonitorLoopTest, OfflineAtStartNotifiesLostWithinFirstProbe) {
  // The monitor starts out connected, so a failing first pass is a transition and notifies false
  // at once.
  http_.set_status(503);
  ConnectionMonitor monitor(env_.clock, kInterval, targets(), seen_.reporter());
  monitor.add_callback(seen_.recorder());
  monitor.start();

  ASSERT_TRUE(between_passes());
  EXPECT_EQ(seen_.states(), std::vector<bool>{false});
  EXPECT_FALSE(monitor.get_status());
  ASSERT_TRUE(next_pass());
  EXPECT_EQ(seen_.states(), std::vector<bool>{false});
}

// Callbacks are matched by handle. Adding kept twice still gives one call per transition. A fresh
// handle from other.recorder() is a different handle, so removing it changes nothing.
TEST_F(MonitorLoopTest, SameCallbackTwiceIsOneEntryAndRemovedOneIsNotCalled) {
  ConnectionMonitor monitor(env_.clock, kInterval, targets(), seen_.reporter());
  const auto kept = seen_.recorder();
  Observed other;
  const auto removed = other.recorder();
  monitor.add_callback(kept);
  monitor.add_callback(removed);
  monitor.add_callback(kept);
  monitor.remove_callback(removed);
  monitor.remove_callback(other.recorder());  // never added: nothing happens
  http_.set_status(500);
  monitor.start();

  ASSERT_TRUE(between_passes());
  EXPECT_EQ(seen_.states(), std::vector<bool>{false});
  EXPECT_EQ(other.states(), std::vector<bool>{});
}

// The throwing callback is registered first, yet the recorder after it still runs. Each
// exception's message reaches the reporter with a fixed prefix.
TEST_F(MonitorLoopTest, ThrowingCallbackIsReportedAndNeitherOthersNorLoopStop) {
  ConnectionMonitor monitor(env_.clock, kInterval, targets(), seen_.reporter());
  monitor.add_callback(std::make_shared<ConnectionMonitor::Callback>(
      [](bool connected) { throw std::runtime_error(connected ? "up boom" : "down boom"); }));
  monitor.add_callback(seen_.recorder());
  http_.set_status(500);
  monitor.start();

  ASSERT_TRUE(between_passes());
  EXPECT_EQ(seen_.states(), std::vector<bool>{false});
  http_.set_status(200);
  ASSERT_TRUE(next_pass());
  EXPECT_EQ(seen_.states(), (std::vector<bool>{false, true}));
  EXPECT_EQ(seen_.reports(), (std::vector<std::string>{"Error in connection callback: down boom",
                                                       "Error in connection callback: up boom"}));
}

// With an hour's interval, only the first probe can run unless the clock moves, so any second
// request must come from a new start.
TEST_F(MonitorLoopTest, StopEndsTheWaitWithoutTimeMovingAndStartRunsAgain) {
  constexpr std::chrono::seconds kHour{3600};
  ConnectionMonitor monitor(env_.clock, kHour, targets(), seen_.reporter());
  EXPECT_TRUE(monitor.stop()) << "stop before start is harmless";
  monitor.start();
  monitor.start();  // already running: no second thread
  ASSERT_TRUE(between_passes(kHour));

  if (!monitor.stop()) {
    env_.clock.advance(kHour);  // let the thread out, so the failure is reported, not a hang
    FAIL() << "stop() did not end the wait between probes";
  }
  // After stop(), nothing is left waiting on the clock.
  EXPECT_EQ(env_.clock.waiting(), 0);
  // The second start() made no extra probe.
  EXPECT_EQ(http_.requests(), 1);

  // Restarting runs a new first probe at once, without the clock moving.
  monitor.start();
  ASSERT_TRUE(testing::wait_until([&] { return http_.requests() == 2; }, 20s));
  ASSERT_TRUE(between_passes(kHour));
  EXPECT_TRUE(monitor.stop());
  EXPECT_EQ(env_.clock.now(), testing::test_epoch()) << "only stop() may end the hour's wait";
}

}  // namespace
}  // namespace quorvel
