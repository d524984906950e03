// Capture to file as a user meets it: a hot key pressed on a desktop (photo-like wallpaper and
// six terminal windows on it) until the complete file is in the folder, for the kavro program
// running in the tray and for scrot started by the window manager on a hot key of its own, at
// the same JPEG quality, interleaved shot by shot, on a 3840x2160 and a 1920x1080 Xvfb with a
// session bus. Also the program's start until its tray icon is docked, in turn with
// flameshot's when that is installed, its resident memory 6 s after start and after 20
// full-screen captures. Before that, the encoders alone on the same frames (Google Benchmark).
//
//   hotkey_to_file_bench [--rounds=N] [--starts=N] [--firsts=N] [--opens=N] [--program=PATH]
//                        [--sizes=3840x2160,...] [--only=start,memory,shots,first,open] [--trace]
//                        [--mappings] [--smaps=DIR]
//                        [--perf=FILE] [benchmark flags]
//
// A screenshot of the screen's size given to the program in the tray by a later start (as a
// file manager opens it): until the later start ends, the window shows and the picture is
// painted (goal: painted within 300 ms of the start; 0.2 s of that is the editor's wait after
// leaving the tray-only state).
//
// The first shot after a start (PNG), N starts of each: pressed the moment the icon docks (the
// program still loading), and 3 s after it (the program settled), against its 2nd-5th shots
// and a shot after 10 s without one.
//
// --trace prints the program's own capture timings; --mappings, with each memory figure, the
// mappings that hold the memory and the program's threads by name; --smaps keeps a copy of the
// program's /proc/PID/smaps at each memory figure in DIR (to tell what a step added, mapping by
// mapping: DIR/3840x2160.idle.smaps, .after.smaps, .later.smaps); --perf records the
// program's shots with perf (call graphs) into FILE, one file a size and type
// (FILE.3840x2160.png...).
//
// KAVRO_BENCH_BRIEF=1: each road once at 1920x1080 (unless the command line says otherwise),
// without the warm-up rounds and the waits for the program to idle; the memory figures after
// 5 captures. The exit code is 1 when a road timed none of the program's shots.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <csignal>
#include <xcb/xcb.h>
#include <X11/keysym.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "platform/graphics/ImageIO.h"
#include "support/BenchDisplay.h"
#include "support/BenchMain.h"
#include "support/DesktopFrame.h"
#include "support/FakeInput.h"
#include "support/Series.h"
#include "support/TrayDesktop.h"

