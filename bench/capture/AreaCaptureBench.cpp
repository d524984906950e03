// An area capture as a user makes it, from the mouse-up that ends the selection to the complete
// file in the folder, for the kavro program in the tray and for scrot -s, in turns, on a
// 1920x1080 and a 3840x2160 Xvfb with openbox, a wallpaper, six terminals, a tray host and a
// session bus. Both save a PNG at the same deflate level.
//
// How it is driven: kavro gets its area hot key (Ctrl+Shift+A), scrot is started with -s;
// once the program holds the pointer (its selection waits for the drag), XTest presses the
// left button, moves the pointer in 12 steps 12 ms apart by 200x150 pixels, waits 12 ms and
// releases it. The time runs from the release's send to the file complete under its name
// (inotify: moved there, or closed by its writer). --trace also prints, for every shot, each
// thread's time on a core and waiting in the run queue for one over that stretch.
//
//   area_capture_bench [--rounds=N] [--sizes=1920x1080,3840x2160] [--program=PATH] [--trace]
//
// KAVRO_BENCH_BRIEF=1: one round at 1920x1080 unless the command line says otherwise. The
// exit code is 1 when a size timed none of the program's shots.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "support/BenchDisplay.h"
#include "support/BenchMain.h"
#include "support/DesktopFrame.h"
#include "support/FakeInput.h"
#include "support/SchedStat.h"
#include "support/Series.h"
#include "support/TrayDesktop.h"

namespace {

struct Options {
  int rounds = kavro::bench::iterations(9);
  bool trace = false;
  QString program = QStringLiteral(KAVRO_PROGRAM);
  QList<QSize> sizes = kavro::bench::brief() ? QList<QSize>{QSize(1920, 1080)}
                                             : QList<QSize>{QSize(1920, 1080), QSize(3840, 2160)};
};

QString loadAverage() {
  QFile f("/proc/loadavg");
  return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2) : QString("?");
}

void stop(QProcess& p) {
  p.terminate();
  if (!p.waitForFinished(5000)) p.kill();
  p.waitForFinished(5000);
}

struct Result {
  kavro::bench::Series series;
  QSize pictureSize;
  qint64 bytes = 0;
  void add(double ms, const QString& file) {
    if (ms < 0) {
      ++series.missed;
      return;
    }
    series.ms.push_back(ms);
    pictureSize = QImage(file).size();
    bytes = QFile(file).size();
  }
  void print(const QString& label, const char* who) const {
    std::printf("%-10s %-6s mouse-up -> file median %6.1f ms  min %6.1f  max %6.1f  shots %zu  missed %d  picture %dx%d, "
                "%lld bytes\n",
                qPrintable(label), who, series.median(), series.min(), series.max(), series.ms.size(), series.missed,
                pictureSize.width(), pictureSize.height(), bytes);
  }
};

