// Capture to file as a user meets it: a hot key pressed on a desktop (photo-like wallpaper with
// terminal text) until the complete file is in the folder, for the kavro program running in
// the tray and for scrot started by the window manager on a hot key of its own, interleaved
// shot by shot, on a 3840x2160 and a 1920x1080 Xvfb. Before that, the encoders alone on the
// same frames (Google Benchmark).
//
//   hotkey_to_file_bench [--rounds=N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>
#include <X11/keysym.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/graphics/ImageIO.h"
#include "support/BenchDisplay.h"
#include "support/BenchMain.h"
#include "support/DesktopFrame.h"

namespace {

using platform::BitmapFileType;

const QImage& frame(int w, int h) {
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

// The wallpaper as the root window's background, as a desktop program would set it.
bool setWallpaper(const QImage& image) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return false;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, uint16_t(image.width()), uint16_t(image.height()));
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  const int rowsAtOnce = std::max(1, (1 << 20) / int(rgb.bytesPerLine()));  // under the request size limit
  for (int y = 0; y < rgb.height(); y += rowsAtOnce) {
    const int rows = std::min(rowsAtOnce, rgb.height() - y);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(rgb.width()), uint16_t(rows), 0, int16_t(y), 0,
                  screen->root_depth, uint32_t(rgb.bytesPerLine() * rows), rgb.constScanLine(y));
  }
  xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
  xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
  xcb_free_pixmap(c, pixmap);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  const bool ok = !xcb_connection_has_error(c);
  xcb_disconnect(c);
  return ok;
}

// Presses a combination through XTest and releases it.
class Keyboard {
 public:
  Keyboard() : c_(xcb_connect(nullptr, nullptr)), symbols_(xcb_key_symbols_alloc(c_)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Keyboard() {
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(c_);
  }
  void press(std::initializer_list<xcb_keysym_t> combo) {
    std::vector<xcb_keycode_t> codes;
    for (xcb_keysym_t sym : combo) {
      xcb_keycode_t* found = xcb_key_symbols_get_keycode(symbols_, sym);
      if (found) codes.push_back(found[0]);
      free(found);
    }
    for (xcb_keycode_t k : codes) xcb_test_fake_input(c_, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, root_, 0, 0, 0);
    for (auto k = codes.rbegin(); k != codes.rend(); ++k)
      xcb_test_fake_input(c_, XCB_KEY_RELEASE, *k, XCB_CURRENT_TIME, root_, 0, 0, 0);
    xcb_flush(c_);
  }

 private:
  xcb_connection_t* c_;
  xcb_key_symbols_t* symbols_;
  xcb_window_t root_;
};

// Milliseconds from the key press to a complete file whose name matches, or -1 after 15 s.
// A file under its final name is complete when it was moved there (an atomic save) or when
// the program that wrote it closed it.
double shot(Keyboard& keys, std::initializer_list<xcb_keysym_t> combo, const QString& folder,
            const std::function<bool(const QString&)>& matches, QString* written) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  inotify_add_watch(fd, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
  QElapsedTimer clock;
  clock.start();
  keys.press(combo);
  double ms = -1;
  alignas(inotify_event) char buffer[8192];
  while (ms < 0 && clock.elapsed() < 15000) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    for (ssize_t i = 0; i < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + i);
      const QString name = e->len ? QString::fromLocal8Bit(e->name) : QString();
      if (ms < 0 && !name.startsWith('.') && matches(name)) {
        ms = double(clock.nsecsElapsed()) / 1e6;
        *written = folder + "/" + name;
      }
      i += ssize_t(sizeof(inotify_event) + e->len);
    }
  }
  close(fd);
  return ms;
}

