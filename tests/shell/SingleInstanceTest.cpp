// One running Kavro: a second start hands its request over and exits.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <climits>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "ShellFixture.h"
#include "shell/EarlyHandover.h"
#include "shell/SingleInstance.h"

using shell::LaunchRequest;
using shell::SingleInstance;

namespace {

// A second start, on a thread of its own while this one serves.
SingleInstance::Role startAgain(const QString& name, const LaunchRequest& request) {
  auto future = std::async(std::launch::async, [&] { return SingleInstance(name).claimOrHandOver(request, 3000); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                              10000));
  return future.get();
}

// A running instance on a socket of its own that records the requests handed to it.
class ServingInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    first.onRequest = [this](const LaunchRequest& r) { received << r; };
    ASSERT_EQ(first.claimOrHandOver({}), SingleInstance::Role::Primary);
  }
  QTemporaryDir dir;
  const QString name = dir.filePath("kavro.socket");
  SingleInstance first{name};
  QList<LaunchRequest> received;
};

TEST_F(ServingInstanceTest, SecondStartHandsItsRequestToTheFirst) {

  const LaunchRequest files{{"/tmp/a.png", "/tmp/b c.jpg"}, {}};
  EXPECT_EQ(startAgain(name, files), SingleInstance::Role::HandedOver);
  EXPECT_EQ(startAgain(name, {{}, "areacap"}), SingleInstance::Role::HandedOver);
  EXPECT_EQ(startAgain(name, {}), SingleInstance::Role::HandedOver);
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 3; }, 5000));
  EXPECT_EQ(received[0].files, files.files);
  EXPECT_EQ(received[1].action, "areacap");
  EXPECT_TRUE(received[2].reopen());
}

// The launcher's own hand-over reaches the running program; with nobody listening the program
// starts as usual, and one that takes the connection but never answers is said to.
TEST_F(ServingInstanceTest, TheLauncherHandsARequestOverItself) {
  namespace early = shell::earlyhandover;
  std::string message;
  const char* argv[] = {"--action", "areacap", "/tmp/a b.png"};
  ASSERT_TRUE(early::requestMessage(3, argv, "/", &message));
  const QByteArray path = QFile::encodeName(name);
  auto future = std::async(std::launch::async, [&] { return early::handOver(path.constData(), message, 3000); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
  EXPECT_EQ(future.get(), early::Delivery::Delivered);
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 1; }, 5000));
  EXPECT_EQ(received[0].files, QStringList{"/tmp/a b.png"});
  EXPECT_EQ(received[0].action, "areacap");

  EXPECT_EQ(early::handOver(QFile::encodeName(dir.filePath("none.socket")).constData(), message, 3000),
            early::Delivery::NoServer);

  // A socket that is listened on but never served (this thread does not turn its loop).
  const QString silentName = dir.filePath("silent.socket");
  const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, QFile::encodeName(silentName).constData());
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(early::handOver(QFile::encodeName(silentName).constData(), message, 300), early::Delivery::Unanswered);
  EXPECT_LT(clock.elapsed(), 3000);
  ::close(silent);
}

// A burst of later starts while the program is still starting (its main thread busy, its
// requests held): every one is answered at once, none is lost, and they reach the program in
// order once it lets them go.
TEST_F(ServingInstanceTest, ABurstWhileStartingIsAnsweredAndHandedOnOnceReleased) {
  namespace early = shell::earlyhandover;
  first.holdRequests(true);
  constexpr int kStarts = 50;
  std::vector<std::future<early::Delivery>> starts;
  const QByteArray path = QFile::encodeName(name);
  for (int i = 0; i < kStarts; ++i)
    starts.push_back(std::async(std::launch::async, [&path, i] {
      std::string message;
      const std::string file = "/tmp/burst-" + std::to_string(i) + ".png";
      const char* argv[] = {file.c_str()};
      EXPECT_TRUE(early::requestMessage(1, argv, "/", &message));
      return early::handOver(path.constData(), message, 5000);
    }));
  // This thread turns no loop meanwhile, as a program busy starting.
  for (auto& s : starts) EXPECT_EQ(s.get(), early::Delivery::Delivered);
  QCoreApplication::processEvents();
  EXPECT_TRUE(received.isEmpty()) << "handed on while held";
  first.holdRequests(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == kStarts; }, 10000)) << received.size();
  QSet<QString> files;
  for (const LaunchRequest& r : received) files << r.files.value(0);
  EXPECT_EQ(files.size(), kStarts);
  // Later ones go straight on.
  EXPECT_EQ(startAgain(name, {{"/tmp/after.png"}, {}}), SingleInstance::Role::HandedOver);
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == kStarts + 1; }, 5000));
  EXPECT_EQ(received.last().files, QStringList{"/tmp/after.png"});
}

