#pragma once
// Runs work on the UI thread. Background threads never touch widgets; they post here.
#include <functional>

namespace quorvel {

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Any thread. Runs `fn` on the UI thread after `delay_ms`; tasks with equal due time run in
  // the order they were posted.
  virtual void post(std::function<void()> fn, int delay_ms = 0) = 0;
  // Whether the calling thread is the UI thread.
  virtual bool is_ui_thread() const = 0;
};

}  // namespace quorvel
