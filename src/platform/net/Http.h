#pragma once
// HTTP for the outside services. Calls block, so they run on workers only: `perform` refuses
// to run on the main thread, and `fetch` runs it on a global queue and hands the reply to the
// main queue. Only http and https are spoken and redirects are not followed, so a reply never
// leads to a host the user did not configure. Every call has timeouts and a cap on the reply's
// size, so a server that hangs or floods ends in an error, not a stuck worker or lost memory.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>

namespace platform::net {

struct Request {
  Request() = default;
  explicit Request(QUrl address) : url(std::move(address)) {}

  QUrl url;
  QByteArray method = "GET";
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;  // sent when not empty (or when the method is POST or PUT)
  double connectTimeout = 10;  // seconds to reach the server
  double timeout = 120;        // seconds for the whole exchange; 0 for no limit
  double stallTimeout = 20;    // seconds without a byte moving in either direction
  qint64 maxReplyBytes = 64LL << 20;
};

struct Reply {
  QString error;  // empty when the exchange completed (whatever the status)
  bool timedOut = false;  // the error is one of the request's time limits
  int status = 0;
  QByteArray body;
  QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case

  // The exchange completed with a 2xx status.
  bool succeeded() const { return error.isEmpty() && status >= 200 && status < 300; }
  // The error, or the status line when the server refused.
  QString failure() const;
  QByteArray header(const QByteArray& lowerCaseName) const;
};

// Bytes moved so far and the totals the server announced (0 when unknown).
struct Progress {
  qint64 received = 0, receiveTotal = 0;
  qint64 sent = 0, sendTotal = 0;
  // The fraction done of whichever direction carries the bulk of the exchange; negative
  // while its total is unknown.
  double fraction() const;
};

using ProgressHandler = std::function<void(const Progress&)>;
using CompletionHandler = std::function<void(const Reply&)>;

// Runs the exchange on the calling thread, which must not be the main thread. Progress is
// reported on the calling thread whenever a count moves. Setting *cancel ends the exchange
// with an error at the next progress check.
Reply perform(const Request& request, const ProgressHandler& progress = {},
              const std::atomic_bool* cancel = nullptr);

// Runs `perform` on the default global queue; progress arrives on that worker, the
// completion on the main queue.
void fetch(Request request, ProgressHandler progress, CompletionHandler completion);

}  // namespace platform::net
