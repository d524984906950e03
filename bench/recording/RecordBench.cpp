// Records a 1920x1080 area of an animated display of its own for 10 s and prints the frame
// rate, dropped frames, CPU and the time from finish to a finished file, then the same
// figures for ffmpeg's own x11grab on the same area. First, what leaving our own windows out
// of a whole-display frame costs per frame at 1080p and 4K (quiet, behind a client that floods
// the server, under a compositing manager), and whole-display recordings at 1080p and 4K on a
// desktop with a wallpaper, without a compositing manager and under xcompmgr and picom, each
// beside ffmpeg's x11grab at 30 fps: distinct frame rate, waits over 250 ms between frames,
// cores and peak resident memory, and each composed road against the plain one (goals: >= 90 %
// of the plain road's distinct frame rate at <= 1.2x its CPU, not behind ffmpeg). Goals of the
// area recording: >= 29.5 fps on 8 cores, >= 25 on 2, <= 1 core of CPU, finish to file
// <= 0.5 s. Last, a 60 s recording of a window that flashes with a beep in the sound input, by
// us and by ffmpeg (x11grab with its pulse input) at the same time: how far each puts the sound
// from its picture near the start and the end. --sync runs only that; --area only the 1080p
// area recordings; --whole WxH [--flood] only the whole-display recordings of that size
// (--flood: also behind a flooding client); --compose WxH only the cost per frame.
// With KAVRO_BENCH_BRIEF=1 each road runs once for a few seconds, at 1080p only.
#include "RecordBench.h"

using namespace recordbench;

