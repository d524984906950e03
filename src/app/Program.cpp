// The Kavro program: a tray application around the capture, edit and record roads. Loaded and
// started by the launcher (Launcher.cpp).
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <sys/resource.h>

#include "app/EarlyStart.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/FileSizeSignal.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/x11/Connection.h"
#include "platform/x11/EarlyHotKeys.h"
#include "platform/x11/HotKeyCenter.h"
#include "platform/x11/TrayIcon.h"
#include "shell/AppDelegate.h"
#include "shell/HotKeyIdentifiers.h"
#include "shell/NamedImages.h"
#include "shell/SingleInstance.h"
#include "shell/TerminationSignals.h"

namespace {

// Help, the version and unknown options are answered here, without a display and without
// reaching the running program. Returns the exit status, or -1 to go on.
int answerCommandLine(const shell::CommandLine& line, const char* program) {
  switch (line.kind) {
    case shell::CommandLine::Kind::Launch:
      return -1;
    case shell::CommandLine::Kind::Help:
      std::fputs(qPrintable(shell::usageText(QString::fromLocal8Bit(program))), stdout);
      return 0;
    case shell::CommandLine::Kind::Version:
      std::printf("%s %s\n", qPrintable(platform::appinfo::displayName()), qPrintable(platform::appinfo::shortVersion()));
      return 0;
    case shell::CommandLine::Kind::UnknownOption:
      std::fprintf(stderr, "%s: unknown option %s\n%s", program, qPrintable(line.option),
                   qPrintable(shell::usageText(QString::fromLocal8Bit(program))));
      return 2;
    case shell::CommandLine::Kind::UnknownAction:
      std::fprintf(stderr, "%s: %s\n%s", program,
                   line.option.isEmpty() ? "--action needs a name"
                                         : qPrintable(QStringLiteral("unknown action %1").arg(line.option)),
                   qPrintable(shell::usageText(QString::fromLocal8Bit(program))));
      return 2;
  }
  return -1;
}

// Tests: KAVRO_TEST_HOT_KEY_HANDOVER_PAUSE_MS holds the program that long between taking the
// launcher's hot keys over and grabbing its own, so that a test can press a hot key then.
void pauseBeforeTheHotKeysForTesting() {
  const int ms = qEnvironmentVariableIntValue("KAVRO_TEST_HOT_KEY_HANDOVER_PAUSE_MS");
  if (ms <= 0) return;
  std::fprintf(stderr, "kavro: pausing %d ms before grabbing the hot keys (test)\n", std::min(ms, 10000));
  QThread::msleep(ulong(std::min(ms, 10000)));
}

// Open files a start needs (the toolkit, the display, the hot keys, the single-instance socket,
// the event loop's wake-ups, the libraries it maps), with room to spare; and what the program
// asks for when the soft limit is lower and the hard one allows.
constexpr rlim_t kMinimumOpenFiles = 64;
constexpr rlim_t kWantedOpenFiles = 1024;

// Run out at start, the toolkit would end the program with its own message alone: the limit
// is raised where it can be, and a start that still cannot have enough says so and ends.
bool haveEnoughOpenFiles(const char* program) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return true;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kWantedOpenFiles) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kWantedOpenFiles : std::min(limit.rlim_max, kWantedOpenFiles);
    if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kMinimumOpenFiles) return true;
  std::fprintf(stderr,
               "%s: the open-files limit (ulimit -n) is %llu, and Kavro needs at least %llu open files to start; "
               "raise the limit and start again\n",
               program, static_cast<unsigned long long>(limit.rlim_cur), static_cast<unsigned long long>(kMinimumOpenFiles));
  return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int kavro_program_main(int argc, char** argv,
                                                                        const KavroEarlyStart* early) {
  // Loaded by another host than the launcher, the program sets it itself.
  platform::ignoreFileSizeSignal();
  {
    QStringList raw;
    for (int i = 1; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
    const shell::CommandLine line = shell::parseCommandLine(raw, QString());
    // Unknown options wait for the toolkit to take its own ones (-display, -platform...).
    if (line.kind == shell::CommandLine::Kind::Help || line.kind == shell::CommandLine::Kind::Version ||
        line.kind == shell::CommandLine::Kind::UnknownAction)
      return answerCommandLine(line, argv[0]);
  }
  if (!haveEnoughOpenFiles(argv[0])) return 1;
  // Without an X display to talk to, the windowing system would end the program with an
  // abort: say why and leave instead. (A Wayland session that offers X11 still starts; its
  // captures refuse with a message.)
  if (early) {
    // The launcher has docked the icon on a display it reached: the tray and the start take
    // its window and its lock over.
    platform::x11::TrayIcon::adoptDockedWindow(early->connection, early->screen, early->window);
    shell::SingleInstance::adoptStartLock(early->startLockFd);
  }
  const QByteArray platformName = qgetenv("QT_QPA_PLATFORM");
  if (!early && (platformName.isEmpty() || platformName.startsWith("xcb"))) {
    platform::x11::Session session = platform::x11::Session::X11;
    if (!platform::x11::Connection::open(&session) && session != platform::x11::Session::XWayland) {
      std::fprintf(stderr, "kavro: %s\n", qPrintable(platform::x11::sessionMessage(session, qgetenv("DISPLAY"))));
      return 1;
    }
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName("Kavro");
  QApplication::setDesktopFileName("kavro");
  QApplication::setQuitOnLastWindowClosed(false);
  // A session's end or Ctrl+C quits as Quit does, so the runtime files go with the program.
  shell::quitOnTerminationSignals();
  // The toolkit fills large areas on its global pool: a tray program keeps no idle threads
  // of it for long.
  QThreadPool::globalInstance()->setExpiryTimeout(5000);
  QApplication::setWindowIcon(shell::namedIcon("AppIcon"));
  if (!platform::Application::useProgramLanguageForStockTexts())
    qInfo("kavro: the toolkit's Chinese translations are not installed; its dialogs keep their English labels");

  const shell::CommandLine line = shell::parseCommandLine(app.arguments().mid(1), QDir::currentPath());
  if (const int status = answerCommandLine(line, argv[0]); status >= 0) return status;
  const shell::LaunchRequest& request = line.request;
  if (!request.isWithinLimits()) {
    std::fprintf(stderr, "%s: at most %d files, each path at most %d bytes\n", argv[0], shell::LaunchRequest::kMaxFiles,
                 PATH_MAX);
    return 2;
  }
  QString noSocket;
  shell::SingleInstance instance(shell::SingleInstance::defaultServerName(&noSocket));
  if (!noSocket.isEmpty()) qWarning().noquote() << "kavro: runs without the single-instance socket:" << noSocket;
  switch (instance.claimOrHandOver(request)) {
    case shell::SingleInstance::Role::HandedOver:
      return 0;
    case shell::SingleInstance::Role::Unanswered:
      qCritical("kavro: Kavro is already running but does not answer");
      return 1;
    case shell::SingleInstance::Role::Failed:
    case shell::SingleInstance::Role::Primary:
      break;
  }

  // Later starts are answered from now on; what they ask waits until this start has finished.
  instance.holdRequests(true);
  platform::UserDefaults::standardUserDefaults();
  AppDelegate delegate;
  instance.onRequest = [&delegate](const shell::LaunchRequest& r) { delegate.handleLaunchRequest(r); };
  const auto takeOverEarlyHotKeys = early ? early->takeOverEarlyHotKeys : nullptr;
  QTimer::singleShot(0, &delegate, [&delegate, &instance, request, takeOverEarlyHotKeys] {
    // The launcher held the hot keys while we loaded: the tray grabs them again on the
    // launcher's connection, where they stay held in between.
    QString pressed;
    if (takeOverEarlyHotKeys) {
      const KavroEarlyHotKeys held = takeOverEarlyHotKeys();
      pressed = QString::fromLatin1(held.pressed);
      QList<quint32> grabs;
      for (int i = 0; i < held.grabCount; ++i) grabs << held.grabs[i];
      platform::x11::HotKeyCenter::adoptConnection(held.connection, held.root, grabs);
    }
    pauseBeforeTheHotKeysForTesting();
    auto* hotKeys = platform::x11::HotKeyCenter::sharedCenter();
    QStringList kept;
    for (const char* id : shell::kHotKeyIdentifiers) kept << QString::fromLatin1(id);
    hotKeys->keepCombosIn(platform::folders::config() + "/" + platform::x11::earlyhotkeys::kFileName, kept);
    delegate.applicationDidFinishLaunching();
    hotKeys->releaseEarlyGrabs();
    // The first start opens its files and runs its action; a plain first start only starts.
    if (!request.reopen()) delegate.handleLaunchRequest(request);
    instance.holdRequests(false);
    if (!pressed.isEmpty() && !hotKeys->perform(pressed))
      qInfo().noquote() << "kavro: the hot key" << pressed << "pressed during start-up is no longer registered";
  });
  const int result = app.exec();
  // What is still being prepared only to be shown gives up; saves run to their end.
  platform::dispatch::beginQuitting();
  delegate.applicationWillTerminate();
  return result;
}
