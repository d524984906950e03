// The crash-report server started on 127.0.0.1 with a free port: what it stores and answers,
// how it refuses malformed frames, and the reporter's whole road to it: a crashing run, a
// relaunch, the upload, and the strategy's effect.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstring>
#include <thread>

#include "CrashServerHarness.h"
#include "crashreporter/CrashReporter.h"
#include "crashreporter/DxlBlockMonitor.h"
#include "crashreporter/DxlCrashHandler.h"
#include "crashreporter/DxlCrashModule.h"
#include "crashreporter/store/DxlFilePersistHandler.h"
#include "crashreporter/util/DxlFileIO.h"
#include "crashreporter/util/DxlModelBase.h"
#include "crashreporter/DxlNetwork.h"
#include "crashreporter/util/DxlUtil.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/ServiceConfig.h"
#include "platform/net/Http.h"
#include "support/Sanitizers.h"

namespace {

using crashtest::freePort;

class CrashServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    strategyFile_ = dir_.filePath("strategy.json");
    db_ = dir_.filePath("requests.db");
    for (int attempt = 0; attempt < 5 && !started_; ++attempt) {
      port_ = freePort();
      server_.setProcessChannelMode(QProcess::ForwardedOutputChannel);
      kavro::testing::endsWithThisProgram(server_);
      server_.start(KAVRO_CRASH_SERVER, {"--port", QString::number(port_), "--db", db_, "--strategy", strategyFile_});
      ASSERT_TRUE(server_.waitForStarted(5000));
      for (int i = 0; i < 100 && !started_; ++i) {
        if (server_.state() != QProcess::Running) break;
        started_ = post("/analytics/dxlsync", "x").status == 400;
        if (!started_) QThread::msleep(50);
      }
    }
    ASSERT_TRUE(started_) << "the server did not start";
    platform::services::setForTesting(QVariantMap{{"crash", QVariantMap{{"baseUrl", baseUrl()}}}});
    resetReporter();
  }
  void TearDown() override {
    if (server_.state() == QProcess::Running) {
      server_.terminate();
      EXPECT_TRUE(server_.waitForFinished(10000));
      EXPECT_EQ(server_.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(server_.exitCode(), 0);
    }
    resetReporter();
    platform::services::setForTesting({});
  }
  static void resetReporter() {
    platform::dispatch::waitForGlobalQueuesForTesting(30000);
    DxlDeviceUtil::setClockForTesting({});
    DxlCrashHandler::resetForTesting();
    DxlBlockMonitor::resetForTesting();
    dxlResetNetworkForTesting();
    DxlFilePersistHandler::resetForTesting();
    DxlModelBase::resetForTesting();
    DxlProtocolDataRegister::resetForTesting();
    QDir(platform::folders::appData() + "/.dxl").removeRecursively();
  }
  QString baseUrl() const { return QString("http://127.0.0.1:%1").arg(port_); }

  platform::net::Reply post(const QString& path, const QByteArray& body) {
    return postTo(port_, body, path);
  }
  static platform::net::Reply postTo(int port, const QByteArray& body,
                                     const QString& path = "/analytics/dxlsync") {
    platform::net::Reply reply;
    std::thread worker([&] {
      platform::net::Request r;
      r.url = QUrl(QString("http://127.0.0.1:%1").arg(port) + path);
      r.method = "POST";
      r.body = body;
      r.timeout = 10;
      reply = platform::net::perform(r);
    });
    worker.join();
    return reply;
  }

  // The stored requests as python3's sqlite3 reads them: [cmd, payload] pairs.
  QJsonArray rows() {
    QProcess p;
    p.start("python3", {"-c",
                        "import sqlite3,sys,json;c=sqlite3.connect(sys.argv[1]);"
                        "print(json.dumps([[r[0],json.loads(r[1]),json.loads(r[2])] for r in "
                        "c.execute('select cmd, headers, payload from requests order by id')]))",
                        db_});
    EXPECT_TRUE(p.waitForFinished(20000));
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
  }
  QJsonArray rowsOf(int cmd) {
    QJsonArray out;
    for (const auto& r : rows())
      if (r.toArray()[0].toInt() == cmd) out.append(r);
    return out;
  }

  void writeStrategy(const QByteArray& json) {
    QFile f(strategyFile_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(json);
  }

  QString runChild(const char* mode, bool crash) {
    QProcess child;
    child.setProcessEnvironment(kavro::testing::crashingChildEnvironment());
    child.start(KAVRO_CRASH_CHILD, {mode});
    EXPECT_TRUE(child.waitForFinished(90000));
    EXPECT_EQ(child.exitStatus(), crash ? QProcess::CrashExit : QProcess::NormalExit)
        << child.readAllStandardError().right(4000).toStdString();
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
  }
  void writeServices() {
    QDir().mkpath(platform::folders::config());
    QFile f(platform::folders::config() + "/services.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(QJsonObject{{"crash", QJsonObject{{"baseUrl", baseUrl()}}}}).toJson());
  }

  QTemporaryDir dir_;
  QString strategyFile_, db_;
  QProcess server_;
  int port_ = 0;
  bool started_ = false;
};

std::shared_ptr<DxlExpObj> sampleCrash() {
  auto e = std::make_shared<DxlExpObj>();
  e->setCrashType("100");
  e->setExceptionType("SIGSEGV");
  e->setCallStack("0 kavro main + 1");
  e->setValueMap(DxlStringMap{{"A33", "4242"}});
  return e;
}

std::shared_ptr<DxlExpObj> storedCrash(const QString& hash, qint64 timeMs) {
  auto e = sampleCrash();
  e->setHash(hash);
  e->setTime(timeMs);
  e->setCashTime(timeMs);
  DxlFilePersistHandler* store = DxlFilePersistHandler::sharedInstance();
  store->loadAllDatas();
  EXPECT_TRUE(store->saveOneCrash(e));
  EXPECT_TRUE(store->updateOneCrash(e));  // as the crash path leaves it: seen once, not sent
  return e;
}

TEST_F(CrashServer, StoresADecodedCrashUploadAndAnswersSuccess) {
  DxlModelBase::getDefualtAnaModel()->setAppId("io.kavro.test");
  auto payload = std::make_shared<DxlExceptionUploadPackage>();
  payload->list = {sampleCrash()};
  DxlReqDataPackage codec;
  codec.requestPackage = DxlRequestPackage::initWithData(DxlModelBase::getDefualtAnaModel(), 530, payload);
  DxlError error;
  auto frame = codec.createReqData(&error);
  ASSERT_TRUE(frame);
  auto reply = post("/analytics/dxlsync", *frame);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-length").toLongLong(), reply.body.size());
  auto response = codec.initWithRspData(reply.body, &error);
  ASSERT_TRUE(response);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(response->result, 0);
  EXPECT_EQ(response->gateWayIp, "127.0.0.1");
  EXPECT_NEAR(double(response->serverTime), double(QDateTime::currentMSecsSinceEpoch()), 60000);
  const QJsonArray crashes = rowsOf(530);
  ASSERT_EQ(crashes.size(), 1);
  const QJsonObject stored = crashes[0].toArray()[2].toObject();
  EXPECT_EQ(stored["productId"].toString(), "io.kavro.test");
  const QJsonObject crash = stored["data"].toObject()["list"].toArray()[0].toObject();
  EXPECT_EQ(crash["exceptionType"].toString(), "SIGSEGV");
  EXPECT_EQ(crash["callStack"].toString(), "0 kavro main + 1");
  EXPECT_EQ(crash["valueMap"].toObject()["A33"].toString(), "4242");
}

TEST_F(CrashServer, AnswersAStrategyQueryWithTheStrategyFile) {
  writeStrategy(R"({"enable": false, "queryEnable": true, "url": "http://127.0.0.1:1/x", "valueMap": {"isMerge": "true"}})");
  DxlProtocolDataRegister::sharedInstance()->registResponseObjectType<DxlLocalStrategy>(510);
  DxlReqDataPackage codec;
  codec.requestPackage = DxlRequestPackage::initWithData(DxlModelBase::getDefualtAnaModel(), 510, nullptr);
  DxlError error;
  auto reply = post("/analytics/dxlsync", *codec.createReqData(&error));
  auto response = codec.initWithRspData(reply.body, &error);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->cmd, 510);
  auto s = std::dynamic_pointer_cast<DxlLocalStrategy>(response->sBuffer);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->enable());
  EXPECT_TRUE(s->queryEnable());
  EXPECT_EQ(s->url(), "http://127.0.0.1:1/x");
  EXPECT_EQ(s->valueMap()->value("isMerge"), "true");
  ASSERT_EQ(rowsOf(510).size(), 1);
}

TEST_F(CrashServer, WithoutAStrategyFileQueriesGetAStrategyThatSwitchesTheReporterOn) {
  // The fixture's server names a strategy file that does not exist; this one names none.
  crashtest::ServerProcess bare;
  ASSERT_TRUE(bare.start(dir_.filePath("bare.db")));
  DxlProtocolDataRegister::sharedInstance()->registResponseObjectType<DxlLocalStrategy>(510);
  for (int port : {port_, bare.port()}) {
    DxlReqDataPackage codec;
    codec.requestPackage = DxlRequestPackage::initWithData(DxlModelBase::getDefualtAnaModel(), 510, nullptr);
    DxlError error;
    auto response = codec.initWithRspData(postTo(port, *codec.createReqData(&error)).body, &error);
    ASSERT_TRUE(response) << port;
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(response->cmd, 510);
    auto s = std::dynamic_pointer_cast<DxlLocalStrategy>(response->sBuffer);
    ASSERT_TRUE(s) << port;
    EXPECT_TRUE(s->enable());
    EXPECT_TRUE(s->queryEnable());
    EXPECT_TRUE(s->userInfoEnable());
    EXPECT_EQ(s->encKey(), "+!Y%#W&?");
    EXPECT_EQ(s->encPubKey(), "G{#R~N^}");
    EXPECT_EQ(s->url(), "");
    EXPECT_EQ(s->expUrl(), "");
  }
  EXPECT_EQ(bare.stop(), 0);
  // A reporter that asks this server stays on and keeps the strategy.
  writeServices();
  const QString out = runChild("report", false);
  EXPECT_TRUE(out.contains("enabled=1 handler=1")) << out.toStdString();
  EXPECT_TRUE(QFile::exists(DxlFilePersistHandler::sharedInstance()->cmmstrategyFile()));
}

TEST_F(CrashServer, AStrategyFileThatIsNoJsonObjectGivesNoStrategy) {
  // An operator's broken file must not switch reporters on behind the operator's back.
  writeStrategy(R"({"enable": false,)");
  DxlReqDataPackage codec;
  codec.requestPackage = DxlRequestPackage::initWithData(DxlModelBase::getDefualtAnaModel(), 510, nullptr);
  DxlError error;
  auto response = codec.initWithRspData(post("/analytics/dxlsync", *codec.createReqData(&error)).body, &error);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->result, 0);
  EXPECT_EQ(response->cmd, 0);
  EXPECT_FALSE(response->sBuffer);
}

