// The crash-report server against clients that are slow, odd or hostile: bounded memory
// whatever the body's encoding, time-outs, the connection limit, payload bombs, HTTP it does
// not speak, and a bounded log of what it refused. Requests go over plain sockets.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "CrashServerHarness.h"
#include "crashreporter/serial/DxlPkg.h"
#include "crashreporter/serial/TeskStream.h"
#include "support/Sanitizers.h"

namespace {

using namespace crashtest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class CrashServerLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    db_ = dir_.filePath("requests.db");
    ASSERT_TRUE(server_.start(db_));
  }
  void TearDown() override {
    if (server_.running()) {
      EXPECT_EQ(server_.stop(), 0);
    }
  }
  QByteArray validQuery(const std::string& session = "valid") {
    return frame(510, {}, session);
  }
  void expectServesAValidRequest(const char* when) {
    const LoopTimes before = loopTimes();
    const Clock::time_point start = Clock::now();
    const HttpReply reply = postOnce(server_.port(), validQuery(), 10s);
    const Clock::duration took = Clock::now() - start;
    const LoopTimes after = loopTimes();
    EXPECT_EQ(reply.status, 200) << when;
    // Beside hostile clients a valid request is answered within two seconds of the server's
    // own time (an instrumented server's scaled): how long a busy machine kept the server's
    // loop waiting for a core is the machine's, and is taken off.
    const Clock::duration waited = after.waited - before.waited;
    const std::string figures = std::string(when) + ": answered in " + ms(took) + ", its loop waited " + ms(waited) +
                                " for a core and ran " + ms(after.ran - before.ran) + " (load " + loadAverage() + ")";
    std::printf("%s\n", figures.c_str());
    EXPECT_LT(took - waited, 2s * kavro::testing::kSlowdown) << figures;
  }
  // The scheduler's account of the server's main thread, which runs its loop.
  struct LoopTimes {
    Clock::duration ran{}, waited{};
  };
  LoopTimes loopTimes() const {
    QFile f(QStringLiteral("/proc/%1/task/%1/schedstat").arg(server_.pid()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> fields = f.readAll().simplified().split(' ');
    if (fields.size() < 2) return {};
    return {std::chrono::nanoseconds(fields[0].toLongLong()), std::chrono::nanoseconds(fields[1].toLongLong())};
  }
  static std::string ms(Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
  }
  static std::string loadAverage() {
    QFile f("/proc/loadavg");
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').mid(0, 3).join(' ').toStdString() : "unknown";
  }

  QTemporaryDir dir_;
  QString db_;
  ServerProcess server_;
};

TEST_F(CrashServerLimits, BodiesBeyondTheCapAreRefusedWithMemoryBounded) {
  const qint64 before = server_.peakRssKb();
  ASSERT_GT(before, 0);
  // 100 MB sent chunked: the server stops reading at its cap.
  {
    RawClient c;
    ASSERT_TRUE(c.connect(server_.port()));
    c.send("POST /analytics/dxlsync HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    const QByteArray chunk = "100000\r\n" + QByteArray(0x100000, 'A') + "\r\n";
    int sent = 0;
    while (sent < 100 && c.send(chunk)) ++sent;
    EXPECT_LT(sent, 100) << "the server took the whole body";
    const HttpReply reply = c.read(10s);
    EXPECT_TRUE(reply.status == 413 || reply.status == 0) << reply.status;
  }
  // Announced with its length, it is refused before any of it is read.
  {
    RawClient c;
    ASSERT_TRUE(c.connect(server_.port()));
    c.send("POST /analytics/dxlsync HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000000\r\n\r\n");
    EXPECT_EQ(c.read(10s).status, 413);
  }
  const qint64 grown = server_.peakRssKb() - before;
  if (kavro::testing::kMeasuresMemory) {
    EXPECT_LT(grown, 24 * 1024) << "peak memory grew by " << grown << " KiB";
  }
  // A body the size of a real request is welcome in chunks of any size.
  const QByteArray body = frame(530, crashPayload("0 chunked"));
  RawClient c;
  ASSERT_TRUE(c.connect(server_.port()));
  QByteArray chunked = "POST /analytics/dxlsync HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (qsizetype i = 0; i < body.size(); i += 7) {
    const QByteArray piece = body.mid(i, 7);
    chunked += QByteArray::number(piece.size(), 16) + ";ext=1\r\n" + piece + "\r\n";
  }
  ASSERT_TRUE(c.send(chunked + "0\r\nX-Trailer: 1\r\n\r\n"));
  EXPECT_EQ(c.read().status, 200);
  const QJsonArray rows = storedRows(db_);
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].toArray()[2].toObject()["data"].toObject()["list"].toArray()[0].toObject()["callStack"].toString(),
            "0 chunked");
}