TEST(SingleInstanceTest, SocketLeftByAnEndedProgramIsTakenOver) {
  QTemporaryDir dir;
  const QString name = dir.filePath("kavro.socket");
  {
    SingleInstance ended(name);
    ASSERT_EQ(ended.claimOrHandOver({}), SingleInstance::Role::Primary);
  }
  // A dead socket file is in the way.
  QFile stale(name);
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  SingleInstance next(name);
  EXPECT_EQ(next.claimOrHandOver({}), SingleInstance::Role::Primary);
}

TEST(SingleInstanceTest, OnlyALiveStartHoldsTheStartLock) {
  QTemporaryDir dir;
  const QString name = dir.filePath("kavro.socket");
  const QString lockPath = name + ".lock";
  const int held = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // Another start is on its way: this one waits its time, finds no server and goes on alone.
  EXPECT_EQ(SingleInstance(name).claimOrHandOver({}, 300, 300), SingleInstance::Role::Failed);
  // That start died: its file stays behind, unlocked, and holds nobody.
  ::close(held);
  ASSERT_TRUE(QFileInfo::exists(lockPath));
  SingleInstance next(name);
  EXPECT_EQ(next.claimOrHandOver({}, 300), SingleInstance::Role::Primary);
  EXPECT_FALSE(QFileInfo::exists(lockPath));
}

// The launcher takes the start lock before the program loads; the program's claim goes on
// with it rather than waiting on itself, and lets go of one that is not its file's.
TEST(SingleInstanceTest, AStartLockTakenByTheLauncherIsCarriedOn) {
  QTemporaryDir dir;
  const QString name = dir.filePath("kavro.socket");
  auto lockOn = [](const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    return fd;
  };
  SingleInstance::adoptStartLock(lockOn(name + ".lock"));
  {
    SingleInstance first(name);
    EXPECT_EQ(first.claimOrHandOver({}, 300), SingleInstance::Role::Primary);
    EXPECT_FALSE(QFileInfo::exists(name + ".lock")) << "the lock was not let go after the claim";
  }

  const QString other = dir.filePath("other.lock");
  SingleInstance::adoptStartLock(lockOn(other));
  SingleInstance second(name);
  EXPECT_EQ(second.claimOrHandOver({}, 300), SingleInstance::Role::Primary);
  const int again = ::open(QFile::encodeName(other).constData(), O_RDWR | O_CLOEXEC);
  EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0) << "a lock on another file is still held";
  ::close(again);
}

TEST_F(ServingInstanceTest, MalformedMessagesAreRefused) {
  for (const QByteArray& bad : {QByteArray("hello\n"), QByteArray("{\"files\":3,\"action\":\"\"}\n"),
                                QByteArray("[1,2]\n")}) {
    QLocalSocket s;
    s.connectToServer(name);
    ASSERT_TRUE(s.waitForConnected(10000));
    s.write(bad);
    s.flush();
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.state() == QLocalSocket::UnconnectedState; }, 10000));
    EXPECT_FALSE(s.canReadLine());
  }
  EXPECT_TRUE(received.isEmpty());
}

TEST_F(ServingInstanceTest, OversizedRequestsAreRefusedAndTheServerStaysResponsive) {
  const QString longest = "/" + QString(PATH_MAX - 1, 'p');
  struct Case {
    LaunchRequest request;
    bool taken;
  };
  for (const Case& c : {Case{{{"/" + QString(1 << 20, 'p')}, {}}, false}, Case{{{longest + "p"}, {}}, false},
                        Case{{QStringList(LaunchRequest::kMaxFiles + 1, "/tmp/a.png"), {}}, false},
                        Case{{{}, QString(100000, 'a')}, false}, Case{{{longest}, {}}, true},
                        Case{{QStringList(LaunchRequest::kMaxFiles, "/tmp/a.png"), {}}, true}}) {
    EXPECT_EQ(c.request.isWithinLimits(), c.taken);
    // Sent raw, as a hostile client would: the sender's own check is not what protects us.
    QLocalSocket s;
    s.connectToServer(name);
    ASSERT_TRUE(s.waitForConnected(3000));
    s.write(c.request.toMessage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.state() == QLocalSocket::UnconnectedState; }, 10000));
    EXPECT_EQ(s.readAll(), c.taken ? "ok\n" : "");
  }
  ASSERT_EQ(received.size(), 2);
  EXPECT_EQ(received[0].files, QStringList{longest});
  EXPECT_EQ(first.openConnections(), 0);
}

