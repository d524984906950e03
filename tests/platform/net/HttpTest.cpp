// HTTP client against a local server: what the server sees, what the caller gets back, and
// that hanging, flooding or redirecting servers end in errors.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <future>

#include "platform/foundation/Dispatch.h"
#include "platform/net/Http.h"
#include "support/TestHttpServer.h"

namespace {

using kavro::testing::TestHttpServer;
using platform::net::Progress;
using platform::net::Reply;
using platform::net::Request;

// Gets off the test's main thread, where perform() returns an error without sending anything, as
// RefusedCalls checks. The call blocks until the exchange is over, so callers can pass handlers
// and flags that refer to their own locals and read them afterwards without a lock.
Reply performOnWorker(const Request& r, const platform::net::ProgressHandler& p = {},
                      const std::atomic_bool* cancel = nullptr) {
  // The launch policy matters: with the default one the task may be deferred and then run inside
  // get(), on the calling thread.
  return std::async(std::launch::async, [&] { return platform::net::perform(r, p, cancel); }).get();
}

Request get(const TestHttpServer& s, const QString& path) { return Request{QUrl(s.baseUrl() + path)}; }

TEST(HttpTest, GetReturnsBodyStatusAndHeadersWithProgressToTheEnd) {
  TestHttpServer server;
  ASSERT_TRUE(server.isRunning());
  const QByteArray big(300000, 'x');
  server.answer("/a.bin", TestHttpServer::Answer(200, big, "application/zip"));
  QList<Progress> seen;
  const Reply r = performOnWorker(get(server, "/a.bin"), [&](const Progress& p) { seen << p; });
  EXPECT_TRUE(r.succeeded()) << r.failure().toStdString();
  EXPECT_EQ(r.body, big);
  EXPECT_EQ(r.header("content-type"), "application/zip");
  ASSERT_FALSE(seen.isEmpty());
  EXPECT_DOUBLE_EQ(seen.last().fraction(), 1.0);
  // Equal neighbours pass, since a report may repeat the count; only a step backwards fails.
  for (int i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].received, seen[i - 1].received);
}

TEST(HttpTest, MethodHeadersAndBodyReachTheServer) {
  TestHttpServer server;
  ASSERT_TRUE(server.isRunning());
  server.answer("/up", "done", 201);
  for (const QByteArray method : {"POST", "PUT"}) {
    Request r = get(server, "/up");
    r.method = method;
    // The length is given because the text holds a nul: 7 bytes, the nul, then 8 more make 16.
    // Without it the array would end at "payload".
    r.body = QByteArray("payload\0with nul", 16);
    r.headers = {{"Authorization", "sig 123"}, {"Content-Type", "image/png"}};
    const Reply reply = performOnWorker(r);
    EXPECT_TRUE(reply.succeeded());
    EXPECT_EQ(reply.status, 201);
    const auto seen = server.requests().last();
    EXPECT_EQ(seen.method, method);
    EXPECT_EQ(seen.body, r.body);
    EXPECT_EQ(seen.headers.value("authorization"), "sig 123");
    EXPECT_EQ(seen.headers.value("content-type"), "image/png");
  }
}

TEST(HttpTest, ErrorStatusIsACompletedExchangeButNoSuccess) {
  TestHttpServer server;
  ASSERT_TRUE(server.isRunning());
  // No answer is registered for this path, so the server replies 404.
  const Reply r = performOnWorker(get(server, "/missing"));
  // An HTTP error status leaves error empty, because the exchange itself completed; succeeded()
  // and failure() take the status into account as well.
  EXPECT_TRUE(r.error.isEmpty());
  EXPECT_EQ(r.status, 404);
  EXPECT_FALSE(r.succeeded());
  EXPECT_TRUE(r.failure().contains("404"));
}

TEST(HttpTest, RepliesOverTheCapAreRefusedWithOrWithoutALength) {
  TestHttpServer server;
  ASSERT_TRUE(server.isRunning());
  server.answer("/known", TestHttpServer::Answer(200, QByteArray(5000, 'a')));
  // With no length announced, the excess can only be noticed while the body arrives, so this
  // covers a different case from "/known".
  server.answer("/unknown", TestHttpServer::Answer::lengthless(QByteArray(5000, 'a')));
  for (const char* path : {"/known", "/unknown"}) {
    Request r = get(server, path);
    r.maxReplyBytes = 4096;
    const Reply reply = performOnWorker(r);
    EXPECT_FALSE(reply.succeeded()) << path;
    EXPECT_TRUE(reply.error.contains("larger than 4096")) << reply.error.toStdString();
    // A refused reply hands over no partial body, not even the first 4096 bytes.
    EXPECT_TRUE(reply.body.isEmpty());
  }
  Request r = get(server, "/unknown");
  // The cap is inclusive: 5000 bytes pass under a cap of 5000.
  r.maxReplyBytes = 5000;
  EXPECT_EQ(performOnWorker(r).body.size(), 5000);
}

