// The real program in a session without an accessibility bus: scroll capture stays off (a stored
// switch is cleared), and the launcher's scroll action is refused with a reason the user sees.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <sys/resource.h>
#include <memory>
#include <vector>

#include "KavroSession.h"
#include "support/NotificationRecorder.h"

using e2e::KavroSession;
using e2e::run;
using e2e::waitUntil;

namespace {

constexpr quint16 kControlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

// A session bus of the test's own on which nothing can be started: no accessibility bus.
class BareSessionBus {
 public:
  bool start() {
    QFile conf(dir_.filePath("session.conf"));
    if (!conf.open(QIODevice::WriteOnly)) return false;
    conf.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>)");
    conf.close();
    daemon_.start("dbus-daemon", {"--config-file=" + conf.fileName(), "--nofork", "--print-address=1"});
    if (!daemon_.waitForStarted(5000)) return false;
    while (!daemon_.canReadLine())
      if (!daemon_.waitForReadyRead(5000)) return false;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    return !address_.isEmpty();
  }
  ~BareSessionBus() {
    QDBusConnection::disconnectFromBus("bare-session");
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  QString address() const { return address_; }
  QDBusConnection connection() const { return QDBusConnection::connectToBus(address_, "bare-session"); }

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
};

QJsonObject storedDefaults(const KavroSession& session) {
  QFile f(session.home() + "/.config/Kavro/defaults.json");
  return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

TEST(ProgramGatesTest, WithoutAnAccessibilityBusScrollCaptureIsOffAndItsActionSaysWhy) {
  BareSessionBus bus;
  ASSERT_TRUE(bus.start());
  kavro::testing::NotificationRecorder notifications;
  ASSERT_TRUE(notifications.start(bus.connection()));

  KavroSession session(QJsonObject{{"savetype", 1}, {"scrollcaptureenabled", true}});
  session.setEnvironment("DBUS_SESSION_BUS_ADDRESS", bus.address());
  session.setEnvironment("AT_SPI_BUS_ADDRESS", QString());
  ASSERT_TRUE(session.startTrayHost());
  ASSERT_TRUE(session.startKavro());
  ASSERT_TRUE(waitUntil([&] { return KavroSession::comboTaken(KavroSession::keycodeOf("d"), kControlShift); }, 15000))
      << "hot keys never registered\n" << session.output().toStdString();

  // The switch the user left on is cleared: this desktop cannot scroll other programs.
  EXPECT_TRUE(waitUntil([&] { return storedDefaults(session).value("scrollcaptureenabled") == QJsonValue(false); }, 10000))
      << QJsonDocument(storedDefaults(session)).toJson().toStdString() << session.output().toStdString();

  EXPECT_EQ(session.startAgain({"--action", "scrollCapture"}), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notifications.shown.isEmpty(); }, 10000))
      << "the refused action said nothing\n" << session.output().toStdString();
  const auto& shown = notifications.shown.first();
  EXPECT_EQ(shown.summary, QString::fromUtf8("滚动截图未开启"));
  EXPECT_TRUE(shown.body.contains(QString::fromUtf8("辅助功能"))) << shown.body.toStdString();
  EXPECT_TRUE(session.kavroRunning());
}

// Hand edits the program cannot use: a hot key of the wrong kind is held as its default, a
// services file that is no object leaves the services off, and the user is told of both.
TEST(ProgramGatesTest, AWrongKindOfHotKeyAndABadServicesFileAreToldAndTheDefaultHotKeyHolds) {
  BareSessionBus bus;
  ASSERT_TRUE(bus.start());
  kavro::testing::NotificationRecorder notifications;
  ASSERT_TRUE(notifications.start(bus.connection()));

  KavroSession session(QJsonObject{{"savetype", 1}, {"areahotkey", 5}});
  QFile services(session.home() + "/.config/Kavro/services.json");
  ASSERT_TRUE(services.open(QIODevice::WriteOnly));
  services.write(R"([{"stickers": {"baseUrl": "http://127.0.0.1:1/"}}])");
  services.close();
  session.setEnvironment("DBUS_SESSION_BUS_ADDRESS", bus.address());
  ASSERT_TRUE(session.startTrayHost());
  ASSERT_TRUE(session.startKavro());
  ASSERT_TRUE(waitUntil([&] { return KavroSession::comboTaken(KavroSession::keycodeOf("a"), kControlShift); }, 15000))
      << "the default area hot key was not taken\n" << session.output().toStdString();

  ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.shown.size() >= 2; }, 10000))
      << notifications.shown.size() << " notices\n" << session.output().toStdString();
  QStringList shown;
  for (const auto& n : notifications.shown) shown << n.summary + " | " + n.body;
  shown.sort();
  const QString folder = session.home() + "/.config/Kavro";
  EXPECT_EQ(shown, (QStringList{
                       QString::fromUtf8("卡沃的服务配置有误 | %1/services.json：最外层是数组，不是对象。所有外部服务都不会启用。")
                           .arg(folder),
                       QString::fromUtf8("卡沃的设置无法读取 | %1/defaults.json 中的设置 areahotkey 类型不对，现使用默认设置；"
                                         "文件中的原值保持不变，直到重新设定这些设置。")
                           .arg(folder)}));
  EXPECT_EQ(storedDefaults(session).value("areahotkey"), QJsonValue(5));
  EXPECT_TRUE(session.kavroRunning());
}

