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
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPaintEvent>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "ZRRecordSDK/ZRRecordSDK.h"
#include "flow/ZRRecordAgent.h"
#include "flow/ZRRecordSetting.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OneHeap.h"
#include "platform/graphics/PixelBuffer.h"
#include "platform/x11/ComposedGrabber.h"
#include "platform/x11/Connection.h"
#include "platform/x11/Desktop.h"
#include "platform/x11/DisplayGrabber.h"
#include "support/BenchDisplay.h"
#include "support/CompositingManager.h"
#include "support/FlashAndBeep.h"
#include "support/ResidentMemory.h"
#include "support/SoundServer.h"

namespace {

bool brief() { return qgetenv("KAVRO_BENCH_BRIEF") == "1"; }

// Repainted whole 60 times a second; with `band`, only the bar's old and new places and the
// clock, so a 4K animation does not itself keep the server busy.
class Animation : public QWidget {
 public:
  explicit Animation(const QSize& size = QSize(1920, 1080), bool band = false) : band_(band) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    setGeometry(QRect(QPoint(0, 0), size));
    clock_.start();
    startTimer(16, Qt::PreciseTimer);
  }

 protected:
  void timerEvent(QTimerEvent*) override {
    if (!band_) return update();
    const QRect bar = barAt(clock_.elapsed());
    update(bar_ | bar);
    update(QRect(0, 0, 300, 100));
    bar_ = bar;
  }
  void paintEvent(QPaintEvent* event) override {
    QPainter p(this);
    const qint64 ms = clock_.elapsed();
    p.fillRect(event->rect(), band_ ? QColor(30, 60, 90) : QColor(30 + ms / 40 % 60, 60, 90));
    p.fillRect(barAt(ms), Qt::yellow);
    p.drawText(QPointF(40, 60), QString::number(ms));
  }

 private:
  QRect barAt(qint64 ms) const { return QRect(int(ms / 3 % (width() - 120)), 100, 120, 900); }
  const bool band_;
  QElapsedTimer clock_;
  QRect bar_;
};

// Another client that keeps the server busy copying a screen-sized pixmap of its own, waiting
// for a reply every 8 copies as a scripted X client does: each request of ours that waits for
// a reply waits for its turn behind it.
class Flood {
 public:
  explicit Flood(const QSize& size) {
    thread_ = std::thread([this, size] {
      xcb_connection_t* f = xcb_connect(nullptr, nullptr);
      if (xcb_connection_has_error(f)) return;
      const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(f)).data;
      const xcb_pixmap_t pixmap = xcb_generate_id(f);
      xcb_create_pixmap(f, screen->root_depth, pixmap, screen->root, uint16_t(size.width()), uint16_t(size.height()));
      const xcb_gcontext_t gc = xcb_generate_id(f);
      xcb_create_gc(f, gc, pixmap, 0, nullptr);
      for (int i = 0; running_; ++i) {
        xcb_copy_area(f, pixmap, pixmap, gc, int16_t(i % 7), 0, 0, int16_t(i % 5), uint16_t(size.width()),
                      uint16_t(size.height()));
        if (i % 8 == 7) free(xcb_get_input_focus_reply(f, xcb_get_input_focus(f), nullptr));
      }
      xcb_disconnect(f);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~Flood() {
    running_ = false;
    thread_.join();
  }

 private:
  std::atomic_bool running_{true};
  std::thread thread_;
};

QByteArray loadAverage() {
  QFile loadavg("/proc/loadavg");
  return loadavg.open(QIODevice::ReadOnly) ? loadavg.readLine().split(' ').mid(0, 3).join(' ') : "?";
}

double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for a while without spinning, so our CPU figure is the recorder's.
void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// The process's resident memory, sampled every 10 ms on a thread of its own: the peak of each
// phase of a recording (MiB).
class MemoryWatch {
 public:
  enum Phase { kBefore, kCountdown, kStarting, kSteady, kAfter, kPhases };
  MemoryWatch() : thread_([this] { run(); }) {}
  ~MemoryWatch() {
    stop_ = true;
    thread_.join();
  }
  void enter(Phase phase) { phase_ = phase; }
  double peak(Phase phase) const { return peaks_[phase].load() / 1048576.0; }

 private:
  void run() {
    while (!stop_) {
      std::atomic<qint64>& peak = peaks_[phase_.load()];
      peak = std::max<qint64>(peak.load(), kavro::bench::residentBytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::atomic<Phase> phase_{kBefore};
  std::atomic<qint64> peaks_[kPhases] = {};
  std::atomic_bool stop_{false};
  std::thread thread_;
};

// Frames and duration of a movie, from ffprobe.
void probe(const QString& path, double* frames, double* duration) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                      "stream=nb_read_frames:format=duration", "-of", "default=nw=1", path});
  p.waitForFinished(120000);
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  *frames = out.section("nb_read_frames=", 1).section('\n', 0, 0).toDouble();
  *duration = out.section("duration=", 1).section('\n', 0, 0).toDouble();
}

// Where a movie's first stream of a kind ("v" or "a") starts and ends, from ffprobe.
std::pair<double, double> streamSpan(const QString& path, const char* kind) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-select_streams", QString(kind) + ":0", "-show_entries",
                      "stream=start_time,duration", "-of", "csv=p=0", path});
  p.waitForFinished(60000);
  const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(',');
  const double start = f.value(0).toDouble();
  return {start, start + f.value(1).toDouble()};
}

