#pragma once
// Shared test scaffolding: a private temporary folder, a virtual clock, a manual
// dispatcher and a log whose lines can be read back. No test framework: the helper programs
// and the benchmarks use it too.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/activity_log.h"
#include "support/manual_dispatcher.h"
#include "base/user_prompts.h"
#include "base/clock.h"
#include "model/secret_store.h"

namespace quorvel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// An output stream that threads may write while another thread reads it.
class SharedOut : public std::ostream {
 public:
  SharedOut() : std::ostream(&buf_) {}
  std::string text() const { return buf_.text(); }

 private:
  struct Buf : std::stringbuf {
    std::recursive_mutex m;
    int overflow(int c) override {
      std::lock_guard g(m);
      return std::stringbuf::overflow(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::lock_guard g(m);
      return std::stringbuf::xsputn(s, n);
    }
    std::string text() {
      std::lock_guard g(m);
      return str();
    }
  };
  mutable Buf buf_;
};

// The messages of an activity log's output, without their time prefix.
std::vector<std::string> log_messages(const std::string& text);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);
// Every file under `dir`, by relative path, with its bytes.
std::map<std::string, std::string> folder_contents(const std::filesystem::path& dir);

// Checks `done` until it holds or `timeout` of real time has passed, pausing `poll` between
// checks; returns whether it held. For results of other threads and processes only: engine
// timing moves the virtual clock instead.
bool wait_until(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout,
                std::chrono::steady_clock::duration poll = std::chrono::milliseconds(1));

// 2026-03-10T12:00:00Z, a Tuesday.
TimePoint test_epoch();

// Secrets kept in memory; `fail_writes` makes every write fail.
class MemorySecretStore final : public SecretStore {
 public:
  std::string backend_name() const override { return "memory store"; }
  Status read(const std::string& key, std::optional<std::string>& out) override;
  Status write(const std::string& key, const std::string& secret) override;
  Status remove(const std::string& key) override;
  std::map<std::string, std::string> contents() const;
  bool fail_writes = false;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> secrets_;
};

std::filesystem::path fixture(const std::string& relative);

// Answers questions from a script and records every box shown, as "title: text".
class ScriptedPrompts final : public UserPrompts {
 public:
  bool ask_yes_no(const std::string& title, const std::string& text) override;
  YesNoCancel ask_yes_no_cancel(const std::string& title, const std::string& text) override;
  void show_info(const std::string& title, const std::string& text) override;
  void show_warning(const std::string& title, const std::string& text) override;
  void show_error(const std::string& title, const std::string& text) override;

  std::vector<bool> answers;  // taken front first; a question with none left is answered no
  // The same for yes/no/cancel questions, which are recorded in `questions` too; none left is
  // a cancel.
  std::vector<YesNoCancel> choices;
  std::vector<std::string> questions, infos, warnings, errors;
};

struct TestEnv {
  TestEnv();
  std::vector<std::string> log_lines() const;  // messages without the time prefix
  bool logged(const std::string& message) const;

  VirtualClock clock;
  ManualDispatcher dispatcher;
  std::ostringstream out;
  ActivityLog log;
};

}  // namespace quorvel::testing
