// The request frame codec: the bytes of a frame, request ids, and how replies are read.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "ReporterFixture.h"
#include "platform/foundation/Dispatch.h"
#include "crashreporter/CrashReporter.h"
#include "crashreporter/DxlCrashModule.h"
#include "crashreporter/DxlNetwork.h"
#include "crashreporter/serial/DxlPkg.h"
#include "crashreporter/serial/RequestPacket.h"
#include "support/Sanitizers.h"

namespace {

// Each test starts with the request id counter and the network state reset, so expected bytes and
// the strategy in force don't depend on which tests ran earlier in the process.
class CrashNetwork : public ReporterTest {
 protected:
  void SetUp() override {
    ReporterTest::SetUp();
    DxlReqDataPackage::resetRequestIdForTesting();
    dxlResetNetworkForTesting();
  }
  void TearDown() override {
    dxlResetNetworkForTesting();
    ReporterTest::TearDown();
  }
  // A null payload stands for a command that carries no data. The check on the frame has to be an
  // EXPECT, because gtest's ASSERT macros can't be used in a function that returns a value. If
  // encoding fails, the test is marked failed and gets an empty array.
  static QByteArray frameFor(qint32 cmd, std::shared_ptr<DxlObjTransToTeskBufferProtocol> payload = nullptr) {
    DxlReqDataPackage codec;
    codec.requestPackage = DxlRequestPackage::initWithData(DxlModelBase::getDefualtAnaModel(), cmd, payload);
    DxlError error;
    auto frame = codec.createReqData(&error);
    EXPECT_TRUE(frame);
    return frame.value_or(QByteArray());
  }
  // A reply frame holding the response record, with payload bytes sealed under key.
  static QByteArray replyWith(dxl::ResponsePkg pkg) {
    analyticsvob::RequestPacket p;
    p.sServantName = "DxlServer";
    p.sFuncName = "sync";
    p.put("detail", pkg);
    auto bytes = p.encode();
    // The four bytes keep the place of the length prefix and stay zero. The tests below still
    // expect a reply object from such a frame.
    QByteArray frame(4, '\0');
    frame.append(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    return frame;
  }
};

TEST_F(CrashNetwork, FirstFrameOfTheProcessByteForByte) {
  const QByteArray frame = frameFor(510);
  // The prefix is big-endian and counts its own four bytes: 00 00 01 02 would mean 258 bytes in
  // all. The uchar casts keep a byte above 7F from being sign-extended where char is signed.
  const quint32 length = quint32(uchar(frame[0])) << 24 | quint32(uchar(frame[1])) << 16 |
                         quint32(uchar(frame[2])) << 8 | uchar(frame[3]);
  EXPECT_EQ(length, quint32(frame.size()));
  // The explicit size is needed because the literal holds zero bytes, which would otherwise end it
  // early. The literal is split after \x09 because D is a hex digit and would be read as part of
  // the escape.
  EXPECT_TRUE(frame.mid(4).startsWith(QByteArray("\x10\x02\x2C\x3C\x4C\x56\x09" "DxlServer" "\x66\x04" "sync" "\x7D\x00", 24)));
  EXPECT_TRUE(frame.endsWith(QByteArray("\x8C\x98\x0C\xA8\x0C", 5)));
  const QByteArray attributes = QByteArray("\x08\x00\x01\x06\x06" "detail" "\x18\x00\x01\x06\x0E" "dxl.RequestPkg" "\x1D\x00", 32);
  const int at = frame.indexOf(attributes);
  // An ASSERT, since the next search starts at an offset computed from this position and would
  // mean nothing if the attributes weren't found.
  ASSERT_GT(at, 0);
  // After the record's length: the nested record with platformId 4.
  EXPECT_NE(frame.indexOf(QByteArray("\x0A\x00\x04", 3), at + attributes.size()), -1);
  // Request ids count up per frame built.
  const QByteArray second = frameFor(510);
  // The start matches the first frame up to the request id: there it was the single byte 4C, here
  // it is 40 01.
  EXPECT_TRUE(second.mid(4).startsWith(QByteArray("\x10\x02\x2C\x3C\x40\x01", 6)));
}

TEST_F(CrashNetwork, PayloadIsSentCompressedAndEnciphered) {
  auto payload = std::make_shared<DxlUserInfoPackage>();
  payload->type = 1;
  const QByteArray frame = frameFor(520, payload);
  analyticsvob::RequestPacket p;
  // The packet starts after the four length bytes, so both the pointer and the size are moved by
  // 4.
  p.decode(reinterpret_cast<const uint8_t*>(frame.constData()) + 4, size_t(frame.size() - 4));
  dxl::RequestPkg r;
  p.get("detail", r);
  EXPECT_EQ(r.cmd, 520);
  EXPECT_EQ(r.platformId, 4);
  EXPECT_TRUE(r.reserved.empty());
  QByteArray sealed(reinterpret_cast<const char*>(r.sBuffer.data()), qsizetype(r.sBuffer.size()));
  // The steps are undone in reverse: the sender compresses and then enciphers, so the buffer has
  // to be deciphered before it can be unzipped.
  auto plain = DxlEncryptUtil::deCryptDES(sealed, "+!Y%#W&?");
  ASSERT_TRUE(plain);
  auto unzipped = GZipDxlZipUtil().unzip(*plain);
  ASSERT_TRUE(unzipped);
  analyticsvob::TeskOutputStream expected;
  payload->setDataToBuffer(&expected);
  // The recovered bytes must equal what the payload writes into a stream by itself, so the codec
  // adds nothing of its own inside the sealed part.
  EXPECT_EQ(*unzipped, QByteArray(reinterpret_cast<const char*>(expected.bytes().data()), qsizetype(expected.bytes().size())));
}

TEST_F(CrashNetwork, RepliesThatCannotBeRead) {
  DxlReqDataPackage codec;
  DxlError error;
  // Three bytes can't even hold the four-byte length prefix, so no reply object comes back and the
  // reason is found in the error alone.
  EXPECT_FALSE(codec.initWithRspData("abc", &error));
  EXPECT_EQ(error.code, 7);
  EXPECT_EQ(error.description, "decode response data occur error: packet length too short");

  // A payload that does not open under the incoming key: both lines, the unzip error.
  DxlProtocolDataRegister::sharedInstance()->registResponseObjectType<DxlLocalStrategy>(510);
  dxl::ResponsePkg pkg;
  pkg.cmd = 510;
  pkg.sBuffer = {1, 2, 3, 4, 5, 6, 7, 8};
  // The error still holds code 7 from the call above. Clearing it makes sure the next code was set
  // by the next call.
  error = DxlError{};
  auto r = codec.initWithRspData(replyWith(pkg), &error);
  // A payload that can't be opened doesn't cost the caller the reply: the object is returned
  // without its sBuffer, and the error is set beside it. Callers must therefore look at both.
  ASSERT_TRUE(r);
  EXPECT_EQ(error.code, 5);
  EXPECT_EQ(error.description, "error unzip data");
  EXPECT_TRUE(logged("<ERROR> DXL: error decrypt  data"));
  EXPECT_TRUE(logged("<ERROR> DXL: error unzip  data"));
  EXPECT_FALSE(r->sBuffer);

  // No payload object for command 0 or a command nobody registered.
  for (qint32 cmd : {0, 777}) {
    dxl::ResponsePkg plain;
    plain.cmd = cmd;
    plain.gateWayIp = "10.0.0.1";
    error = DxlError{};
    auto reply = codec.initWithRspData(replyWith(plain), &error);
    ASSERT_TRUE(reply);
    EXPECT_EQ(error.code, 0);
    // A missing payload class isn't reported as an error to the caller: the code stays 0 and plain
    // fields such as gateWayIp are still delivered.
    EXPECT_FALSE(reply->sBuffer);
    EXPECT_EQ(reply->gateWayIp, "10.0.0.1");
  }
  EXPECT_TRUE(logged("<ERROR> DXL: SDK internal err, not regist response analyze for type 777"));
}

TEST_F(CrashNetwork, StrategyAddressesAndKeys) {
  platform::services::setForTesting(QVariantMap{{"crash", QVariantMap{{"baseUrl", "http://127.0.0.1:7"}}}});
  DxlCrashModule* module = DxlCrashModule::sharedInstance();
  EXPECT_EQ(module->urlFor(true), "http://127.0.0.1:7/analytics/dxlsync");
  auto s = std::make_shared<DxlLocalStrategy>();
  s->setUrl("http://127.0.0.1:8/sync");
  s->setExpUrl("");
  s->setEncKey("short");
  // Once accepted, the strategy's addresses take the place of the one built from the configured
  // baseUrl.
  ASSERT_TRUE(module->processStrategy(s));
  EXPECT_EQ(module->urlFor(true), "http://127.0.0.1:8/sync") << "no crash address: the ordinary one";
  auto request = DxlNetRequest::initWithUrl(module->urlFor(false), nullptr, nullptr);
  // A DES key has eight bytes and "short" has five, so the request keeps its default.
  EXPECT_EQ(request->reqDataPkg.encKey, "+!Y%#W&?") << "a key too short for DES keeps the default";

  auto hostile = std::make_shared<DxlLocalStrategy>();
  hostile->setUrl("file:///etc/passwd");
  // A strategy whose address is a file URL is refused as a whole, and the one accepted before
  // stays in force.
  EXPECT_FALSE(module->processStrategy(hostile));
  EXPECT_EQ(module->strategyInForce(), s);
}

TEST_F(CrashNetwork, QueryIntervalFromTheStrategy) {
  struct Case {
    const char* value;
    // Too small a value isn't raised to a minimum but replaced by 86400: 3600 is too small, 28800
    // is accepted. Text is read up to its first non-digit, so "40000s" gives 40000, while "x12"
    // yields no number and gets the default.
    qint64 expected;
  } cases[] = {{"3600", 86400}, {"28800", 28800}, {"0", 86400}, {"-5", 86400}, {"x12", 86400}, {"40000s", 40000}};
  for (const Case& c : cases) {
    // Without the reset, an interval left by the previous case could make this one pass.
    dxlResetNetworkForTesting();
    auto s = std::make_shared<DxlLocalStrategy>();
    s->setValueMap(DxlStringMap{{"queryInterval", c.value}});
    DxlCrashModule::sharedInstance()->processStrategy(s);
    EXPECT_EQ(DxlStrategyQueryHandler::sharedInstance()->queryInterval(), c.expected) << c.value;
  }
}

TEST_F(CrashNetwork, DailyMarkFallsOneToSixHundredSecondsAfterMidnight) {
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 12;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 30;
  // A negative value lets mktime work out whether daylight saving applies, so 23:59:30 is local
  // time in whatever zone the test runs.
  tm.tm_isdst = -1;
  const qint64 now = qint64(mktime(&tm)) * 1000;
  // Midnight is 30 seconds away and the mark falls 1 second after it for 0, giving 31. For 599 it
  // falls 600 seconds after, giving 630. 600 wraps round to the same mark as 0.
  EXPECT_DOUBLE_EQ(DxlCrashModule::secondsToNextDailyMark(now, 0), 31);
  EXPECT_DOUBLE_EQ(DxlCrashModule::secondsToNextDailyMark(now, 599), 630);
  EXPECT_DOUBLE_EQ(DxlCrashModule::secondsToNextDailyMark(now, 600), 31);
}

TEST_F(CrashNetwork, MixedPayloadsAreReadBackByTheClassOfEachCommand) {
  DxlProtocolDataRegister::sharedInstance()->registResponseObjectType<DxlLocalStrategy>(510);
  DxlProtocolDataRegister::sharedInstance()->registResponseObjectType<DxlMixPackage>(600);
  // Writes a strategy record as a server would.
  struct StrategyWriter : DxlObjTransToTeskBufferProtocol {
    void setDataToBuffer(analyticsvob::TeskOutputStream* out) override {
      dxl::StrategyPkg s;
      s.url = "http://127.0.0.1:1/mixed";
      s.writeTo(*out);
    }
  };
  struct Garbage : DxlObjTransToTeskBufferProtocol {
    void setDataToBuffer(analyticsvob::TeskOutputStream* out) override { out->write(std::string("no strategy"), 0); }
  };
  DxlMixPackage mix;
  mix.mixMap.insert(510, std::make_shared<StrategyWriter>());
  mix.mixMap.insert(530, std::make_shared<DxlExceptionUploadPackage>());  // nobody reads 530
  mix.mixMap.insert(600, std::make_shared<Garbage>());                   // does not read as a mix
  mix.mixMap.insert(7, std::make_shared<DxlLocalStrategy>());            // cannot write itself
  analyticsvob::TeskOutputStream out;
  mix.setDataToBuffer(&out);
  EXPECT_TRUE(logged("<ERROR> DXL: mix data element did not implement protocol DxlObjTransToTeskBufferProtocol"));

  DxlMixPackage back;
  // The input stream is given a bare pointer and a size, so the bytes are kept in a local that
  // lives as long as the reading.
  const analyticsvob::Bytes written = out.bytes();
  analyticsvob::TeskInputStream in(written.data(), written.size());
  ASSERT_TRUE(back.initLocalObjWithQuibBuffer(&in));
  // One bad element doesn't spoil the rest: of the four put in, 7 was never written, 530 has no
  // registered class and 600 fails to read, which leaves 510.
  EXPECT_EQ(back.mixMap.keys(), (QList<qint32>{510}));
  auto strategy = std::dynamic_pointer_cast<DxlLocalStrategy>(back.mixMap.value(510));
  ASSERT_TRUE(strategy);
  EXPECT_EQ(strategy->url(), "http://127.0.0.1:1/mixed");
  EXPECT_TRUE(logged("<ERROR> DXL: mix data element did not implement protocol DxlLocalObjInitWithQuibProtocol"));

  const analyticsvob::Bytes junk{0x0C, 0x0C};
  analyticsvob::TeskInputStream junkIn(junk.data(), junk.size());
  EXPECT_FALSE(back.initLocalObjWithQuibBuffer(&junkIn));
  // The object still held the strategy from the first read. A failed read must leave the map
  // empty, so old elements can't pass for new ones.
  EXPECT_TRUE(back.mixMap.isEmpty());
  const QStringList lines = log();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const QString& l) { return l.startsWith("<ERROR> DXL: mix packge processing occur error: "); }));
  back.setDataToBuffer(nullptr);
  EXPECT_TRUE(logged("<ERROR> DXL: setDataToBuffer meet nil wout"));

  auto block = DxlRequestPackage::createPackageForBlockData(std::make_shared<DxlMixPackage>(mix));
  EXPECT_EQ(block->cmd, 530);
  EXPECT_TRUE(std::dynamic_pointer_cast<DxlMixPackage>(block->sBuffer));
}

