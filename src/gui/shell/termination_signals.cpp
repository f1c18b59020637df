/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call of one handler on the Qt event loop. The signal
 * handler writes a byte into one end of a socket pair, and a socket notifier on the other end
 * reads it and runs the handler.
 */
#include "gui/shell/termination_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel {
namespace {

int signal_pipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the pipe.
void forward_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signal_pipe[0], &byte, 1);
}

}  // namespace

void on_termination_signal(std::function<void()> handler) {
  // Only the first call installs anything; later calls return and their handler is dropped.
  if (signal_pipe[0] >= 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(signal_pipe[1], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, handler = std::move(handler)] {
    char byte;
    [[maybe_unused]] const ssize_t n = ::read(signal_pipe[1], &byte, 1);
    notifier->setEnabled(false);  // a second signal while closing changes nothing
    handler();
  });
  struct sigaction action {};
  action.sa_handler = forward_signal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART makes system calls interrupted by these signals resume instead of failing.
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

}  // namespace quorvel