TEST_F(ServingInstanceTest, IdleAndHalfSentConnectionsTimeOutAndTheirNumberIsCapped) {
  // Long enough that none times out before a loaded machine has accepted them all.
  first.setIdleTimeoutMs(1500);

  std::vector<std::unique_ptr<QLocalSocket>> idle;
  for (int i = 0; i < SingleInstance::kMaxConnections + 10; ++i) {
    idle.push_back(std::make_unique<QLocalSocket>());
    idle.back()->connectToServer(name);
    ASSERT_TRUE(idle.back()->waitForConnected(3000));
    if (i % 2) idle.back()->write("{\"files\": [\"/tmp/half");  // never finished
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.openConnections() == SingleInstance::kMaxConnections; }, 5000));
  // Past the cap, connections wait in the backlog; each is closed once it has idled too long.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return std::all_of(idle.begin(), idle.end(),
                           [](const auto& s) { return s->state() == QLocalSocket::UnconnectedState; });
      },
      10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return first.openConnections() == 0; }, 5000));

  // A real start still gets through afterwards.
  EXPECT_EQ(startAgain(name, {{"/tmp/a.png"}, {}}), SingleInstance::Role::HandedOver);
  EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() == 1; }, 5000));
}

TEST(SingleInstanceTest, CommandLinesBecomeRequests) {
  const shell::CommandLine line = shell::parseCommandLine(
      {"shot.png", "../x/y.jpg", "file:///tmp/z%20w.png", "--action", "timercap", "/abs/p.bmp", "--", "-dash.png"},
      "/home/u/pics");
  ASSERT_EQ(line.kind, shell::CommandLine::Kind::Launch);
  const LaunchRequest& r = line.request;
  EXPECT_EQ(r.files, QStringList({"/home/u/pics/shot.png", "/home/u/x/y.jpg", "/tmp/z w.png", "/abs/p.bmp",
                                  "/home/u/pics/-dash.png"}));
  EXPECT_EQ(r.action, "timercap");
  EXPECT_TRUE(shell::parseCommandLine({}, "/").request.reopen());
  EXPECT_EQ(shell::parseCommandLine({"--action=areacap"}, "/").request.action, "areacap");
  // A name the program does not know is answered at once, not handed over to be ignored.
  const std::pair<QStringList, QString> unknown[] = {{{"--action", "areacapture"}, "areacapture"},
                                                     {{"--action=Areacap"}, "Areacap"},
                                                     {{"a.png", "--action"}, ""},
                                                     {{"--action="}, ""}};
  for (const auto& [args, name] : unknown) {
    const shell::CommandLine bad = shell::parseCommandLine(args, "/");
    EXPECT_EQ(bad.kind, shell::CommandLine::Kind::UnknownAction) << args.join(' ').toStdString();
    EXPECT_EQ(bad.option, name) << args.join(' ').toStdString();
  }
  // Messages survive the wire.
  const auto back = LaunchRequest::fromMessage(r.toMessage());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->files, r.files);
  EXPECT_EQ(back->action, r.action);
}

// The launcher words a plain later start itself, before the toolkit loads: what it sends is what
// the program would have sent for the same command line, and anything it cannot word exactly is
// left to the program.
TEST(SingleInstanceTest, TheLauncherWordsARequestAsTheProgramWould) {
  namespace early = shell::earlyhandover;
  const QByteArray cwd = "/home/u/my \"pics\"";
  const QList<QList<QByteArray>> worded = {
      {},
      {"shot.png"},
      {"/abs//p.bmp", "./a/./b.png", "dir/"},
      {"--action", "timercap", "x.png"},
      {"--action=areacap"},
      {"--", "-dash.png", "--action"},
      {"-"},
      {"", "tab\tand\nnewline \"quoted\" back\\slash.png"},
      {"\xe5\x9b\xbe\xe7\x89\x87.png", "\xf0\x9f\x98\x80.jpg"},
  };
  for (const QByteArray& folder : {cwd, QByteArray("/")}) {
    for (const QList<QByteArray>& args : worded) {
      std::vector<const char*> argv;
      QStringList strings;
      for (const QByteArray& a : args) {
        argv.push_back(a.constData());
        strings << QString::fromUtf8(a);
      }
      std::string message;
      ASSERT_TRUE(early::requestMessage(int(argv.size()), argv.data(), folder.constData(), &message)) << strings.join(' ').toStdString();
      const auto sent = LaunchRequest::fromMessage(QByteArray::fromStdString(message));
      ASSERT_TRUE(sent) << message;
      const shell::CommandLine line = shell::parseCommandLine(strings, QString::fromUtf8(folder));
      ASSERT_EQ(line.kind, shell::CommandLine::Kind::Launch);
      EXPECT_EQ(sent->files, line.request.files) << message;
      EXPECT_EQ(sent->action, line.request.action) << message;
    }
  }
  const QList<QList<QByteArray>> left = {
      {"--help"}, {"-v"}, {"-platform", "offscreen"}, {"--action", "nope"}, {"a.png", "--action"},
      {"--action="}, {"file:///tmp/a%20b.png"}, {"../up.png"}, {"a/../b.png"}, {"//host/share.png"},
      {"bad\xff.png"}, {"\xc0\xaf.png"}, {QByteArray(PATH_MAX + 1, 'a')},
  };
  for (const QList<QByteArray>& args : left) {
    std::vector<const char*> argv;
    for (const QByteArray& a : args) argv.push_back(a.constData());
    std::string message;
    EXPECT_FALSE(early::requestMessage(int(argv.size()), argv.data(), cwd.constData(), &message)) << message;
  }
  std::vector<QByteArray> many(LaunchRequest::kMaxFiles + 1, "f.png");
  std::vector<const char*> argv;
  for (const QByteArray& a : many) argv.push_back(a.constData());
  std::string message;
  EXPECT_FALSE(early::requestMessage(int(argv.size()), argv.data(), "/", &message));
  EXPECT_TRUE(early::requestMessage(int(argv.size()) - 1, argv.data(), "/", &message));
}

}  // namespace