// A desktop with no notification service (a bare window manager and a tray): the refusal shows
// in a window of the program's own, which a click closes.
TEST(ProgramGatesTest, WithoutANotificationServiceTheRefusalShowsInAWindowOfItsOwn) {
  BareSessionBus bus;
  ASSERT_TRUE(bus.start());
  KavroSession session(QJsonObject{{"savetype", 1}});
  session.setEnvironment("DBUS_SESSION_BUS_ADDRESS", bus.address());
  session.setEnvironment("AT_SPI_BUS_ADDRESS", QString());
  ASSERT_TRUE(session.startTrayHost());
  ASSERT_TRUE(session.startKavro());
  ASSERT_TRUE(waitUntil([&] { return KavroSession::comboTaken(KavroSession::keycodeOf("d"), kControlShift); }, 15000))
      << "hot keys never registered\n" << session.output().toStdString();

  const auto findWindow = [] {
    return run("xdotool", {"search", "--onlyvisible", "--name", QString::fromUtf8("^滚动截图未开启$")}).trimmed();
  };
  ASSERT_TRUE(findWindow().isEmpty());
  EXPECT_EQ(session.startAgain({"--action", "scrollCapture"}), 0);
  QString window;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !(window = findWindow()).isEmpty(); }, 10000))
      << "the refused action showed nothing\n" << session.output().toStdString();
  window = window.section('\n', 0, 0);

  run("xdotool", {"mousemove", "--window", window, "20", "10", "click", "1"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return findWindow().isEmpty(); }, 5000)) << "a click did not close it";
  EXPECT_TRUE(session.kavroRunning());
}

// Busy loops on every core, each ended by `timeout` even if this test dies, and killed when it
// goes out of scope.
class CpuBurner {
 public:
  explicit CpuBurner(int seconds) {
    for (int i = 0, n = QThread::idealThreadCount(); i < n; ++i) {
      auto p = std::make_unique<QProcess>();
      p->start("timeout", {QString::number(seconds), "sh", "-c", "while :; do :; done"});
      if (p->waitForStarted(5000)) burners_.push_back(std::move(p));
    }
  }
  ~CpuBurner() {
    // SIGTERM, not SIGKILL: `timeout` passes it on to its loop, while a killed `timeout` would
    // leave the loop spinning for good.
    for (auto& p : burners_) p->terminate();
    for (auto& p : burners_)
      if (!p->waitForFinished(5000)) p->kill();
  }
  int count() const { return int(burners_.size()); }

 private:
  std::vector<std::unique_ptr<QProcess>> burners_;
};

// Fifty later starts at the very first moment of a start (its launcher has just taken the start
// lock), each handing over a file: none is lost. Each ends at once with success, and the program
// tries every file (these are no pictures, and it says so for each).
TEST(ProgramGatesTest, ABurstOfLaterStartsAtTheFirstMomentOfAStartIsAllHandedOver) {
  KavroSession session(QJsonObject{{"savetype", 1}});
  ASSERT_TRUE(session.startTrayHost());
  constexpr int kStarts = 50;
  QStringList files;
  for (int i = 0; i < kStarts; ++i) {
    files << session.home() + QStringLiteral("/burst-%1.png").arg(i);
    QFile f(files.last());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
  }
  QDir run(session.home() + "/run");
  const auto has = [&](const char* pattern) {
    return !run.entryList({pattern}, QDir::System | QDir::Files).isEmpty();
  };
  // On an idle machine the start takes its lock and opens its socket a few milliseconds apart:
  // watched closely, and started again (in a runtime folder of its own) when the socket came first.
  bool firstMoment = false;
  for (int attempt = 0; attempt < 10 && !firstMoment; ++attempt) {
    if (attempt) {
      session.stopKavro();
      const QString folder = session.home() + QStringLiteral("/run%1").arg(attempt);
      ASSERT_TRUE(QDir().mkpath(folder));
      QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
      session.setEnvironment("XDG_RUNTIME_DIR", folder);
      run.setPath(folder);
    }
    ASSERT_TRUE(session.startKavro());
    QElapsedTimer waited;
    waited.start();
    while (!has("*.socket.lock") && waited.elapsed() < 20000) QThread::usleep(200);
    ASSERT_TRUE(has("*.socket.lock")) << "the start never took its lock\n" << session.output().toStdString();
    firstMoment = !has("*.socket");
  }
  ASSERT_TRUE(firstMoment) << "not the first moment any more, in ten starts";
  std::vector<std::unique_ptr<QProcess>> starts;
  for (const QString& file : files) {
    starts.push_back(std::make_unique<QProcess>());
    starts.back()->setProcessEnvironment(session.environment());
    starts.back()->setProcessChannelMode(QProcess::MergedChannels);
    starts.back()->start(KAVRO_PROGRAM, {file});
  }
  for (size_t i = 0; i < starts.size(); ++i) {
    QProcess& p = *starts[i];
    ASSERT_TRUE(p.waitForFinished(180000)) << "start " << i << " did not end";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << "start " << i << ": " << p.readAll().toStdString();
  }
  EXPECT_TRUE(session.kavroRunning());
  QStringList untried;
  EXPECT_TRUE(waitUntil(
      [&] {
        const QString out = session.output();
        untried.clear();
        for (int i = 0; i < kStarts; ++i)
          if (!out.contains(QStringLiteral("cannot open an image: burst-%1.png:").arg(i))) untried << QString::number(i);
        return untried.isEmpty();
      },
      60000))
      << "files never tried: " << untried.join(' ').toStdString() << "\n" << session.output().toStdString();
}