void report(const char* who, double frames, double duration, double cpu, double wall, double finishMs) {
  std::printf("%-22s %6.2f fps  %5.0f frames in %5.2f s  dropped %4.0f  CPU %4.2f cores  finish->file %s\n", who,
              duration > 0 ? frames / duration : 0, frames, duration, std::max(0.0, duration * 30 - frames),
              wall > 0 ? cpu / wall : 0,
              finishMs >= 0 ? QString("%1 ms").arg(finishMs, 0, 'f', 0).toUtf8().constData() : "n/a");
}

// The offsets of sound from picture (ms) for each beep found in the movie, beside the flash
// nearest to it; a beep whose flash no frame caught (a grab that waited past the whole flash) is
// shown as such.
void reportSync(const char* who, const QString& path, const QRect& crop, const std::vector<double>& beeps) {
  QList<double> flashes, onsets;
  const QString why = kavro::testing::flashesAndBeeps(path, crop, &flashes, &onsets);
  if (!why.isEmpty() || onsets.size() != qsizetype(beeps.size())) {
    std::printf("%-22s flashes %lld, beeps %lld of %zu %s\n", who, (long long)flashes.size(), (long long)onsets.size(),
                beeps.size(), why.toUtf8().constData());
    return;
  }
  QString line;
  for (double onset : onsets) {
    const auto nearest = std::min_element(flashes.begin(), flashes.end(), [&](double a, double b) {
      return std::abs(a - onset) < std::abs(b - onset);
    });
    if (nearest == flashes.end() || std::abs(*nearest - onset) > 0.5)
      line += QString(" (no flash)@%1s").arg(onset, 0, 'f', 1);
    else
      line += QString(" %1@%2s").arg((onset - *nearest) * 1000, 0, 'f', 0).arg(*nearest, 0, 'f', 1);
  }
  std::printf("%-22s sound after picture (ms @ movie time):%s\n", who, line.toUtf8().constData());
}

