#pragma once
// SIGTERM, SIGINT and SIGHUP (log-out, shutdown, Ctrl+C) reach the UI thread as a call, so the
// program can write its files before it ends. UI thread; once per process.
#include <functional>

namespace quorvel {

void on_termination_signal(std::function<void()> handler);

}  // namespace quorvel