TEST_F(CrashServer, RefusedRequestsLeaveNoRowAndTheServerGoesOn) {
  struct Case {
    const char* what;
    QByteArray body;
  };
  const Case cases[] = {
      {"too short for a frame", QByteArray("ab")},
      {"not a frame", QByteArray(64, '\xFF')},
      {"a cut-off envelope", QByteArray("\x00\x00\x00\x10\x10\x02\x2C", 7)},
      {"a crash upload without its payload", crashtest::frame(530)},
      {"a user-information upload without its payload", crashtest::frame(520)},
      {"a query with summaries but without them", crashtest::frame(540)},
      {"an unknown command", crashtest::frame(999)},
      {"an unknown command with a payload", crashtest::frame(999, crashtest::crashPayload("x"))},
      {"a payload under another key",
       crashtest::frame(530, crashtest::crashPayload("x"), "session", "abcdefgh")},
      {"a payload that is not gzip", crashtest::frameSealed(530, *DxlEncryptUtil::enCryptDES("plain", "+!Y%#W&?"))},
      {"a payload that is no crash record",
       crashtest::frame(530, QByteArray("\x0A\x0B\x0C", 3))},
      {"a crash upload of no crash", crashtest::frame(530, QByteArray("\x09\x0C", 2))},
      // The frame's own length and the body disagree.
      {"a whole frame followed by junk", crashtest::frame(530, crashtest::crashPayload("x")) + "junk"},
      {"a whole frame followed by another", crashtest::frame(510) + crashtest::frame(510)},
      {"a frame whose length is one byte short",
       [] {
         QByteArray f = crashtest::frame(530, crashtest::crashPayload("x"));
         f[3] = char(f[3] - 1);
         return f;
       }()},
  };
  for (const Case& c : cases) {
    const auto reply = post("/analytics/dxlsync", c.body);
    EXPECT_EQ(reply.status, 400) << c.what;
    EXPECT_FALSE(reply.body.isEmpty()) << c.what << ": the refusal says why";
  }
  EXPECT_EQ(rows().size(), 0) << QJsonDocument(rows()).toJson().toStdString();
  DxlReqDataPackage codec;
  codec.requestPackage = DxlRequestPackage::initWithData(DxlModelBase::getDefualtAnaModel(), 510, nullptr);
  DxlError error;
  EXPECT_EQ(post("/analytics/dxlsync", *codec.createReqData(&error)).status, 200);
  EXPECT_EQ(rows().size(), 1);
}

