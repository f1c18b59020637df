#pragma once
// Watches whether the internet can be reached: one probe every check_interval on a thread of
// its own, and one notification per change of state to the callbacks, on that thread. Every
// public method may be called from any thread; the monitor's lock guards is_connected and the
// callbacks and is never held while probing or while a callback runs, so a callback may call
// get_status, add_callback or remove_callback.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {

class Clock;

// What a probe tries, in this order; the first that answers means connected.
struct ProbeTargets {
  std::string host_name = "www.google.com";         // 1. resolved to an IPv4 address
  std::string http_url = "http://www.google.com/";  // 2. GET, redirects followed, status < 400
  std::string tcp_host = "8.8.8.8";                 // 3. TCP connect to a public DNS resolver
  int tcp_port = 53;
  std::chrono::seconds timeout{3};  // each of tries 2 and 3; the resolver has its own
};

class ConnectionMonitor {
 public:
  using Callback = std::function<void(bool connected)>;
  // Callbacks are told apart by this pointer: adding the same handle twice keeps one entry.
  using CallbackHandle = std::shared_ptr<const Callback>;
  // Receives "Error in connection callback: …" and "Error in connection monitor: …";
  // empty means standard output.
  using Reporter = std::function<void(const std::string& line)>;

  explicit ConnectionMonitor(Clock& clock, std::chrono::seconds check_interval = std::chrono::seconds(5),
                             ProbeTargets targets = {}, Reporter report = {});
  // Stops the thread and waits for it: at most one probe's time-outs.
  ~ConnectionMonitor();
  ConnectionMonitor(const ConnectionMonitor&) = delete;
  ConnectionMonitor& operator=(const ConnectionMonitor&) = delete;

  void add_callback(CallbackHandle callback);
  void remove_callback(const CallbackHandle& callback);

  // One synchronous probe; does not change get_status(). Blocks up to the time-outs.
  bool check_connection() const;

  // Starts the monitor thread unless one is still running.
  void start();
  // Ends the monitor thread: a wait between probes ends at once, a probe in progress runs to
  // its end. Waits at most 2 s; returns whether the thread has ended.
  bool stop();

  // The last known state; true until a probe says otherwise.
  bool get_status() const;

 private:
  void run();
  void pass();
  void report(const std::string& line) const;

  Clock& clock_;
  const std::chrono::seconds check_interval_;
  const ProbeTargets targets_;
  const Reporter report_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;           // stop() ends the wait between probes
  std::condition_variable ended_;          // the thread has left run()
  bool is_connected_ = true;               // guarded by mutex_
  bool monitoring_ = false;                // guarded by mutex_
  bool thread_running_ = false;            // guarded by mutex_
  std::vector<CallbackHandle> callbacks_;  // guarded by mutex_

  std::mutex lifecycle_mutex_;  // orders start() and stop(); guards monitor_thread_
  std::thread monitor_thread_;
};

}  // namespace quorvel
