#include "core/qt_dispatcher.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

namespace quorvel {

QtDispatcher::QtDispatcher() : context_(std::make_unique<QObject>()) {}

QtDispatcher::~QtDispatcher() = default;

void QtDispatcher::post(std::function<void()> fn, int delay_ms) {
  QObject* ctx = context_.get();
  // Hop to the UI thread first: a timer must be started on the thread that owns it.
  QMetaObject::invokeMethod(
      ctx,
      [ctx, fn = std::move(fn), delay_ms]() mutable {
        if (delay_ms <= 0)
          fn();
        else
          QTimer::singleShot(delay_ms, ctx, std::move(fn));
      },
      Qt::QueuedConnection);
}

bool QtDispatcher::is_ui_thread() const { return QThread::currentThread() == context_->thread(); }

}  // namespace quorvel