namespace {

using platform::BitmapFileType;

const QImage& frame(int w, int /*h*/) {
  static QImage big = kavro::bench::desktopFrame(3840, 2160), small = kavro::bench::desktopFrame(1920, 1080);
  return w == 3840 ? big : small;
}

void BM_EncodeDesktop(benchmark::State& state) {
  const auto type = BitmapFileType(state.range(0));
  const platform::Image image(frame(int(state.range(1)), int(state.range(2))));
  qsizetype bytes = 0;
  for (auto _ : state) bytes = platform::imageio::encode(image, type).size();
  state.counters["KiB"] = double(bytes) / 1024;
  state.SetLabel(type == BitmapFileType::PNG ? "PNG" : "JPEG");
}
BENCHMARK(BM_EncodeDesktop)
    ->Args({int(BitmapFileType::PNG), 3840, 2160})
    ->Args({int(BitmapFileType::JPEG), 3840, 2160})
    ->Args({int(BitmapFileType::PNG), 1920, 1080})
    ->Args({int(BitmapFileType::JPEG), 1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

using kavro::bench::Terminals;

// Resident memory of a process in MiB, with its anonymous, file and shared parts ("gone"
// when it has ended).
QString resident(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("gone");
  QMap<QByteArray, double> kib;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const int colon = line.indexOf(':');
    if (colon > 0) kib[line.left(colon)] = line.mid(colon + 1).trimmed().split(' ').value(0).toDouble();
  }
  return QStringLiteral("%1 MiB (anonymous %2, files %3, shared %4), %5 threads")
      .arg(kib["VmRSS"] / 1024, 0, 'f', 1)
      .arg(kib["RssAnon"] / 1024, 0, 'f', 1)
      .arg(kib["RssFile"] / 1024, 0, 'f', 1)
      .arg(kib["RssShmem"] / 1024, 0, 'f', 1)
      .arg(kib["Threads"]);
}

// What holds the memory: every mapping with at least 512 KiB resident (anonymous ones by
// their address range and size, which tells a malloc heap of 64 MiB from a frame of ours),
// and the process's threads by name.
void printMappings(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/smaps").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return;
  QString head;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> words = line.simplified().split(' ');
    if (words.size() >= 5 && words[0].contains('-') && !line.endsWith(':')) {
      const QList<QByteArray> range = words[0].split('-');
      const double mib = double(range[1].toULongLong(nullptr, 16) - range[0].toULongLong(nullptr, 16)) / (1 << 20);
      head = QStringLiteral("%1 %2 MiB %3").arg(QString::fromLatin1(words[0])).arg(mib, 0, 'f', 1)
                 .arg(words.size() > 5 ? QString::fromLocal8Bit(words.mid(5).join(' ')) : QString("[anonymous]"));
    } else if (line.startsWith("Rss:")) {
      const double kib = words.value(1).toDouble();
      if (kib >= 512) std::printf("    %7.1f MiB resident  %s\n", kib / 1024, qPrintable(head));
    }
  }
  QMap<QString, int> names;
  for (const QString& task : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(QStringLiteral("/proc/%1/task/%2/comm").arg(pid).arg(task));
    if (comm.open(QIODevice::ReadOnly)) ++names[QString::fromLocal8Bit(comm.readAll().trimmed())];
  }
  QStringList threads;
  for (auto it = names.begin(); it != names.end(); ++it) threads << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
  std::printf("    threads: %s\n", qPrintable(threads.join(", ")));
}

// A copy of the program's smaps as it is now, into DIR/LABEL.MOMENT.smaps.
void keepSmaps(qint64 pid, const QString& dir, const QString& label, const char* moment) {
  if (dir.isEmpty()) return;
  QFile in(QStringLiteral("/proc/%1/smaps").arg(pid));
  QFile out(QStringLiteral("%1/%2.%3.smaps").arg(dir, label, QLatin1String(moment)));
  QDir().mkpath(dir);
  if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly)) out.write(in.readAll());
}

using Keyboard = kavro::bench::FakeInput;

// Milliseconds from the key press to a complete file whose name matches, or -1 after 15 s.
double shot(Keyboard& keys, std::initializer_list<xcb_keysym_t> combo, const QString& folder,
            const std::function<bool(const QString&)>& matches, QString* written) {
  return kavro::bench::untilFileComplete(folder, matches, [&] { keys.press(combo); }, written);
}

// A square of the screen around its centre, as the X server has it now.
QByteArray screenCentre(xcb_connection_t* c, QSize screen, int side = 96) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* r = xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(screen.width() / 2 - side / 2),
                                              int16_t(screen.height() / 2 - side / 2), uint16_t(side), uint16_t(side), ~0u),
                                nullptr);
  if (!r) return {};
  QByteArray pixels(reinterpret_cast<const char*>(xcb_get_image_data(r)), xcb_get_image_data_length(r));
  free(r);
  return pixels;
}

// Whether the pixels are all one colour (a window's plain background).
bool plain(const QByteArray& pixels) {
  for (qsizetype i = 4; i + 3 < pixels.size(); i += 4)
    if (std::memcmp(pixels.constData() + i, pixels.constData(), 3) != 0) return false;
  return true;
}

struct Series : kavro::bench::Series {
  qint64 bytes = 0;
};

QString loadAverage() {
  QFile f("/proc/loadavg");
  return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2) : QString("?");
}