TEST(HttpTest, AHangingServerEndsInATimeout) {
  TestHttpServer server;
  ASSERT_TRUE(server.isRunning());
  server.answer("/slow", TestHttpServer::Answer::hanging());
  Request r = get(server, "/slow");
  r.timeout = 1;
  QElapsedTimer t;
  t.start();
  const Reply reply = performOnWorker(r);
  EXPECT_FALSE(reply.succeeded());
  EXPECT_FALSE(reply.error.isEmpty());
  // The bound is 30 seconds, loose enough for a slow machine; it tells an ended call from a
  // hanging one and does not measure the timeout's precision.
  EXPECT_LT(t.elapsed(), 30000);
}

TEST(HttpTest, RedirectsAreNotFollowed) {
  TestHttpServer server;
  ASSERT_TRUE(server.isRunning());
  server.answer("/target", "elsewhere");
  TestHttpServer::Answer moved(302, "", "text/plain");
  // The target is on the same server, so a followed redirect would show up in count("/target").
  moved.headers = {{"Location", (server.baseUrl() + "/target").toUtf8()}};
  server.answer("/moved", moved);
  const Reply reply = performOnWorker(get(server, "/moved"));
  EXPECT_EQ(reply.status, 302);
  EXPECT_FALSE(reply.succeeded());
  EXPECT_EQ(server.count("/target"), 0);
}

TEST(HttpTest, RefusedCalls) {
  TestHttpServer server;
  ASSERT_TRUE(server.isRunning());
  server.answer("/x", "x");
  // On the main thread, nothing goes out.
  const Reply onMain = platform::net::perform(get(server, "/x"));
  EXPECT_FALSE(onMain.error.isEmpty());
  EXPECT_EQ(server.count("/x"), 0);
  // Two schemes other than HTTP, an HTTP URL without a host, and text with no scheme at all.
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "http://", "not a url"}) {
    const Reply r = performOnWorker(Request{QUrl(url)});
    EXPECT_FALSE(r.error.isEmpty()) << url;
    EXPECT_TRUE(r.body.isEmpty()) << url;
  }
  // Nobody listening.
  const int port = server.port();
  // The port had to be read before this, as the request below needs the number of a port that was
  // just closed.
  server.stop();
  const Reply closed = performOnWorker(Request{QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port))});
  EXPECT_FALSE(closed.error.isEmpty());
}

TEST(HttpTest, CancelEndsTheExchange) {
  TestHttpServer server;
  ASSERT_TRUE(server.isRunning());
  server.answer("/slow", TestHttpServer::Answer::hanging());
  // Set before the call starts, so no second thread or timing is needed. The exact error text
  // below tells a cancel from a timeout.
  std::atomic_bool cancel{true};
  const Reply r = performOnWorker(get(server, "/slow"), {}, &cancel);
  EXPECT_EQ(r.error, "cancelled");
}

TEST(HttpTest, FetchReportsProgressOnAWorkerAndCompletesOnTheMainQueue) {
  TestHttpServer server;
  ASSERT_TRUE(server.isRunning());
  server.answer("/f", QByteArray(100000, 'f'));
  // Progress arrives on a worker, so what it writes is atomic. The plain variables below are
  // written by the completion on the main thread, the same one that polls them.
  std::atomic_bool progressOnMain{false};
  std::atomic_int progressCalls{0};
  bool done = false, completionOnMain = false;
  Reply got;
  platform::net::fetch(
      get(server, "/f"),
      [&](const Progress&) {
        progressCalls++;
        // Only ever set to true, so a single report on the main thread is enough to fail the test.
        if (platform::dispatch::isMainThread()) progressOnMain = true;
      },
      [&](const Reply& r) {
        got = r;
        completionOnMain = platform::dispatch::isMainThread();
        done = true;
      });
  // qWaitFor keeps processing events while it waits, which lets the completion run on this thread;
  // a plain blocking wait would hold it up.
  EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
  EXPECT_TRUE(completionOnMain);
  EXPECT_FALSE(progressOnMain);
  // Without at least one report, the check that none came on the main thread would prove nothing.
  EXPECT_GT(progressCalls.load(), 0);
  EXPECT_EQ(got.body.size(), 100000);
}

}  // namespace