TEST_F(CrashNetwork, RefusedCrashUploadKeepsTheCrashButTakesTheStrategyItCarries) {
  DxlFilePersistHandler* store = DxlFilePersistHandler::sharedInstance();
  store->loadAllDatas();
  auto crash = std::make_shared<DxlExpObj>();
  crash->setHash("KEPT");
  crash->setTime(DxlDeviceUtil::nowMs());
  ASSERT_TRUE(store->saveOneCrash(crash));
  auto payload = std::make_shared<DxlExceptionUploadPackage>();
  payload->list = {crash};
  auto sent = DxlRequestPackage::initWithData(DxlModelBase::getDefualtAnaModel(), 530, payload);
  auto strategy = std::make_shared<DxlLocalStrategy>();
  strategy->setExpUrl("http://127.0.0.1:1/crashes");
  auto reply = std::make_shared<DxlResponsePackage>();
  reply->result = 1;
  // The reply's command differs from the 530 that was sent. The handler has to go by the reply's
  // own command to see that the payload is a strategy.
  reply->cmd = 510;
  reply->sBuffer = strategy;
  auto handler = DxlCrashUploadHandler::sharedInstance();
  handler->finishWithResponse(reply, sent);
  EXPECT_TRUE(logged("<ERROR> DXL:  CrashUploadHandler failed with error code"));
  // The crash must outlast the refusal, or it would be lost without the server having taken it.
  EXPECT_TRUE(store->getCrashWithMd5("KEPT"));
  EXPECT_EQ(DxlCrashModule::sharedInstance()->strategyInForce(), strategy);
  EXPECT_EQ(DxlCrashModule::sharedInstance()->urlFor(true), "http://127.0.0.1:1/crashes");
}

