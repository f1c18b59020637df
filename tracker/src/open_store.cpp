/*
 * Keeps apps and opens in SQLite through one connection made by open(). Every public method except
 * open takes mutex_ before using db_, so calls run one at a time. Statement wraps each prepared
 * query so it is finalised on every return path. record_open inserts only for a registered app.
 * fetch_opens checks the secret against the stored hash, then counts, reads and marks a batch
 * inside one BEGIN IMMEDIATE transaction, rolling back and emptying its outputs on failure. error
 * and exec turn SQLite failures into io_error statuses that carry SQLite's message.
 */
#include "open_store.h"

#include <algorithm>
#include <optional>

#include "app_secret.h"

namespace quorvel::tracker {
namespace {

// IF NOT EXISTS makes open() repeatable on an existing file. A NULL fetched_at means not yet
// fetched. The partial index covers only those rows, matching the WHERE clauses in fetch_opens.
// AUTOINCREMENT stops ids from being reused.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS apps(
  app_id      TEXT PRIMARY KEY,
  name        TEXT NOT NULL DEFAULT '',
  secret_hash BLOB NOT NULL,
  created_at  INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS opens(
  id          INTEGER PRIMARY KEY AUTOINCREMENT,
  app_id      TEXT NOT NULL REFERENCES apps(app_id),
  tracking_id TEXT NOT NULL,
  email       TEXT NOT NULL,
  opened_at   INTEGER NOT NULL,
  user_agent  TEXT NOT NULL,
  client_ip   TEXT NOT NULL,
  fetched_at  INTEGER
);
CREATE INDEX IF NOT EXISTS opens_unfetched ON opens(app_id, id) WHERE fetched_at IS NULL;
)sql";

// One prepared statement; finalised on every path out of a method.
class Statement {
 public:
  // rc_ starts as SQLITE_ERROR, and prepared() also fails on a null statement, such as SQL with no
  // statement in it.
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool prepared() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
  void bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away after binding.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void bind_blob(int index, const void* data, int size) {
    sqlite3_bind_blob(stmt_, index, data, size, SQLITE_TRANSIENT);
  }
  int step() { return sqlite3_step(stmt_); }
  int64_t column_int(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string column_text(int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    // The byte count comes from sqlite3_column_bytes, so embedded NULs survive; a NULL column
    // gives an empty string.
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }
  std::optional<SecretHash> column_hash(int col) {
    // A NULL value or a blob of the wrong length gives nullopt, which fetch_opens treats the same
    // as an unknown app.
    if (sqlite3_column_bytes(stmt_, col) != static_cast<int>(kSecretHashBytes)) return std::nullopt;
    SecretHash h{};
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, col));
    std::copy(p, p + kSecretHashBytes, h.begin());
    return h;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

}  // namespace

OpenStore::~OpenStore() {
  if (db_) sqlite3_close_v2(db_);
}

// Reads sqlite3_errmsg, so it must be called before the next SQLite call on db_ replaces the
// message.
Status OpenStore::error(const char* what) {
  return Status::io_error(std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "no database"));
}

Status OpenStore::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return Status::ok_status();
  std::string text = message ? message : "unknown error";
  sqlite3_free(message);
  return Status::io_error(text);
}

Status OpenStore::open(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  if (db_) return Status::invalid_argument("database already open");
  // NOMUTEX switches off SQLite's per-connection locking; mutex_ serialises access instead.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  // sqlite3_open_v2 can return a handle even on failure, so the message is read and the handle
  // closed before db_ is cleared.
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    Status st = error(("cannot open " + path.string()).c_str());
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return st;
  }
  // A concurrent `register` run holds the write lock for a moment only.
  sqlite3_busy_timeout(db_, 5000);
  // NORMAL in WAL mode: a power cut may lose the last opens, never corrupt the file.
  for (const char* sql :
       {"PRAGMA journal_mode=WAL;", "PRAGMA synchronous=NORMAL;", "PRAGMA foreign_keys=ON;", kSchema})
    if (Status st = exec(sql); !st)
      return Status::io_error("cannot prepare " + path.string() + ": " + st.message());
  return Status::ok_status();
}

Status OpenStore::create_app(const std::string& app_id, const std::string& name, const std::string& secret) {
  // Hashing needs no database access, so it runs before the lock is taken.
  const SecretHash hash = hash_secret(secret);
  std::lock_guard lock(mutex_);
  // created_at is stored in whole seconds via strftime('%s'), whereas opened_at holds
  // microseconds.
  Statement st(
      db_, "INSERT INTO apps(app_id, name, secret_hash, created_at) VALUES(?, ?, ?, strftime('%s','now'))");
  if (!st.prepared()) return error("create app");
  st.bind(1, app_id);
  st.bind(2, name);
  st.bind_blob(3, hash.data(), static_cast<int>(hash.size()));
  if (st.step() != SQLITE_DONE) return error("create app");
  return Status::ok_status();
}