// Both recorders at once on the same display and sound server, for `seconds`.
void syncRun(const platform::DisplayInfo& d, int seconds, QTemporaryDir& home) {
  kavro::testing::SoundServer server(kavro::testing::SoundServer::Input::Pipe);
  if (!server.ready()) {
    std::printf("sync: no sound server\n");
    return;
  }
  qputenv("PULSE_SERVER", server.address());
  const QRect area(200, 200, 160, 120);
  const std::vector<double> beeps = seconds >= 14 ? std::vector<double>{2, 4, 6, seconds - 6.0, seconds - 4.0, seconds - 2.0}
                                                  : std::vector<double>{2, seconds - 2.0};
  kavro::testing::FlashAndBeep fixture(server.pipePath(), area, beeps);
  spin(500);

  const QString theirs = home.filePath("x11grab-sync.mp4");
  QProcess ffmpeg;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  server.clientEnvironment(env);
  ffmpeg.setProcessEnvironment(env);
  ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-thread_queue_size", "1024", "-f", "x11grab", "-video_size",
                          QString("%1x%2").arg(d.frame.width()).arg(d.frame.height()), "-framerate", "30", "-i",
                          QString::fromUtf8(qgetenv("DISPLAY")) + "+0,0", "-thread_queue_size", "1024", "-f", "pulse",
                          "-i", "tone", "-t", QString::number(seconds + 2), "-c:v", "libx264", "-preset", "ultrafast",
                          "-pix_fmt", "yuv420p", "-c:a", "aac", theirs});
  ZRRecordSetting::sharedInstance()->setCaptureAudioInput(true);
  ZRRecordSetting::sharedInstance()->setMaximunRecordTimeInSeconds(seconds + 30);
  ZRRecordAgent* agent = ZRRecordAgent::sharedInstance();
  QString ours;
  bool done = false;
  agent->setRecordCompletionHandler([&](const QUrl& url, const std::optional<ZRError>&) {
    ours = url.toLocalFile();
    done = true;
  });
  bool started = false;
  const auto token = platform::NotificationCenter::defaultCenter()->addObserver(
      ZRNotificationRecordDidStarted, [&](const platform::Notification&) { started = true; });
  agent->setupRecordWithDisplayID(d.displayID, QRectF(0, 0, d.frame.width(), d.frame.height()));
  agent->startRecord();
  QElapsedTimer wall;
  wall.start();
  while (!started && wall.elapsed() < 30000) spin(10);
  platform::NotificationCenter::defaultCenter()->removeObserver(token);
  spin(500);  // ffmpeg's inputs are open by now
  fixture.start();
  spin(seconds * 1000);
  platform::NotificationCenter::defaultCenter()->post(ZRNotificationEndRecord);
  wall.restart();
  while (!done && wall.elapsed() < 60000) spin(10);
  ffmpeg.waitForFinished(120000);
  ZRRecordAgent::forceClean();
  qunsetenv("PULSE_SERVER");
  const QRect crop(area.x() + 48, area.y() + 28, 64, 64);
  std::printf("sync: %d s, both recording at once, beeps at %s s (load %s)\n", seconds,
              beeps.size() > 2 ? "2 4 6 and 6 4 2 before the end" : "2 and 2 before the end", loadAverage().constData());
  reportSync("ZRRecordAgent", ours, crop, beeps);
  reportSync("ffmpeg x11grab+pulse", theirs, crop, beeps);
}

}  // namespace

// A plain override-redirect window, mapped; `ours` marks it as a window recordings leave out.
xcb_window_t openWindow(platform::x11::Connection& conn, const QRect& r, uint32_t pixel, bool ours) {
  xcb_connection_t* c = conn.xcb();
  const xcb_window_t w = xcb_generate_id(c);
  const uint32_t values[] = {pixel, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, conn.root(), int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()),
                    uint16_t(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, conn.screen()->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  if (ours) {
    const char* name = platform::x11::kNotRecordedProperty;
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const uint32_t one = 1;
    if (a) xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, a->atom, XCB_ATOM_CARDINAL, 32, 1, &one);
    free(a);
  }
  xcb_map_window(c, w);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return w;
}

// How a movie follows the moving bar (the band 100-1000 pixels from the top): the frames in
// which it moved since the frame before, per second of movie, and the waits over 250 ms from
// one such frame to the next (a short event in one is lost), as "count (longest ms; at s, ...)".
// Frames that repeat the one before (a grabber that fills its constant rate with copies) count
// as a wait, so both recorders are judged alike.
struct Motion {
  double distinctFps = 0;
  QString gaps;
};
Motion motion(const QString& path) {
  QProcess decode;
  decode.start("ffmpeg", {"-v", "error", "-i", path, "-vf", "crop=iw:900:0:100,scale=1920:60,format=gray", "-vsync",
                          "passthrough", "-f", "rawvideo", "-"});
  decode.waitForFinished(300000);
  const QByteArray raw = decode.readAllStandardOutput();
  QProcess times;
  times.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0",
                          path});
  times.waitForFinished(120000);
  QList<double> pts;
  for (const QByteArray& line : times.readAllStandardOutput().split('\n'))
    if (const QByteArray value = line.trimmed().split(',').first(); !value.isEmpty()) pts.append(value.toDouble());
  constexpr qsizetype kFrame = 1920 * 60;
  QList<double> moved;  // times of the frames where the bar moved
  for (qsizetype f = 0; (f + 1) * kFrame <= raw.size() && f < pts.size(); ++f) {
    int changed = 0;
    for (qsizetype i = 0; f > 0 && i < kFrame; ++i)
      changed += std::abs(int(uchar(raw[f * kFrame + i])) - int(uchar(raw[(f - 1) * kFrame + i]))) > 40;
    if (f == 0 || changed > 60) moved.append(pts[f]);  // a column of the bar or more, not encoder noise
  }
  double frames = 0, duration = 0;
  probe(path, &frames, &duration);
  Motion m;
  m.distinctFps = duration > 0 ? moved.size() / duration : 0;
  int count = 0;
  double longest = 0;
  QStringList at;
  for (qsizetype i = 1; i < moved.size(); ++i) {
    const double gap = moved[i] - moved[i - 1];
    longest = std::max(longest, gap);
    if (gap <= 0.25) continue;
    ++count;
    if (at.size() < 8) at << QString::number(moved[i - 1], 'f', 1);
  }
  m.gaps = QString("%1 gaps over 250 ms (longest %2 ms%3)")
               .arg(count)
               .arg(longest * 1000, 0, 'f', 0)
               .arg(at.isEmpty() ? QString() : "; after " + at.join(", ") + (count > at.size() ? ", ..." : "") + " s");
  return m;
}