TEST_F(CrashNetwork, UnconfiguredServerSendsNothing) {
  platform::services::setForTesting(QVariantMap{{"other", QVariantMap{}}});
  EXPECT_EQ(DxlCrashModule::defaultSyncUrl(), "");
  struct Probe : DxlNetRequestDelegate {
    std::optional<DxlError> error;
    bool failed = false;
    platform::dispatch::Semaphore done;
    void finishWithResponse(const std::shared_ptr<DxlResponsePackage>&, const std::shared_ptr<DxlRequestPackage>&) override {}
    void failWithResponse(const std::optional<DxlError>& e, const std::shared_ptr<DxlRequestPackage>&) override {
      error = e;
      failed = true;
      // Signalled last, so that the waiting test finds both fields already written.
      done.signal();
    }
  } probe;
  auto request = DxlNetRequest::initWithUrl(
      DxlCrashModule::sharedInstance()->urlFor(false),
      DxlRequestPackage::initWithData(DxlModelBase::getDefualtAnaModel(), 510, nullptr), &probe);
  // With the network check off, the outcome rests on the missing address and not on the state of
  // the machine's connection.
  request->checkNetStatus = false;
  request->run();
  ASSERT_TRUE(probe.done.wait(10));
  ASSERT_TRUE(probe.failed);
  ASSERT_TRUE(probe.error);
  EXPECT_EQ(probe.error->code, 15);
  EXPECT_EQ(probe.error->description, "error request url is nil");
}

}  // namespace

