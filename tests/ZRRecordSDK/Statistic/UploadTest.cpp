// The upload of the usage counters to a statistics server on 127.0.0.1, the request
// decoded with our own reader and deciphered by openssl.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <atomic>
#include <thread>

#include "Statistic/QUIB/QUIB+TESK/RMIModelQUIB/LumStatAgent.h"
#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/TeskAttributes.h"
#include "Statistic/ZRSTStat.h"
#include "Statistic/ZRStatisticManager.h"
#include "ZRRecordSDK/ZRRecordSDK.h"
#include "platform/foundation/ServiceConfig.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"

namespace {

using kavro::testing::TestHttpServer;

bool waitFor(const std::function<bool()>& done, int ms = 15000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// A reply envelope with the return code, framed as a server sends it.
QByteArray replyWithCode(qint32 code) {
  auto p = UniPacket::packet();
  p->sServantName = "hvpcstat";
  p->sFuncName = "stat";
  TeskAttributes::setInt(code, p->attributes(), QStringLiteral(""));
  return p->toData().value();
}

// DES-ECB with the statistics key, undone by openssl.
QByteArray decipher(const QByteArray& data) {
  QProcess p;
  p.start("openssl", {"enc", "-d", "-des-ecb", "-K", "a4193fd2076bce58", "-provider", "legacy", "-provider", "default"});
  if (!p.waitForStarted(10000)) return "openssl did not start";
  p.write(data);
  p.closeWriteChannel();
  p.waitForFinished(10000);
  return p.readAllStandardOutput();
}

// What the server received: the envelope, read with our reader.
struct Received {
  QString servant, func;
  QMap<quint32, QVariant> entries;  // key -> number or string
};

Received decode(const QByteArray& body) {
  Received r;
  const auto packet = UniPacket::fromData(body);
  if (!packet) return r;
  r.servant = packet->sServantName;
  r.func = packet->sFuncName;
  const auto stat = ZRSTStat::fromData(decipher(TeskAttributes::dataWithName("crypt", packet->attributes())));
  if (!stat || !stat->tesk_vProtocols_Function) return r;
  for (const QVariant& v : *stat->tesk_vProtocols_Function) {
    const auto e = std::static_pointer_cast<ZRSTStatProtocol_Function>(v.value<TeskObjectPtr>());
    r.entries.insert(e->tesk_iKey, e->tesk_iKey == 1015 ? QVariant(e->tesk_sValueI) : QVariant(e->tesk_iValueI));
  }
  return r;
}

// An agent with nowhere to send: its upload fails at once, without touching the counters.
class NowhereAgent : public LumStatAgent {
 public:
  QList<QUrl> serverURLs() const override { return {}; }
};

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UserDefaults::resetStandardUserDefaults();
    ASSERT_TRUE(server.isRunning());
    platform::services::setForTesting({{"statistics", QVariantMap{{"url", server.baseUrl() + "/stat"}}}});
  }
  void TearDown() override {
    server.stop();
    platform::services::setForTesting({});
    platform::UserDefaults::resetStandardUserDefaults();
  }
  static quint64 allCount() {
    return ZRStatisticManager::defaultStatisticManager()->unsignedIntegerStatValueForKey("ZR_Record_All_Count");
  }
  // Queues an upload behind the others and waits for it: every earlier one has ended then.
  static void waitForQueuedUploads() {
    std::atomic_bool done{false};
    LumStatService(std::make_shared<NowhereAgent>()).statWithCompleteBlock([&](const QMap<QString, quint64>&) { done = true; },
                                                     [&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
  }
  kavro::testing::IsolatedHome home;
  TestHttpServer server;
};

TEST_F(UploadTest, CountersReachTheServerAndAreTakenOffOnSuccess) {
  for (qint32 code : {5, 0}) {
    SCOPED_TRACE(code);
    ZRStatisticManager::defaultStatisticManager()->resetStatistic();
    for (int i = 0; i < 3; ++i) ZRRecordStatEvent("ZR_Record_All_Count");
    ZRRecordSetChannel("KavroApp");
    server.answer("/stat", replyWithCode(code));
    const int before = server.count("/stat");
    ZRRecordStartStat();
    waitForQueuedUploads();
    ASSERT_EQ(server.count("/stat"), before + 1);
    const TestHttpServer::Seen seen = server.requests().last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.headers.value("content-type"), "application/multipart-formdata");
    EXPECT_EQ(seen.headers.value("v-ua"), "MACZR10_GA/101&WebKit/10&MAC&NA&NA&0&9810&Linux&V3");
    const Received r = decode(seen.body);
    EXPECT_EQ(r.servant, "hvpcstat");
    EXPECT_EQ(r.func, "stat");
    EXPECT_EQ(r.entries.size(), 25);
    EXPECT_EQ(r.entries.value(1000).toUInt(), 3u);
    EXPECT_EQ(r.entries.value(1015).toString(), "KavroApp");
    EXPECT_EQ(allCount(), code == 0 ? 0u : 3u);
  }
}

TEST_F(UploadTest, CountsMadeDuringAnUploadStayAndAreNotSentTwice) {
  for (int i = 0; i < 3; ++i) ZRRecordStatEvent("ZR_Record_All_Count");
  server.setFallback([](const TestHttpServer::Seen&) {
    ZRRecordStatEvent("ZR_Record_All_Count");  // the user records while the upload is on its way
    ZRRecordStatEvent("ZR_Record_All_Count");
    TestHttpServer::Answer a;
    a.body = replyWithCode(0);
    return a;
  });
  ZRRecordStartStat();
  ZRRecordStartStat();  // runs after the first one's outcome
  waitForQueuedUploads();
  ASSERT_EQ(server.requests().size(), 2);
  EXPECT_EQ(decode(server.requests()[0].body).entries.value(1000).toUInt(), 3u);
  EXPECT_EQ(decode(server.requests()[1].body).entries.value(1000).toUInt(), 2u);
  EXPECT_EQ(allCount(), 2u);  // made while the last upload ran
}

TEST_F(UploadTest, BadRepliesAndNoServerKeepTheCounters) {
  for (int i = 0; i < 3; ++i) ZRRecordStatEvent("ZR_Record_All_Count");
  const QByteArray good = replyWithCode(0);
  QByteArray shortPrefix = good;
  shortPrefix[3] = char(shortPrefix[3] - 1);  // the length prefix one less than the data
  for (const QByteArray& body : {shortPrefix, QByteArray("\x00\x00\x03", 3), QByteArray("garbage, not an envelope")}) {
    server.answer("/stat", body);
    ZRRecordStartStat();
    waitForQueuedUploads();
    EXPECT_EQ(allCount(), 3u) << body.toHex().toStdString();
  }
  EXPECT_EQ(server.count("/stat"), 3);
  // The server gone, or none configured: nothing changes.
  server.stop();
  ZRRecordStartStat();
  waitForQueuedUploads();
  platform::services::setForTesting({{"other", QVariantMap{}}});
  ZRRecordStartStat();
  waitForQueuedUploads();
  EXPECT_EQ(allCount(), 3u);
}

}  // namespace