QString pngcheck(const QString& path) {
  QProcess p;
  p.start("pngcheck", {"-q", path});
  if (!p.waitForFinished(30000)) return "pngcheck did not run";
  return p.exitCode() == 0 ? QString("pngcheck OK") : QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// Prints a series' figures on one line.
void report(const QString& label, const char* name, const Series& s) {
  std::printf("%-16s %-6s median %7.1f ms  min %7.1f  max %7.1f  shots %zu  missed %d  file %lld KiB\n",
              qPrintable(label), name, s.median(), s.min(), s.max(), s.ms.size(), s.missed,
              static_cast<long long>(s.bytes / 1024));
}

struct Options {
  bool brief = kavro::bench::brief();
  int rounds = kavro::bench::iterations(9);
  int starts = kavro::bench::iterations(5);  // start -> tray icon, in turn with the peer
  int firsts = kavro::bench::iterations(5);  // starts whose first shots are timed, for each moment of the first press
  int opens = kavro::bench::iterations(7);   // images handed to the program in the tray
  bool start = true, memory = true, shots = true, first = true, open = true, trace = false, mappings = false;
  QString perf, smaps;
  QString program = QStringLiteral(KAVRO_PROGRAM);
  QList<QSize> sizes = brief ? QList<QSize>{QSize(1920, 1080)} : QList<QSize>{QSize(3840, 2160), QSize(1920, 1080)};
};

// One display size: kavro and scrot, shot for shot, for PNG then JPEG; kavro's start, its
// memory when idle and after 20 full-screen captures.
bool compareOn(QSize size, const Options& options) {
  const int rounds = options.rounds;
  QTemporaryDir work;
  // The program saves into the Downloads folder of its home; scrot writes beside it.
  const QString home = work.filePath("home");
  const QString folder = kavro::bench::makeSessionHome(home);
  // scrot's own hot keys, in the window manager: JPEG at the program's quality (90), PNG at
  // the program's deflate level, 2 (scrot's image library deflates at level 9 - q / 10).
  const QString rc = work.filePath("rc.xml");
  {
    QFile f(rc);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QStringLiteral("<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\"><keyboard>"
                           "<keybind key=\"C-S-F12\"><action name=\"Execute\"><command>scrot -q 75 -o %1/scrot.png</command></action></keybind>"
                           "<keybind key=\"C-S-F11\"><action name=\"Execute\"><command>scrot -q 90 -o %1/scrot.jpg</command></action></keybind>"
                           "</keyboard></openbox_config>\n")
                .arg(folder)
                .toUtf8());
  }
  qunsetenv("DISPLAY");
  kavro::bench::OwnDisplay display;
  if (!display.start(size, {"--config-file", rc})) {
    std::fprintf(stderr, "bench: cannot start Xvfb with openbox at %dx%d\n", size.width(), size.height());
    return false;
  }
  if (!kavro::bench::setWallpaper(frame(size.width(), size.height()))) {
    std::fprintf(stderr, "bench: cannot set the wallpaper\n");
    return false;
  }
  QProcess tray;
  kavro::bench::startTrayHost(tray);
  Terminals terminals;
  if (!terminals.start(size)) {
    std::fprintf(stderr, "bench: cannot start xterm\n");
    return false;
  }
  kavro::bench::SessionBus bus;
  if (!bus.start()) {
    std::fprintf(stderr, "bench: cannot start a session bus\n");
    return false;
  }
  QProcessEnvironment env = kavro::bench::sessionEnvironment(home);
  bus.addTo(env);
  if (options.trace) env.insert("KAVRO_TRACE_CAPTURE", "1");
  const auto stop = [](QProcess& p) {
    p.terminate();
    if (!p.waitForFinished(5000)) p.kill();
    p.waitForFinished(5000);
  };
  // Our program started as a session starts it, until its icon docks; false when it never does.
  const auto startDocked = [&](QProcess& kavro, QElapsedTimer* sinceStart) {
    kavro.setProcessEnvironment(env);
    kavro.setProcessChannelMode(QProcess::MergedChannels);
    if (kavro::bench::startToIcon(kavro, options.program, {}, "kavro", sinceStart) >= 0) return true;
    std::fprintf(stderr, "bench: %s did not dock its icon\n", qPrintable(options.program));
    stop(kavro);
    return false;
  };
  Keyboard keys;
  bool measuredAll = true;
  const QString label0 = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());

  // Start -> tray icon, ours and the peer's (when installed) in turn, each a process of its
  // own with its files in the page cache, as at a user's second login.
  if (options.start) {
    const bool peer = !QStandardPaths::findExecutable("flameshot").isEmpty();
    kavro::bench::Series ours, theirs;
    for (int i = options.brief ? 0 : -1; i < options.starts; ++i) {
      for (int side = 0; side < (peer ? 2 : 1); ++side) {
        // Both on the bench's display (not its offscreen platform), with the same home.
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer clock;
        const double ms = side == 0 ? kavro::bench::startToIcon(p, options.program, {}, "kavro", &clock)
                                    : kavro::bench::startToIcon(p, "flameshot", {}, "flameshot", &clock);
        // Settled before it is stopped: the next start must not meet its leftovers.
        QThread::msleep(options.brief ? 300 : 1500);
        stop(p);
        kavro::bench::Series& s = side == 0 ? ours : theirs;
        if (i < 0) continue;  // the first round fills the page cache
        if (ms < 0)
          ++s.missed;
        else
          s.ms.push_back(ms);
      }
    }
    const auto line = [&](const char* name, const kavro::bench::Series& s) {
      std::printf("%-16s %-9s start -> tray icon median %7.1f ms  min %7.1f  max %7.1f  missed %d\n",
                  qPrintable(label0), name, s.median(), s.min(), s.max(), s.missed);
    };
    line("kavro", ours);
    if (ours.ms.empty()) measuredAll = false;
    if (peer) {
      line("flameshot", theirs);
      if (ours.median() > 0 && theirs.median() > 0)
        std::printf("%-16s flameshot/kavro start %.2f\n", qPrintable(label0), theirs.median() / ours.median());
    } else {
      std::printf("%-16s flameshot is not installed: no peer for start -> tray icon\n", qPrintable(label0));
    }
    std::printf("%-16s (load average %s)\n", qPrintable(label0), qPrintable(loadAverage()));
    std::fflush(stdout);
  }

  // The first PNG after a start, pressed the moment the icon docks and once the program has
  // settled, against the same program's 2nd-5th shots.
  if (options.first) {
    {
      QFile f(home + "/.config/Kavro/defaults.json");
      if (!f.open(QIODevice::WriteOnly)) return false;
      f.write(QJsonDocument(QJsonObject{{"savetype", 1}, {"saveimagetype", 4}}).toJson());
    }
    const auto kavroFile = [](const QString& n) { return n.startsWith("Kavro") && n.endsWith(".png"); };
    const auto clear = [&] {
      for (const QString& n : QDir(folder).entryList(QDir::Files)) QFile::remove(folder + "/" + n);
    };
    kavro::bench::Series atIcon, settled, later, afterIdle;
    // The launcher holds the hot keys early only when a start before it left their file: a
    // press at the icon of a first start ever reaches no one. The start road above stops the
    // program after a fixed while, which on a busy machine may come before it has written the
    // file, so a start waits here until the file is there.
    const QString combos = home + "/.config/Kavro/hotkeys";
    if (!QFileInfo::exists(combos)) {
      QProcess kavro;
      QElapsedTimer sinceStart;
      if (!startDocked(kavro, &sinceStart)) return false;
      QElapsedTimer waited;
      waited.start();
      while (!QFileInfo::exists(combos)) {
        if (waited.elapsed() > 30000) {
          std::fprintf(stderr, "bench: %s left no hot keys file in 30 s\n", qPrintable(options.program));
          stop(kavro);
          return false;
        }
        QThread::msleep(20);
      }
      stop(kavro);
    }
    // Round -1 fills the page cache.
    const std::vector<int> waits = options.brief ? std::vector<int>{0} : std::vector<int>{0, 3000};
    for (int i = options.brief ? 0 : -1; i < options.firsts; ++i) {
      for (const int waitMs : waits) {
        QProcess kavro;
        QElapsedTimer sinceStart;
        if (!startDocked(kavro, &sinceStart)) return false;
        QThread::msleep(waitMs);
        QByteArray missedSaid;
        // Five in a row, then one after the program has idled long enough to give its memory
        // back (as most of a user's shots come).
        for (int n = 0; n < (options.brief ? 2 : waitMs ? 6 : 5); ++n) {
          clear();
          if (n == 5) QThread::msleep(10000);
          QString written;
          const double ms = shot(keys, {XK_Control_L, XK_Shift_L, XK_d}, folder, kavroFile, &written);
          kavro::bench::Series& s = n == 5 ? afterIdle : n > 0 ? later : waitMs ? settled : atIcon;
          if (i >= 0) {
            if (ms < 0)
              ++s.missed;
            else
              s.ms.push_back(ms);
          }
          if (ms < 0) missedSaid += kavro.readAll();
          QThread::msleep(600);
        }
        if (!missedSaid.isEmpty()) std::printf("kavro said around a missed shot:\n%s\n", missedSaid.constData());
        if (options.trace && i >= 0) {
          while (kavro.waitForReadyRead(300)) {
          }
          std::printf("  %s, press %d ms after the icon:\n", waitMs ? "settled" : "at the icon", waitMs);
          for (const QByteArray& line : kavro.readAll().split('\n'))
            if (line.startsWith("capture trace") || line.startsWith("save trace")) std::printf("    %s\n", line.constData());
        }
        stop(kavro);
      }
    }
    const auto line = [&](const char* name, const kavro::bench::Series& s) {
      std::printf("%-16s kavro  %-28s median %7.1f ms  min %7.1f  max %7.1f  shots %zu  missed %d\n", qPrintable(label0), name,
                  s.median(), s.min(), s.max(), s.ms.size(), s.missed);
    };
    line("1st PNG, pressed at the icon", atIcon);
    if (atIcon.ms.empty()) measuredAll = false;
    line("1st PNG, pressed 3 s later", settled);
    line("2nd-5th PNG", later);
    line("a PNG after 10 s idle", afterIdle);
    std::printf("%-16s (load average %s)\n", qPrintable(label0), qPrintable(loadAverage()));
    std::fflush(stdout);
  }

  // A photo-like screenshot of the screen's size handed to the program in the tray by a later
  // start, as a file manager's "open with" does: from the start until the window shows, and
  // until it shows the picture. The window is closed between rounds, so each open leaves the
  // tray-only state again.
  if (options.open) {
    const QString picture = home + "/screenshot.png";
    {
      QFile f(picture);
      if (!f.open(QIODevice::WriteOnly) ||
          f.write(platform::imageio::encode(platform::Image(frame(size.width(), size.height())), BitmapFileType::PNG)) <= 0)
        return false;
    }
    QProcess kavro;
    QElapsedTimer sinceStart;
    if (!startDocked(kavro, &sinceStart)) return false;
    QThread::msleep(options.brief ? 1000 : 3000);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    kavro::bench::Series handed, shown, painted;
    for (int i = options.brief ? 0 : -1; i < options.opens; ++i) {
      const QByteArray before = screenCentre(c, size);
      QProcess later;
      kavro::bench::endsWithBench(later);
      later.setProcessEnvironment(env);
      QElapsedTimer clock;
      clock.start();
      later.start(options.program, {picture});
      double handedMs = -1, shownMs = -1, paintedMs = -1;
      while (paintedMs < 0 && clock.elapsed() < 10000) {
        if (handedMs < 0 && (later.state() == QProcess::NotRunning || later.waitForFinished(0))) handedMs = double(clock.nsecsElapsed()) / 1e6;
        const QByteArray now = screenCentre(c, size);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (now != before && shownMs < 0) shownMs = ms;
        if (now != before && !plain(now)) paintedMs = ms;
        if (paintedMs < 0) QThread::usleep(2000);
      }
      later.waitForFinished(5000);
      if (handedMs < 0) handedMs = double(clock.nsecsElapsed()) / 1e6;
      if (i >= 0) {
        handed.ms.push_back(handedMs);
        if (shownMs < 0) ++shown.missed; else shown.ms.push_back(shownMs);
        if (paintedMs < 0) ++painted.missed; else painted.ms.push_back(paintedMs);
      }
      // Closed as the user closes it, back to the tray alone.
      QThread::msleep(500);
      QProcess close;
      close.setStandardErrorFile(QProcess::nullDevice());
      close.start("xdotool", {"search", "--onlyvisible", "--name", "screenshot.png", "windowactivate", "--sync", "key",
                              "--clearmodifiers", "ctrl+w"});
      close.waitForFinished(10000);
      for (int n = 0; n < 100 && screenCentre(c, size) != before; ++n) QThread::msleep(50);
      QThread::msleep(1500);
    }
    xcb_disconnect(c);
    const auto line = [&](const char* name, const kavro::bench::Series& s) {
      std::printf("%-16s kavro  %-34s median %7.1f ms  min %7.1f  max %7.1f  opens %zu  missed %d\n", qPrintable(label0),
                  name, s.median(), s.min(), s.max(), s.ms.size(), s.missed);
    };
    line("open PNG: the later start ends", handed);
    line("open PNG: its window shows", shown);
    line("open PNG: the picture is painted", painted);
    if (painted.ms.empty()) measuredAll = false;
    std::printf("%-16s (load average %s)\n", qPrintable(label0), qPrintable(loadAverage()));
    std::fflush(stdout);
    stop(kavro);
  }

  for (const int type : {4, 3}) {
    if (!options.shots && !(options.memory && type == 4)) continue;
    const QString ext = type == 4 ? "png" : "jpg";
    {
      QFile f(home + "/.config/Kavro/defaults.json");
      if (!f.open(QIODevice::WriteOnly)) return false;
      f.write(QJsonDocument(QJsonObject{{"savetype", 1}, {"saveimagetype", type}}).toJson());
    }
    QProcess kavro;
    kavro.setProcessEnvironment(env);
    kavro.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer sinceStart;
    kavro::bench::startToIcon(kavro, options.program, {}, "kavro", &sinceStart);
    if (kavro.state() != QProcess::Running) {
      std::fprintf(stderr, "bench: cannot start %s\n", qPrintable(options.program));
      return false;
    }
    const QString label = QStringLiteral("%1 %2").arg(label0, ext.toUpper());
    QProcess perf;
    if (!options.perf.isEmpty() && options.shots) {
      perf.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      kavro::bench::endsWithBench(perf);
      perf.start("perf", {"record", "-g", "-F", "2000", "-o", QStringLiteral("%1.%2.%3").arg(options.perf, label0, ext), "-p",
                          QString::number(kavro.processId())});
      if (!perf.waitForStarted(5000)) std::fprintf(stderr, "bench: cannot start perf\n");
      QThread::msleep(500);
    }
    if (type == 4 && options.memory) {
      const int settleMs = options.brief ? 1000 : 6000;
      while (sinceStart.elapsed() < settleMs) QThread::msleep(20);
      std::printf("%-16s kavro  resident %d s after start %s\n", qPrintable(label0), settleMs / 1000, qPrintable(resident(kavro.processId())));
      if (options.mappings) printMappings(kavro.processId());
      keepSmaps(kavro.processId(), options.smaps, label0, "idle");
    }
    std::fflush(stdout);
    const auto kavroFile = [&](const QString& n) { return n.startsWith("Kavro") && n.endsWith("." + ext); };
    const auto scrotFile = [&](const QString& n) { return n == "scrot." + ext; };
    const auto clear = [&] {
      for (const QString& n : QDir(folder).entryList(QDir::Files)) QFile::remove(folder + "/" + n);
    };
    Series ours, theirs;
    int captures = 0;
    // The first shots start the program's hot keys and warm both; then shot for shot, each
    // side first every other round.
    for (int i = options.brief ? -1 : -2; options.shots && i < rounds; ++i) {
      for (int side = 0; side < 2; ++side) {
        const bool kavroTurn = (side == 0) == (i % 2 == 0);
        clear();
        QString written;
        const double ms = kavroTurn ? shot(keys, {XK_Control_L, XK_Shift_L, XK_d}, folder, kavroFile, &written)
                                    : shot(keys, {XK_Control_L, XK_Shift_L, xcb_keysym_t(type == 4 ? XK_F12 : XK_F11)}, folder,
                                           scrotFile, &written);
        if (kavroTurn) ++captures;
        Series& s = kavroTurn ? ours : theirs;
        if (ms < 0) {
          if (i >= 0) ++s.missed;
        } else if (i >= 0) {
          s.ms.push_back(ms);
          s.bytes = QFileInfo(written).size();
        }
        // The writer finishes its own business (toast, prompt, exit) before the next shot.
        QThread::msleep(600);
        if (i >= 0 && !written.isEmpty() && type == 4 && i == rounds - 1)
          std::printf("  %s: %s\n", kavroTurn ? "kavro" : "scrot", qPrintable(pngcheck(written)));
      }
    }
    if (perf.state() == QProcess::Running) {
      ::kill(pid_t(perf.processId()), SIGINT);
      perf.waitForFinished(30000);
    }
    if (options.trace) {
      while (kavro.waitForReadyRead(300)) {
      }
      for (const QByteArray& line : kavro.readAll().split('\n'))
        if (line.startsWith("capture trace") || line.startsWith("save trace")) std::printf("  %s\n", line.constData());
    }
    if (options.shots) {
      report(label, "kavro", ours);
      report(label, "scrot", theirs);
    }
    if (ours.median() > 0 && theirs.median() > 0)
      std::printf("%-16s scrot/kavro time %.2f  kavro/scrot size %.2f  (load average %s)\n", qPrintable(label),
                  theirs.median() / ours.median(), theirs.bytes ? double(ours.bytes) / double(theirs.bytes) : 0.0,
                  qPrintable(loadAverage()));
    if (type == 4 && options.memory) {
      QString written;
      for (const int total = options.brief ? 5 : 20; captures < total; ++captures) {
        clear();
        shot(keys, {XK_Control_L, XK_Shift_L, XK_d}, folder, kavroFile, &written);
        QThread::msleep(600);
      }
      std::printf("%-16s kavro  resident after %d captures %s\n", qPrintable(label0), captures,
                  qPrintable(resident(kavro.processId())));
      if (options.mappings) printMappings(kavro.processId());
      keepSmaps(kavro.processId(), options.smaps, label0, "after");
      // Once the space-to-edit prompt (5 s) has let the last shot go.
      QThread::msleep(options.brief ? 1000 : 6000);
      std::printf("%-16s kavro  resident %d s later %s\n", qPrintable(label0), options.brief ? 1 : 6,
                  qPrintable(resident(kavro.processId())));
      if (options.mappings) printMappings(kavro.processId());
      keepSmaps(kavro.processId(), options.smaps, label0, "later");
    }
    if (options.shots && ours.ms.empty()) {
      std::printf("kavro said:\n%s\n", kavro.readAll().constData());
      measuredAll = false;
    }
    std::fflush(stdout);
    kavro.terminate();
    if (!kavro.waitForFinished(5000)) kavro.kill();
    kavro.waitForFinished(5000);
  }
  tray.terminate();
  tray.waitForFinished(3000);
  if (!measuredAll) std::fprintf(stderr, "bench: a road at %s timed none of the program's shots\n", qPrintable(label0));
  return measuredAll;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    if (arg.startsWith("--rounds=")) {
      options.rounds = std::max(1, arg.mid(9).toInt());
    } else if (arg.startsWith("--firsts=")) {
      options.firsts = std::max(1, arg.mid(9).toInt());
    } else if (arg.startsWith("--opens=")) {
      options.opens = std::max(1, arg.mid(8).toInt());
    } else if (arg.startsWith("--starts=")) {
      options.starts = std::max(1, arg.mid(9).toInt());
    } else if (arg.startsWith("--only=")) {
      const QList<QByteArray> parts = arg.mid(7).split(',');
      options.start = parts.contains("start");
      options.memory = parts.contains("memory");
      options.shots = parts.contains("shots");
      options.first = parts.contains("first");
      options.open = parts.contains("open");
    } else if (arg == "--trace") {
      options.trace = true;
    } else if (arg == "--mappings") {
      options.mappings = true;
    } else if (arg.startsWith("--smaps=")) {
      options.smaps = QString::fromLocal8Bit(arg.mid(8));
    } else if (arg.startsWith("--perf=")) {
      options.perf = QString::fromLocal8Bit(arg.mid(7));
    } else if (arg.startsWith("--program=")) {
      options.program = QString::fromLocal8Bit(arg.mid(10));
    } else if (arg.startsWith("--sizes=")) {
      options.sizes.clear();
      for (const QByteArray& s : arg.mid(8).split(','))
        if (const QList<QByteArray> wh = s.split('x'); wh.size() == 2 && wh[0].toInt() > 0 && wh[1].toInt() > 0)
          options.sizes.append(QSize(wh[0].toInt(), wh[1].toInt()));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = int(rest.size());
  kavro::bench::preferOffscreenPlatform();
  QGuiApplication app(n, rest.data());
  std::printf("load average at start: %s\n", qPrintable(loadAverage()));
  const int status = kavro::bench::runBenchmarks(n, rest.data());
  std::printf("\nhot key -> complete file, %d shots each, interleaved (%s)\n", options.rounds, qPrintable(options.program));
  bool ok = true;
  for (const QSize size : options.sizes) ok = compareOn(size, options) && ok;
  std::printf("load average at end: %s\n", qPrintable(loadAverage()));
  return status == 0 && ok ? 0 : 1;
}
