#pragma once
// The activity log: "[HH:MM:SS] message" to standard output, and to the window's log area
// once one is attached. Any thread; the sink always runs on the UI thread.
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>

namespace quorvel {

class Clock;
class Dispatcher;

class ActivityLog {
 public:
  using Sink = std::function<void(const std::string& line)>;

  ActivityLog(const Clock& clock, Dispatcher& dispatcher, std::ostream& out);

  void log(const std::string& message);
  // UI thread. An empty sink detaches the log area.
  void set_sink(Sink sink);

 private:
  void deliver(const std::string& line);

  const Clock& clock_;
  Dispatcher& dispatcher_;
  std::mutex out_mutex_;
  std::ostream& out_;
  Sink sink_;  // UI thread only
};

}  // namespace quorvel