bool compareOn(QSize size, const Options& options) {
  QTemporaryDir work;
  const QString home = work.filePath("home");
  const QString folder = kavro::bench::makeSessionHome(home);
  {
    // Saved to a file as PNG, nothing else.
    QFile f(home + "/.config/Kavro/defaults.json");
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QJsonDocument(QJsonObject{{"savetype", 1}, {"saveimagetype", 4}}).toJson());
  }
  qunsetenv("DISPLAY");
  kavro::bench::OwnDisplay display;
  if (!display.start(size)) {
    std::fprintf(stderr, "bench: cannot start Xvfb with openbox at %dx%d\n", size.width(), size.height());
    return false;
  }
  if (!kavro::bench::setWallpaper(kavro::bench::desktopFrame(size.width(), size.height()))) return false;
  QProcess tray;
  kavro::bench::startTrayHost(tray);
  kavro::bench::Terminals terminals;
  if (!terminals.start(size)) return false;
  kavro::bench::SessionBus bus;
  if (!bus.start()) return false;
  QProcessEnvironment env = kavro::bench::sessionEnvironment(home);
  bus.addTo(env);
  if (options.trace) env.insert("KAVRO_TRACE_CAPTURE", "1");
  QProcess kavro;
  kavro.setProcessEnvironment(env);
  kavro.setProcessChannelMode(options.trace ? QProcess::ForwardedChannels : QProcess::MergedChannels);
  QElapsedTimer sinceStart;
  if (kavro::bench::startToIcon(kavro, options.program, {}, "kavro", &sinceStart) < 0) {
    std::fprintf(stderr, "bench: %s did not dock its icon\n", qPrintable(options.program));
    return false;
  }
  QThread::msleep(2000);  // settled, as a program waiting in the tray is
  kavro::bench::FakeInput input;
  const QString label = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
  const QPoint from(size.width() / 3, size.height() / 3), to = from + QPoint(200, 150);
  const auto clear = [&] {
    for (const QString& n : QDir(folder).entryList(QDir::Files)) QFile::remove(folder + "/" + n);
  };
  // The selection once the program holds the pointer, then the release, timed.
  const auto selectAndTime = [&](const std::function<bool(const QString&)>& matches, QString* written, qint64 pid,
                                  const char* who) {
    if (!input.waitForPointerHeld(10000)) return -1.0;
    input.dragWithoutRelease(from, to);
    QMap<int, kavro::bench::ThreadTimes> before;
    const double ms = kavro::bench::untilFileComplete(
        folder, matches,
        [&] {
          if (options.trace) before = kavro::bench::threadTimes(pid);
          input.button(false);
        },
        written);
    if (options.trace)
      std::printf("%-10s %-6s %6.1f ms  %s\n", qPrintable(label), who, ms,
                  qPrintable(kavro::bench::threadTimesBetween(before, kavro::bench::threadTimes(pid))));
    return ms;
  };
  Result ours, theirs;
  for (int round = -1; round < options.rounds; ++round) {  // round -1 warms both up
    for (int side = 0; side < 2; ++side) {
      clear();
      // Neither starts while the pointer is still held (the other's selection ending).
      for (int i = 0; i < 400 && input.pointerHeldByOther(); ++i) QThread::msleep(5);
      QString written;
      double ms = -1;
      if (side == 0) {
        input.press({XK_Control_L, XK_Shift_L, XK_a});
        ms = selectAndTime([](const QString& n) { return n.startsWith("Kavro") && n.endsWith(".png"); }, &written,
                           kavro.processId(), "kavro");
      } else {
        QProcess scrot;
        kavro::bench::endsWithBench(scrot);
        scrot.start("scrot", {"-s", "-q", "75", "-o", folder + "/scrot.png"});
        if (!scrot.waitForStarted(5000)) {
          std::fprintf(stderr, "bench: scrot did not start\n");
          return false;
        }
        ms = selectAndTime([](const QString& n) { return n == "scrot.png"; }, &written, scrot.processId(), "scrot");
        if (!scrot.waitForFinished(10000)) stop(scrot);
      }
      if (round >= 0) (side == 0 ? ours : theirs).add(ms, written);
      // The prompt after a capture, and its file's toast, go before the next round.
      QThread::msleep(300);
    }
  }
  ours.print(label, "kavro");
  theirs.print(label, "scrot");
  if (ours.series.median() > 0 && theirs.series.median() > 0)
    std::printf("%-10s kavro/scrot time %.2f  (load average %s)\n", qPrintable(label),
                ours.series.median() / theirs.series.median(), qPrintable(loadAverage()));
  std::fflush(stdout);
  stop(kavro);
  stop(tray);
  if (ours.series.ms.empty()) {
    std::fprintf(stderr, "bench: none of the program's shots at %s was timed\n", qPrintable(label));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const QByteArray a(argv[i]);
    if (a.startsWith("--rounds=")) options.rounds = std::max(1, a.mid(9).toInt());
    else if (a.startsWith("--program=")) options.program = QString::fromLocal8Bit(a.mid(10));
    else if (a == "--trace") options.trace = true;
    else if (a.startsWith("--sizes=")) {
      options.sizes.clear();
      for (const QByteArray& s : a.mid(8).split(',')) {
        const QList<QByteArray> wh = s.split('x');
        options.sizes.append(QSize(wh.value(0).toInt(), wh.value(1).toInt()));
      }
    } else {
      std::fprintf(stderr, "usage: area_capture_bench [--rounds=N] [--sizes=WxH,...] [--program=PATH] [--trace]\n");
      return 1;
    }
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  kavro::bench::printLineByLine();
  QGuiApplication app(argc, argv);
  std::printf("area_capture_bench: driven by XTest (hot key or scrot -s, button down, 12 moves of 12 ms over "
              "200x150, release); timed from the release to the complete PNG; load average %s\n",
              qPrintable(loadAverage()));
  bool ok = true;
  for (const QSize& size : options.sizes) ok = compareOn(size, options) && ok;
  return ok ? 0 : 1;
}
