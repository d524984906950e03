// The player opening a finished recording: writes a 3 s screen recording at 1920x1080 and at
// 3840x2160 (H.264 in a QuickTime file, as the capture agent makes it), then opens the player
// window on each five times and prints the time from handing it the movie to the window showing
// and its first frame painted (median and slowest), with the machine's load.
// Goal: the window with its first frame within 0.25 s at 4K on a quiet machine.
// KAVRO_BENCH_BRIEF=1: a 1 s recording at 1920x1080, opened once.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "ZRRecordSDK/gif/GifFixtures.h"
#include "flow/ZRMovieWriter.h"
#include "platform/ui/Screen.h"
#include "player/ZRPlayerAgent.h"
#include "support/BenchMain.h"

namespace {

QString load() {
  QFile loadavg("/proc/loadavg");
  return loadavg.open(QIODevice::ReadOnly) ? QString(loadavg.read(64)).split(' ').mid(0, 3).join(' ') : "?";
}

bool writeRecording(const QString& path, int width, int height) {
  ZRMovieWriter writer;
  ZRMovieWriter::Options options;  // as the capture agent writes
  options.threads = 4;
  options.sliceThreads = true;
  QString error;
  if (!writer.open(path, width, height, 30, &error, options)) {
    std::printf("cannot write the recording: %s\n", qPrintable(error));
    return false;
  }
  for (int i = 0; i < (kavro::bench::brief() ? 30 : 90); ++i) writer.writeFrame(giffixtures::desktopFrame(width, height, i), i, &error);
  if (!writer.finish(&error)) {
    std::printf("cannot finish the recording: %s\n", qPrintable(error));
    return false;
  }
  return true;
}

// Milliseconds from handing the movie over to the first frame painted in the shown window;
// -1 if it was not.
double openOnce(const QString& path) {
  ZRPlayerWindowController controller(platform::Screen::mainScreen());
  struct AtPaint : QObject {
    ZRPlayerWindowController* controller;
    QElapsedTimer timer;
    double ms = -1;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint && ms < 0 && controller->window()->isVisible() &&
          !controller->playerViewController()->player()->currentImage().isNull())
        ms = timer.nsecsElapsed() / 1e6;
      return false;
    }
  } atPaint;
  atPaint.controller = &controller;
  atPaint.timer.start();
  controller.setVideoFileURL(QUrl::fromLocalFile(path));
  QWidget* view = controller.playerViewController()->view();
  view->installEventFilter(&atPaint);
  (void)QTest::qWaitFor([&] { return atPaint.ms >= 0; }, 10000);
  view->removeEventFilter(&atPaint);
  return atPaint.ms;
}

}  // namespace

int main(int argc, char** argv) {
  kavro::bench::preferOffscreenPlatform();
  QTemporaryDir home;
  kavro::bench::useHome(home.path());
  // The player's sound looks for a server here: none, so it stays silent and reaches no one's.
  QDir(home.path()).mkdir("runtime");
  QFile::setPermissions(home.path() + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", (home.path() + "/runtime").toUtf8());
  qunsetenv("PULSE_SERVER");
  QApplication app(argc, argv);

  bool ok = true;
  const QList<QSize> sizes = kavro::bench::brief() ? QList<QSize>{QSize(1920, 1080)}
                                                   : QList<QSize>{QSize(1920, 1080), QSize(3840, 2160)};
  for (const QSize size : sizes) {
    const QString path = home.path() + QString("/recording-%1.mov").arg(size.width());
    if (!writeRecording(path, size.width(), size.height())) return 1;
    std::vector<double> times;
    const QString before = load();
    for (int i = 0; i < kavro::bench::iterations(5); ++i) times.push_back(openOnce(path));
    std::sort(times.begin(), times.end());
    ok = ok && times.front() >= 0;
    std::printf("%dx%d: movie to its first frame painted in the window: median %.0f ms, slowest %.0f ms (load %s -> %s)\n",
                size.width(), size.height(), times[times.size() / 2], times.back(), qPrintable(before),
                qPrintable(load()));
  }
  return ok ? 0 : 1;
}
