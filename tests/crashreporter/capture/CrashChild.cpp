// Installs the crash reporter, says its process id, then dies as the first argument says:
// "segv", "threads" (three busy threads and one that blocks every signal, then a
// segmentation fault), "background" (the
// program leaves the front, then a segmentation fault), "resumed" (leaves and comes back, told
// a server's time on the way, then a segmentation fault), "overwritten" and
// "overwritten-checked" (another component takes the fatal signals from the reporter, then an
// uncaught exception; the second with the reporter's check on), "idle20" and "busy20" (twenty
// threads waiting or spinning, then a segmentation fault, after saying the monotonic clock's
// nanoseconds just before it), "excluded" and "included" (crash filters changed after the
// install, then a segmentation fault), "wait" (until a signal ends it), "later-segv" (running
// its launch until it stored what the last run left, then a segmentation fault), "throw",
// "abort", "test-ns" and
// "test-cxx" (the reporter's own test failures), "pipe" (writes to a closed pipe with SIGPIPE
// ignored, then
// exits normally), "last-close" (asks whether its last run ended by a crash right after the
// install and again once the launch stored what that run left, says both answers and whether
// a crash is stored, then exits normally), "report" (stays until the launch's exchanges with the server settled,
// then says whether the reporter is on and what is still stored), "overflow-early" (a thread
// started before the install recurses without end), "overflow-library" (the same on a thread
// Qt starts after the install), "settled-segv" (a segmentation fault once the launch's set-up
// has decided whether the reporter stays on), "attach" (a log attached, then a segmentation
// fault), "segv-1s" (a segmentation fault one second after the install, the event loop
// running meanwhile), "segv-handler-faults" (a segmentation fault whose handler faults again
// once the dump holds the images) or "segv-handler-stops" (the same handler stops there
// instead and says "stopped" on standard output, for the test to kill it).
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <atomic>
#include <thread>
#include <vector>

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include "crashreporter/CrashReporter.h"
#include "crashreporter/DxlCrashModule.h"
#include "crashreporter/DxlDumpWriter.h"
#include "crashreporter/DxlSigHandler.h"
#include "crashreporter/util/DxlModelBase.h"
#include "crashreporter/util/DxlUtil.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/ThreadNames.h"

