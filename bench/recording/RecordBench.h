#pragma once
// What the recording bench's parts share: the animation it records, a client that floods the
// server, CPU and memory figures, and what ffprobe and ffmpeg tell of a movie.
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

namespace recordbench {


inline bool brief() { return qgetenv("KAVRO_BENCH_BRIEF") == "1"; }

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

inline QByteArray loadAverage() {
  QFile loadavg("/proc/loadavg");
  return loadavg.open(QIODevice::ReadOnly) ? loadavg.readLine().split(' ').mid(0, 3).join(' ') : "?";
}

inline double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for a while without spinning, so our CPU figure is the recorder's.
inline void spin(int ms) {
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
inline void probe(const QString& path, double* frames, double* duration) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                      "stream=nb_read_frames:format=duration", "-of", "default=nw=1", path});
  p.waitForFinished(120000);
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  *frames = out.section("nb_read_frames=", 1).section('\n', 0, 0).toDouble();
  *duration = out.section("duration=", 1).section('\n', 0, 0).toDouble();
}

// Where a movie's first stream of a kind ("v" or "a") starts and ends, from ffprobe.
inline std::pair<double, double> streamSpan(const QString& path, const char* kind) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-select_streams", QString(kind) + ":0", "-show_entries",
                      "stream=start_time,duration", "-of", "csv=p=0", path});
  p.waitForFinished(60000);
  const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(',');
  const double start = f.value(0).toDouble();
  return {start, start + f.value(1).toDouble()};
}

inline void report(const char* who, double frames, double duration, double cpu, double wall, double finishMs) {
  std::printf("%-22s %6.2f fps  %5.0f frames in %5.2f s  dropped %4.0f  CPU %4.2f cores  finish->file %s\n", who,
              duration > 0 ? frames / duration : 0, frames, duration, std::max(0.0, duration * 30 - frames),
              wall > 0 ? cpu / wall : 0,
              finishMs >= 0 ? QString("%1 ms").arg(finishMs, 0, 'f', 0).toUtf8().constData() : "n/a");
}

// The offsets of sound from picture (ms) for each beep found in the movie, beside the flash
// nearest to it; a beep whose flash no frame caught (a grab that waited past the whole flash) is
// shown as such.
inline void reportSync(const char* who, const QString& path, const QRect& crop, const std::vector<double>& beeps) {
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
inline void syncRun(const platform::DisplayInfo& d, int seconds, QTemporaryDir& home) {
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


// A plain override-redirect window, mapped; `ours` marks it as a window recordings leave out.
inline xcb_window_t openWindow(platform::x11::Connection& conn, const QRect& r, uint32_t pixel, bool ours) {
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
inline Motion motion(const QString& path) {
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

// The roads measured in processes of their own (RecordWholeDisplay.cpp).
int wholeDisplayRecording(const QSize& size, bool flood, int argc, char** argv);
int composeCost(const QSize& size);

}  // namespace recordbench
