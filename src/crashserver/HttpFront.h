#pragma once
// A small HTTP/1.1 server front on one poll() thread. It reads requests with bounded
// memory and time, whatever the transfer encoding, and hands each complete request to a
// handler that answers later from any thread. Slow or hostile clients cost a socket and a
// bounded buffer each, never a thread, so they cannot hold up other clients' requests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace crashserver {

class Refusals;

struct HttpRequest {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;
  std::string peerAddress;
  uint16_t peerPort = 0;
  // Keeps the body's bytes counted against the front's memory budget until the request
  // is destroyed.
  std::shared_ptr<void> budgetHold;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain";
  std::string body;
  // Ends the connection after this reply: a client whose request was refused may be
  // pipelining more of the same, and should not keep a connection for it.
  bool close = false;
};

struct HttpLimits {
  size_t maxHeaderBytes = 16 * 1024;
  size_t maxHeaderCount = 100;
  // A payload that inflates to the largest one accepted, with room for the framing.
  size_t maxBody = 5 * 1024 * 1024;
  size_t maxConnections = 256;
  // A body beyond smallBody is read on only once the whole of it fits in what bodyBudget
  // has left; it waits until then.
  size_t smallBody = 64 * 1024;
  size_t bodyBudget = 64 * 1024 * 1024;
  // From the connection's start, or the end of its previous reply, to the end of the headers.
  std::chrono::milliseconds headerTimeout{10000};
  // From the end of the headers to the end of the body.
  std::chrono::milliseconds bodyTimeout{30000};
  std::chrono::milliseconds writeTimeout{30000};
};

class HttpFront {
 public:
  // Answers a request exactly once, from any thread; after the front stopped it does nothing.
  using Respond = std::function<void(HttpResponse)>;
  // Runs on the front's thread for each complete POST to path; must not block.
  using Handler = std::function<void(HttpRequest&&, Respond)>;

  HttpFront(HttpLimits limits, std::string path, Handler handler, Refusals& refusals);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  bool listen(const std::string& host, int port, std::string* error);
  // Serves until stop(), then sends the replies still being made (for at most a few
  // seconds) and returns; false when polling failed.
  bool run();
  // From any thread or a signal-waiting thread.
  void stop();

  struct Connection;
  struct Mailbox;

 private:
  void acceptAll();
  void makeRoom();
  size_t liveConnections() const;
  void readFrom(Connection& c);
  // A large body waits while the bodies held use up the budget; small ones go on.
  bool mayGrow(Connection& c);
  void process(Connection& c);
  bool parseHead(Connection& c, size_t headEnd);
  bool takeBody(Connection& c);
  void dispatch(Connection& c);
  void deliverAnswers();
  void answer(Connection& c, const HttpResponse& r, bool close);
  void refuse(Connection& c, int status, const std::string& reason);
  void writeOut(Connection& c);
  void afterWrite(Connection& c);
  void closeConnection(Connection& c);
  void expire();
  void releaseBody(Connection& c);

  HttpLimits limits_;
  std::string path_;
  Handler handler_;
  Refusals& refusals_;
  int listenFd_ = -1;
  std::shared_ptr<Mailbox> mailbox_;
  std::vector<std::unique_ptr<Connection>> connections_;
  uint64_t nextId_ = 1;
  std::shared_ptr<std::atomic<size_t>> bodyBytes_;
  std::chrono::steady_clock::time_point acceptPausedUntil_{};
  bool stopping_ = false;
};

}  // namespace crashserver
