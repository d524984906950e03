// An area capture's start as a user meets it: from the hot key to the moment the pointer is
// held for the selection, and to the overlay's first paint on the screen, for the kavro
// program waiting in the tray; against scrot -s from its own start to its pointer grab (a
// peer that shows nothing before the drag). Interleaved shot for shot, on a 1920x1080 and a
// 3840x2160 Xvfb with openbox, a photo-like wallpaper, six terminals, a tray host and a
// session bus. Each selection is ended with Esc.
//
// Pointer held: the bench asks for the pointer itself every millisecond until the server says
// another client has it. Painted: a few small squares of the screen read every 2 ms until one
// differs from the desktop before the press. The program's own trace (KAVRO_TRACE_CAPTURE)
// gives its side: request -> pointer held -> overlay painted.
//
// Also shots after 6 s without one (the program has given its buffers back by then).
//
//   hotkey_to_pointer_bench [--rounds=N] [--idle=N] [--sizes=1920x1080,3840x2160] [--program=PATH] [--trace]
//                           [--compositor=xcompmgr|picom]
//
// --trace prints the program's trace lines of every shot.
// --compositor runs that compositing manager on the bench's display (the desktop most people
// have): the overlay is then drawn off the screen first and shown by the manager.
//
// KAVRO_BENCH_BRIEF=1: one timed round at 1920x1080, no idle shots.
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "support/BenchDisplay.h"
#include "support/CompositingManager.h"
#include "support/DesktopFrame.h"
#include "support/FakeInput.h"
#include "support/Series.h"
#include "support/TrayDesktop.h"

namespace {

using kavro::bench::Series;

struct Options {
  int rounds = 9;
  int idleShots = 3;
  bool trace = false;
  QString program = QStringLiteral(KAVRO_PROGRAM);
  QList<QSize> sizes{QSize(1920, 1080), QSize(3840, 2160)};
  QStringList compositor;  // none when empty
};

QString loadAverage() {
  QFile f("/proc/loadavg");
  return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2) : QString("?");
}

void stop(QProcess& p) {
  if (p.state() == QProcess::NotRunning) return;
  p.terminate();
  if (!p.waitForFinished(5000)) p.kill();
  p.waitForFinished(5000);
}

// Small squares of the screen (centre and the four quarters), as the server has them now.
class ScreenProbe {
 public:
  explicit ScreenProbe(QSize size) : c_(xcb_connect(nullptr, nullptr)), size_(size) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~ScreenProbe() { xcb_disconnect(c_); }
  QByteArray read() {
    QByteArray all;
    const QPoint at[] = {{size_.width() / 2, size_.height() / 2}, {size_.width() / 4, size_.height() / 4},
                         {3 * size_.width() / 4, size_.height() / 4}, {size_.width() / 4, 3 * size_.height() / 4},
                         {3 * size_.width() / 4, 3 * size_.height() / 4}};
    for (const QPoint& p : at) {
      auto* r = xcb_get_image_reply(
          c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, int16_t(p.x()), int16_t(p.y()), 16, 16, ~0u), nullptr);
      if (!r) continue;
      all.append(reinterpret_cast<const char*>(xcb_get_image_data(r)), xcb_get_image_data_length(r));
      free(r);
    }
    return all;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_;
  QSize size_;
};

// The program's trace lines since the last call: milliseconds of "pointer held" and
// "overlay painted" after its "capture requested".
struct TraceReader {
  bool print = false;
  QByteArray pending;
  double held = -1, painted = -1;
  void take(QProcess& p) {
    // No event loop here: the pipe is read while waiting for it.
    p.setReadChannel(QProcess::StandardError);
    while (p.waitForReadyRead(100)) pending += p.readAllStandardError();
    pending += p.readAllStandardError();
    held = painted = -1;
    static const QRegularExpression line(QStringLiteral("capture trace:\\s+([0-9.]+) ms\\s+(.*)"));
    for (const QByteArray& l : pending.split('\n')) {
      const auto m = line.match(QString::fromUtf8(l));
      if (!m.hasMatch()) continue;
      if (print) std::printf("    %s\n", l.constData());
      if (m.captured(2) == "capture requested") held = painted = -1;
      if (m.captured(2) == "pointer held") held = m.captured(1).toDouble();
      if (m.captured(2) == "overlay painted" && painted < 0) painted = m.captured(1).toDouble();
    }
    pending.clear();
  }
};

