#pragma once
// A working folder with what its data file needs: a virtual clock, a manual dispatcher, a log
// whose lines can be read back, secrets in memory, the state, the data store (data file and
// run-state file in the folder) and the suppression lists. The constructing thread counts as
// the UI thread. No test framework: the helper programs and the benchmarks use it too.
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "base/activity_log.h"
#include "base/clock.h"
#include "base/core_events.h"
#include "model/app_state.h"
#include "model/data_store.h"
#include "model/suppression_lists.h"
#include "support/faulty_file_system.h"
#include "support/manual_dispatcher.h"
#include "support/test_support.h"

namespace quorvel::testing {

class Workspace {
 public:
  // What a program brings in place of the workspace's own parts; each one left null (or empty)
  // is the workspace's. A replaced part stays unused.
  struct Options {
    std::filesystem::path folder;  // empty: a new temporary folder, removed with the workspace
    const Clock* clock = nullptr;
    Dispatcher* dispatcher = nullptr;
    SecretStore* secrets = nullptr;
    std::ostream* log_out = nullptr;
  };

  Workspace();
  explicit Workspace(const Options& options);
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // Another data store on the same files, services and secrets, for `fresh` (a restart).
  std::unique_ptr<DataStore> open_store(AppState& fresh);

  // The messages of the workspace's own log output, without their time prefix.
  std::vector<std::string> log_lines() const;
  bool logged(const std::string& message) const;

 private:
  std::unique_ptr<TempDir> temp_;

 public:
  const std::filesystem::path dir;
  VirtualClock clock{test_epoch()};

 private:
  const Clock& clock_in_use_;

 public:
  ManualDispatcher dispatcher{clock_in_use_};

 private:
  Dispatcher& dispatcher_in_use_;

 public:
  SharedOut out;
  MemorySecretStore secrets;

 private:
  SecretStore& secrets_in_use_;

 public:
  ActivityLog log;
  // Every file the workspace writes goes through it: a test can make writes fail.
  FaultyFileSystem files;
  AppState state;
  CoreEvents events{dispatcher_in_use_};
  DataStore store;
  SuppressionLists lists;
};

}  // namespace quorvel::testing