TEST_F(CrashServerLimits, SlowAndIdleClientsDoNotHoldUpAValidRequest) {
  // Eight clients that send their headers one byte at a time.
  const QByteArray head = "POST /analytics/dxlsync HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n";
  std::vector<RawClient> slow(8);
  for (RawClient& c : slow) ASSERT_TRUE(c.connect(server_.port()));
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread dribble([&] {
    for (qsizetype i = 0; !done && i < head.size(); ++i) {
      for (RawClient& c : slow) c.send(head.mid(i, 1));
      ++rounds;
      std::this_thread::sleep_for(200ms);
    }
  });
  // Once every slow client has sent a few bytes of its headers.
  for (const auto end = Clock::now() + 30s; rounds < 2 && Clock::now() < end;) std::this_thread::sleep_for(5ms);
  ASSERT_GE(rounds, 2) << "the slow clients did not get going";
  expectServesAValidRequest("beside slow clients");
  // The header time-out ends them, however they keep dribbling.
  for (RawClient& c : slow) EXPECT_TRUE(c.waitClosed(30s));
  done = true;
  dribble.join();

  // More idle connections than the server keeps: the oldest make room.
  std::vector<RawClient> idle(300);
  for (RawClient& c : idle) ASSERT_TRUE(c.connect(server_.port()));
  expectServesAValidRequest("beside more idle connections than the limit");
  int closed = 0;
  for (RawClient& c : idle) closed += c.waitClosed(0ms) ? 1 : 0;
  EXPECT_GT(closed, 0);
  EXPECT_EQ(storedRows(db_).size(), 2);
}

