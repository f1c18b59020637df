#pragma once
// The tracker's SQLite database: registered apps (secret hashes only) and recorded opens.
// One connection guarded by one mutex, so any thread may call any method; WAL mode lets another
// process (a `register` run) write while a server reads.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "status.h"

namespace quorvel::tracker {

struct OpenEvent {
  std::string app_id;
  std::string tracking_id;
  std::string email;
  int64_t opened_at = 0;  // microseconds since the epoch, UTC
  std::string user_agent;
  std::string client_ip;
};

struct FetchedOpen {
  std::string tracking_id;
  std::string email;
  int64_t opened_at = 0;
};

struct StoreStats {
  int64_t apps = 0;
  int64_t opens = 0;
};

class OpenStore {
 public:
  OpenStore() = default;
  ~OpenStore();
  OpenStore(const OpenStore&) = delete;
  OpenStore& operator=(const OpenStore&) = delete;

  // Opens or creates the database at `path` and its tables.
  Status open(const std::filesystem::path& path);

  // Stores a new app with the hash of `secret`.
  Status create_app(const std::string& app_id, const std::string& name, const std::string& secret);

  // Records one pixel load. Sets `*recorded` to false (and returns ok) when the app id is unknown.
  Status record_open(const OpenEvent& event, bool* recorded);

  // After checking app id and secret (unauthorized when either is wrong): the app's unfetched
  // opens, oldest first, at most `limit`, marked fetched in the same transaction. `*unfetched`
  // is the number of unfetched opens before the call.
  Status fetch_opens(const std::string& app_id, const std::string& secret, int64_t limit, int64_t now,
                     std::vector<FetchedOpen>* opens, int64_t* unfetched);

  Status stats(StoreStats* out);

 private:
  Status exec(const char* sql);
  Status error(const char* what);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;  // guarded by mutex_
};

}  // namespace quorvel::tracker