int main(int argc, char** argv) {
  // Each line as it comes, whatever stdout is (a file or a pipe as much as a terminal): the
  // child processes below write to the same stdout, and a child that is killed at its
  // deadline keeps what it printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Every heap setting as the program makes it, so the memory figures are the program's.
  platform::useOneHeapForAllThreads();
  if (argc > 2 && QByteArray(argv[1]) == "--compose") {
    const QList<QByteArray> wh = QByteArray(argv[2]).split('x');
    return composeCost(QSize(wh.value(0).toInt(), wh.value(1).toInt()));
  }
  // The animation runs in a child process of its own, so its painting is not counted as ours.
  if (argc > 2 && QByteArray(argv[1]) == "--whole") {
    const QList<QByteArray> wh = QByteArray(argv[2]).split('x');
    const bool flood = argc > 3 && QByteArray(argv[3]) == "--flood";
    return wholeDisplayRecording(QSize(wh.value(0).toInt(), wh.value(1).toInt()), flood, argc, argv) ? 1 : 0;
  }
  if (argc > 1 && QByteArray(argv[1]) == "--animate") {
    QApplication app(argc, argv);
    const QList<QByteArray> wh = QByteArray(argc > 2 ? argv[2] : "").split('x');
    Animation animation(argc > 2 ? QSize(wh.value(0).toInt(), wh.value(1).toInt()) : QSize(1920, 1080), argc > 2);
    animation.show();
    QTimer::singleShot(300, [] { std::printf("shown\n"), std::fflush(stdout); });
    return app.exec();
  }
  qunsetenv("DISPLAY");
  kavro::bench::OwnDisplay display;
  if (!display.start(QSize(1920, 1080))) {
    std::fprintf(stderr, "no X server for the benchmark\n");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
  qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
  QApplication app(argc, argv);
  cpu_set_t usable;
  CPU_ZERO(&usable);
  const int cores = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable)
                                                                       : int(std::thread::hardware_concurrency());
  const int seconds = brief() ? 2 : 10;
  std::printf("record_bench: 1920x1080 for %d s on %d cores, load %s\n", seconds, cores, loadAverage().constData());
  const platform::DisplayInfo d = platform::Desktop::current().displays().value(0);
  if (argc > 1 && QByteArray(argv[1]) == "--sync") {
    syncRun(d, brief() ? 6 : 60, home);
    return 0;
  }
  // Roads that measured nothing (a child that failed, a movie without frames).
  int failed = 0;
  // Each in a process of its own, on a display of its size; what it prints comes here.
  const auto child = [&](const QStringList& arguments, int deadlineMs) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QCoreApplication::applicationFilePath(), arguments);
    if (!p.waitForFinished(deadlineMs)) {
      std::printf("  %s: still running after %d s, stopped\n", arguments.join(' ').toUtf8().constData(),
                  deadlineMs / 1000);
      p.kill();
      p.waitForFinished();
    }
    failed += p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0;
  };
  // --area: the 1080p recording beside ffmpeg's only.
  const bool areaOnly = argc > 1 && QByteArray(argv[1]) == "--area";
  const QStringList sizes = brief() ? QStringList{"1920x1080"} : QStringList{"1920x1080", "3840x2160"};
  if (!areaOnly) {
    for (const QString& size : sizes) child({"--compose", size}, 300000);
    for (const QString& size : sizes) child({"--whole", size}, 1200000);
  }
  QProcess animation;
  animation.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  animation.start(QCoreApplication::applicationFilePath(), {"--animate"});
  if (!animation.waitForReadyRead(30000)) {
    std::fprintf(stderr, "the animation did not start\n");
    return 1;
  }
  spin(200);
  ZRRecordSetting::sharedInstance()->setCaptureAudioInput(false);

  ZRRecordAgent* agent = ZRRecordAgent::sharedInstance();
  QString path;
  QElapsedTimer sinceFinish;
  double finishMs = -1;
  agent->setRecordCompletionHandler([&](const QUrl& url, const std::optional<ZRError>&) {
    path = url.toLocalFile();
    finishMs = sinceFinish.nsecsElapsed() / 1e6;
  });
  agent->setupRecordWithDisplayID(d.displayID, QRectF(0, 0, d.frame.width(), d.frame.height()));
  spin(500);
  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  QElapsedTimer wall;
  wall.start();
  kavro::bench::PeakWatch ourMemory;
  agent->startRecord();
  spin(seconds * 1000);
  sinceFinish.start();
  platform::NotificationCenter::defaultCenter()->post(ZRNotificationEndRecord);
  while (finishMs < 0 && wall.elapsed() < 30000) {
    QCoreApplication::processEvents();
    QThread::msleep(1);
  }
  const double ourCpu = cpuSeconds(RUSAGE_SELF) - cpu0, ourWall = wall.elapsed() / 1000.0;
  double frames = 0, duration = 0;
  if (!path.isEmpty()) probe(path, &frames, &duration);
  report("ZRRecordAgent", frames, duration, ourCpu, ourWall, finishMs);
  failed += frames <= 0;
  std::printf("%-22s peak RSS while recording %.0f MiB (load %s)\n", "", ourMemory.peakMiB(), loadAverage().constData());

  // ffmpeg's own grabber on the same area, while the animation keeps running.
  const QString theirs = home.filePath("x11grab.mp4");
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "x11grab", "-video_size", "1920x1080", "-framerate", "30", "-i",
                          QString::fromUtf8(qgetenv("DISPLAY")) + "+0,0", "-t", QString::number(seconds), "-c:v",
                          "libx264", "-preset",
                          "ultrafast", "-pix_fmt", "yuv420p", theirs});
  const double child0 = cpuSeconds(RUSAGE_CHILDREN);
  wall.restart();
  kavro::bench::PeakWatch theirMemory(pid_t(ffmpeg.processId()));
  ffmpeg.waitForFinished(60000);
  const double theirCpu = cpuSeconds(RUSAGE_CHILDREN) - child0, theirWall = wall.elapsed() / 1000.0;
  probe(theirs, &frames, &duration);
  report("ffmpeg -f x11grab", frames, duration, theirCpu, theirWall, -1);
  std::printf("%-22s peak RSS while recording %.0f MiB (load %s)\n", "", theirMemory.peakMiB(), loadAverage().constData());
  ZRRecordAgent::forceClean();
  animation.kill();
  animation.waitForFinished();
  if (!areaOnly) syncRun(d, brief() ? 6 : 60, home);
  if (failed) std::printf("record_bench: %d of its roads measured nothing\n", failed);
  return failed ? 1 : 0;
}
