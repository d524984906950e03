// Receives the crash reporter's requests, keeps each accepted one in SQLite and answers
// strategy queries.
//   kavro-crash-server --port PORT --db FILE [--strategy FILE] [--host ADDRESS]
// Without a strategy file (or while the named one does not exist) strategy queries get a
// strategy that switches reporting, queries and user information on; see Strategy.h for
// the file. Refused requests (400, 413, ...) are counted and logged, never stored. A reply
// is sent only once its request is durable in the database. Runs until SIGTERM or SIGINT.
#include <signal.h>

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crashreporter/serial/DxlPkg.h"
#include "crashreporter/serial/RequestPacket.h"
#include "crashserver/HttpFront.h"
#include "crashserver/Refusals.h"
#include "crashserver/RequestDecoder.h"
#include "crashserver/RequestStore.h"
#include "crashserver/Strategy.h"

namespace {

using namespace crashserver;

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string db, strategy;
};

// Decoding and answering run here, off the front's thread.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned count) {
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
  }
  ~WorkerPool() { stop(); }
  void post(std::function<void()> job) {
    std::lock_guard l(mutex_);
    jobs_.push_back(std::move(job));
    wake_.notify_one();
  }
  // Runs the jobs already posted, then ends the threads.
  void stop() {
    {
      std::lock_guard l(mutex_);
      stopping_ = true;
      wake_.notify_all();
    }
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock l(mutex_);
        wake_.wait(l, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// A broken strategy file is reported at most once a minute, not at every query.
void reportStrategyProblem(const std::string& error) {
  static std::mutex mutex;
  static int64_t last = 0;
  std::lock_guard l(mutex);
  const int64_t now = QDateTime::currentMSecsSinceEpoch();
  if (last != 0 && now - last < 60000) return;
  last = now;
  std::fprintf(stderr, "kavro-crash-server: %s; strategy queries are answered without a strategy\n", error.c_str());
}

QByteArray frameOf(const analyticsvob::Bytes& envelope) {
  QByteArray frame(4, '\0');
  const quint32 total = quint32(envelope.size() + 4);
  for (int i = 0; i < 4; ++i) frame[i] = char(total >> (24 - 8 * i));
  frame.append(reinterpret_cast<const char*>(envelope.data()), qsizetype(envelope.size()));
  return frame;
}

QByteArray replyFrame(int cmd, const Strategy& strategy, const std::string& peer) {
  dxl::ResponsePkg reply;
  reply.result = 0;
  reply.gateWayIp = peer;
  reply.serverTime = QDateTime::currentMSecsSinceEpoch();
  if ((cmd == kCmdStrategyQuery || cmd == kCmdStrategyQueryWithUserInfo) && strategy.present) {
    auto zipped = gzip(strategy.payload);
    auto sealed = zipped ? desEncrypt(*zipped, strategy.encPubKey) : std::nullopt;
    if (sealed) {
      reply.cmd = kCmdStrategyQuery;
      reply.sBuffer.assign(sealed->begin(), sealed->end());
    }
  }
  analyticsvob::RequestPacket out;
  out.sServantName = "DxlServer";
  out.sFuncName = "sync";
  out.put("detail", reply);
  return frameOf(out.encode());
}

void serve(const Options& opt, RequestStore& store, Refusals& refusals, const HttpRequest& req,
           const HttpFront::Respond& respond) {
  const Strategy strategy = loadStrategy(opt.strategy);
  if (!strategy.error.empty()) reportStrategyProblem(strategy.error);
  std::vector<std::string> keys{strategy.encKey};
  if (strategy.encKey != kDefaultEncKey) keys.push_back(kDefaultEncKey);
  DecodeResult decoded = decodeRequest(QByteArrayView(req.body.data(), qsizetype(req.body.size())), keys);
  if (!decoded.request) {
    refusals.add("400 " + decoded.refusal);
    respond({400, "text/plain", decoded.refusal + "\n", true});
    return;
  }
  QJsonObject headers;
  for (const auto& [k, v] : req.headers) headers.insert(QString::fromStdString(k), QString::fromStdString(v));
  headers.insert("REMOTE_ADDR", QString::fromStdString(req.peerAddress));
  headers.insert("REMOTE_PORT", QString::number(req.peerPort));
  StoredRow row;
  row.cmd = decoded.request->cmd;
  row.receivedAtMs = QDateTime::currentMSecsSinceEpoch();
  row.headersJson = QJsonDocument(headers).toJson(QJsonDocument::Compact);
  row.payloadJson = QJsonDocument(decoded.request->record).toJson(QJsonDocument::Compact);
  QByteArray frame = replyFrame(row.cmd, strategy, req.peerAddress);
  store.add(std::move(row), [respond, frame = std::move(frame)](bool stored) {
    if (stored) respond({200, "application/octet-stream", frame.toStdString()});
    else respond({503, "text/plain", "the request could not be stored\n"});
  });
}

bool parse(int argc, char** argv, Options& opt) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--port") opt.port = std::atoi(value.c_str());
    else if (key == "--db") opt.db = value;
    else if (key == "--strategy") opt.strategy = value;
    else if (key == "--host") opt.host = value;
    else return false;
  }
  return argc % 2 == 1 && opt.port > 0 && opt.port < 65536 && !opt.db.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    std::fprintf(stderr, "usage: kavro-crash-server --port PORT --db FILE [--strategy FILE] [--host ADDRESS]\n");
    return 2;
  }
  // The signals end the server through a waiting thread, never inside a handler; every
  // thread started below inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A malformed frame is refused and counted by the decoder, which logs at a bounded
  // rate; the reader's own line per skipped field would log every one of them.
  analyticsvob::setTeskWarningSink([](const std::string&) {});

  RequestStore store;
  std::string error;
  if (!store.open(opt.db, &error)) {
    std::fprintf(stderr, "kavro-crash-server: cannot open the database %s: %s\n", opt.db.c_str(), error.c_str());
    return 1;
  }
  Refusals refusals;
  WorkerPool workers(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
  HttpFront front(HttpLimits{}, "/analytics/dxlsync",
                  [&](HttpRequest&& req, HttpFront::Respond respond) {
                    workers.post([&, req = std::move(req), respond = std::move(respond)] {
                      serve(opt, store, refusals, req, respond);
                    });
                  },
                  refusals);
  if (!front.listen(opt.host, opt.port, &error)) {
    std::fprintf(stderr, "kavro-crash-server: cannot listen on %s:%d: %s\n", opt.host.c_str(), opt.port, error.c_str());
    return 1;
  }
  std::atomic<bool> stopped{false};
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    if (!stopped) front.stop();
  });
  std::fprintf(stderr, "kavro-crash-server: listening on %s:%d\n", opt.host.c_str(), opt.port);
  const bool ok = front.run();
  stopped = true;
  // The waiter may still sit in sigwait: a signal of our own ends it.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  workers.stop();
  store.close();
  std::fprintf(stderr, "kavro-crash-server: stored %llu requests in %llu transactions\n",
               static_cast<unsigned long long>(store.rowsStored()), static_cast<unsigned long long>(store.transactions()));
  refusals.finish();
  if (!ok) std::fprintf(stderr, "kavro-crash-server: polling failed\n");
  return ok ? 0 : 1;
}
