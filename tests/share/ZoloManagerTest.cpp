// The object-storage client against a local store: the request's path, headers, multipart
// body and signature as the store sees them, and how replies are judged.
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QRegularExpression>

#include "ShareTestSupport.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Folders.h"
#include "share/Reachability.h"
#include "support/TestEnvironment.h"

using namespace sharetest;
using kavro::testing::TestHttpServer;

namespace {

// Sends uploads and downloads through the shared manager to a local server and checks both ends:
// what the server parsed from the request and which callback the manager called. The upload helper
// makes a plain result out of the callbacks by turning the event loop until one of the two end
// callbacks has run. Configuration, time limit and manager are shared by the whole process, so
// TearDown resets them after each test. Other tests sign, build a request or probe the host
// without uploading.
class ZoloManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.isRunning());
    server.setFallback([](const TestHttpServer::Seen&) {
      return TestHttpServer::Answer(200, storeReply(0), "application/json");
    });
    configure(server.baseUrl());
  }
  void TearDown() override {
    ZoloManager::setUploadTimeLimitForTesting(0);
    server.stop();
    platform::services::setForTesting({});
    ZoloManager::resetSharedInstanceForTesting();
  }

  // done is set by either end callback, success only by the one for a good reply; done without
  // success means that error was filled in.
  struct Outcome {
    bool done = false, success = false;
    QVariantMap reply;
    ZoloError error;
    QList<float> progress;
  };
  Outcome upload(const QByteArray& data, const QString& name, std::shared_ptr<std::atomic_bool> cancel = nullptr,
                 std::function<void()> whileRunning = {}) {
    // The callbacks share ownership of the outcome, so one that comes after the wait has timed out
    // still writes to live memory.
    auto o = std::make_shared<Outcome>();
    ZoloManager::sharedInstance()->uploadData(
        data, name, [o](float p) { o->progress << p; },  // the worker: read only after the end
        [o](const QVariantMap& reply) {
          o->done = o->success = true;
          o->reply = reply;
        },
        [o](const ZoloError& e) {
          o->done = true;
          o->error = e;
        },
        cancel);
    // Runs after the upload has been started and before the wait, which lets a caller cancel an
    // exchange that is under way.
    if (whileRunning) whileRunning();
    // EXPECT and not ASSERT, because ASSERT cannot leave a function that returns a value. After a
    // time-out the caller gets an outcome with success still false.
    EXPECT_TRUE(spinUntil([o] { return o->done; }));
    return *o;
  }

  TestHttpServer server;
};

TEST_F(ZoloManagerTest, UploadIsOneSignedMultipartPostToTheBucketPath) {
  QByteArray data(300 * 1024, '\0');
  // The division by 251 shifts the pattern, which would otherwise repeat after 256 bytes: byte 0
  // is 0, byte 256 is 1792 + 1, which is 1 as a char. Neighbouring 256-byte blocks therefore
  // differ, and swapping them would show.
  for (int i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 251);
  const QString name = QStringLiteral("abcdefghijklmnopqrstuvwxyzabcdef.jpg");
  const qint64 before = QDateTime::currentSecsSinceEpoch();
  const Outcome o = upload(data, name);
  const qint64 after = QDateTime::currentSecsSinceEpoch();
  ASSERT_TRUE(o.success) << o.error.reason.toStdString();
  EXPECT_EQ(o.reply.value("message").toString(), "SUCCESS");

  ASSERT_EQ(server.requests().size(), 1);
  const TestHttpServer::Seen seen = server.requests().first();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, kUploadPrefix + name);
  EXPECT_EQ(seen.headers.value("host"), QString("127.0.0.1:%1").arg(server.port()).toUtf8());
  const QByteArray contentType = seen.headers.value("content-type");
  EXPECT_TRUE(contentType.startsWith("multipart/form-data; boundary=")) << contentType.constData();

  // The body as the server's multipart reader sees it: "op" = "upload", then the file.
  EXPECT_TRUE(seen.body.isEmpty());
  ASSERT_EQ(seen.parts.size(), 2);
  EXPECT_EQ(seen.parts[0].name, "op");
  EXPECT_EQ(seen.parts[0].content, "upload");
  EXPECT_TRUE(seen.parts[0].fileName.isEmpty());
  EXPECT_EQ(seen.parts[1].name, "fileContent");
  EXPECT_EQ(seen.parts[1].fileName, name.toUtf8());
  EXPECT_EQ(seen.parts[1].contentType, "application/octet-stream");
  EXPECT_TRUE(seen.parts[1].content == data);

  // The signature verifies with the configured key and carries this moment.
  const QString text = verifiedSignatureText(seen.headers.value("authorization"), kSecretKey);
  // Anchored at both ends, so an extra or reordered field fails. The groups capture expiry,
  // signing time and random number in that order.
  const QRegularExpression form(QStringLiteral("^a=40718253&k=%1&e=(\\d+)&t=(\\d+)&r=(\\d+)&f=&b=kavro$").arg(kSecretId));
  const QRegularExpressionMatch m = form.match(text);
  ASSERT_TRUE(m.hasMatch()) << text.toStdString();
  // The signing time must lie between the two clock readings taken around the upload, and the
  // expiry 600 seconds later: signed at 1000, it ends at 1600.
  const qint64 t = m.captured(2).toLongLong();
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  EXPECT_EQ(m.captured(1).toLongLong(), t + 600);
  EXPECT_LT(m.captured(3).toLongLong(), 1000000000);
  // original() holds the text of the latest signature, so the two are equal only while nothing has
  // been signed since the upload.
  EXPECT_EQ(text, ZoloManager::sharedInstance()->original());

  // Progress went up to the whole body.
  ASSERT_FALSE(o.progress.isEmpty());
  EXPECT_FLOAT_EQ(o.progress.last(), 1.0f);
  for (int i = 1; i < o.progress.size(); ++i) EXPECT_GE(o.progress[i], o.progress[i - 1]);
}