// A wallpaper as wallpaper setters leave it: a pixmap the size of the screen (bands of colour
// and a grid, so that a frame drawn off by a pixel shows), the root's background and published
// for compositing managers to paint; given back at the end.
class Wallpaper {
 public:
  explicit Wallpaper(const QSize& size) : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    root_ = screen->root;
    pixmap_ = xcb_generate_id(c_);
    xcb_create_pixmap(c_, screen->root_depth, pixmap_, root_, uint16_t(size.width()), uint16_t(size.height()));
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, pixmap_, 0, nullptr);
    for (int band = 0; band < 32; ++band) {
      const uint32_t pixel = uint32_t((40 + band * 6) << 16 | (90 + band * 4) << 8 | (160 - band * 3));
      xcb_change_gc(c_, gc, XCB_GC_FOREGROUND, &pixel);
      const xcb_rectangle_t r{0, int16_t(band * size.height() / 32), uint16_t(size.width()),
                              uint16_t(size.height() / 32 + 1)};
      xcb_poly_fill_rectangle(c_, pixmap_, gc, 1, &r);
    }
    const uint32_t line = 0xe0e0e0;
    xcb_change_gc(c_, gc, XCB_GC_FOREGROUND, &line);
    std::vector<xcb_segment_t> grid;
    for (int x = 0; x < size.width(); x += 97) grid.push_back({int16_t(x), 0, int16_t(x), int16_t(size.height() - 1)});
    for (int y = 0; y < size.height(); y += 89) grid.push_back({0, int16_t(y), int16_t(size.width() - 1), int16_t(y)});
    xcb_poly_segment(c_, pixmap_, gc, uint32_t(grid.size()), grid.data());
    xcb_free_gc(c_, gc);
    xcb_change_window_attributes(c_, root_, XCB_CW_BACK_PIXMAP, &pixmap_);
    xcb_clear_area(c_, 0, root_, 0, 0, 0, 0);
    const char* name = "_XROOTPMAP_ID";
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
    atom_ = a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(a);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom_, XCB_ATOM_PIXMAP, 32, 1, &pixmap_);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~Wallpaper() {
    if (!xcb_connection_has_error(c_) && pixmap_) {
      xcb_delete_property(c_, root_, atom_);
      const uint32_t none = XCB_BACK_PIXMAP_NONE;
      xcb_change_window_attributes(c_, root_, XCB_CW_BACK_PIXMAP, &none);
      xcb_free_pixmap(c_, pixmap_);
      free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    xcb_disconnect(c_);
  }
  Wallpaper(const Wallpaper&) = delete;
  Wallpaper& operator=(const Wallpaper&) = delete;

 private:
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  xcb_pixmap_t pixmap_ = 0;
  xcb_atom_t atom_ = XCB_ATOM_NONE;
};

// One recording's figures: distinct frames a second, waits, cores, peak resident memory.
struct Figures {
  double distinctFps = 0, cores = 0, peakMiB = 0, frames = 0;
};