namespace {

// A call with a request object, then the same envelope synchronously, to the local server;
// the agent cache keeps one agent per servant.
TEST_F(UploadTest, RecordCallsCarryReqAndAnswerRspAndTheSynchronousCallWaitsOffTheMainThread) {
  server.setFallback([](const TestHttpServer::Seen& seen) {
    const auto call = UniPacket::fromData(seen.body);
    auto reply = UniPacket::packet();
    auto got = call ? call->getObjectAttr<ZRSTStatProtocol_Function>("req") : nullptr;
    auto answer = ZRSTStatProtocol_Function::object();
    answer->tesk_iKey = got ? got->tesk_iKey + 1 : 0;
    reply->putObjectAttr("rsp", "Fn", QVariant::fromValue<TeskObjectPtr>(answer));
    TeskAttributes::setInt(0, reply->attributes(), QStringLiteral(""));
    TestHttpServer::Answer a;
    a.body = reply->toData().value();
    return a;
  });
  auto agent = std::make_shared<LumStatAgent>();
  EXPECT_EQ(agent->reqAttrName(), "req");
  EXPECT_TRUE(agent->reqAttrType().isNull());
  EXPECT_EQ(agent->rspAttrName(), "rsp");
  agent->setReqAttrType("Fn");
  auto request = ZRSTStatProtocol_Function::object();
  request->tesk_iKey = 41;
  TeskObjectPtr answer;
  bool done = false;
  agent->invocation("lookup", QVariant::fromValue<TeskObjectPtr>(request), ZRSTStatProtocol_Function::staticTeskClass(),
                    [&](TeskObjectPtr r) {
                      answer = r;
                      done = true;
                    });
  ASSERT_TRUE(waitFor([&] { return done; }));
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::static_pointer_cast<ZRSTStatProtocol_Function>(answer)->tesk_iKey, 42u);
  const auto sent = UniPacket::fromData(server.requests().first().body);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->sServantName, "hvpcstat");
  EXPECT_EQ(sent->sFuncName, "lookup");
  EXPECT_EQ(sent->objectKeyWithName("req"), "Fn");

  // On the main thread the synchronous call would wait for itself: refused, nothing sent.
  EXPECT_EQ(agent->invocation("stat", UniPacket::packet()), nullptr);
  EXPECT_EQ(server.requests().size(), 1);
  // On a worker it waits for the reply.
  std::atomic_bool finished{false};
  std::shared_ptr<UniPacket> reply;
  std::thread worker([&] {
    reply = agent->invocation("stat", UniPacket::packet());
    finished = true;
  });
  EXPECT_TRUE(waitFor([&] { return finished.load(); }));
  worker.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->getReturnCode(), 0);

  // One agent per servant.
  QuibAgent::clearCacheForTesting();
  int made = 0;
  auto make = [&](const QString&) -> std::shared_ptr<QuibAgent> {
    ++made;
    return std::make_shared<LumStatAgent>();
  };
  const auto a = QuibAgent::cachedInstanceWithServant("hvpcstat", make);
  EXPECT_EQ(QuibAgent::cachedInstanceWithServant("hvpcstat", make), a);
  EXPECT_NE(QuibAgent::cachedInstanceWithServant("other", make), a);
  EXPECT_EQ(made, 2);
  QuibAgent::clearCacheForTesting();
}

}  // namespace