namespace {

class QuietWithoutServer : public ReporterTest {
 protected:
  void SetUp() override {
    ReporterTest::SetUp();
    CrashReporter::resetForTesting();
    dxlLogLevel = 5;
  }
  void TearDown() override {
    // Jobs still queued use the reporter's shared state, so they have to finish before it is
    // reset.
    platform::dispatch::waitForGlobalQueuesForTesting(30000);
    CrashReporter::resetForTesting();
    ReporterTest::TearDown();
  }
};

TEST_F(QuietWithoutServer, SixtyActivationsLogNoErrorAndAskNothing) {
  platform::services::setForTesting(QVariantMap{{"other", QVariantMap{}}});
  qint64 now = 1765500000000;
  // The clock reads a local variable by reference. It must be taken out before the test returns,
  // and the queues are drained first so that no job is still asking for the time.
  DxlDeviceUtil::setClockForTesting([&now] { return now; });
  CrashReporter* reporter = CrashReporter::sharedInstance();
  reporter->enableLog(true);
  ASSERT_TRUE(reporter->installWithAppkey("io.kavro.quiet"));
  for (int i = 0; i < 60; ++i) {
    now += 2000;  // far enough apart that each one checks the strategy and the uploads
    DxlCrashModule::sharedInstance()->appResumed();
    DxlCrashModule::sharedInstance()->appEnterBackground();
  }
  ASSERT_TRUE(platform::dispatch::waitForGlobalQueuesForTesting(60000));
  DxlDeviceUtil::setClockForTesting({});
  const QStringList lines = log();
  EXPECT_TRUE(lines.filter("<ERROR>").isEmpty()) << lines.filter("<ERROR>").join('\n').toStdString();
  // The notice appears once for the whole run, not once for each of the 60 activations.
  EXPECT_EQ(lines.filter("no crash server is configured").size(), 1);
  // A query that had nowhere to go must not leave the handler marked as busy.
  EXPECT_FALSE(DxlStrategyQueryHandler::sharedInstance()->isQuerying());
}

// The set-up job asks the user-information upload whether it is due while an activation's job
// asks it through the module: each takes both locks, so they must take them in one order.
TEST_F(QuietWithoutServer, TheModuleAndTheUserInfoUploadAskEachOtherFromTwoThreads) {
  platform::services::setForTesting(QVariantMap{{"other", QVariantMap{}}});
  // Locks taken in opposite orders block each other only when the threads meet at the wrong
  // moment, so many rounds are needed to make that likely.
  constexpr int kRounds = 100000;
  std::mutex m;
  std::condition_variable cv;
  int finished = 0;
  auto run = [&](auto step) {
    // The step is captured by value because the parameter is gone once run returns. The rest is
    // captured by reference and outlives the threads, which are joined at the end of the test.
    return std::thread([&, step] {
      for (int i = 0; i < kRounds; ++i) step();
      std::lock_guard l(m);
      ++finished;
      cv.notify_all();
    });
  };
  std::thread setUp = run([] { DxlUserInfoUploadHandler::sharedInstance()->checkNeedUpload(); });
  std::thread resume = run([] { DxlCrashModule::sharedInstance()->checkAndUploadUserInfo(); });
  bool done;
  {
    std::unique_lock l(m);
    // The wait has a limit because a plain join would hang for good on a deadlock. The limit is
    // stretched by kSlowdown.
    done = cv.wait_for(l, std::chrono::seconds(60 * kavro::testing::kSlowdown), [&] { return finished == 2; });
  }
  if (!done) {
    // Both threads hold a reporter lock for good: nothing after this test could run.
    ADD_FAILURE() << "the two threads deadlocked";
    // _Exit doesn't flush stdio buffers, so without this the failure message could be lost.
    std::fflush(stdout);
    std::_Exit(1);
  }
  setUp.join();
  resume.join();
}

}  // namespace