namespace {

// Sets an environment variable (or unsets it for a null value) for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    if (value.isNull()) qunsetenv(name);
    else qputenv(name, value);
  }
  ~ScopedEnv() {
    if (had_) qputenv(name_, old_);
    else qunsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

mode_t modeOf(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

// Another local user must never be able to take the socket's place: a runtime folder that is not
// ours (or is a link) is passed over for a private folder in our cache, and a cache folder planted
// by someone else leaves the program alone rather than talking through it.
TEST(SingleInstanceTest, SocketLivesOnlyInAPrivateFolderOfThisUser) {
  const bool root = ::getuid() == 0;
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  struct Case {
    const char* name;
    enum Runtime { Unset, Private, Open, Foreign, Link } runtime;
    bool plantForeignCache;
    enum Expect { InRuntime, InCache, None } expect;
  };
  const Case cases[] = {
      {"private runtime folder", Case::Private, false, Case::InRuntime},
      {"runtime unset", Case::Unset, false, Case::InCache},
      {"runtime of ours open to others is closed", Case::Open, false, Case::InRuntime},
      {"runtime folder of another user", Case::Foreign, false, Case::InCache},
      {"runtime is a link", Case::Link, false, Case::InCache},
      {"cache folder planted by another user", Case::Unset, true, Case::None},
  };
  int n = 0;
  for (const Case& c : cases) {
    if ((c.runtime == Case::Foreign || c.plantForeignCache) && !root) continue;  // needs chown
    SCOPED_TRACE(c.name);
    const QString dir = base.filePath(QString::number(n++));
    const QString runtime = dir + "/runtime", cache = dir + "/cache", target = dir + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(runtime) && QDir().mkpath(cache + "/Kavro") && QDir().mkpath(target));
    ::chmod(QFile::encodeName(runtime).constData(), c.runtime == Case::Open ? 0777 : 0700);
    if (c.runtime == Case::Foreign) ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), 65534, 65534), 0);
    if (c.runtime == Case::Link) {
      ::chmod(QFile::encodeName(target).constData(), 0700);
      ASSERT_TRUE(QDir(runtime).removeRecursively() && QFile::link(target, runtime));
    }
    if (c.plantForeignCache) {
      ASSERT_TRUE(QDir().mkpath(cache + "/Kavro/run"));
      ::chmod(QFile::encodeName(cache + "/Kavro/run").constData(), 0777);
      ASSERT_EQ(::chown(QFile::encodeName(cache + "/Kavro/run").constData(), 65534, 65534), 0);
    }
    ScopedEnv r("XDG_RUNTIME_DIR", c.runtime == Case::Unset ? QByteArray() : QFile::encodeName(runtime));
    ScopedEnv h("XDG_CACHE_HOME", QFile::encodeName(cache));
    ScopedEnv d("DISPLAY", ":5");

    QString reason;
    const QString name = SingleInstance::defaultServerName(&reason);
    const QString folder = QFileInfo(name).path();
    switch (c.expect) {
      case Case::InRuntime:
        EXPECT_EQ(folder, runtime);
        break;
      case Case::InCache:
        EXPECT_EQ(folder, cache + "/Kavro/run");
        break;
      case Case::None:
        EXPECT_TRUE(name.isEmpty()) << name.toStdString();
        EXPECT_TRUE(reason.contains("another user")) << reason.toStdString();
        EXPECT_EQ(SingleInstance(name).claimOrHandOver({}, 500), SingleInstance::Role::Failed);
        continue;
    }
    EXPECT_EQ(modeOf(folder) & 0777, mode_t(0700));
    SingleInstance first(name);
    EXPECT_EQ(first.claimOrHandOver({}, 2000), SingleInstance::Role::Primary);
    EXPECT_EQ(modeOf(name) & 077, mode_t(0)) << "the socket itself is closed to others";
  }
}
