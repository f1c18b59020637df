#include "base/activity_log.h"

#include <ostream>

#include "base/dispatcher.h"
#include "base/clock.h"

namespace quorvel {

ActivityLog::ActivityLog(const Clock& clock, Dispatcher& dispatcher, std::ostream& out)
    : clock_(clock), dispatcher_(dispatcher), out_(out) {}

void ActivityLog::log(const std::string& message) {
  std::string line = "[" + local_hms(clock_.now()) + "] " + message;
  {
    std::lock_guard g(out_mutex_);
    out_ << line << '\n' << std::flush;
  }
  if (dispatcher_.is_ui_thread()) {
    deliver(line);
  } else {
    dispatcher_.post([this, line = std::move(line)] { deliver(line); }, 0);
  }
}

void ActivityLog::set_sink(Sink sink) { sink_ = std::move(sink); }

void ActivityLog::deliver(const std::string& line) {
  if (!sink_) return;
  try {
    sink_(line);
  } catch (...) {
    // A failing log area must never take the caller down.
  }
}

}  // namespace quorvel
