// Export of a recording: writes a 1920x1080 30 fps screen recording of 60 s (H.264 in a
// QuickTime file, as the capture agent makes it: its preset, quantizer and slices), then prints
// - the MP4 export of the whole recording, by us and by ffmpeg with the same encoder settings
//   (libx264 veryfast, crf 20, no B-frames, a key frame every 2 s, our look-ahead) on the same file, in turns: seconds, CPU seconds
//   and peak resident memory of each, with the load at the time; ffmpeg with its own thread
//   count and with ours; the CPU seconds of each one's busiest thread, the least time it can
//   take on an idle machine;
// - the MP4 and MOV exports of a trimmed range (the middle 60 %), each beside ffmpeg -ss -t
//   with the same settings, in turns, and the median of ours against theirs;
// - the GIF export of 10 s at the default step (0.2 s, 50 frames at 600x337) and of a
//   trimmed 10 s.
// Every line gives seconds, cores (CPU seconds a second), the busiest thread and peak memory.
// With KAVRO_BENCH_BRIEF=1: a 6 s recording, one round, ffmpeg with the same settings only.
// Exits 1 when one of our exports failed or none was timed.
// Goals: the MP4 export at least as fast as ffmpeg's with the same settings, at most 150 MiB.
//
//   export_bench [--seconds=N] [--rounds=N] [--before=PATH] [--threading=T[s]:S:L:A,...] [--trimmed]
//
// --trimmed times the trimmed MP4 and MOV exports alone.
// --before names another build of this program whose export runs in the same turns (the
// code before a change, on the same file and machine).
// --threading prints, before the rest, the trade-off of the encoder's threading: for each
// T:S:L:A our whole export with T frame threads keeping S frames ahead, or T slice threads for
// a T written "Ts", and a look-ahead of L frames on A threads (S, L and A left out or -1: the
// export's own),
// in turns with ffmpeg's own threading at each look-ahead named, time and peak memory side
// by side.
// The recording is written, and each export run, in a process of its own, so every memory
// figure is the export's alone.
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>
#include <map>

#include "ZRRecordSDK/gif/GifFixtures.h"
#include "export/ZRExportManager.h"
#include "flow/ZRAreaCapture.h"
#include "flow/ZRMovieWriter.h"
#include "flow/ZRRecordSetting.h"
#include "platform/foundation/OneHeap.h"
#include "support/BenchMain.h"
#include "support/ResidentMemory.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;

QByteArray loadAverage() {
  QFile loadavg("/proc/loadavg");
  return loadavg.open(QIODevice::ReadOnly) ? loadavg.readLine().split(' ').mid(0, 3).join(' ') : "?";
}

double childCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The CPU seconds of each thread of a process, sampled every 10 ms until the process ends.
// The busiest thread's figure is the least time the work can take however many cores are
// free: the one the others wait on. On a loaded machine it still tells a pipeline whose stages
// overlap from one that runs them in turn, where the wall time no longer can.
class ThreadCpuWatch {
 public:
  explicit ThreadCpuWatch(pid_t pid) : pid_(pid), thread_([this] { run(); }) {}
  ~ThreadCpuWatch() { stop(); }
  // Stops sampling; the busiest thread's seconds.
  double stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    qint64 most = 0;
    for (const auto& [tid, ticks] : ticks_) most = std::max(most, ticks);
    return double(most) / double(sysconf(_SC_CLK_TCK));
  }

 private:
  void run() {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid_);
    while (!stop_) {
      for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + "/" + tid + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // The name may hold spaces: the fields are counted from its closing parenthesis.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12) ticks_[tid.toInt()] = fields[11].toLongLong() + fields[12].toLongLong();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  const pid_t pid_;
  std::map<int, qint64> ticks_;  // by thread, touched by the sampling thread until stop()
  std::atomic_bool stop_{false};
  std::thread thread_;
};

struct Run {
  bool ok = false;
  double seconds = 0, cpu = 0, peakMiB = 0, busiest = 0;
  qint64 bytes = 0;
  QByteArray load;
};