void line(const QString& label, const char* what, const Series& s) {
  std::printf("%-10s %-44s median %7.1f ms  min %7.1f  max %7.1f  n %zu  missed %d\n", qPrintable(label), what,
              s.median(), s.min(), s.max(), s.ms.size(), s.missed);
}

void add(Series& s, double ms) {
  if (ms < 0)
    ++s.missed;
  else
    s.ms.push_back(ms);
}

// Returns the number of timed shots of the program; -1 when its display did not start.
int compareOn(QSize size, const Options& options) {
  QTemporaryDir work;
  const QString home = work.filePath("home");
  const QString folder = kavro::bench::makeSessionHome(home);
  {
    QFile f(home + "/.config/Kavro/defaults.json");
    if (!f.open(QIODevice::WriteOnly)) return 0;
    f.write(QJsonDocument(QJsonObject{{"savetype", 1}, {"saveimagetype", 4}}).toJson());
  }
  qunsetenv("DISPLAY");
  kavro::bench::OwnDisplay display;
  if (!display.start(size)) {
    std::fprintf(stderr, "bench: cannot start Xvfb with openbox at %dx%d\n", size.width(), size.height());
    return -1;
  }
  if (!kavro::bench::setWallpaper(kavro::bench::desktopFrame(size.width(), size.height()))) return 0;
  QProcess tray;
  kavro::bench::startTrayHost(tray);
  kavro::bench::Terminals terminals;
  if (!terminals.start(size)) return 0;
  kavro::bench::SessionBus bus;
  if (!bus.start()) return 0;
  std::unique_ptr<kavro::testing::CompositingManager> composing;
  if (!options.compositor.isEmpty()) {
    composing = std::make_unique<kavro::testing::CompositingManager>(options.compositor);
    if (!composing->error().isEmpty()) {
      std::fprintf(stderr, "bench: %s\n", qPrintable(composing->error()));
      return 0;
    }
  }
  QProcessEnvironment env = kavro::bench::sessionEnvironment(home);
  bus.addTo(env);
  env.insert("KAVRO_TRACE_CAPTURE", "1");
  QProcess kavro;
  kavro.setProcessEnvironment(env);
  QElapsedTimer sinceStart;
  if (kavro::bench::startToIcon(kavro, options.program, {}, "kavro", &sinceStart) < 0) {
    std::fprintf(stderr, "bench: %s did not dock its icon\n", qPrintable(options.program));
    stop(kavro);
    stop(tray);
    return 0;
  }
  QThread::msleep(2000);  // settled, as a program waiting in the tray is
  kavro::bench::FakeInput input;
  ScreenProbe screen(size);
  TraceReader trace;
  trace.print = options.trace;
  const QString label = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
  const QPoint rest(size.width() / 3, size.height() / 3);

  // Until the pointer is free again (a selection ending), at most 2 s.
  const auto untilFree = [&] {
    for (int i = 0; i < 400 && input.pointerHeldByOther(); ++i) QThread::msleep(5);
  };
  // Hot key -> held and -> painted (-1 when not within 5 s), then Esc.
  struct Shot {
    double held = -1, painted = -1, ownHeld = -1, ownPainted = -1;
  };
  const auto kavroShot = [&] {
    Shot shot;
    input.moveTo(rest);
    const QByteArray before = screen.read();
    QElapsedTimer clock;
    clock.start();
    input.press({XK_Control_L, XK_Shift_L, XK_a});
    while (clock.elapsed() < 5000 && (shot.held < 0 || shot.painted < 0)) {
      if (shot.held < 0 && input.pointerHeldByOther()) shot.held = double(clock.nsecsElapsed()) / 1e6;
      if (shot.painted < 0 && screen.read() != before) shot.painted = double(clock.nsecsElapsed()) / 1e6;
      if (shot.held < 0 || shot.painted < 0) QThread::usleep(1000);
    }
    input.press({XK_Escape});
    untilFree();
    for (int i = 0; i < 200 && screen.read() != before; ++i) QThread::msleep(5);  // the overlay gone
    QThread::msleep(200);
    trace.take(kavro);
    shot.ownHeld = trace.held;
    shot.ownPainted = trace.painted;
    return shot;
  };
  const auto scrotShot = [&] {
    QProcess scrot;
    scrot.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    input.moveTo(rest);
    QElapsedTimer clock;
    clock.start();
    scrot.start("scrot", {"-s", "-o", folder + "/scrot.png"});
    double held = -1;
    if (scrot.waitForStarted(5000))
      while (clock.elapsed() < 5000 && held < 0) {
        if (input.pointerHeldByOther()) held = double(clock.nsecsElapsed()) / 1e6;
        else QThread::usleep(1000);
      }
    input.press({XK_Escape});
    if (!scrot.waitForFinished(5000)) stop(scrot);
    untilFree();
    QThread::msleep(200);
    return held;
  };

  Series held, painted, ownHeld, ownPainted, theirs, idleHeld, idlePainted;
  int timed = 0;
  for (int round = -1; round < options.rounds; ++round) {  // round -1 warms both up
    for (int side = 0; side < 2; ++side) {
      const bool ours = (side == 0) == (round % 2 == 0);
      if (ours) {
        const Shot s = kavroShot();
        if (round < 0) continue;
        add(held, s.held);
        add(painted, s.painted);
        add(ownHeld, s.ownHeld);
        add(ownPainted, s.ownPainted);
        if (s.held >= 0) ++timed;
      } else {
        const double ms = scrotShot();
        if (round >= 0) add(theirs, ms);
      }
    }
  }
  for (int i = 0; i < options.idleShots; ++i) {
    QThread::msleep(6000);
    const Shot s = kavroShot();
    add(idleHeld, s.held);
    add(idlePainted, s.painted);
  }
  std::printf("\n");
  line(label, "kavro  hot key -> pointer held", held);
  line(label, "scrot  -s start -> pointer held", theirs);
  line(label, "kavro  hot key -> overlay painted on screen", painted);
  line(label, "kavro  own trace: request -> pointer held", ownHeld);
  line(label, "kavro  own trace: request -> overlay painted", ownPainted);
  if (options.idleShots > 0) {
    line(label, "kavro  after 6 s idle: hot key -> held", idleHeld);
    line(label, "kavro  after 6 s idle: hot key -> painted", idlePainted);
  }
  if (held.median() > 0 && theirs.median() > 0)
    std::printf("%-10s kavro/scrot pointer held %.2f  (load average %s)\n", qPrintable(label),
                held.median() / theirs.median(), qPrintable(loadAverage()));
  std::fflush(stdout);
  stop(kavro);
  stop(tray);
  return timed;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const bool brief = qgetenv("KAVRO_BENCH_BRIEF") == "1";
  if (brief) {
    options.rounds = 1;
    options.idleShots = 0;
    options.sizes = {QSize(1920, 1080)};
  }
  for (int i = 1; i < argc; ++i) {
    const QByteArray a(argv[i]);
    if (a.startsWith("--rounds=")) {
      options.rounds = std::max(1, a.mid(9).toInt());
    } else if (a.startsWith("--idle=")) {
      options.idleShots = std::max(0, a.mid(7).toInt());
    } else if (a == "--trace") {
      options.trace = true;
    } else if (a.startsWith("--program=")) {
      options.program = QString::fromLocal8Bit(a.mid(10));
    } else if (a == "--compositor=xcompmgr") {
      options.compositor = {"xcompmgr"};
    } else if (a == "--compositor=picom") {
      options.compositor = {"picom", "--config", "/dev/null", "--backend", "xrender"};
    } else if (a.startsWith("--sizes=")) {
      options.sizes.clear();
      for (const QByteArray& s : a.mid(8).split(','))
        if (const QList<QByteArray> wh = s.split('x'); wh.size() == 2 && wh[0].toInt() > 0 && wh[1].toInt() > 0)
          options.sizes.append(QSize(wh[0].toInt(), wh[1].toInt()));
    } else {
      std::fprintf(stderr,
                   "usage: hotkey_to_pointer_bench [--rounds=N] [--idle=N] [--sizes=WxH,...] [--program=PATH] [--trace] "
                   "[--compositor=xcompmgr|picom]\n");
      return 1;
    }
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  std::printf("hotkey_to_pointer_bench: area hot key (XTest) -> pointer held and -> overlay painted, against scrot -s "
              "start -> pointer held; %d rounds, interleaved; %s; load average %s\n",
              options.rounds,
              options.compositor.isEmpty() ? "no compositing manager" : qPrintable(options.compositor.first()),
              qPrintable(loadAverage()));
  std::fflush(stdout);
  int timed = 0;
  for (const QSize& size : options.sizes) {
    int n = compareOn(size, options);
    if (n < 0) n = compareOn(size, options);  // a loaded machine may start a server too slowly once
    timed += std::max(n, 0);
  }
  std::printf("load average at end: %s\n", qPrintable(loadAverage()));
  std::fflush(stdout);
  return timed > 0 ? 0 : 1;
}
