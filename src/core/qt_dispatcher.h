#pragma once
// The Dispatcher on Qt's event loop. Construct on the UI (main) thread after the
// QCoreApplication exists.
#include <memory>

#include "base/dispatcher.h"

class QObject;

namespace quorvel {

class QtDispatcher final : public Dispatcher {
 public:
  QtDispatcher();
  ~QtDispatcher() override;
  void post(std::function<void()> fn, int delay_ms = 0) override;
  bool is_ui_thread() const override;

 private:
  std::unique_ptr<QObject> context_;
};

}  // namespace quorvel
