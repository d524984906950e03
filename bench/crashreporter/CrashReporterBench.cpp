// The crash reporter's costs as a user meets them, printed as figures:
// - the kavro program's start until its tray icon is docked, with one crash dump of the
//   previous run waiting in its folder and with none, side by side, start for start (goal:
//   no more than 50 ms apart). The dump is a real one: the waiting side's previous run was
//   ended by SIGSEGV after its own start.
// - the time a crash takes in a process of twenty threads (waiting, or spinning): from just
//   before the faulting instruction until the process has ended (goal: under 200 ms). The
//   process's own teardown is included, so this is an upper bound of the handler's time.
// - a thread's start and end with the signal stack every thread now gets, beside the C
//   library's own pthread_create (the peer), batch for batch (goal: within 20 us a thread).
//
//   crashreporter_bench [--rounds=N] [--program=PATH]
//
// KAVRO_BENCH_BRIEF=1: one round of each, without the warm-up start. The exit code is 1 when
// a part measured nothing.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

#include "support/BenchDisplay.h"
#include "support/BenchMain.h"
#include "support/DesktopFrame.h"
#include "support/Series.h"
#include "support/TrayDesktop.h"

namespace {

using kavro::bench::Series;

void report(const char* name, const Series& s) {
  std::printf("%-34s median %7.1f ms  min %7.1f  max %7.1f  runs %zu  missed %d\n", name, s.median(), s.min(),
              s.max(), s.ms.size(), s.missed);
}

void printLoad(const char* when) {
  QFile f("/proc/loadavg");
  if (f.open(QIODevice::ReadOnly)) std::printf("load %s: %s", when, f.readAll().constData());
}

qint64 monotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// No core files: the crashes are the benchmark's own.
void noCoreFiles() {
  struct rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// One session's home with the folders the program expects.
QString makeHome(const QString& home) {
  QDir().mkpath(home + "/.config/Kavro");
  QDir().mkpath(home + "/run");
  QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return home;
}

QStringList waitingDumps(const QString& home) {
  return QDir(home + "/.local/share/Kavro/.dxl/io.kavro.Kavro")
      .entryList({".raw_crash_*.dump"}, QDir::Files | QDir::Hidden);
}

// Starts the program in home until its icon is docked; the milliseconds, or -1. The program
// is then given 4 s (a waiting dump is read 2 s after the start) and ended: by SIGSEGV when
// `crashAfter` (which leaves the next start its dump), else by SIGTERM.
double startOnce(const QString& program, const QString& home, bool crashAfter, bool* dumpRead) {
  QProcess kavro;
  kavro.setProcessEnvironment(kavro::bench::sessionEnvironment(home));
  kavro.setProcessChannelMode(QProcess::MergedChannels);
  kavro::bench::endsWithBench(kavro, noCoreFiles);
  QElapsedTimer clock;
  const bool hadDump = !waitingDumps(home).isEmpty();
  const double ms = kavro::bench::startToIcon(kavro, program, {}, "kavro", &clock);
  while (clock.elapsed() < qint64(ms) + 4000) QThread::msleep(20);
  *dumpRead = hadDump && waitingDumps(home).isEmpty();
  ::kill(pid_t(kavro.processId()), crashAfter ? SIGSEGV : SIGTERM);
  if (!kavro.waitForFinished(10000)) {
    kavro.kill();
    kavro.waitForFinished(5000);
  }
  return ms;
}

bool compareStarts(const QString& program, int rounds) {
  QTemporaryDir work;
  qunsetenv("DISPLAY");
  kavro::bench::OwnDisplay display;
  if (!display.start(QSize(1920, 1080))) {
    std::fprintf(stderr, "bench: cannot start Xvfb with openbox\n");
    return false;
  }
  kavro::bench::setWallpaper(kavro::bench::desktopFrame(1920, 1080));
  QProcess tray;
  kavro::bench::startTrayHost(tray);
  const QString clean = makeHome(work.filePath("clean")), crashed = makeHome(work.filePath("crashed"));
  bool read = false;
  // Both homes made once (and the files warm); the crashed one ends with its first dump.
  if (!kavro::bench::brief()) startOnce(program, clean, false, &read);
  startOnce(program, crashed, true, &read);
  if (waitingDumps(crashed).size() != 1) {
    std::fprintf(stderr, "bench: the program left no crash dump\n");
    return false;
  }
  Series none, pending;
  int unread = 0;
  for (int i = 0; i < rounds; ++i) {
    for (int side = 0; side < 2; ++side) {
      const bool crashedTurn = (side == 0) == (i % 2 == 0);
      const double ms = startOnce(program, crashedTurn ? crashed : clean, crashedTurn, &read);
      Series& s = crashedTurn ? pending : none;
      if (ms < 0)
        ++s.missed;
      else
        s.ms.push_back(ms);
      if (crashedTurn && !read) ++unread;
    }
  }
  report("start -> tray icon, no dump", none);
  report("start -> tray icon, one dump", pending);
  std::printf("%-34s %+7.1f ms (goal: within 50 ms)  dumps not read within 4 s: %d\n", "median difference",
              pending.median() - none.median(), unread);
  tray.kill();
  tray.waitForFinished(3000);
  if (none.ms.empty() || pending.ms.empty()) {
    std::fprintf(stderr, "bench: no start reached the tray icon\n");
    return false;
  }
  return true;
}

// One crash of the child in the given mode: milliseconds from its fault until it ended.
double crashOnce(const char* mode, const QString& data) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_HOME", data);
  child.setProcessEnvironment(env);
  kavro::bench::endsWithBench(child, noCoreFiles);
  child.start(KAVRO_CRASH_CHILD, {mode});
  if (!child.waitForFinished(30000)) {
    child.kill();
    child.waitForFinished(5000);
    return -1;
  }
  const qint64 ended = monotonicNs();
  qint64 fault = 0;
  for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
    if (line.startsWith("fault ")) fault = line.mid(6).toLongLong();
  QDir(data).removeRecursively();
  return fault > 0 && child.exitStatus() == QProcess::CrashExit ? double(ended - fault) / 1e6 : -1;
}

bool timeCrashes(int rounds) {
  QTemporaryDir work;
  Series idle, busy;
  crashOnce("idle20", work.filePath("warm"));
  static const char* const modes[] = {"idle20", "busy20"};
  for (int i = 0; i < rounds; ++i)
    for (int k = 0; k < 2; ++k) {
      const char* mode = modes[(k + i) % 2];  // each first every other round
      Series& s = mode[0] == 'b' ? busy : idle;
      const double ms = crashOnce(mode, work.filePath(QString::number(i)));
      if (ms < 0)
        ++s.missed;
      else
        s.ms.push_back(ms);
    }
  report("crash, 20 waiting threads", idle);
  report("crash, 20 spinning threads", busy);
  std::printf("(goal: under 200 ms, process teardown included)\n");
  return !idle.ms.empty() && !busy.ms.empty();
}

void* nothing(void*) { return nullptr; }

// Microseconds a thread takes to start and end through `create`, over a batch.
double threadBatchUs(int (*create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*), int batch) {
  const qint64 start = monotonicNs();
  for (int i = 0; i < batch; ++i) {
    pthread_t t;
    if (create(&t, nullptr, nothing, nullptr) != 0) return -1;
    pthread_join(t, nullptr);
  }
  return double(monotonicNs() - start) / 1e3 / batch;
}

void timeThreadStarts(int rounds) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  const auto plain = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  const Create ours = pthread_create;
  if (!plain || plain == ours) {
    std::printf("thread start: no separate C library pthread_create to compare with\n");
    return;
  }
  Series withStack, without;  // microseconds here
  constexpr int kBatch = 500;
  threadBatchUs(ours, kBatch);
  for (int i = 0; i < rounds; ++i)
    for (int k = 0; k < 2; ++k) {
      const bool first = (k + i) % 2 == 0;  // each first every other round
      const double us = threadBatchUs(first ? ours : plain, kBatch);
      (first ? withStack : without).ms.push_back(us);
    }
  std::printf("thread start+end, own signal stack  median %7.1f us  min %7.1f  max %7.1f\n", withStack.median(),
              withStack.min(), withStack.max());
  std::printf("thread start+end, C library (peer)  median %7.1f us  min %7.1f  max %7.1f\n", without.median(),
              without.min(), without.max());
  // On a loaded machine a thread waits for a processor longer than it takes to start: the
  // quickest batches tell the cost of the stack itself.
  std::printf("difference a thread: median %+.1f us, quickest batches %+.1f us (goal: within 20 us)\n",
              withStack.median() - without.median(), withStack.min() - without.min());
}

}  // namespace

int main(int argc, char** argv) {
  kavro::bench::preferOffscreenPlatform();
  QGuiApplication app(argc, argv);  // the wallpaper is drawn
  int rounds = kavro::bench::iterations(9);
  QString program = QStringLiteral(KAVRO_PROGRAM);
  for (const QString& a : app.arguments().mid(1)) {
    if (a.startsWith("--rounds="))
      rounds = std::max(1, a.mid(9).toInt());
    else if (a.startsWith("--program="))
      program = a.mid(10);
    else {
      std::fprintf(stderr, "usage: crashreporter_bench [--rounds=N] [--program=PATH]\n");
      return 1;
    }
  }
  printLoad("before");
  timeThreadStarts(rounds);
  bool ok = timeCrashes(rounds);
  if (!ok) std::fprintf(stderr, "bench: no crash was timed\n");
  std::fflush(stdout);
  ok = compareStarts(program, rounds) && ok;
  printLoad("after");
  return ok ? 0 : 1;
}