// A start under an open-files limit too small for it says so, naming the limit; one whose hard
// limit allows more raises its own and starts.
TEST(ProgramGatesTest, AnOpenFilesLimitTooSmallIsToldAndRaisedWhereItCanBe) {
  KavroSession session(QJsonObject{{"savetype", 1}});
  const auto start = [&](rlim_t soft, rlim_t hard, QProcess& p) {
    p.setProcessEnvironment(session.environment());
    p.setChildProcessModifier([soft, hard] {
      const rlimit files{soft, hard};
      ::setrlimit(RLIMIT_NOFILE, &files);
    });
    p.start(KAVRO_PROGRAM, {});
  };
  QProcess small;
  start(16, 16, small);
  ASSERT_TRUE(small.waitForFinished(30000));
  EXPECT_EQ(small.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(small.exitCode(), 1);
  const QString err = QString::fromLocal8Bit(small.readAllStandardError());
  EXPECT_TRUE(err.contains("the open-files limit (ulimit -n) is 16")) << err.toStdString();

  QProcess raised;
  start(16, 4096, raised);
  ASSERT_TRUE(waitUntil([&] { return KavroSession::comboTaken(KavroSession::keycodeOf("d"), kControlShift); }, 30000))
      << "the start with room under its hard limit did not come up\n" << raised.readAllStandardError().toStdString();
  QFile limits(QStringLiteral("/proc/%1/limits").arg(raised.processId()));
  ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QRegularExpression("Max open files +1024 +4096 ").match(QString::fromLatin1(limits.readAll())).hasMatch());
  raised.terminate();
  EXPECT_TRUE(raised.waitForFinished(10000));
}

// The area hot key pressed the moment the program holds it, on a machine whose every core is
// busy: the capture opens and its file is written, or the program says why it cannot; it never
// vanishes without a word.
TEST(ProgramGatesTest, AHotKeyPressedAtOnceUnderLoadCapturesOrSaysWhy) {
  BareSessionBus bus;
  ASSERT_TRUE(bus.start());
  kavro::testing::NotificationRecorder notifications;
  ASSERT_TRUE(notifications.start(bus.connection()));
  KavroSession session(QJsonObject{{"savetype", 1}});
  session.setEnvironment("DBUS_SESSION_BUS_ADDRESS", bus.address());
  ASSERT_TRUE(session.startTrayHost());

  CpuBurner burner(150);
  ASSERT_GT(burner.count(), 0);
  ASSERT_TRUE(session.startKavro());
  const quint8 a = KavroSession::keycodeOf("a");
  ASSERT_TRUE(waitUntil([&] { return KavroSession::comboTaken(a, kControlShift); }, 60000))
      << "hot keys never registered\n" << session.output().toStdString();
  run("xdotool", {"key", "ctrl+shift+a"});

  bool overlay = false;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    overlay = !run("xdotool", {"search", "--onlyvisible", "--name", "^Kavro capture$"}).trimmed().isEmpty();
    return overlay || !notifications.shown.isEmpty();
  }, 90000)) << "the hot key neither captured nor said why\n" << session.output().toStdString();
  if (!overlay) {
    EXPECT_FALSE(notifications.shown.first().body.isEmpty());
    return;
  }
  run("xdotool", {"mousemove", "100", "100", "mousedown", "1", "mousemove", "200", "180", "mousemove", "300", "250",
                  "mouseup", "1"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return session.savedFiles().size() == 1 || !notifications.shown.isEmpty(); }, 60000))
      << "no file and no word after the area capture\n" << session.output().toStdString();
  if (session.savedFiles().size() == 1) {
    EXPECT_GT(QFileInfo(session.downloads() + "/" + session.savedFiles().first()).size(), 0);
  }
}

}  // namespace
