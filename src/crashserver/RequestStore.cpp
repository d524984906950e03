/*
 * Passes rows from calling threads to a single writer thread through a mutex-guarded queue. The
 * writer takes a batch, commits it as one transaction outside the lock and hands the shared
 * outcome to each row's completion. Until open() succeeds, add() refuses rows. The connection has
 * one user at a time: open() before the thread starts, the writer while it runs, close() after the
 * join.
 */
#include "crashserver/RequestStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace crashserver {

namespace {
// A transaction never holds more than this many rows, so one huge burst does not keep the
// first of its requests waiting for the last.
constexpr size_t kMaxBatch = 512;
}  // namespace

RequestStore::~RequestStore() { close(); }

bool RequestStore::exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool RequestStore::open(const std::string& path, std::string* error) {
  // The message is read before the handle is closed, since it belongs to the connection. Nulling
  // both pointers makes add() refuse rows and leaves close() nothing to release.
  auto fail = [&] {
    if (error) *error = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  };
  // Crash logs and device ids: the database is the owner's alone whatever the umask, and
  // SQLite gives its journal files the database's mode.
  if (const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
    // The mode given to open() counts only for a file it creates, so an existing database is
    // narrowed here.
    fchmod(fd, 0600);
    ::close(fd);
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"}) ::chmod((path + suffix).c_str(), 0600);
  // NOMUTEX drops SQLite's own locking, so no second thread may use db_ while the writer runs.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK)
    return fail();
  sqlite3_busy_timeout(db_, 5000);
  if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL") ||
      !exec("CREATE TABLE IF NOT EXISTS requests (id INTEGER PRIMARY KEY AUTOINCREMENT, cmd INTEGER, "
            "received_at INTEGER, headers TEXT, payload TEXT)") ||
      sqlite3_prepare_v2(db_, "INSERT INTO requests (cmd, received_at, headers, payload) VALUES (?, ?, ?, ?)", -1,
                         &insert_, nullptr) != SQLITE_OK)
    return fail();
  // Started last, so the writer finds db_ and insert_ ready and a failed open() leaves no thread
  // to join.
  writer_ = std::thread([this] { run(); });
  return true;
}

// A refused row's completion runs on the caller's thread, after the lock is released, so it may
// call add() again without deadlock.
void RequestStore::add(StoredRow row, Completion done) {
  {
    std::lock_guard l(mutex_);
    if (!stopping_ && db_) {
      queue_.push_back({std::move(row), std::move(done)});
      wake_.notify_one();
      return;
    }
  }
  done(false);
}

void RequestStore::run() {
  for (;;) {
    std::deque<Pending> batch;
    {
      std::unique_lock l(mutex_);
      wake_.wait(l, [this] { return stopping_ || !queue_.empty(); });
      // The queue can be empty here only when stopping, so waiting rows are still written first:
      // 1200 rows leave as batches of 512, 512 and 176.
      if (queue_.empty()) return;
      while (!queue_.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    const bool stored = commit(batch);
    for (Pending& p : batch) p.done(stored);
  }
}

// All or nothing: one failing row rolls back the batch, and every request in it is reported as not
// stored.
bool RequestStore::commit(std::deque<Pending>& batch) {
  if (!exec("BEGIN IMMEDIATE")) {
    std::fprintf(stderr, "kavro-crash-server: cannot start a transaction: %s\n", sqlite3_errmsg(db_));
    return false;
  }
  for (const Pending& p : batch) {
    const StoredRow& r = p.row;
    sqlite3_reset(insert_);
    sqlite3_bind_int(insert_, 1, r.cmd);
    sqlite3_bind_int64(insert_, 2, r.receivedAtMs);
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so the batch must outlive the
    // step; the bindings are cleared after the loop.
    sqlite3_bind_text(insert_, 3, r.headersJson.constData(), int(r.headersJson.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert_, 4, r.payloadJson.constData(), int(r.payloadJson.size()), SQLITE_STATIC);
    if (sqlite3_step(insert_) != SQLITE_DONE) {
      std::fprintf(stderr, "kavro-crash-server: cannot store a request: %s\n", sqlite3_errmsg(db_));
      sqlite3_reset(insert_);
      exec("ROLLBACK");
      return false;
    }
  }
  sqlite3_reset(insert_);
  sqlite3_clear_bindings(insert_);
  // With WAL and synchronous FULL the commit returns once the log is synced to disk.
  if (!exec("COMMIT")) {
    std::fprintf(stderr, "kavro-crash-server: cannot commit: %s\n", sqlite3_errmsg(db_));
    // A failed COMMIT can leave the transaction open, which would make the next BEGIN fail.
    exec("ROLLBACK");
    return false;
  }
  rows_ += batch.size();
  ++transactions_;
  return true;
}

// A second call does nothing more. It must not be called from a completion, as the writer would
// then join itself.
void RequestStore::close() {
  {
    std::lock_guard l(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }
  if (writer_.joinable()) writer_.join();
  sqlite3_finalize(insert_);
  insert_ = nullptr;
  sqlite3_close(db_);
  db_ = nullptr;
}

}  // namespace crashserver