TEST_F(ZoloManagerTest, SignaturesOfOneSecondShareTheTimeAndDrawNewRandomNumbers) {
  ZoloManager* z = ZoloManager::sharedInstance();
  for (int attempt = 0; attempt < 5; ++attempt) {
    const QString first = z->signMore();
    // Text, time and random number are read before the next signMore(), which overwrites them.
    const QString firstText = z->original();
    const qint64 t1 = z->current(), r1 = z->rand();
    const QString second = z->signMore();
    if (z->current() != t1) continue;  // a second boundary fell between: try again
    EXPECT_EQ(z->expiredTime(), t1 + 600);
    EXPECT_NE(z->rand(), r1);
    EXPECT_NE(first, second);
    EXPECT_EQ(verifiedSignatureText(first.toLatin1(), kSecretKey), firstText);
    EXPECT_EQ(verifiedSignatureText(second.toLatin1(), kSecretKey), z->original());
    EXPECT_TRUE(firstText.contains(QString("&e=%1&t=%2&r=%3&").arg(t1 + 600).arg(t1).arg(r1)));
    return;
  }
  ADD_FAILURE() << "every pair of signatures straddled a second";
}

TEST_F(ZoloManagerTest, RepliesAreSuccessWhenTheCodesWholeValueIsZeroOrThereIsNoCode) {
  struct Case {
    const char* what;
    int status;
    QByteArray body;
    bool success;
    QString domain;
    qint64 code;
    QString reason;
  };
  // The status is judged before the code: 500 fails as "transport" even with code 0, though the
  // reason may still come from the body. With status 200, "upload" means a whole number other than
  // zero, also as text, and "reply" a body that is no object or a code that is no whole number. A
  // value such as 0.5 or false must not be cut down to 0, because that would count as success. A
  // missing code is a success, but a null one is not.
  const QList<Case> cases = {
      {"zero", 200, R"({"code":0,"message":"SUCCESS","data":{}})", true, "", 0, ""},
      {"zero as 0.0", 200, R"({"code":0.0})", true, "", 0, ""},
      {"store error", 200, R"({"code":-133,"message":"ERROR_CMD_COS_ERROR"})", false, "upload", -133, "ERROR_CMD_COS_ERROR"},
      {"positive code", 200, R"({"code":7})", false, "upload", 7, ""},
      {"no code", 200, R"({"message":"SUCCESS"})", true, "", 0, ""},
      {"empty object", 200, "{}", true, "", 0, ""},
      {"quota", 200, R"({"code":1,"message":"quota exceeded"})", false, "upload", 1, "quota exceeded"},
      {"message with control characters", 200, "{\"code\":2,\"message\":\"bad\\n\\u0007thing\"}", false, "upload", 2, "bad thing"},
      {"error status with the store's message", 503, R"({"code":1,"message":"busy"})", false, "transport", 503, "busy"},
      {"null code", 200, R"({"code":null})", false, "reply", -1, ""},
      {"zero as text", 200, R"({"code":"0"})", true, "", 0, ""},
      {"zero as text with spaces", 200, R"({"code":" 0 "})", true, "", 0, ""},
      {"refusal as text", 200, R"({"code":"-133","message":"busy"})", false, "upload", -133, "busy"},
      {"text that is no number", 200, R"({"code":"ok"})", false, "reply", -1, ""},
      {"empty text", 200, R"({"code":""})", false, "reply", -1, ""},
      {"text fraction", 200, R"({"code":"0.5"})", false, "reply", -1, ""},
      {"boolean", 200, R"({"code":false})", false, "reply", -1, ""},
      {"fraction", 200, R"({"code":0.5})", false, "reply", -1, ""},
      {"array", 200, R"([{"code":0}])", false, "reply", -1, ""},
      {"not JSON", 200, "<html>ok</html>", false, "reply", -1, ""},
      {"empty", 200, "", false, "reply", -1, ""},
      {"server error", 500, R"({"code":0})", false, "transport", 500, ""},
      {"server error page", 500, "<html>oops</html>", false, "transport", 500, "the server answered with status 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.answer(kUploadPrefix + "x.jpg", TestHttpServer::Answer(c.status, c.body, "application/json"));
    const Outcome o = upload("data", "x.jpg");
    EXPECT_EQ(o.success, c.success);
    if (c.success) continue;
    EXPECT_EQ(o.error.domain, c.domain);
    EXPECT_EQ(o.error.code, c.code);
    // An empty reason in the table means that the text is not checked.
    if (!c.reason.isEmpty()) {
      EXPECT_EQ(o.error.reason, c.reason);
    }
  }
}

TEST_F(ZoloManagerTest, ASilentStoreFailsAtTheTotalLimitAndACancelEndsTheUploadAtOnce) {
  server.answer(kUploadPrefix + "silent.jpg", TestHttpServer::Answer::hanging());
  EXPECT_EQ(ZoloManager::uploadTimeLimit(), 60);
  ZoloManager::setUploadTimeLimitForTesting(2);
  QElapsedTimer t;
  t.start();
  Outcome o = upload(QByteArray(64 * 1024, 'j'), "silent.jpg");
  EXPECT_FALSE(o.success);
  EXPECT_EQ(o.error.domain, "timeout");
  // The limit is 2 seconds; 1900 ms leaves a tenth of a second for inexact timers.
  EXPECT_GE(t.elapsed(), 1900);
  EXPECT_LT(t.elapsed(), 20000);  // the limit ends it, nothing earlier

  // Takes the short limit away, so that the cancel and not the clock ends the second upload.
  ZoloManager::setUploadTimeLimitForTesting(0);
  auto cancel = std::make_shared<std::atomic_bool>(false);
  t.restart();
  o = upload(QByteArray(64 * 1024, 'j'), "silent.jpg", cancel, [&] {
    // Two, because the upload that timed out already counted once on this path. Waiting for it
    // means the cancel meets a request the server has received.
    spinUntil([&] { return server.count(kUploadPrefix + "silent.jpg") == 2; });
    cancel->store(true);
  });
  EXPECT_FALSE(o.success);
  EXPECT_EQ(o.error.domain, "cancelled");
  EXPECT_LT(t.elapsed(), 20000);
}

TEST_F(ZoloManagerTest, AnUploadIsLimitedOnlyByItsTotalTimeNeverByTheStoresSilence) {
  // A store works on its answer in silence after taking the image. A rule on silence (the old
  // 30 s one, or the HTTP layer's 20 s default) ended such uploads at about half the minute the
  // failure message names; a silent store is covered by the test above with a short limit.
  ZoloManager::setUploadTimeLimitForTesting(45);
  ZoloError error;
  // Only builds the request, so a limit of 45 seconds can be checked without waiting for it.
  const auto request = ZoloManager::sharedInstance()->uploadRequest("jpeg", "long.jpg", &error);
  ASSERT_TRUE(request) << error.reason.toStdString();
  EXPECT_EQ(request->timeout, 45);
  EXPECT_LE(request->stallTimeout, 0) << "no limit on silence";
  EXPECT_EQ(request->url.path(), kUploadPrefix + "long.jpg");
}

TEST_F(ZoloManagerTest, GetDataKeepsTheBodyInTheCacheAndAnEmptyBodyIsAFailure) {
  server.answer("/files/pic.gif", QByteArray("GIF89a-bytes"));
  server.answer("/files/empty.gif", QByteArray());
  server.answer("/files/missing.gif", QByteArray("no"), 404);
  struct Got {
    bool done = false;
    QByteArray data;
    ZoloError error;
  };
  // Works like upload(): both callbacks set done after the data or error is stored, and the shared
  // pointer keeps the result alive for a late call.
  auto get = [](const QString& url) {
    auto g = std::make_shared<Got>();
    ZoloManager::sharedInstance()->getDataWithUrl(
        url, nullptr,
        [g](const QByteArray& d) {
          g->data = d;
          g->done = true;
        },
        [g](const ZoloError& e) {
          g->error = e;
          g->done = true;
        });
    EXPECT_TRUE(spinUntil([g] { return g->done; }));
    return *g;
  };
  const Got ok = get(server.baseUrl() + "/files/pic.gif");
  EXPECT_EQ(ok.data, "GIF89a-bytes");
  // The cache file is named after the last part of the URL's path.
  const platform::ReadResult cached = platform::readRegularFile(platform::folders::cache() + "/pic.gif", 1024);
  EXPECT_EQ(cached.data, "GIF89a-bytes");
  // The 404 answer has the body "no", yet none of it may reach the data.
  for (const QString& path : {QStringLiteral("/files/empty.gif"), QStringLiteral("/files/missing.gif")}) {
    const Got bad = get(server.baseUrl() + path);
    EXPECT_TRUE(bad.data.isEmpty());
    EXPECT_FALSE(bad.error.domain.isEmpty());
  }
  const Got empty = get(server.baseUrl() + "/files/empty.gif");
  EXPECT_EQ(empty.error.domain, "getDataWithUrl");
  EXPECT_EQ(empty.error.code, -1);
  EXPECT_EQ(empty.error.reason, "Nothing was downloaded");
}

TEST_F(ZoloManagerTest, AnOversizedReplyIsAFailure) {
  // Valid JSON with code 0, so its size is the only thing that can make it fail; the filler alone
  // is 10 bytes over the limit.
  QByteArray big = R"({"code":0,"pad":")" + QByteArray(ZoloManager::kMaxReplyBytes + 10, 'x') + R"("})";
  server.answer(kUploadPrefix + "big.jpg", TestHttpServer::Answer(200, big, "application/json"));
  const Outcome o = upload("data", "big.jpg");
  EXPECT_FALSE(o.success);
  EXPECT_EQ(o.error.domain, "transport");
}

TEST_F(ZoloManagerTest, WithoutTheShareEntryNothingIsSent) {
  // An empty entry, one with only the upload host, and one that is complete but names an ftp host.
  // The third shows that having values is not enough; the scheme counts too.
  for (const QVariantMap& share : {QVariantMap(), QVariantMap{{"uploadHost", server.baseUrl()}},
                                   QVariantMap{{"uploadHost", "ftp://127.0.0.1"}, {"shareHost", "http://x"},
                                               {"secretId", "a"}, {"secretKey", "b"}}}) {
    platform::services::setForTesting({{"share", share}, {"other", QVariantMap{{"k", 1}}}});
    EXPECT_FALSE(ZoloManager::isConfigured());
    EXPECT_FALSE(ZoloManager::sharedInstance()->networkReachability());
    const Outcome o = upload("data", "x.jpg");
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.error.domain, "share");
  }
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ZoloManagerTest, TheUploadHostIsProbedForReachability) {
  // The probe runs off the main thread, as its callers do.
  auto probe = [] {
    bool answer = false;
    std::thread t([&] { answer = ZoloManager::sharedInstance()->networkReachability(); });
    t.join();
    return answer;
  };
  EXPECT_TRUE(probe());
  ASSERT_TRUE(ZoloManager::sharedInstance()->hostReachability());
  EXPECT_NE(ZoloManager::sharedInstance()->hostReachability()->currentReachabilityStatus(), NotReachable);
  EXPECT_TRUE(ZoloManager::sharedInstance()->isMonitoringNetworkReachability());
  // No datagram may go to the broadcast address without asking: no route.
  configure("http://255.255.255.255:9");
  // configure() has also reset the manager, so this probe starts from a new object with the new
  // host.
  EXPECT_FALSE(probe());
  EXPECT_TRUE(server.requests().isEmpty());
}

}  // namespace