extern "C" {
__attribute__((noinline)) void kavroCrashChildSegfault() {
  volatile uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
}
__attribute__((noinline)) void kavroCrashChildThrow() {
  std::vector<int> v;
  (void)v.at(3);
}
__attribute__((noinline)) void kavroCrashChildAbort() {
  std::abort();
}
std::atomic<int> kavroBusyRunning{0};
// The kernel's ids of the idle and busy threads, in the order they started.
pid_t kavroBusyThreads[32];
// Deep enough to run off any thread's stack; volatile so the recursion cannot be folded.
volatile long kavroRecursionLimit = 1L << 40;
__attribute__((noinline)) int kavroCrashChildRecurse(volatile char* previous) {
  volatile char frame[1024];
  frame[0] = previous ? char(previous[0] + 1) : 1;
  kavroRecursionLimit = kavroRecursionLimit - 1;
  if (kavroRecursionLimit == 0) return frame[0];
  return kavroCrashChildRecurse(frame) + frame[1];
}
std::atomic<int> kavroGo{0};
__attribute__((noinline)) void kavroCrashChildEarlyThread() {
  pthread_setname_np(pthread_self(), "kavro-early");
  while (kavroGo.load() == 0) usleep(1000);
  kavroCrashChildRecurse(nullptr);
}
__attribute__((noinline)) void kavroCrashChildIdle() {
  kavroBusyThreads[kavroBusyRunning.fetch_add(1) % 32] = gettid();
  for (;;) pause();
}
__attribute__((noinline)) void kavroCrashChildBusy() {
  kavroBusyThreads[kavroBusyRunning.fetch_add(1) % 32] = gettid();
  volatile unsigned long spin = 0;
  for (;;) spin = spin + 1;
}
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  QCoreApplication app(argc, argv);
  if (std::strcmp(argv[1], "pipe") == 0) signal(SIGPIPE, SIG_IGN);
  CrashReporter* reporter = CrashReporter::sharedInstance();
  reporter->setUserId("child-user");
  reporter->setDeviceId("child-device");
  const bool crashes = std::strcmp(argv[1], "report") != 0 && std::strcmp(argv[1], "pipe") != 0 &&
                       std::strcmp(argv[1], "last-close") != 0;
  // The reporter's log of a crash goes to standard error, for the test to read.
  if (crashes) reporter->enableLog(true);
  // A thread that runs before the reporter is in, as one a library loaded ahead of the
  // program may start.
  if (std::strcmp(argv[1], "overflow-early") == 0) std::thread(kavroCrashChildEarlyThread).detach();
  reporter->installWithAppkey("io.kavro.crashchild");
  std::printf("%d\n", int(getpid()));
  std::fflush(stdout);
  if (std::strcmp(argv[1], "overflow-early") == 0) {
    kavroGo.store(1);
    for (;;) pause();
  }
  if (std::strcmp(argv[1], "overflow-library") == 0) {
    QThread* thread = QThread::create([] { kavroCrashChildRecurse(nullptr); });
    thread->setObjectName("kavro-library");
    thread->start();
    for (;;) pause();
  }
  if (std::strcmp(argv[1], "settled-segv") == 0) {
    // The set-up job either starts the module or switches the handlers off.
    for (int i = 0; i < 30000 && !DxlCrashModule::sharedInstance()->isStarted() && DxlSigHandler::isInstalled(); ++i)
      usleep(1000);
    std::printf("installed=%d\n", int(DxlSigHandler::isInstalled()));
    std::fflush(stdout);
    kavroCrashChildSegfault();
  }
  if (std::strcmp(argv[1], "attach") == 0) {
    reporter->setAttachLog("attached by the crashed run");
    kavroCrashChildSegfault();
  }
  if (std::strcmp(argv[1], "segv-1s") == 0) {
    QTimer::singleShot(1000, [] { kavroCrashChildSegfault(); });
    return app.exec();
  }
  if (std::strcmp(argv[1], "segv") == 0) kavroCrashChildSegfault();
  // Part 4: the images are on disk; the machine's state and the other threads are not.
  if (std::strcmp(argv[1], "segv-handler-faults") == 0) {
    dxldump::setAfterPartHookForTesting([](int part) {
      if (part == 4) kavroCrashChildSegfault();
    });
    kavroCrashChildSegfault();
  }
  if (std::strcmp(argv[1], "segv-handler-stops") == 0) {
    dxldump::setAfterPartHookForTesting([](int part) {
      if (part != 4) return;
      if (write(STDOUT_FILENO, "stopped\n", 8) < 0) {
      }
      for (;;) pause();
    });
    kavroCrashChildSegfault();
  }
  if (std::strcmp(argv[1], "excluded") == 0) {
    reporter->setExcludeShortName({"crash_chi"});
    kavroCrashChildSegfault();
  }
  if (std::strcmp(argv[1], "included") == 0) {
    reporter->setIncludeShortName({"elsewhere"});
    reporter->setIncludeShortName({"elsewhere", "crash_chi"});
    kavroCrashChildSegfault();
  }
  if (std::strcmp(argv[1], "threads") == 0) {
    // The launch's own work settles first, so its pool is idle at the fault.
    for (int i = 0; i < 30000 && !reporter->pendingDumpsProcessed(); ++i) {
      QCoreApplication::processEvents();
      usleep(1000);
    }
    for (int i = 0; i < 3; ++i) std::thread(kavroCrashChildBusy).detach();
    // And one that takes no signal at all.
    std::thread([] {
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      pthread_setname_np(pthread_self(), "kavro-deaf");
      kavroBusyRunning.fetch_add(1);
      for (;;) sleep(1);
    }).detach();
    while (kavroBusyRunning.load() < 4) usleep(1000);
    kavroCrashChildSegfault();
  }
  if (std::strcmp(argv[1], "background") == 0 || std::strcmp(argv[1], "resumed") == 0) {
    // The activations reach the reporter once its launch work has started observing them.
    for (int i = 0; i < 30000 && !DxlCrashModule::sharedInstance()->isObserving(); ++i) usleep(1000);
    auto* center = platform::NotificationCenter::defaultCenter();
    center->post(platform::ApplicationWillResignActiveNotification);
    if (std::strcmp(argv[1], "resumed") == 0) {
      // A later millisecond than the background time.
      const qint64 background = DxlDeviceUtil::nowMs();
      while (DxlDeviceUtil::nowMs() <= background) usleep(200);
      // What an answer of a server whose clock runs an hour and a half ahead leaves.
      DxlModelBase::getDefualtAnaModel()->setServerTimeDelta(5400000);
      center->post(platform::ApplicationWillBecomeActiveNotification);
    }
    usleep(50000);  // the last record lies this far before the crash
    kavroCrashChildSegfault();
  }
  if (std::strncmp(argv[1], "overwritten", 11) == 0) {
    if (std::strcmp(argv[1], "overwritten-checked") == 0) DxlNSExpHandler::enableSignalHandlerCheck(true);
    signal(SIGSEGV, SIG_DFL);
    signal(SIGABRT, SIG_DFL);
    kavroCrashChildThrow();
  }
  if (std::strcmp(argv[1], "idle20") == 0 || std::strcmp(argv[1], "busy20") == 0) {
    const bool busy = argv[1][0] == 'b';
    for (int i = 0; i < 20; ++i)
      std::thread(busy ? kavroCrashChildBusy : kavroCrashChildIdle).detach();
    while (kavroBusyRunning.load() < 20) usleep(1000);
    // Every idle thread asleep in its wait (a busy one spins from its start).
    for (int i = 0; i < 20 && !busy; ++i)
      while (kavro::testing::threadState(kavroBusyThreads[i]) != 'S') usleep(1000);
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::printf("fault %lld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
    std::fflush(stdout);
    kavroCrashChildSegfault();
  }
  if (std::strcmp(argv[1], "wait") == 0)
    for (;;) pause();
  if (std::strcmp(argv[1], "later-segv") == 0) {
    // From main itself, so that every run faults at the same frames.
    while (!reporter->pendingDumpsProcessed()) {
      QCoreApplication::processEvents();
      usleep(5000);
    }
    kavroCrashChildSegfault();
  }
  if (std::strcmp(argv[1], "last-close") == 0) {
    const bool atInstall = reporter->isLastCloseByCrash();
    while (!reporter->pendingDumpsProcessed()) {
      QCoreApplication::processEvents();
      usleep(5000);
    }
    DxlFilePersistHandler* store = DxlFilePersistHandler::sharedInstance();
    store->loadAllDatas();
    std::printf("last=%d after=%d stored=%d\n", int(atInstall), int(reporter->isLastCloseByCrash()),
                int(store->hasCrash()));
    return 0;
  }
  if (std::strcmp(argv[1], "throw") == 0) kavroCrashChildThrow();
  if (std::strcmp(argv[1], "abort") == 0) kavroCrashChildAbort();
  if (std::strcmp(argv[1], "test-ns") == 0) reporter->testThrowNSException();
  if (std::strcmp(argv[1], "test-cxx") == 0) reporter->testThrowCxxError();
  if (std::strcmp(argv[1], "report") == 0) {
    // Runs until the launch's exchanges with the server have settled (or a minute passed).
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      DxlFilePersistHandler* store = DxlFilePersistHandler::sharedInstance();
      const bool settled = DxlCrashModule::sharedInstance()->isStarted() && reporter->pendingDumpsProcessed() &&
                           !DxlStrategyQueryHandler::sharedInstance()->isQuerying() &&
                           !DxlCrashUploadHandler::sharedInstance()->isUploading() && !store->hasCrash();
      if ((settled && clock.elapsed() > 500) || clock.elapsed() > 60000) app.quit();
    });
    poll.start(50);
    app.exec();
    std::printf("enabled=%d handler=%d crashes=%d summaries=%d\n", int(DxlCrashModule::sharedInstance()->isEnabled()),
                int(DxlSigHandler::isInstalled()), int(DxlFilePersistHandler::sharedInstance()->hasCrash()),
                DxlFilePersistHandler::sharedInstance()->getCurrSize());
    return 0;
  }
  if (std::strcmp(argv[1], "pipe") == 0) {
    int fds[2];
    if (pipe(fds) != 0) return 3;
    close(fds[0]);
    if (write(fds[1], "x", 1) != -1) return 4;
    return 0;
  }
  return 1;
}