Status OpenStore::record_open(const OpenEvent& e, bool* recorded) {
  std::lock_guard lock(mutex_);
  // Unknown app ids are not recorded, so strangers cannot fill the database through the pixel.
  Statement st(db_,
               "INSERT INTO opens(app_id, tracking_id, email, opened_at, user_agent, client_ip) "
               "SELECT ?1, ?2, ?3, ?4, ?5, ?6 WHERE EXISTS(SELECT 1 FROM apps WHERE app_id = ?1)");
  if (!st.prepared()) return error("record open");
  st.bind(1, e.app_id);
  st.bind(2, e.tracking_id);
  st.bind(3, e.email);
  st.bind(4, e.opened_at);
  st.bind(5, e.user_agent);
  st.bind(6, e.client_ip);
  if (st.step() != SQLITE_DONE) return error("record open");
  *recorded = sqlite3_changes(db_) > 0;
  return Status::ok_status();
}

Status OpenStore::fetch_opens(const std::string& app_id, const std::string& secret, int64_t limit,
                              int64_t now, std::vector<FetchedOpen>* opens, int64_t* unfetched) {
  // The outputs are reset before any check, so every failure returns them empty.
  opens->clear();
  *unfetched = 0;
  std::lock_guard lock(mutex_);
  {
    Statement st(db_, "SELECT secret_hash FROM apps WHERE app_id = ?");
    if (!st.prepared()) return error("check app");
    st.bind(1, app_id);
    const int rc = st.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return error("check app");
    // An unknown app passes a null hash to the same secret_matches call, so both cases give the
    // same unauthorized reply.
    const std::optional<SecretHash> stored = rc == SQLITE_ROW ? st.column_hash(0) : std::nullopt;
    if (!secret_matches(secret, stored ? &*stored : nullptr))
      return Status::unauthorized("Invalid app_id or secret");
  }
  // IMMEDIATE takes the write lock at once, so no other writer can add or mark opens between the
  // count and the update.
  if (Status st = exec("BEGIN IMMEDIATE"); !st) return Status::io_error("fetch opens: " + st.message());
  // The error is captured before ROLLBACK, which would replace SQLite's message.
  auto fail = [&](const char* what) {
    Status st = error(what);
    exec("ROLLBACK");
    opens->clear();
    *unfetched = 0;
    return st;
  };
  {
    Statement count(db_, "SELECT COUNT(*) FROM opens WHERE app_id = ? AND fetched_at IS NULL");
    if (!count.prepared()) return fail("count opens");
    count.bind(1, app_id);
    if (count.step() != SQLITE_ROW) return fail("count opens");
    *unfetched = count.column_int(0);
  }
  int64_t last_id = 0;
  {
    Statement rows(db_,
                   "SELECT id, tracking_id, email, opened_at FROM opens "
                   "WHERE app_id = ? AND fetched_at IS NULL ORDER BY id LIMIT ?");
    if (!rows.prepared()) return fail("read opens");
    rows.bind(1, app_id);
    rows.bind(2, limit);
    int rc;
    while ((rc = rows.step()) == SQLITE_ROW) {
      // The rows come in id order, so the last one read holds the highest id of the batch.
      last_id = rows.column_int(0);
      opens->push_back({rows.column_text(1), rows.column_text(2), rows.column_int(3)});
    }
    if (rc != SQLITE_DONE) return fail("read opens");
  }
  // When nothing was read, the UPDATE is skipped and the transaction only commits the read.
  if (!opens->empty()) {
    // Ids only grow and the write lock is held, so "id <= last" is exactly the rows just read.
    Statement mark(db_,
                   "UPDATE opens SET fetched_at = ? WHERE app_id = ? AND fetched_at IS NULL AND id <= ?");
    if (!mark.prepared()) return fail("mark opens");
    mark.bind(1, now);
    mark.bind(2, app_id);
    mark.bind(3, last_id);
    if (mark.step() != SQLITE_DONE) return fail("mark opens");
  }
  if (Status st = exec("COMMIT"); !st) {
    exec("ROLLBACK");
    opens->clear();
    *unfetched = 0;
    return Status::io_error("fetch opens: " + st.message());
  }
  return Status::ok_status();
}

Status OpenStore::stats(StoreStats* out) {
  std::lock_guard lock(mutex_);
  // One query returns both counts as a single row.
  Statement st(db_, "SELECT (SELECT COUNT(*) FROM apps), (SELECT COUNT(*) FROM opens)");
  if (!st.prepared() || st.step() != SQLITE_ROW) return error("read counts");
  out->apps = st.column_int(0);
  out->opens = st.column_int(1);
  return Status::ok_status();
}

}  // namespace quorvel::tracker
