#pragma once
// The accepted requests in SQLite, written by one thread in group commits: every request
// that arrives while a transaction is being made durable goes into the next one, so one
// sync serves many requests. A request's completion runs only once its row is durable
// (WAL, synchronous FULL), or has failed.
#include <sqlite3.h>

#include <QByteArray>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace crashserver {

struct StoredRow {
  int cmd = 0;
  int64_t receivedAtMs = 0;
  QByteArray headersJson, payloadJson;
};

class RequestStore {
 public:
  using Completion = std::function<void(bool stored)>;

  RequestStore() = default;
  ~RequestStore();
  RequestStore(const RequestStore&) = delete;
  RequestStore& operator=(const RequestStore&) = delete;

  // Opens or creates the database and starts the writer; the error text on failure.
  bool open(const std::string& path, std::string* error);
  // Queues a row; done runs on the writer thread once the row is durable or has failed.
  void add(StoredRow row, Completion done);
  // Writes what is queued, then stops the writer.
  void close();
  // Rows stored and the transactions they took, so far.
  uint64_t rowsStored() const { return rows_; }
  uint64_t transactions() const { return transactions_; }

 private:
  struct Pending {
    StoredRow row;
    Completion done;
  };
  void run();
  bool commit(std::deque<Pending>& batch);
  bool exec(const char* sql);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Pending> queue_;
  bool stopping_ = false;
  std::atomic<uint64_t> rows_{0}, transactions_{0};
  std::thread writer_;
};

}  // namespace crashserver
