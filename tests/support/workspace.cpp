/*
 * Builds a Workspace from Options, taking each supplied part in place of the workspace's own, and
 * reads its own log output back as messages.
 */
#include "support/workspace.h"

#include <algorithm>

namespace quorvel::testing {

namespace {

// A temporary folder only when none is given; temp_ is declared before `dir`, which takes its
// path.
std::unique_ptr<TempDir> temp_unless(const std::filesystem::path& folder) {
  return folder.empty() ? std::make_unique<TempDir>() : nullptr;
}

}  // namespace

Workspace::Workspace() : Workspace(Options{}) {}

Workspace::Workspace(const Options& o)
    : temp_(temp_unless(o.folder)),
      dir(temp_ ? temp_->path() : o.folder),
      clock_in_use_(o.clock ? *o.clock : clock),
      dispatcher_in_use_(o.dispatcher ? *o.dispatcher : dispatcher),
      secrets_in_use_(o.secrets ? *o.secrets : secrets),
      log(clock_in_use_, dispatcher_in_use_, o.log_out ? *o.log_out : out),
      store(state, log, clock_in_use_, dispatcher_in_use_, secrets_in_use_, events,
            dir / "email_campaign_data.json", dir / "campaign_state.json", files),
      lists(log, clock_in_use_, dir / "unsubscribed.json", dir / "replied.json", files) {}

Workspace::~Workspace() = default;

// Shares the first store's data file, run-state path, events and file system, so it reopens what
// that store saved.
std::unique_ptr<DataStore> Workspace::open_store(AppState& fresh) {
  return std::make_unique<DataStore>(fresh, log, clock_in_use_, dispatcher_in_use_, secrets_in_use_, events,
                                     store.data_file(), dir / "campaign_state.json", files);
}

// Reads `out`, so with Options::log_out set this sees nothing the log wrote.
std::vector<std::string> Workspace::log_lines() const {
  return log_messages(out.text());
}

bool Workspace::logged(const std::string& message) const {
  const auto lines = log_lines();
  return std::find(lines.begin(), lines.end(), message) != lines.end();
}

}  // namespace quorvel::testing