// Whole-display recordings of the given size on a desktop with a wallpaper, an animation over
// three quarters of it and a window of ours over its middle: by us and by ffmpeg's x11grab at
// 30 fps, without a compositing manager (our frames read the screen), then under xcompmgr and
// picom (our frames are composed without our window): the frames each movie holds, how many
// of them differ (distinct fps; 30 is every frame), the waits between frames long enough to
// lose a short event, the cores and the peak memory of each recorder; last, each composed
// road beside the plain one. `flood` adds the same behind a client that floods the server.
// Returns the number of our recordings that measured nothing.
int wholeDisplayRecording(const QSize& size, bool flood, int argc, char** argv) {
  const bool brief = ::brief();
  const int seconds = brief ? 2 : 10, countdownMs = brief ? 1000 : 3000;
  qunsetenv("DISPLAY");
  kavro::bench::OwnDisplay display;
  if (!display.start(size)) {
    std::printf("  %dx%d: no X server\n", size.width(), size.height());
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
  qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
  qputenv("KAVRO_TRACE", "1");
  QApplication app(argc, argv);
  const Wallpaper wallpaper(size);
  QProcess animation;
  animation.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  animation.start(QCoreApplication::applicationFilePath(),
                  {"--animate", QString("%1x%2").arg(size.width() * 3 / 4).arg(size.height())});
  if (!animation.waitForReadyRead(30000)) {
    std::printf("  %dx%d: the animation did not start\n", size.width(), size.height());
    return 1;
  }
  platform::x11::Session session;
  auto conn = platform::x11::Connection::open(&session);
  if (!conn) return 1;
  openWindow(*conn, QRect(size.width() / 2 - 105, size.height() / 2 - 23, 210, 46), 0xffffff, true);
  spin(300);
  // Ours records a steady tone too: its sound must end with its picture.
  kavro::testing::SoundServer server;
  if (server.ready()) qputenv("PULSE_SERVER", server.address());
  ZRRecordSetting::sharedInstance()->setCaptureAudioInput(server.ready());
  ZRRecordSetting::sharedInstance()->setMaximunRecordTimeInSeconds(600);
  const platform::DisplayInfo d = platform::Desktop::current().displays().value(0);
  const auto print = [&](const char* who, const QString& how, const QString& path, Figures* f) {
    double frames = 0, duration = 0;
    if (!path.isEmpty()) probe(path, &frames, &duration);
    const Motion m = path.isEmpty() ? Motion{0, "no movie"} : motion(path);
    f->distinctFps = m.distinctFps;
    f->frames = frames;
    std::printf("  %dx%d whole display, %s, %s: %.0f frames in %.2f s, %.1f distinct fps, %s, %.2f cores, peak RSS "
                "%.0f MiB (load %s)\n",
                size.width(), size.height(), who, how.toUtf8().constData(), frames, duration, m.distinctFps,
                m.gaps.toUtf8().constData(), f->cores, f->peakMiB, loadAverage().constData());
  };
  // As the program does: the grab starts with the countdown and writing at its end.
  const auto record = [&](const QString& how) {
    Figures f;
    ZRRecordAgent* agent = ZRRecordAgent::sharedInstance();
    QString path;
    bool done = false;
    agent->setRecordCompletionHandler([&](const QUrl& url, const std::optional<ZRError>&) {
      path = url.toLocalFile();
      done = true;
    });
    MemoryWatch memory;
    spin(100);
    memory.enter(MemoryWatch::kCountdown);
    agent->setupRecordWithDisplayID(d.displayID, QRectF(0, 0, d.frame.width(), d.frame.height()));
    spin(countdownMs);
    memory.enter(MemoryWatch::kStarting);
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    agent->startRecord();
    spin(1000);
    memory.enter(MemoryWatch::kSteady);
    spin(seconds * 1000 - 1000);
    platform::NotificationCenter::defaultCenter()->post(ZRNotificationEndRecord);
    while (!done && wall.elapsed() < 60000 + seconds * 1000) spin(10);
    f.cores = (cpuSeconds(RUSAGE_SELF) - cpu0) / std::max(0.001, wall.elapsed() / 1000.0);
    ZRRecordAgent::forceClean();
    spin(100);
    memory.enter(MemoryWatch::kAfter);
    spin(100);
    f.peakMiB = std::max(memory.peak(MemoryWatch::kStarting), memory.peak(MemoryWatch::kSteady));
    print("ZRRecordAgent", how, path, &f);
    std::printf("    its memory (peak RSS, MiB): before %.0f, countdown %.0f, first second %.0f, then %.0f, after %.0f\n",
                memory.peak(MemoryWatch::kBefore), memory.peak(MemoryWatch::kCountdown),
                memory.peak(MemoryWatch::kStarting), memory.peak(MemoryWatch::kSteady), memory.peak(MemoryWatch::kAfter));
    if (!path.isEmpty() && server.ready()) {
      const auto video = streamSpan(path, "v"), audio = streamSpan(path, "a");
      std::printf("    its sound: %.3f-%.3f s, its picture %.3f-%.3f s: the sound ends %+.0f ms from the picture\n",
                  audio.first, audio.second, video.first, video.second, (audio.second - video.second) * 1000);
    }
    return f;
  };
  const auto x11grab = [&](const QString& how) {
    Figures f;
    const QString path = home.filePath(QString("x11grab-%1.mp4").arg(how).replace(' ', '-'));
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double child0 = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer wall;
    wall.start();
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "x11grab", "-video_size",
                            QString("%1x%2").arg(size.width()).arg(size.height()), "-framerate", "30", "-i",
                            QString::fromUtf8(qgetenv("DISPLAY")) + "+0,0", "-t", QString::number(seconds), "-c:v",
                            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path});
    ffmpeg.waitForStarted(30000);
    kavro::bench::PeakWatch memory(pid_t(ffmpeg.processId()));
    ffmpeg.waitForFinished(120000);
    f.cores = (cpuSeconds(RUSAGE_CHILDREN) - child0) / std::max(0.001, wall.elapsed() / 1000.0);
    f.peakMiB = memory.peakMiB();
    print("ffmpeg x11grab", how, path, &f);
    return f;
  };
  struct Desktop {
    const char* name;
    QStringList manager;  // none: the screen as the server draws it
  };
  std::vector<Desktop> desktops = {{"no compositor", {}}, {"xcompmgr", {"xcompmgr"}}};
  if (!brief) desktops.push_back({"picom", {"picom", "--config", "/dev/null", "--backend", "xrender"}});
  struct Row {
    QString desktop;
    Figures ours, theirs;
  };
  std::vector<Row> rows;
  int nothing = 0;
  for (const Desktop& desktop : desktops) {
    std::unique_ptr<kavro::testing::CompositingManager> composing;
    if (!desktop.manager.isEmpty()) {
      composing = std::make_unique<kavro::testing::CompositingManager>(desktop.manager);
      if (!composing->error().isEmpty()) {
        std::printf("  %dx%d under %s: %s\n", size.width(), size.height(), desktop.name,
                    composing->error().toUtf8().constData());
        continue;
      }
      spin(500);
    }
    const QString how = QString("%1, quiet server").arg(desktop.name);
    Row row{desktop.name, record(how), x11grab(how)};
    nothing += row.ours.frames <= 0;
    rows.push_back(row);
    if (flood && !brief) {
      Flood busy(size);
      const QString busyHow = QString("%1, behind a flooding client").arg(desktop.name);
      record(busyHow);
      x11grab(busyHow);
    }
  }
  // Each composed road beside the plain one and beside ffmpeg on the same desktop.
  if (!rows.empty() && rows.front().desktop == "no compositor") {
    const Figures& plain = rows.front().ours;
    for (const Row& row : rows) {
      std::printf("  %dx%d %-14s ours %5.1f distinct fps %4.2f cores %4.0f MiB | ffmpeg %5.1f fps %4.2f cores %4.0f MiB",
                  size.width(), size.height(), row.desktop.toUtf8().constData(), row.ours.distinctFps, row.ours.cores,
                  row.ours.peakMiB, row.theirs.distinctFps, row.theirs.cores, row.theirs.peakMiB);
      if (&row != &rows.front())
        std::printf(" | against no compositor: %3.0f%% of the distinct fps (goal >= 90%%), %.2fx the CPU (goal <= 1.2x)",
                    plain.distinctFps > 0 ? 100 * row.ours.distinctFps / plain.distinctFps : 0,
                    plain.cores > 0 ? row.ours.cores / plain.cores : 0);
      std::printf("\n");
    }
  }
  animation.kill();
  animation.waitForFinished();
  return nothing;
}