// A program run to its end: wall and CPU seconds, its peak resident memory.
Run runProcess(const QString& program, const QStringList& args, const QString& output) {
  Run run;
  run.load = loadAverage();
  QFile::remove(output);
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const double cpu0 = childCpuSeconds();
  QElapsedTimer timer;
  timer.start();
  p.start(program, args);
  if (!p.waitForStarted(30000)) return run;
  kavro::bench::PeakWatch memory(pid_t(p.processId()));
  ThreadCpuWatch threads(pid_t(p.processId()));
  run.ok = p.waitForFinished(1200000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  run.seconds = timer.nsecsElapsed() / 1e9;
  run.cpu = childCpuSeconds() - cpu0;
  run.busiest = threads.stop();
  run.peakMiB = memory.peakMiB();
  run.bytes = QFileInfo(output).size();
  return run;
}

void print(const char* who, const Run& r, double movieSeconds) {
  std::printf("  %-44s %6.2f s (%5.1fx real time)  CPU %6.2f s (%4.2f cores), busiest thread %5.2f s  peak RSS %6.1f MiB"
              "  %10lld bytes  load %s%s\n",
              who, r.seconds, r.seconds > 0 ? movieSeconds / r.seconds : 0, r.cpu, r.seconds > 0 ? r.cpu / r.seconds : 0,
              r.busiest, r.peakMiB, r.bytes, r.load.constData(), r.ok ? "" : "  FAILED");
  std::fflush(stdout);
}

// --record PATH SECONDS: writes the recording.
int record(const QString& path, int seconds) {
  ZRMovieWriter writer;
  QString error;
  // As the capture agent writes a recording.
  if (!writer.open(path, kWidth, kHeight, kFps, &error, ZRAreaCapture::movieOptions())) {
    std::printf("cannot write the recording: %s\n", qPrintable(error));
    return 1;
  }
  // Frames repeat every 4 s: the painting, not the encoder, would otherwise take most of
  // the time; the encoder sees a moving desktop all the same.
  std::vector<QImage> loop;
  for (int i = 0; i < 4 * kFps; ++i) loop.push_back(giffixtures::desktopFrame(kWidth, kHeight, i));
  for (int i = 0; i < seconds * kFps; ++i)
    if (!writer.writeFrame(loop[size_t(i) % loop.size()], i, &error)) {
      std::printf("cannot write the recording: %s\n", qPrintable(error));
      return 1;
    }
  if (!writer.finish(&error)) {
    std::printf("cannot finish the recording: %s\n", qPrintable(error));
    return 1;
  }
  return 0;
}

// --export MOVIE OUTPUT START DURATION [THREADS SYNC SLICED LOOKAHEAD [LOOKAHEAD_THREADS]]: one
// export by us.
int exportOnce(const QString& movie, const QString& output, double start, double duration,
               const ZRExportManager::EncoderThreading& threading) {
  ZRExportManager::setEncoderThreadingForTesting(threading);
  QString error;
  const auto asset = ZRAsset::assetWithURL(QUrl::fromLocalFile(movie), &error);
  if (!asset) {
    std::printf("cannot read the recording: %s\n", qPrintable(error));
    return 1;
  }
  bool done = false;
  ZRExportManager::sharedInstance()->exportAsset(
      *asset, QUrl::fromLocalFile(output), false, {start, duration}, {},
      [&](const std::optional<ZRError>& e) {
        done = !e;
        if (e) std::printf("  export failed: %s\n", qPrintable(e->localizedDescription));
      },
      nullptr);
  return done ? 0 : 1;
}

QByteArray flag(int argc, char** argv, const char* name) {
  const QByteArray prefix = QByteArray("--") + name + "=";
  for (int i = 1; i < argc; ++i)
    if (QByteArray(argv[i]).startsWith(prefix)) return QByteArray(argv[i]).mid(prefix.size());
  return {};
}

int intFlag(int argc, char** argv, const char* name, int fallback) {
  const QByteArray value = flag(argc, argv, name);
  return value.isEmpty() ? fallback : value.toInt();
}

}  // namespace