// Crash logs and device ids: whatever the umask the server runs under.
TEST_F(CrashServer, TheDatabaseAndItsJournalsAreTheOwnersAlone) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "a database another umask made" : "a new database");
    QTemporaryDir dir;
    const QString db = dir.filePath("private.db");
    if (existing) {
      QFile f(db);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.close();
      ASSERT_EQ(::chmod(QFile::encodeName(db).constData(), 0644), 0);
    }
    const mode_t previous = ::umask(0022);
    crashtest::ServerProcess server;
    const bool started = server.start(db);
    ::umask(previous);
    ASSERT_TRUE(started);
    EXPECT_EQ(crashtest::postOnce(server.port(), crashtest::frame(530, crashtest::crashPayload("0 main"))).status, 200);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat st{};
      ASSERT_EQ(::stat(QFile::encodeName(db + suffix).constData(), &st), 0) << suffix;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << "private.db" << suffix;
    }
    EXPECT_EQ(server.stop(), 0);
  }
}

// One record the server refuses as such must not hold back the ones behind it, nor go out again
// at every start.
TEST_F(CrashServer, ARecordTheServerRefusesIsSetAsideAndTheNextOneIsStored) {
  DxlFilePersistHandler* store = DxlFilePersistHandler::sharedInstance();
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // First in the store's order; larger than the server keeps once stored (refused with 400).
  auto refused = storedCrash("00000000000000000000000000000000", now);
  refused->setCallStack(QString(3 * 1024 * 1024, 'x'));
  ASSERT_TRUE(store->updateOneCrash(refused));
  storedCrash("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", now);
  ASSERT_TRUE(DxlCrashUploadHandler::sharedInstance()->uploadCrashes());
  ASSERT_TRUE(platform::dispatch::waitForGlobalQueuesForTesting(120000));
  const QJsonArray uploads = rowsOf(530);
  ASSERT_EQ(uploads.size(), 1) << QJsonDocument(rows()).toJson().toStdString();
  EXPECT_EQ(uploads[0].toArray()[2].toObject()["data"].toObject()["list"].toArray()[0].toObject()["callStack"].toString(),
            "0 kavro main + 1");
  store->loadAllDatas();
  EXPECT_FALSE(store->hasCrash());
  const QStringList aside = QDir(store->folderPath()).entryList({"*.setaside"}, QDir::Files | QDir::Hidden);
  ASSERT_EQ(aside.size(), 1);
  EXPECT_TRUE(dxlfile::read(store->folderPath() + '/' + aside[0])->contains(QByteArray(1024, 'x')))
      << "the refused record is kept whole for a person";
  // The next start sends nothing more.
  EXPECT_FALSE(DxlCrashUploadHandler::sharedInstance()->doUpload());
  ASSERT_TRUE(platform::dispatch::waitForGlobalQueuesForTesting(120000));
  EXPECT_EQ(rowsOf(530).size(), 1);

  // An address the server does not serve (404) is no fault of the record: it stays for later.
  auto wrongPath = std::make_shared<DxlLocalStrategy>();
  wrongPath->setEnable(true);
  wrongPath->setExpUrl(baseUrl() + "/elsewhere");
  ASSERT_TRUE(DxlCrashModule::sharedInstance()->processStrategy(wrongPath));
  storedCrash("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", now);
  ASSERT_TRUE(DxlCrashUploadHandler::sharedInstance()->uploadCrashes());
  ASSERT_TRUE(platform::dispatch::waitForGlobalQueuesForTesting(120000));
  EXPECT_TRUE(store->getCrashWithMd5("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
  EXPECT_EQ(QDir(store->folderPath()).entryList({"*.setaside"}, QDir::Files | QDir::Hidden).size(), 1);
}

// A program that crashes a second after every start: each start stores the previous run's
// crash at once and sends it, so the crashes reach the server while the loop goes on.
TEST_F(CrashServer, ACrashLoopAtStartReachesTheServer) {
  writeServices();
  for (int run = 0; run < 3; ++run) runChild("segv-1s", true);
  const QJsonArray uploads = rowsOf(530);
  ASSERT_GE(uploads.size(), 1) << QJsonDocument(rows()).toJson().toStdString();
  for (const auto& u : uploads) {
    const QJsonObject crash = u.toArray()[2].toObject()["data"].toObject()["list"].toArray()[0].toObject();
    EXPECT_EQ(crash["exceptionType"].toString(), "SIGSEGV");
    EXPECT_TRUE(crash["callStack"].toString().contains("kavroCrashChildSegfault")) << crash["callStack"].toString().toStdString();
  }
  std::printf("crash loop: %lld of the 2 earlier crashes reached the server within the runs\n",
              static_cast<long long>(uploads.size()));
}

TEST_F(CrashServer, UploadsOfEveryKindAreStoredWithTheirPayload) {
  EXPECT_EQ(post("/analytics/dxlsync", crashtest::frame(520, crashtest::userInfoPayload())).status, 200);
  EXPECT_EQ(post("/analytics/dxlsync", crashtest::frame(540, crashtest::userInfoPayload())).status, 200);
  EXPECT_EQ(post("/analytics/dxlsync", crashtest::frame(530, crashtest::crashPayload("0 main"))).status, 200);
  const QJsonArray stored = rows();
  ASSERT_EQ(stored.size(), 3);
  for (int i : {0, 1}) {
    const QJsonObject data = stored[i].toArray()[2].toObject()["data"].toObject();
    EXPECT_EQ(data["summaryInfos"].toArray()[0].toObject()["userid"].toString(), "user") << i;
  }
  EXPECT_EQ(stored[2].toArray()[2].toObject()["data"].toObject()["list"].toArray()[0].toObject()["callStack"].toString(),
            "0 main");
  EXPECT_EQ(stored[2].toArray()[1].toObject()["REMOTE_ADDR"].toString(), "127.0.0.1");
}

TEST_F(CrashServer, ACrashedRunIsUploadedAtTheNextLaunchWithTheStartSummary) {
  writeServices();
  runChild("segv", true);
  const QString out = runChild("report", false);
  EXPECT_TRUE(out.contains("crashes=0")) << out.toStdString();
  const QJsonArray uploads = rowsOf(530);
  ASSERT_EQ(uploads.size(), 1) << QJsonDocument(rows()).toJson().toStdString();
  const QJsonObject upload = uploads[0].toArray()[2].toObject();
  const QJsonArray list = upload["data"].toObject()["list"].toArray();
  ASSERT_EQ(list.size(), 1);
  const QJsonObject crash = list[0].toObject();
  EXPECT_EQ(crash["exceptionType"].toString(), "SIGSEGV");
  EXPECT_EQ(crash["causedBy"].toString(), "SEGV_MAPERR");
  EXPECT_EQ(crash["excepitonAddress"].toString(), "0x0000000000000010");
  EXPECT_TRUE(crash["callStack"].toString().contains("kavroCrashChildSegfault"));
  EXPECT_EQ(crash["userId"].toString(), "child-user");
  EXPECT_FALSE(crash["valueMap"].toObject()["A33"].toString().isEmpty());
  EXPECT_EQ(uploads[0].toArray()[1].toObject()["pid"].toString(), "io.kavro.crashchild");
  // A start summary went along with a strategy query or on its own.
  bool summary = false;
  for (int cmd : {520, 540})
    for (const auto& r : rowsOf(cmd))
      for (const auto& s : r.toArray()[2].toObject()["data"].toObject()["summaryInfos"].toArray())
        if (s.toObject()["startType"].toInt() == 1) summary = true;
  EXPECT_TRUE(summary) << QJsonDocument(rows()).toJson().toStdString();
  // The store of this home holds the crash no more.
  DxlFilePersistHandler::sharedInstance()->loadAllDatas();
  EXPECT_FALSE(DxlFilePersistHandler::sharedInstance()->hasCrash());
}

// A crash whose handler faulted again, and one whose run was killed while its dump was being
// written: each dump holds its parts up to there, and the next start stores and sends that.
TEST_F(CrashServer, ACrashWhoseHandlerFaultedOrWasKilledReachesTheServerAtTheNextStart) {
  writeServices();
  for (const char* mode : {"segv-handler-faults", "segv-handler-stops"}) {
    SCOPED_TRACE(mode);
    QProcess child;
    child.setProcessEnvironment(kavro::testing::crashingChildEnvironment());
    child.start(KAVRO_CRASH_CHILD, {mode});
    if (std::strcmp(mode, "segv-handler-stops") == 0) {
      QByteArray out;
      while (!out.contains("stopped\n") && child.waitForReadyRead(30000)) out += child.readAllStandardOutput();
      ASSERT_TRUE(out.contains("stopped\n")) << child.readAllStandardError().right(4000).toStdString();
      ::kill(pid_t(child.processId()), SIGKILL);
    }
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(runChild("report", false).contains("crashes=0"));
  }
  const QJsonArray uploads = rowsOf(530);
  ASSERT_EQ(uploads.size(), 2) << QJsonDocument(rows()).toJson().toStdString();
  for (const auto& u : uploads) {
    const QJsonObject crash = u.toArray()[2].toObject()["data"].toObject()["list"].toArray()[0].toObject();
    EXPECT_EQ(crash["exceptionType"].toString(), "SIGSEGV");
    EXPECT_EQ(crash["excepitonAddress"].toString(), "0x0000000000000010");
    EXPECT_TRUE(crash["callStack"].toString().contains("kavroCrashChildSegfault")) << crash["callStack"].toString().toStdString();
    EXPECT_EQ(crash["userId"].toString(), "child-user");
  }
  EXPECT_TRUE(QDir(DxlFilePersistHandler::sharedInstance()->folderPath())
                  .entryList({"*" + DxlCrashHandler::kSetAsideSuffix}, QDir::Files | QDir::Hidden)
                  .isEmpty());
}

// Two programs on one home find the same stored crash at their start: it reaches the server once.
TEST_F(CrashServer, TwoProgramsOnOneHomeSendAStoredCrashOnce) {
  QFile::remove(platform::folders::config() + "/services.json");
  runChild("segv", true);
  // Read back by a start that names no server: the crash waits in the store.
  EXPECT_TRUE(runChild("last-close", false).contains("stored=1"));
  writeServices();
  QProcess first, second;
  for (QProcess* p : {&first, &second}) {
    p->setProcessEnvironment(kavro::testing::crashingChildEnvironment());
    p->start(KAVRO_CRASH_CHILD, {"report"});
  }
  for (QProcess* p : {&first, &second}) {
    EXPECT_TRUE(p->waitForFinished(90000));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(p->readAllStandardOutput().contains("crashes=0"));
  }
  EXPECT_EQ(rowsOf(530).size(), 1) << QJsonDocument(rows()).toJson().toStdString();
}

// A stored strategy that does not read is as good as none: the server is asked for one, and
// its answer is stored in place of the damaged file.
TEST_F(CrashServer, ADamagedStoredStrategyIsAskedForAgainAndReportingStaysOn) {
  writeServices();
  DxlFilePersistHandler* store = DxlFilePersistHandler::sharedInstance();
  ASSERT_TRUE(dxlfile::makePrivateFolder(store->folderPath()));
  ASSERT_TRUE(dxlfile::write(store->cmmstrategyFile(), "garbage\n"));
  const QString out = runChild("report", false);
  EXPECT_TRUE(out.contains("enabled=1 handler=1")) << out.toStdString();
  EXPECT_EQ(rowsOf(510).size() + rowsOf(540).size(), 1) << QJsonDocument(rows()).toJson().toStdString();
  DxlFilePersistHandler::resetForTesting();
  auto stored = DxlFilePersistHandler::sharedInstance()->loadCommonStrategyFile();
  ASSERT_TRUE(stored) << "the server's strategy replaced the damaged file";
  EXPECT_TRUE(stored->enable());
}

TEST_F(CrashServer, AStrategyWithEnableOffSwitchesTheReporterOff) {
  writeServices();
  writeStrategy(R"({"enable": false, "userInfoEnable": true, "queryEnable": true})");
  const QString out = runChild("report", false);
  EXPECT_TRUE(out.contains("enabled=0 handler=0")) << out.toStdString();
  EXPECT_TRUE(QFile::exists(DxlFilePersistHandler::sharedInstance()->cmmstrategyFile()));
}

TEST_F(CrashServer, AMalformedStrategyChangesNothing) {
  writeServices();
  writeStrategy(R"({"rawHex": "1001"})");  // no tag 0
  const QString out = runChild("report", false);
  EXPECT_TRUE(out.contains("enabled=1 handler=1")) << out.toStdString();
  EXPECT_FALSE(QFile::exists(DxlFilePersistHandler::sharedInstance()->cmmstrategyFile()));
  EXPECT_GE(rowsOf(540).size() + rowsOf(510).size(), 1);
}

TEST_F(CrashServer, EndsCleanlyOnSigint) {
  server_.kill();  // the fixture's server is replaced by one ended with SIGINT
  server_.waitForFinished();
  QProcess other;
  kavro::testing::endsWithThisProgram(other);
  const int port = freePort();
  other.start(KAVRO_CRASH_SERVER, {"--port", QString::number(port), "--db", dir_.filePath("other.db")});
  ASSERT_TRUE(other.waitForStarted());
  bool answering = false;
  for (int i = 0; i < 100 && !answering && other.state() == QProcess::Running; ++i) {
    answering = postTo(port, "x").status == 400;
    if (!answering) QThread::msleep(50);
  }
  ASSERT_TRUE(answering);
  const pid_t pid = pid_t(other.processId());
  ASSERT_GT(pid, 0) << "the server ended before it was asked to";
  ::kill(pid, SIGINT);
  ASSERT_TRUE(other.waitForFinished(10000));
  EXPECT_EQ(other.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(other.exitCode(), 0);
}

TEST_F(CrashServer, TheProgramComingForwardChecksTheStrategyAtMostOncePerSecond) {
  std::atomic<qint64> now{qint64(1765500000) * 1000};
  DxlDeviceUtil::setClockForTesting([&now] { return now.load(); });
  DxlProtocolDataRegister::sharedInstance()->registResponseObjectType<DxlLocalStrategy>(510);
  DxlCrashModule* module = DxlCrashModule::sharedInstance();
  module->registObserver();
  auto queries = [this] {
    qsizetype n = 0;
    for (const auto& r : rows()) n += r.toArray()[0].toInt() == 510 || r.toArray()[0].toInt() == 540;
    return n;
  };
  auto waitFor = [&](qsizetype n) {
    for (int i = 0; i < 120 && queries() < n; ++i) QThread::msleep(250);
    return queries();
  };
  // The strategy query that the activation asks for has no answer that would stop another.
  auto forgetLastQuery = [] {
    DxlStrategyQueryHandler::sharedInstance()->resetState();
    DxlModelBase::getDefualtAnaModel()->setKey("last_st_time", QString());
  };
  auto* center = platform::NotificationCenter::defaultCenter();

  center->post(platform::ApplicationWillBecomeActiveNotification);
  EXPECT_EQ(waitFor(1), 1);
  // The handler records the day of its query last, after it has applied the strategy the
  // server sent: only then is there nothing left for the query to write.
  for (int i = 0; i < 400 && DxlModelBase::getDefualtAnaModel()->getKey("last_st_time").toString().isEmpty(); ++i)
    QThread::msleep(25);
  forgetLastQuery();
  now += 500;
  center->post(platform::ApplicationWillResignActiveNotification);
  center->post(platform::ApplicationWillBecomeActiveNotification);
  QThread::msleep(1500);  // a query it wrongly started would have reached the server by now
  EXPECT_EQ(queries(), 1) << "an activation within a second of the last one checks nothing";
  EXPECT_EQ(DxlModelBase::getDefualtAnaModel()->backGroundTime(), now.load());

  now += 1000;
  center->post(platform::ApplicationWillBecomeActiveNotification);
  EXPECT_EQ(waitFor(2), 2);
  EXPECT_EQ(DxlModelBase::getDefualtAnaModel()->resumeTime(), now.load());

  module->unregistObserver();
  DxlDeviceUtil::setClockForTesting({});
}

// What a crash upload started by hand reports, and the upload-allowed notice after every upload.
struct UploadNotices : DxlCrashUploadDelegate, DxlCanUploadDelegate {
  std::atomic<int> succeeded{0}, failed{0};
  platform::dispatch::Semaphore asked;
  void onCrashUploadSucess() override { ++succeeded; }
  void onCrashUploadFailed() override { ++failed; }
  bool isUploadAllowed() override {
    asked.signal();
    throw std::runtime_error("the delegate's own trouble");
  }
};

TEST_F(CrashServer, CrashUploadsByHandTellTheirDelegateAndTheSenderWaitsForTheEnd) {
  DxlFilePersistHandler* store = DxlFilePersistHandler::sharedInstance();
  auto handler = DxlCrashUploadHandler::sharedInstance();
  auto notices = std::make_shared<UploadNotices>();
  handler->setCanUploadDelegate(notices);
  const qint64 now = QDateTime::currentMSecsSinceEpoch();

  ASSERT_TRUE(handler->doUploadExps({storedCrash("BYHAND", now)}, "io.kavro.other", "9.9", true, notices));
  ASSERT_TRUE(notices->asked.wait(30));
  EXPECT_EQ(notices->succeeded, 1);
  EXPECT_EQ(notices->failed, 0);
  EXPECT_FALSE(handler->isUploading());
  EXPECT_FALSE(store->getCrashWithMd5("BYHAND"));
  ASSERT_EQ(rowsOf(530).size(), 1);
  const QJsonObject sent = rowsOf(530)[0].toArray()[2].toObject();
  EXPECT_EQ(sent["bundleId"].toString(), "io.kavro.other");
  EXPECT_EQ(sent["productVersion"].toString(), "9.9");

  // Sent and waited for: back as soon as the server has answered (or at most five seconds on).
  QElapsedTimer waited;
  waited.start();
  handler->checkAndUploadAfterCrash(storedCrash("AFTER", now));
  const qint64 took = waited.elapsed();
  if (took < 5000) {
    EXPECT_FALSE(handler->isUploading()) << "back before the upload ended";
  }
  ASSERT_TRUE(notices->asked.wait(30));
  EXPECT_EQ(rowsOf(530).size(), 2);
  EXPECT_FALSE(store->getCrashWithMd5("AFTER"));

  // No server: the delegate hears of the failure and the crash stays for a later attempt.
  server_.terminate();
  ASSERT_TRUE(server_.waitForFinished(10000));
  ASSERT_TRUE(handler->doUploadExps({storedCrash("DOWN", now)}, QString(), QString(), true, notices));
  ASSERT_TRUE(notices->asked.wait(150));
  EXPECT_EQ(notices->failed, 1);
  EXPECT_FALSE(handler->isUploading());
  EXPECT_TRUE(store->getCrashWithMd5("DOWN"));
}

TEST_F(CrashServer, MergeModeSendsACrashFromYesterdayThatWasNeverSent) {
  // Noon of a fixed day; the crash was stored the evening before and never reached a server
  // (the last launch's upload failed). Dropping it as expired would lose the report unsent.
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 12;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  const qint64 noon = qint64(mktime(&tm)) * 1000;
  DxlDeviceUtil::setClockForTesting([noon] { return noon; });
  storedCrash("EVENING", noon - 16 * 3600 * 1000);
  DxlCrashHandler::sharedInstance()->setExpMergeUpload(true);
  auto handler = DxlCrashUploadHandler::sharedInstance();
  ASSERT_TRUE(handler->doUpload());
  for (int i = 0; i < 600 && handler->isUploading(); ++i) QThread::msleep(50);
  ASSERT_EQ(rowsOf(530).size(), 1) << "sent, not dropped as expired";
  // Sent, and from before today: gone from the store.
  EXPECT_FALSE(DxlFilePersistHandler::sharedInstance()->hasCrash());
}

TEST_F(CrashServer, ASavedMergeStrategyFoldsTheRepeatsOfLaterRuns) {
  writeServices();
  writeStrategy(R"({"enable":true,"queryEnable":true,"userInfoEnable":true,"valueMap":{"isMerge":"true"}})");
  // An earlier run received the strategy and saved it; the server is down from then on.
  EXPECT_TRUE(runChild("report", false).contains("enabled=1"));
  ASSERT_TRUE(QFile::exists(DxlFilePersistHandler::sharedInstance()->cmmstrategyFile()));
  server_.terminate();
  ASSERT_TRUE(server_.waitForFinished(10000));
  const QString folder = DxlFilePersistHandler::sharedInstance()->folderPath();
  auto files = [&](const char* pattern) {
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden);
  };
  // Three runs, each ended by the same segmentation fault once its launch stored the crash
  // of the run before it (the first has none), and said so in its log.
  for (const char* line : {"", "<INFO> DXL: save one crash", "<INFO> DXL: merge save one crash"}) {
    QProcess child;
    child.setProcessEnvironment(kavro::testing::crashingChildEnvironment());
    child.start(KAVRO_CRASH_CHILD, {"later-segv"});
    EXPECT_TRUE(child.waitForFinished(90000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    const QString log = QString::fromUtf8(child.readAllStandardError());
    EXPECT_TRUE(log.contains(line)) << log.toStdString();
  }
  DxlFilePersistHandler::resetForTesting();
  DxlFilePersistHandler* store = DxlFilePersistHandler::sharedInstance();
  store->loadAllDatas();
  const auto crashes = store->getAllCrashed(10);
  ASSERT_EQ(crashes.size(), 1);
  EXPECT_EQ(crashes[0]->dcount(), 1);
  EXPECT_EQ(crashes[0]->crashType(), "200");
  EXPECT_EQ(files(".crash_*.data").size(), 2) << "one crash and the index: " << files(".crash_*").join(' ').toStdString();
}

TEST_F(CrashServer, RepliesCarryTheNetworkTheRequestWentOutOn) {
  struct Probe : DxlNetRequestDelegate {
    std::shared_ptr<DxlResponsePackage> response;
    platform::dispatch::Semaphore done;
    void finishWithResponse(const std::shared_ptr<DxlResponsePackage>& r, const std::shared_ptr<DxlRequestPackage>&) override {
      response = r;
      done.signal();
    }
    void failWithResponse(const std::optional<DxlError>&, const std::shared_ptr<DxlRequestPackage>&) override { done.signal(); }
  } probe;
  auto request = DxlNetRequest::initWithUrl(
      baseUrl() + "/analytics/dxlsync", DxlRequestPackage::initWithData(DxlModelBase::getDefualtAnaModel(), 510, nullptr), &probe);
  EXPECT_EQ(request->networkType, ~0ULL) << "unknown until sent";
  request->checkNetStatus = false;
  request->startAsync();
  ASSERT_TRUE(probe.done.wait(30));
  ASSERT_TRUE(probe.response);
  EXPECT_EQ(request->networkType, 0u);
  EXPECT_EQ(probe.response->networkType, 0u);
  EXPECT_TRUE(platform::dispatch::waitForGlobalQueuesForTesting(30000));
}

TEST_F(CrashServer, AFrozenMainLoopIsKeptAsABlockAndSentOnRequest) {
  CrashReporter* reporter = CrashReporter::sharedInstance();
  DxlBlockMonitor* monitor = DxlBlockMonitor::sharedInstance();
  EXPECT_FALSE(reporter->checkBlockDataExistAndReport()) << "nothing kept yet";
  auto turnLoop = [](int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  };
  reporter->startBlockMonitor();
  turnLoop(500);
  EXPECT_TRUE(monitor->blocks().isEmpty()) << "a turning loop is no block";
  QThread::msleep(DxlBlockMonitor::kThresholdMs + 600);  // the main thread frozen
  for (int i = 0; i < 200 && monitor->blocks().isEmpty(); ++i) turnLoop(50);
  reporter->stopBlockMonitor();
  ASSERT_EQ(monitor->blocks().size(), 1);
  const QRegularExpressionMatch lasted =
      QRegularExpression("did not answer for (\\d+) ms").match(monitor->blocks()[0]->causedBy());
  ASSERT_TRUE(lasted.hasMatch()) << monitor->blocks()[0]->causedBy().toStdString();
  EXPECT_GE(lasted.captured(1).toInt(), DxlBlockMonitor::kThresholdMs);

  ASSERT_TRUE(reporter->checkBlockDataExistAndReport());
  for (int i = 0; i < 600 && !monitor->blocks().isEmpty(); ++i) QThread::msleep(50);
  EXPECT_TRUE(monitor->blocks().isEmpty()) << "forgotten once the server took them";
  const QJsonArray sent = rowsOf(530);
  ASSERT_EQ(sent.size(), 1);
  const QJsonObject block = sent[0].toArray()[2].toObject()["data"].toObject()["list"].toArray()[0].toObject();
  EXPECT_EQ(block["exceptionType"].toString(), "MainThreadBlocked");
  EXPECT_FALSE(reporter->checkBlockDataExistAndReport());
}

}  // namespace