TEST_F(CrashServerLimits, PayloadBombsAreRefusedAndNotStored) {
  const qint64 before = server_.peakRssKb();
  // 64 MiB of zeros gzip to 64 KiB.
  const QByteArray inflating = frame(530, QByteArray(64 * 1024 * 1024, '\0'));
  ASSERT_LT(inflating.size(), 256 * 1024);
  // Under the inflated cap, but a million empty crash records, each costing far more once
  // decoded than its two bytes.
  analyticsvob::TeskOutputStream many;
  many.beginContainer(0, serialformat::TESK_TYPE_LIST, 1000000);
  for (int i = 0; i < 1000000; ++i) {
    many.beginStruct(0);
    many.endStruct();
  }
  const auto bytes = many.bytes();
  const QByteArray manyRecords = frame(530, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
  std::vector<std::thread> clients;
  std::atomic<int> refused{0};
  for (int i = 0; i < 16; ++i)
    clients.emplace_back([&, i] {
      if (postOnce(server_.port(), i % 2 ? inflating : manyRecords, 60s).status == 400) ++refused;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(refused, 16);
  const qint64 grown = server_.peakRssKb() - before;
  if (kavro::testing::kMeasuresMemory) {
    EXPECT_LT(grown, 64 * 1024) << "peak memory grew by " << grown << " KiB";
  }
  EXPECT_EQ(storedRows(db_).size(), 0);
  expectServesAValidRequest("after the bombs");
}

TEST_F(CrashServerLimits, HttpItDoesNotServeIsRefusedAndNotStored) {
  const QByteArray body = validQuery();
  const QByteArray length = "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  struct Case {
    const char* what;
    QByteArray request;
    int status;
  };
  const Case cases[] = {
      {"another path", "POST /other HTTP/1.1\r\n" + length + "\r\n" + body, 404},
      {"another method", "GET /analytics/dxlsync HTTP/1.1\r\n\r\n", 405},
      {"a malformed length", "POST /analytics/dxlsync HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", 400},
      {"two lengths that differ", "POST /analytics/dxlsync HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"a length and chunks",
       "POST /analytics/dxlsync HTTP/1.1\r\n" + length + "Transfer-Encoding: chunked\r\n\r\n" + body, 400},
      {"an encoding it does not know", "POST /analytics/dxlsync HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"a malformed chunk size",
       "POST /analytics/dxlsync HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + body + "\r\n0\r\n\r\n", 400},
      {"headers beyond the cap", "POST /analytics/dxlsync HTTP/1.1\r\nX: " + QByteArray(20000, 'a') + "\r\n\r\n", 431},
      {"a header line without a name", "POST /analytics/dxlsync HTTP/1.1\r\n: x\r\n\r\n", 400},
      {"another HTTP version", "POST /analytics/dxlsync HTTP/2.0\r\n\r\n", 505},
      {"no request line", "\r\nnonsense\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    RawClient client;
    ASSERT_TRUE(client.connect(server_.port()));
    client.send(c.request);
    const HttpReply reply = client.read(10s);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_TRUE(reply.closed || reply.status == 0) << c.what << ": the connection ends after the refusal";
  }
  EXPECT_EQ(storedRows(db_).size(), 0);
}

TEST_F(CrashServerLimits, KeptAliveConnectionsServeRequestsInOrder) {
  RawClient c;
  ASSERT_TRUE(c.connect(server_.port()));
  // Two requests in one write, then one that waits for permission to send its body.
  ASSERT_TRUE(c.send([&] {
    QByteArray both;
    for (const char* s : {"first", "second"}) {
      const QByteArray body = validQuery(s);
      both += "POST /analytics/dxlsync HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    return both;
  }()));
  EXPECT_EQ(c.read().status, 200);
  EXPECT_EQ(c.read().status, 200);
  const QByteArray third = validQuery("third");
  ASSERT_TRUE(c.send("POST /analytics/dxlsync HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: " +
                     QByteArray::number(third.size()) + "\r\n\r\n"));
  EXPECT_EQ(c.read().status, 100);
  ASSERT_TRUE(c.send(third));
  const HttpReply reply = c.read();
  EXPECT_EQ(reply.status, 200);
  EXPECT_FALSE(reply.closed);
  QStringList sessions;
  for (const auto& row : storedRows(db_)) sessions << row.toArray()[2].toObject()["sessionId"].toString();
  EXPECT_EQ(sessions, QStringList({"first", "second", "third"}));
}

TEST_F(CrashServerLimits, ConcurrentRequestsAreAllStoredAndRefusalsLoggedAtABoundedRate) {
  std::vector<std::thread> clients;
  std::atomic<int> ok{0}, refused{0};
  for (int t = 0; t < 8; ++t)
    clients.emplace_back([&, t] {
      RawClient c;
      if (!c.connect(server_.port())) return;
      for (int i = 0; i < 25; ++i) {
        c.post(frame(530, crashPayload(std::to_string(t) + "/" + std::to_string(i))));
        ok += c.read().status == 200;
        c.post("garbage");
        const HttpReply no = c.read();
        refused += no.status == 400 && no.closed;
        // A refusal ends the connection.
        if (!c.connect(server_.port())) return;
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok, 200);
  EXPECT_EQ(refused, 200);
  QSet<QString> stacks;
  for (const auto& row : storedRows(db_))
    stacks.insert(row.toArray()[2].toObject()["data"].toObject()["list"].toArray()[0].toObject()["callStack"].toString());
  EXPECT_EQ(stacks.size(), 200);
  EXPECT_EQ(server_.stop(), 0);
  const QStringList lines = server_.errorLog().split('\n', Qt::SkipEmptyParts);
  EXPECT_LE(lines.filter("refused").size(), 6) << server_.errorLog().toStdString();
  EXPECT_TRUE(server_.errorLog().contains("200 requests refused in all")) << server_.errorLog().toStdString();
}

}  // namespace

namespace {

TEST_F(CrashServerLimits, StoppingAnswersTheRequestsItHasStored) {
  std::atomic<int> acked{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t)
    clients.emplace_back([&, t] {
      RawClient c;
      if (!c.connect(server_.port())) return;
      for (int i = 0;; ++i) {
        if (!c.post(frame(530, crashPayload(std::to_string(t) + "/" + std::to_string(i)))))
          return;
        if (c.read(30s).status != 200) return;
        ++acked;
      }
    });
  for (const auto end = Clock::now() + 60s; acked < 100 && Clock::now() < end;) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server_.stop(), 0);
  for (auto& t : clients) t.join();
  // Whatever was stored was also acknowledged: no client is left to send it again.
  EXPECT_EQ(storedRows(db_).size(), acked.load());
}

}  // namespace

namespace {

TEST_F(CrashServerLimits, ManyLargeBodiesAtOnceStayWithinTheMemoryBudget) {
  if (kavro::testing::kSanitized)
    GTEST_SKIP() << "a memory budget, and the queued bodies outwait the server's body deadline when instrumented";
  const qint64 before = server_.peakRssKb();
  // Forty clients send a body at the size limit each, 200 MiB in all: the server holds at
  // most its budget of them at a time and reads the others once those are answered.
  const qsizetype size = 5 * 1024 * 1024;
  const QByteArray head = "POST /analytics/dxlsync HTTP/1.1\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n";
  const QByteArray body(size, 'B');
  std::vector<RawClient> clients(40);
  for (RawClient& c : clients) {
    ASSERT_TRUE(c.connect(server_.port()));
    const timeval limit{60, 0};
    setsockopt(c.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  std::atomic<int> refused{0};
  std::vector<std::thread> senders;
  for (RawClient& c : clients)
    senders.emplace_back([&] {
      if (c.send(head) && c.send(body) && c.read(60s).status == 400) ++refused;
    });
  for (auto& t : senders) t.join();
  EXPECT_EQ(refused, 40) << "each body was read whole and refused as no frame";
  const qint64 grown = server_.peakRssKb() - before;
  EXPECT_LT(grown, 100 * 1024) << "peak memory grew by " << grown << " KiB";
  expectServesAValidRequest("after the large bodies");
}


// A crash whose attachment or call stack gzips to a few KiB but would be stored as tens of
// MiB of JSON (a NUL is stored as six bytes) is refused; such uploads from several clients
// at once neither store rows nor hold up a valid request.
TEST_F(CrashServerLimits, UploadsThatSwellOnceStoredAreRefused) {
  const qint64 before = server_.peakRssKb();
  const auto uploadOf = [](const dxl::ExceptionUpload& e) {
    dxl::ExceptionUploadPackage p;
    p.list = {e};
    analyticsvob::TeskOutputStream out;
    p.writeTo(out);
    const auto bytes = out.bytes();
    return frame(530, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
  };
  dxl::ExceptionUpload nuls;
  nuls.crashType = "100";
  nuls.attachmentList = {{1, "log.txt", analyticsvob::Bytes(3900 * 1024, 0)}};
  dxl::ExceptionUpload stack;
  stack.crashType = "100";
  stack.callStack = std::string(3900 * 1024, 'A');
  const QByteArray swelling[] = {uploadOf(nuls), uploadOf(stack)};
  ASSERT_LT(swelling[0].size(), 64 * 1024);
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 6; ++t)
    clients.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) refused += postOnce(server_.port(), swelling[(t + i) % 2], 60s).status == 400;
    });
  // Once the first of them has been refused, the rest keep the server busy.
  for (const auto end = Clock::now() + 60s; refused == 0 && Clock::now() < end;) std::this_thread::sleep_for(5ms);
  expectServesAValidRequest("while swelling uploads arrive");
  for (auto& t : clients) t.join();
  EXPECT_EQ(refused, 18);
  const qint64 grown = server_.peakRssKb() - before;
  if (kavro::testing::kMeasuresMemory) {
    EXPECT_LT(grown, 160 * 1024) << "peak memory grew by " << grown << " KiB";
  }
  // Small enough inflated to be decoded, but still megabytes of escapes once stored.
  nuls.attachmentList[0].data.resize(1536 * 1024);
  EXPECT_EQ(postOnce(server_.port(), uploadOf(nuls), 60s).status, 400);
  // The valid query is the only row; a real-sized crash is still taken.
  EXPECT_EQ(storedRows(db_).size(), 1);
  EXPECT_EQ(postOnce(server_.port(), frame(530, crashPayload(std::string(64 * 1024, 'B')))).status, 200);
}

// Hundreds of connections that pipeline refused requests and never read a reply do not
// lock out a fresh client.
TEST_F(CrashServerLimits, PipeliningClientsThatNeverReadDoNotLockOthersOut) {
  QByteArray pipelined;
  for (int i = 0; i < 2000; ++i) pipelined += "POST /analytics/dxlsync HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
  std::vector<int> fds;
  for (int i = 0; i < 300; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int small = 2048;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(server_.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    fds.push_back(fd);
  }
  std::atomic<bool> done{false};
  std::atomic<long long> sent{0};
  std::thread flood([&] {
    std::vector<size_t> at(fds.size(), 0);
    while (!done) {
      for (size_t i = 0; i < fds.size(); ++i) {
        const ssize_t n = ::send(fds[i], pipelined.constData() + at[i] % size_t(pipelined.size()),
                                 size_t(pipelined.size()) - at[i] % size_t(pipelined.size()), MSG_NOSIGNAL);
        if (n > 0) at[i] += size_t(n), sent += n;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  const Clock::time_point until = Clock::now() + 30s;
  while (sent < 4 * 1024 * 1024 && Clock::now() < until) std::this_thread::sleep_for(50ms);
  for (int i = 0; i < 3; ++i) expectServesAValidRequest("beside pipelining clients that never read");
  done = true;
  flood.join();
  for (int fd : fds) ::close(fd);
}

// A flood of malformed frames leaves a few log lines, not one per frame.
TEST_F(CrashServerLimits, MalformedFramesAreLoggedAtABoundedRate) {
  const QByteArray whole = frame(530, crashPayload("cut short"));
  const QByteArray cut = whole.left(whole.size() / 2);
  std::vector<std::thread> clients;
  std::atomic<int> refused{0};
  for (int t = 0; t < 8; ++t)
    clients.emplace_back([&] {
      for (int i = 0; i < 250; ++i) refused += postOnce(server_.port(), cut).status == 400;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(refused, 2000);
  EXPECT_EQ(server_.stop(), 0);
  const QString log = server_.errorLog();
  EXPECT_LE(log.split('\n', Qt::SkipEmptyParts).size(), 12) << log.left(2000).toStdString();
  EXPECT_TRUE(log.contains("2000 requests refused in all")) << log.left(2000).toStdString();
}

// Run by the test below: starts a server, says its pid, and dies without a destructor run.
TEST(ServerProcessChild, DISABLED_StartsAServerAndIsKilled) {
  const QString db = qEnvironmentVariable("KAVRO_HARNESS_DB");
  ASSERT_FALSE(db.isEmpty());
  static ServerProcess server;  // never destroyed before the kill
  ASSERT_TRUE(server.start(db));
  std::printf("server %lld\n", server.pid());
  std::fflush(stdout);
  std::raise(SIGKILL);
}

// A test program killed for its time (or halted by a sanitizer) takes its server with it:
// nothing is left running to hold the test runner's output pipe.
TEST(ServerProcess, EndsWhenTheTestProgramIsKilled) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("KAVRO_HARNESS_DB", dir.filePath("requests.db"));
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_also_run_disabled_tests", "--gtest_filter=ServerProcessChild.DISABLED_StartsAServerAndIsKilled"});
  ASSERT_TRUE(child.waitForFinished(120000));
  const QByteArray out = child.readAllStandardOutput();
  const qsizetype at = out.indexOf("server ");
  ASSERT_GE(at, 0) << out.toStdString() << child.readAllStandardError().toStdString();
  const pid_t pid = pid_t(out.mid(at + 7).split('\n').first().toLongLong());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
  // Gone, or a zombie about to be reaped by whoever inherited it.
  const auto gone = [pid] {
    if (::kill(pid, 0) != 0) return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.read(4096);
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
  };
  const Clock::time_point limit = Clock::now() + 20s;
  while (!gone() && Clock::now() < limit) std::this_thread::sleep_for(20ms);
  const bool ended = gone();
  if (!ended) ::kill(pid, SIGKILL);
  EXPECT_TRUE(ended) << "the server " << pid << " outlived the program that started it";
}

}  // namespace