int main(int argc, char** argv) {
  // Every heap setting as the program makes it, so the memory figures are the program's.
  platform::useOneHeapForAllThreads();
  for (int i = 1; i < argc; ++i)
    if (QByteArray(argv[i]) == "--help") {
      std::printf("export_bench [--seconds=N] [--rounds=N] [--before=PATH] [--threading=T[s]:S:L:A,...]\n"
                  "  --before    another build of this program, run in the same turns\n"
                  "  --threading T frame threads (Ts: slice threads) keeping S frames ahead, look-ahead L\n"
                  "              on A threads (-1 or left out: the export's own), beside ffmpeg at each\n"
                  "              look-ahead\n"
                  "  --trimmed   the trimmed MP4 and MOV exports alone\n");
      return 0;
    }
  kavro::bench::preferOffscreenPlatform();
  if (argc >= 4 && QByteArray(argv[1]) == "--record") {
    QApplication app(argc, argv);
    return record(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
  }
  if (argc >= 6 && QByteArray(argv[1]) == "--export") {
    QTemporaryDir home;
    kavro::bench::useHome(home.path());
    // The export needs no windows: a core application, as ffmpeg's figures have no toolkit's
    // start and end in them either (the program's own export runs in its running toolkit).
    QCoreApplication app(argc, argv);
    ZRRecordSetting::sharedInstance()->setPreferredGIFTimescale(0.2f);
    ZRExportManager::EncoderThreading threading;
    if (argc > 9) {
      threading.threads = QByteArray(argv[6]).toInt();
      threading.syncLookahead = QByteArray(argv[7]).toInt();
      threading.sliced = QByteArray(argv[8]) == "sliced";
      threading.lookahead = QByteArray(argv[9]).toInt();
    }
    if (argc > 10) threading.lookaheadThreads = QByteArray(argv[10]).toInt();
    return exportOnce(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QByteArray(argv[4]).toDouble(),
                      QByteArray(argv[5]).toDouble(), threading);
  }
  const bool brief = qgetenv("KAVRO_BENCH_BRIEF") == "1";
  const int seconds = std::max(1, intFlag(argc, argv, "seconds", brief ? 6 : 60));
  const int rounds = brief ? 1 : std::max(1, intFlag(argc, argv, "rounds", 2));
  QTemporaryDir home;
  QApplication app(argc, argv);
  const QString self = QCoreApplication::applicationFilePath();
  const QString movie = home.path() + "/recording.mov";
  {
    QProcess maker;
    maker.setProcessChannelMode(QProcess::ForwardedChannels);
    maker.start(self, {"--record", movie, QString::number(seconds)});
    if (!maker.waitForFinished(1200000) || maker.exitCode() != 0) return 1;
  }
  std::printf("export_bench: %dx%d %d fps, %d s recording of %lld bytes, %d cores, load %s\n", kWidth, kHeight, kFps,
              seconds, qint64(QFileInfo(movie).size()), QThread::idealThreadCount(), loadAverage().constData());
  const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
  if (ffmpeg.isEmpty()) std::printf("  (no ffmpeg: its figures are left out)\n");
  // Our settings: the preset and quality, no B-frames and a key frame every 2 s.
  const QStringList preset = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-bf", "0", "-g", QString::number(2 * kFps)};
  const QStringList same = ZRExportManager::kMovieLookahead < 0
                               ? preset
                               : preset + QStringList{"-x264-params", QString("rc-lookahead=%1").arg(ZRExportManager::kMovieLookahead)};
  const QString before = QString::fromLocal8Bit(flag(argc, argv, "before"));
  int timed = 0, failed = 0;  // our exports
  const auto ours = [&](const QString& output, double start, double duration, const QString& program = {},
                       const QStringList& threading = {}) {
    const Run run = runProcess(program.isEmpty() ? self : program,
                               QStringList{"--export", movie, output, QString::number(start), QString::number(duration)} +
                                   threading,
                               output);
    ++(run.ok ? timed : failed);
    return run;
  };
  const auto theirs = [&](const QStringList& before, const QStringList& after, const QString& output) {
    return runProcess(ffmpeg, QStringList{"-v", "error", "-y"} + before + QStringList{"-i", movie} + after + QStringList{output},
                      output);
  };

  if (const QByteArray threading = flag(argc, argv, "threading"); !threading.isEmpty()) {
    std::printf("Encoder threading, the whole %d s to MP4, in turns with ffmpeg's own choice:\n", seconds);
    QStringList lookaheads;  // those named, for ffmpeg's turns
    for (int round = 0; round < rounds; ++round) {
      for (const QByteArray& item : threading.split(',')) {
        const QList<QByteArray> f = item.split(':');
        const bool sliced = f.value(0).endsWith('s');
        const QString threads = QString::fromLatin1(sliced ? f.value(0).chopped(1) : f.value(0));
        const auto own = [](const QByteArray& v) { return v.isEmpty() || v.toInt() < 0; };
        const QString sync = own(f.value(1)) ? "-1" : QString::fromLatin1(f.value(1));
        const QString ahead = own(f.value(2)) ? "-1" : QString::fromLatin1(f.value(2));
        const QString aheadThreads = own(f.value(3)) ? "0" : QString::fromLatin1(f.value(3));
        if (!lookaheads.contains(ahead)) lookaheads << ahead;
        QString label = sliced ? QString("ours, %1 slice threads").arg(threads)
                               : QString("ours, %1 frame threads, %2 ahead").arg(threads, sync == "-1" ? "own" : sync);
        if (ahead != "-1") label += QString(", look-ahead %1").arg(ahead);
        if (aheadThreads != "0") label += QString(" on %1 threads").arg(aheadThreads);
        print(qPrintable(label),
              ours(home.path() + "/tune.mp4", 0, seconds, {},
                   {threads, sync, sliced ? "sliced" : "frames", ahead, aheadThreads}),
              seconds);
      }
      if (ffmpeg.isEmpty()) continue;
      for (const QString& ahead : lookaheads) {
        const QStringList params = ahead == "-1" ? QStringList() : QStringList{"-x264-params", "rc-lookahead=" + ahead};
        const QString label = "ffmpeg libx264 veryfast crf 20 -bf 0 -g 60" + (ahead == "-1" ? "" : ", look-ahead " + ahead);
        print(qPrintable(label), theirs({}, preset + params, home.path() + "/ff.mp4"), seconds);
      }
    }
  }
  const bool trimmedOnly = std::any_of(argv + 1, argv + argc, [](const char* a) { return QByteArray(a) == "--trimmed"; });
  if (!trimmedOnly) std::printf("MP4 export of the whole %d s, in turns (ours, then ffmpeg with the same settings):\n", seconds);
  for (int round = 0; round < rounds && !trimmedOnly; ++round) {
    print("ours", ours(home.path() + "/ours.mp4", 0, seconds), seconds);
    if (!before.isEmpty()) print("ours before (--before)", ours(home.path() + "/before.mp4", 0, seconds, before), seconds);
    if (ffmpeg.isEmpty()) continue;
    print("ffmpeg libx264 veryfast crf 20 -bf 0 -g 60, the same look-ahead", theirs({}, same, home.path() + "/ff.mp4"), seconds);
    if (brief) continue;
    print("ffmpeg the same, -threads 1 for decoding", theirs({"-threads", "1"}, same, home.path() + "/ff1.mp4"),
          seconds);
    // Every encoder setting ours has: the file should come out byte for byte the same.
    QStringList params = {QString("lookahead-threads=%1").arg(ZRExportManager::kMovieLookaheadThreads)};
    if (ZRExportManager::kMovieLookahead >= 0) params << QString("rc-lookahead=%1").arg(ZRExportManager::kMovieLookahead);
    print("ffmpeg the same, our encoder and look-ahead threads",
          theirs({},
                 preset + QStringList{"-threads", QString::number(ZRExportManager::movieThreads()), "-x264-params",
                                      params.join(':')},
                 home.path() + "/ff-ours.mp4"),
          seconds);
  }
  // The trimmed range starts between key frames (every 2 s), so both decode from the one
  // before it and drop what comes before the start.
  const double trimStart = seconds * 0.2 + 0.5, trimLength = seconds * 0.6;
  for (const char* container : {"mp4", "mov"}) {
    std::printf("%s export of %.1f s from %.1f s, in turns (ours, then ffmpeg -ss -t with the same settings):\n",
                QByteArray(container).toUpper().constData(), trimLength, trimStart);
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
      const Run mine = ours(home.path() + "/ours-trim." + container, trimStart, trimLength);
      print("ours", mine, trimLength);
      if (!before.isEmpty())
        print("ours before (--before)", ours(home.path() + "/before-trim." + container, trimStart, trimLength, before),
              trimLength);
      if (ffmpeg.isEmpty()) continue;
      const Run other = theirs({"-ss", QString::number(trimStart), "-t", QString::number(trimLength)}, same,
                               home.path() + "/ff-trim." + container);
      print("ffmpeg -ss -t, same settings", other, trimLength);
      if (mine.ok && other.ok && mine.seconds > 0) ratios.push_back(other.seconds / mine.seconds);
    }
    if (!ratios.empty()) {
      std::sort(ratios.begin(), ratios.end());
      std::printf("  ffmpeg's time over ours, median of %zu: %.2f (above 1: ours is faster)\n", ratios.size(),
                  ratios[ratios.size() / 2]);
      std::fflush(stdout);
    }
  }
  if (trimmedOnly) {
    if (failed > 0 || timed == 0) {
      std::printf("export_bench: %d of our exports failed, %d timed\n", failed, timed);
      std::fflush(stdout);
      return 1;
    }
    return 0;
  }
  const double gifSeconds = std::min(10, seconds);
  const double gifTrimmed = std::min(gifSeconds, seconds - trimStart);
  std::printf("GIF export at 0.2 s (600x337) of %.0f s from the start and of %.1f s from %.1f s:\n", gifSeconds,
              gifTrimmed, trimStart);
  print("ours, from the start", ours(home.path() + "/ours.gif", 0, gifSeconds), gifSeconds);
  print("ours, trimmed", ours(home.path() + "/ours-trim.gif", trimStart, gifTrimmed), gifTrimmed);
  if (failed > 0 || timed == 0) {
    std::printf("export_bench: %d of our exports failed, %d timed\n", failed, timed);
    std::fflush(stdout);
    return 1;
  }
  return 0;
}