// The cost per frame of leaving our windows out: a display of the given size with a few
// ordinary windows and one of ours over its middle, grabbed whole, composed and as shown.
int composeCost(const QSize& size) {
  qunsetenv("DISPLAY");
  kavro::bench::OwnDisplay display;
  if (!display.start(size)) return 1;
  platform::x11::Session session;
  auto conn = platform::x11::Connection::open(&session);
  if (!conn) return 1;
  xcb_connection_t* c = conn->xcb();
  const QRect whole(QPoint(0, 0), size);
  for (int i = 0; i < 6; ++i)
    openWindow(*conn, QRect(i * size.width() / 8, i * size.height() / 10, size.width() / 2, size.height() / 2), 0x406080 + i * 0x101010,
           false);
  auto own = std::make_unique<platform::x11::ComposedGrabber>(conn);
  platform::x11::ComposedGrabber& grabber = *own;
  platform::x11::DisplayGrabber plain(conn);
  const auto perFrame = [&](const std::function<void()>& grab) {
    grab();
    QElapsedTimer t;
    t.start();
    constexpr int kFrames = 40;
    for (int i = 0; i < kFrames; ++i) grab();
    return t.nsecsElapsed() / 1e6 / kFrames;
  };
  QImage reuse;
  const double shown = perFrame([&] { reuse = plain.grab(whole, std::move(reuse)); });
  openWindow(*conn, QRect(size.width() / 2 - 105, size.height() / 2 - 23, 210, 46), 0xffffff, true);
  // The root's background shows between the windows, then a window covers all of it.
  const double bare = perFrame([&] { reuse = grabber.grab(whole, std::move(reuse)); });
  const xcb_window_t cover = xcb_generate_id(c);
  {
    const uint32_t values[] = {0x203040, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, conn->root(), 0, 0, uint16_t(size.width()),
                      uint16_t(size.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, conn->screen()->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, cover);
    const uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(c, cover, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  const double covered = perFrame([&] { reuse = grabber.grab(whole, std::move(reuse)); });
  std::printf("  %dx%d whole display: %.1f ms per frame as shown; composed without our window %.1f ms where the "
              "desktop's background shows, %.1f ms where windows cover it (%s)\n",
              size.width(), size.height(), shown, bare, covered, grabber.lastGrabComposed() ? "composed" : "NOT composed");
  double busyShown = 0, busyComposed = 0;
  {
    Flood flood(size);
    busyShown = perFrame([&] { reuse = plain.grab(whole, std::move(reuse)); });
    busyComposed = perFrame([&] { reuse = grabber.grab(whole, std::move(reuse)); });
  }
  std::printf("  %dx%d with another client keeping the server busy: %.1f ms as shown, %.1f ms composed\n",
              size.width(), size.height(), busyShown, busyComposed);
  // The same under a compositing manager, which paints the desktop itself: a grabber made
  // while it runs (the one before would keep it from starting), where windows cover the
  // desktop, then where it shows.
  own.reset();
  const kavro::testing::CompositingManager composing({"xcompmgr"});
  if (!composing.error().isEmpty()) {
    std::printf("  %dx%d under xcompmgr: %s\n", size.width(), size.height(), composing.error().toUtf8().constData());
    return 0;
  }
  platform::x11::ComposedGrabber underManager(conn);
  const double managerCovered = perFrame([&] { reuse = underManager.grab(whole, std::move(reuse)); });
  xcb_unmap_window(c, cover);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  const double managerBare = perFrame([&] { reuse = underManager.grab(whole, std::move(reuse)); });
  // As a recording grabs: lent frames, each let go before the next.
  underManager.warm(whole);
  const size_t mappings = platform::pixelbuffer::mappingsMade();
  bool lentComposed = true;
  const double managerLent = perFrame([&] {
    const QImage frame = underManager.grabLent(whole);
    lentComposed = lentComposed && !frame.isNull() && underManager.lastGrabComposed();
  });
  std::printf("  %dx%d under xcompmgr: composed without our window %.1f ms where the desktop shows, %.1f ms where "
              "windows cover it; lent as a recording takes them %.1f ms (%s), %zu new mappings in 41 frames\n",
              size.width(), size.height(), managerBare, managerCovered, managerLent,
              lentComposed ? "composed" : "NOT composed", platform::pixelbuffer::mappingsMade() - mappings);
  return 0;
}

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