struct Series {
  std::vector<double> ms;
  qint64 bytes = 0;
  int missed = 0;
  double median() const {
    if (ms.empty()) return -1;
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
  }
  double min() const { return ms.empty() ? -1 : *std::min_element(ms.begin(), ms.end()); }
  double max() const { return ms.empty() ? -1 : *std::max_element(ms.begin(), ms.end()); }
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

// One display size: kavro and scrot, shot for shot, for PNG then JPEG.
bool compareOn(QSize size, int rounds) {
  QTemporaryDir work;
  // The program saves into the Downloads folder of its home; scrot writes beside it.
  const QString home = work.filePath("home");
  const QString folder = home + "/Downloads";
  QDir().mkpath(folder);
  QDir().mkpath(home + "/.config/Kavro");
  QDir().mkpath(home + "/run");
  QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // scrot's own hot keys, in the window manager.
  const QString rc = work.filePath("rc.xml");
  {
    QFile f(rc);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QStringLiteral("<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\"><keyboard>"
                           "<keybind key=\"C-S-F12\"><action name=\"Execute\"><command>scrot -o %1/scrot.png</command></action></keybind>"
                           "<keybind key=\"C-S-F11\"><action name=\"Execute\"><command>scrot -o %1/scrot.jpg</command></action></keybind>"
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
  if (!setWallpaper(frame(size.width(), size.height()))) {
    std::fprintf(stderr, "bench: cannot set the wallpaper\n");
    return false;
  }
  QProcess tray;
  tray.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
  tray.waitForStarted(5000);
  Keyboard keys;

  for (const int type : {4, 3}) {
    const QString ext = type == 4 ? "png" : "jpg";
    {
      QFile f(home + "/.config/Kavro/defaults.json");
      if (!f.open(QIODevice::WriteOnly)) return false;
      f.write(QJsonDocument(QJsonObject{{"savetype", 1}, {"saveimagetype", type}}).toJson());
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    env.remove("QT_QPA_PLATFORM");
    QProcess kavro;
    kavro.setProcessEnvironment(env);
    kavro.setProcessChannelMode(QProcess::MergedChannels);
    kavro.start(KAVRO_PROGRAM, {});
    if (!kavro.waitForStarted(5000)) {
      std::fprintf(stderr, "bench: cannot start %s\n", KAVRO_PROGRAM);
      return false;
    }
    const auto kavroFile = [&](const QString& n) { return n.startsWith("Kavro") && n.endsWith("." + ext); };
    const auto scrotFile = [&](const QString& n) { return n == "scrot." + ext; };
    const auto clear = [&] {
      for (const QString& n : QDir(folder).entryList(QDir::Files)) QFile::remove(folder + "/" + n);
    };
    Series ours, theirs;
    QString lastOurs, lastTheirs;
    // The first shots start the program's hot keys and warm both; then shot for shot, each
    // side first every other round.
    for (int i = -2; i < rounds; ++i) {
      for (int side = 0; side < 2; ++side) {
        const bool kavroTurn = (side == 0) == (i % 2 == 0);
        clear();
        QString written;
        const double ms = kavroTurn ? shot(keys, {XK_Control_L, XK_Shift_L, XK_d}, folder, kavroFile, &written)
                                    : shot(keys, {XK_Control_L, XK_Shift_L, type == 4 ? XK_F12 : XK_F11}, folder,
                                           scrotFile, &written);
        Series& s = kavroTurn ? ours : theirs;
        if (ms < 0) {
          if (i >= 0) ++s.missed;
        } else if (i >= 0) {
          s.ms.push_back(ms);
          s.bytes = QFileInfo(written).size();
          (kavroTurn ? lastOurs : lastTheirs) = written;
        }
        // The writer finishes its own business (toast, prompt, exit) before the next shot.
        QThread::msleep(600);
        if (i >= 0 && !written.isEmpty() && type == 4 && i == rounds - 1)
          std::printf("  %s: %s\n", kavroTurn ? "kavro" : "scrot", qPrintable(pngcheck(written)));
      }
    }
    kavro.terminate();
    if (!kavro.waitForFinished(5000)) kavro.kill();
    kavro.waitForFinished(5000);
    const QString label = QStringLiteral("%1x%2 %3").arg(size.width()).arg(size.height()).arg(ext.toUpper());
    for (const auto& [name, s] : {std::pair<const char*, const Series&>{"kavro", ours}, {"scrot", theirs}})
      std::printf("%-16s %-6s median %7.1f ms  min %7.1f  max %7.1f  shots %zu  missed %d  file %lld KiB\n",
                  qPrintable(label), name, s.median(), s.min(), s.max(), s.ms.size(), s.missed,
                  static_cast<long long>(s.bytes / 1024));
    if (ours.median() > 0 && theirs.median() > 0)
      std::printf("%-16s kavro/scrot time %.2f  size %.2f  (load average %s)\n", qPrintable(label),
                  ours.median() / theirs.median(), theirs.bytes ? double(ours.bytes) / double(theirs.bytes) : 0.0,
                  qPrintable(loadAverage()));
    if (ours.ms.empty()) std::printf("kavro said:\n%s\n", kavro.readAll().constData());
    std::fflush(stdout);
  }
  tray.terminate();
  tray.waitForFinished(3000);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (QByteArray(argv[i]).startsWith("--rounds="))
      rounds = std::max(1, QByteArray(argv[i]).mid(9).toInt());
    else
      rest.push_back(argv[i]);
  }
  int n = int(rest.size());
  kavro::bench::preferOffscreenPlatform();
  QGuiApplication app(n, rest.data());
  std::printf("load average at start: %s\n", qPrintable(loadAverage()));
  const int status = kavro::bench::runBenchmarks(n, rest.data());
  std::printf("\nhot key -> complete file, %d shots each, interleaved\n", rounds);
  bool ok = true;
  for (const QSize size : {QSize(3840, 2160), QSize(1920, 1080)}) ok = compareOn(size, rounds) && ok;
  std::printf("load average at end: %s\n", qPrintable(loadAverage()));
  return status == 0 && ok ? 0 : 1;
}
