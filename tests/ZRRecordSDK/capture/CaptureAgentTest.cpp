// The capture agent records an area of the real display (Xvfb) to a movie; ffprobe and
// ffmpeg judge the file.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPaintEvent>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "ZRRecordSDK/ZRRecordSDK.h"
#include "flow/ZRRecordAgent.h"
#include "flow/ZRRecordSetting.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/x11/Desktop.h"
#include "toolbar/ZRToolbar.h"
#include "support/CompositingManager.h"
#include "support/RootBackground.h"
#include "support/RunProgram.h"
#include "support/Sanitizers.h"
#include "support/ScreenJudge.h"
#include "support/FlashAndBeep.h"
#include "support/SoundServer.h"
#include "support/TestEnvironment.h"
#include "support/ThreadNames.h"
#include "support/X11Driving.h"
#include "ZRRecordSDK/capture/FullDisk.h"

namespace {

using kavro::testing::waitUntil;

// The system's monotonic clock in microseconds, which QElapsedTimer also reads.
qint64 monotonicUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// A moving bar and, along the top, the milliseconds since it appeared in 16 blocks of
// 40 x 40 pixels (white for 1, most significant first). Only the stripe and the bar's old and
// new places are repainted, so the X server spends its time on the recording, not on us.
class Animation : public QWidget {
 public:
  Animation() {
    setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    setGeometry(0, 0, 1280, 720);
    clock_.start();
    originUs_ = monotonicUs();
    startTimer(4, Qt::PreciseTimer);
  }

 protected:
  void timerEvent(QTimerEvent*) override {
    const QRect bar = barAt(clock_.elapsed());
    update(QRect(0, 0, 640, 40));
    update(bar_ | bar);
    bar_ = bar;
  }
  void paintEvent(QPaintEvent* event) override {
    QPainter p(this);
    p.fillRect(event->rect(), QColor(40, 60, 90));
    const qint64 ms = clock_.elapsed();
    p.fillRect(barAt(ms), Qt::yellow);
    for (int bit = 0; bit < 16; ++bit)
      p.fillRect(QRect(bit * 40, 0, 40, 40), (ms >> (15 - bit)) & 1 ? Qt::white : Qt::black);
    if (event->rect().intersects(QRect(0, 0, 640, 40))) painted_.push_back(ms);
  }

 public:
  // The longest the painted clock stood still between two of its values: a stall of ours,
  // not of the recorder, that a frame may show as a gap.
  qint64 longestStillBetween(qint64 from, qint64 to) const {
    qint64 longest = 0;
    for (size_t i = 1; i < painted_.size(); ++i)
      if (painted_[i] > from && painted_[i - 1] < to) longest = std::max(longest, painted_[i] - painted_[i - 1]);
    return longest;
  }

  bool painted() const { return !painted_.empty(); }
  // When the clock showed `ms`, on the monotonic clock in microseconds.
  qint64 whenShowing(qint64 ms) const { return originUs_ + ms * 1000; }

 private:
  std::vector<qint64> painted_;
  qint64 originUs_ = 0;
  static QRect barAt(qint64 ms) { return QRect(int(ms / 4 % 1200), 100, 80, 600); }
  QElapsedTimer clock_;
  QRect bar_;
};

// The process of the display server we talk to, from its end of our socket; 0 when unknown.
pid_t displayServer() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ucred peer{};
  socklen_t size = sizeof peer;
  const bool known = !xcb_connection_has_error(c) &&
                     getsockopt(xcb_get_file_descriptor(c), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
  xcb_disconnect(c);
  return known ? peer.pid : 0;
}

// What a busy machine takes from a recording, moment by moment. A thread of the test's own
// wakes every 2 ms and notes how late it woke (the machine held this program), how long each
// of the recording's threads (named "record ...") waited for a core, and how long the display
// server's threads did (while it waits no frame is read, nor our painting shown).
class MachineHolds {
 public:
  MachineHolds() : server_(displayServer()), thread_([this] { run(); }) {}
  ~MachineHolds() {
    stop_ = true;
    thread_.join();
  }
  // How long the machine held the recording's way to a frame between two moments (monotonic
  // microseconds), in milliseconds: the grab waits for its thread and for the converter's,
  // which hands the grab's memory back, and for the display server; or the whole program was
  // held.
  qint64 heldMs(qint64 from, qint64 to) const {
    const std::map<std::string, qint64> waited = waitedBySource(from, to);
    const auto of = [&](const char* source) { return waited.count(source) ? waited.at(source) : 0; };
    return (std::max(of("this program"), of("record grab") + of("record convert")) + of(kServer)) / 1000;
  }
  // How much of the time between them a single hold of at least `atLeast` microseconds kept
  // the recording's way to a frame from running, in milliseconds: time in which no frame could
  // be taken.
  qint64 longHoldsMs(qint64 from, qint64 to, qint64 atLeast) const {
    std::vector<std::pair<qint64, qint64>> spans;
    {
      std::lock_guard lock(mutex_);
      for (const Hold& h : holds_)
        if (h.us >= atLeast && h.end > from && h.end - h.us < to && h.source != "record encode" &&
            h.source != "record sound")
          spans.emplace_back(std::max(from, h.end - h.us), std::min(to, h.end));
    }
    std::sort(spans.begin(), spans.end());
    qint64 total = 0, reached = from;
    for (const auto& [begin, end] : spans) {
      total += std::max<qint64>(0, end - std::max(begin, reached));
      reached = std::max(reached, end);
    }
    return total / 1000;
  }
  // What each one waited between the two moments, for a message.
  std::string figures(qint64 from, qint64 to) const {
    std::string text = "the display server is " + (server_ > 0 ? "pid " + std::to_string(server_) : std::string("unknown"));
    for (const auto& [source, us] : waitedBySource(from, to)) text += ", " + source + " " + std::to_string(us / 1000) + " ms";
    return text;
  }

 private:
  static constexpr const char* kServer = "display server";
  struct Hold {
    qint64 end, us;
    std::string source;
    int thread;
  };
  // Of a source with several threads, the one that waited longest.
  std::map<std::string, qint64> waitedBySource(qint64 from, qint64 to) const {
    std::lock_guard lock(mutex_);
    std::map<std::pair<std::string, int>, qint64> byThread;
    for (const Hold& h : holds_)
      if (h.end > from && h.end - h.us < to)
        byThread[{h.source, h.thread}] += std::min(h.end, to) - std::max(h.end - h.us, from);
    std::map<std::string, qint64> bySource;
    for (const auto& [key, us] : byThread) bySource[key.first] = std::max(bySource[key.first], us);
    return bySource;
  }
  void add(qint64 end, qint64 us, const std::string& source, int thread = 0) {
    if (us <= 0) return;
    std::lock_guard lock(mutex_);
    holds_.push_back({end, us, source, thread});
  }
  // A rise of a thread's run-queue wait between two readings: a wait that ended since.
  using Waits = std::map<int, kavro::testing::ThreadWait>;
  void addRises(qint64 now, const Waits& before, const Waits& after, const std::string& source) {
    for (const auto& [tid, wait] : after)
      if (const auto was = before.find(tid); was != before.end())
        add(now, (wait.waitedNs - was->second.waitedNs) / 1000, source.empty() ? wait.name.toStdString() : source, tid);
  }
  // Our threads named "record ...": their names, looked for now and then, and their waits.
  static void readRecordingThreads(Waits* threads, bool lookForNew) {
    if (lookForNew)
      for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (threads->count(task.toInt())) continue;
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        const QByteArray name = comm.open(QIODevice::ReadOnly) ? comm.read(64).trimmed() : QByteArray();
        if (name.startsWith("record ")) (*threads)[task.toInt()].name = name;
      }
    for (auto it = threads->begin(); it != threads->end();) {
      QFile f(QStringLiteral("/proc/self/task/%1/schedstat").arg(it->first));
      const QList<QByteArray> fields = f.open(QIODevice::ReadOnly) ? f.read(256).trimmed().split(' ') : QList<QByteArray>();
      if (fields.size() < 3) {
        it = threads->erase(it);
        continue;
      }
      it->second.waitedNs = fields[1].toLongLong();
      it->second.turns = fields[2].toLongLong();
      ++it;
    }
  }
  void run() {
    qint64 last = monotonicUs();
    Waits server, recording;
    if (server_ > 0) server = kavro::testing::runQueueWaits(server_);
    for (int beat = 0; !stop_; ++beat) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const qint64 now = monotonicUs();
      add(now, now - last - 2000 - 1000, "this program");
      last = now;
      Waits seen = recording;
      readRecordingThreads(&seen, beat % 25 == 0);
      addRises(now, recording, seen, "");
      recording = std::move(seen);
      if (server_ <= 0) continue;
      Waits serverNow = kavro::testing::runQueueWaits(server_);
      addRises(now, server, serverNow, kServer);
      server = std::move(serverNow);
    }
  }

  const pid_t server_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Hold> holds_;
  std::thread thread_;
};

QString run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
  return kavro::testing::runProgram(program, args, out);
}

using kavro::testing::FlashAndBeep;
using kavro::testing::SoundServer;

// The agent's log lines while it lives.
class LogLines {
 public:
  LogLines() {
    std::lock_guard lock(mutex());
    lines().clear();
    previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
      std::lock_guard lock(mutex());
      lines() << text;
    });
  }
  ~LogLines() { qInstallMessageHandler(previous_); }
  QString all() const {
    std::lock_guard lock(mutex());
    return lines().join('\n');
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static QStringList& lines() {
    static QStringList l;
    return l;
  }
  QtMessageHandler previous_;
};

struct StreamProbe {
  QString codec;
  double duration = 0;
};

// Codec and duration of each stream of a kind ("v" or "a").
QList<StreamProbe> probeStreams(const QString& path, const QString& kind) {
  QByteArray out;
  EXPECT_EQ(run("ffprobe", {"-v", "error", "-select_streams", kind, "-show_entries", "stream=codec_name,duration",
                            "-of", "csv=p=0", path},
                &out),
            "");
  QList<StreamProbe> streams;
  for (const QByteArray& line : out.split('\n')) {
    const QList<QByteArray> f = line.trimmed().split(',');
    if (f.size() >= 2) streams << StreamProbe{QString(f[0]), f[1].toDouble()};
  }
  return streams;
}

class CaptureAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UserDefaults::resetStandardUserDefaults();
    // Never the sound server of whoever runs the tests: none unless a test starts its own.
    oldPulse_ = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + home.path().toUtf8() + "/no-sound-server");
    ASSERT_FALSE(platform::Desktop::current().displays().isEmpty()) << "no X display";
    display = platform::Desktop::current().displays().first();
  }
  void TearDown() override {
    ZRRecordAgent::forceClean();
    platform::UserDefaults::resetStandardUserDefaults();
    if (oldPulse_.isNull())
      qunsetenv("PULSE_SERVER");
    else
      qputenv("PULSE_SERVER", oldPulse_);
  }
  // Records a small area until the maximum duration ends it; the movie's path.
  QString recordFor(double seconds) {
    ZRRecordSetting::sharedInstance()->setMaximunRecordTimeInSeconds(seconds);
    ZRRecordAgent* a = agent();
    a->setupRecordWithDisplayID(display.displayID, topLeftArea(160, 120));
    a->startRecord();
    EXPECT_TRUE(waitUntil([&] { return calls == 1; }, int(seconds * 1000) + 15000)) << "no completion";
    EXPECT_FALSE(failed);
    return fileURL.toLocalFile();
  }
  // Installs a handler on a fresh agent that keeps what it is told.
  ZRRecordAgent* agent() {
    ZRRecordAgent* a = ZRRecordAgent::sharedInstance();
    a->setRecordCompletionHandler([this](const QUrl& url, const std::optional<ZRError>& error) {
      fileURL = url;
      failed = error.has_value();
      calls++;
    });
    return a;
  }
  // The area at the display's top left, in selection coordinates (origin lower left).
  QRectF topLeftArea(double w, double h) const { return QRectF(0, display.frame.height() - h, w, h); }
  // Records the area (selection coordinates) for 1.5 s; the movie's path in fileURL.
  void recordArea(const QRectF& area) {
    calls = 0;
    ZRRecordSetting::sharedInstance()->setMaximunRecordTimeInSeconds(1.5);
    ZRRecordAgent* a = agent();
    a->setupRecordWithDisplayID(display.displayID, area);
    a->startRecord();
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }, 30000)) << "no completion";
    ASSERT_FALSE(failed);
  }
  // Records the whole display for 1.5 s; *raw is its frame at 0.7 s, RGB, even-rounded size.
  void recordWholeDisplay(QByteArray* raw) {
    ASSERT_NO_FATAL_FAILURE(recordArea(QRectF(QPointF(0, 0), display.frame.size())));
    ASSERT_EQ(run("ffmpeg", {"-v", "error", "-ss", "0.7", "-i", fileURL.toLocalFile(), "-frames:v", "1", "-f",
                             "rawvideo", "-pix_fmt", "rgb24", "-"},
                  raw),
              "");
    const QRect screen = display.nativeGeometry;
    ASSERT_EQ(raw->size(), qsizetype(screen.width() & ~1) * (screen.height() & ~1) * 3);
  }

  kavro::testing::IsolatedHome home;
  platform::DisplayInfo display;
  QUrl fileURL;
  bool failed = false;
  std::atomic_int calls{0};
  QByteArray oldPulse_;
};

TEST_F(CaptureAgentTest, TenSecondsOfAnAnimatedAreaBecomeAMovieWithoutGaps) {
  const MachineHolds machine;
  Animation animation;
  animation.show();
  ASSERT_TRUE(waitUntil([&] { return animation.isVisible() && animation.painted(); }, 20000));
  int started = 0;
  qint64 startedAt = 0;
  const auto token = platform::NotificationCenter::defaultCenter()->addObserver(
      ZRNotificationRecordDidStarted, [&](const platform::Notification&) {
        started++;
        startedAt = monotonicUs();
      });

  ZRRecordAgent* a = agent();
  a->setupRecordWithDisplayID(display.displayID, topLeftArea(1280 / display.scale, 720 / display.scale));
  waitUntil([] { return false; }, 500);  // the countdown
  const qint64 recordingFrom = monotonicUs();
  a->startRecord();
  ASSERT_TRUE(waitUntil([&] { return started == 1; }, 5000)) << "writing did not start";
  waitUntil([] { return false; }, 10000);
  const qint64 endedAt = monotonicUs();
  platform::NotificationCenter::defaultCenter()->post(ZRNotificationEndRecord);
  ASSERT_TRUE(waitUntil([&] { return calls == 1; }, 10000)) << "no completion";
  const qint64 recordingTo = monotonicUs();
  platform::NotificationCenter::defaultCenter()->removeObserver(token);
  ASSERT_FALSE(failed);
  const QString path = fileURL.toLocalFile();
  EXPECT_TRUE(path.startsWith(home.path() + "/.local/share/Kavro/Record/")) << path.toStdString();
  EXPECT_TRUE(path.endsWith(".mov"));

  QByteArray probe;
  ASSERT_EQ(run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name,width,height:format=duration,format_name", "-of", "default=nw=1", path},
                &probe),
            "");
  EXPECT_TRUE(probe.contains("codec_name=h264")) << probe.toStdString();
  EXPECT_TRUE(probe.contains("width=1280")) << probe.toStdString();
  EXPECT_TRUE(probe.contains("height=720")) << probe.toStdString();
  EXPECT_TRUE(probe.contains("mov")) << probe.toStdString();
  const double duration = QString(probe).section("duration=", 1).section('\n', 0, 0).toDouble();
  // As long as from the start it told of to the end asked for, however late this test's own
  // thread saw the one and asked for the other.
  EXPECT_NEAR(duration, (endedAt - startedAt) / 1e6, 0.6);

  // Frame times: the rate, and the steps between frames. How steady the rate is depends on
  // the machine's load (bench/ reports it); here every frame must move forward in time and
  // the frames must cover the recording.
  QByteArray times;
  ASSERT_EQ(run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of",
                            "csv=p=0", path},
                &times),
            "");
  QList<double> stamps;
  for (const QByteArray& line : times.split('\n')) {
    const QByteArray value = line.trimmed().split(',').first();  // some lines carry a comma, or nothing
    if (!value.isEmpty()) stamps << value.toDouble();
  }
  // At least 15 frames a second of the time the machine let the recording run.
  const double interval = 1000.0 / ZRRecordSetting::sharedInstance()->preferredTimescale();
  const qint64 heldInAll = machine.longHoldsMs(recordingFrom, recordingTo, qint64(interval * 1000));
  const double runSeconds = std::max(0.0, duration - heldInAll / 1000.0);
  ASSERT_GE(stamps.size(), 15 * runSeconds) << "fewer than 15 frames a second: " << stamps.size() << " frames in "
                                            << duration << " s, of which the machine held the recording "
                                            << heldInAll << " ms (" << machine.figures(recordingFrom, recordingTo) << ")";
  for (int i = 1; i < stamps.size(); ++i) ASSERT_GT(stamps[i], stamps[i - 1]) << "frame " << i;

  // The stripe of every frame, read back with ffmpeg: the painted clock runs forward from
  // frame to frame and spans the ten seconds, so the frames are the screen in order.
  QByteArray raw;
  ASSERT_EQ(run("ffmpeg", {"-v", "error", "-i", path, "-vf", "crop=640:40:0:0", "-vsync", "passthrough", "-f",
                           "rawvideo", "-pix_fmt", "gray", "-"},
                &raw),
            "");
  const int frameBytes = 640 * 40;
  const int frames = int(raw.size() / frameBytes);
  ASSERT_GE(frames, 15 * runSeconds);
  QList<qint64> shown;
  for (int f = 0; f < frames; ++f) {
    const uchar* px = reinterpret_cast<const uchar*>(raw.constData()) + qint64(f) * frameBytes;
    qint64 value = 0;
    for (int bit = 0; bit < 16; ++bit) value = (value << 1) | (px[20 * 640 + bit * 40 + 20] > 128 ? 1 : 0);
    shown << value;
  }
  for (int f = 1; f < frames; ++f) ASSERT_GE(shown[f], shown[f - 1]) << "frame " << f << " shows an earlier clock";
  // No gap: from one frame to the next both the frames' own times and the clock they show move
  // at most two frame intervals. The stripe is repainted every 4 ms, so a frame may show a
  // clock up to that much old. Where our painting stood still, or reached the screen late, the
  // clock jumps whatever the recorder does, while its times do not; where the machine held the
  // grab thread, the converter (which hands the grab's memory back), this program or the display
  // server, both jump by that much: only the rest is the recorder's.
  const auto heldAround = [&](qint64 fromMs, qint64 toMs) {
    return machine.heldMs(animation.whenShowing(fromMs) - 5000, animation.whenShowing(toMs) + 5000);
  };
  struct Gap {
    int at = 0;
    qint64 shown = 0, still = 0, times = 0, held = 0;
    qint64 recorders() const { return std::min(shown - still, times) - held; }
  } widest;
  for (int f = 1; f < frames && f < stamps.size(); ++f) {
    Gap gap{f, shown[f] - shown[f - 1], std::max<qint64>(0, animation.longestStillBetween(shown[f - 1], shown[f]) - 4),
            std::llround((stamps[f] - stamps[f - 1]) * 1000), 0};
    if (gap.recorders() > 2 * interval) gap.held = heldAround(shown[f - 1], shown[f]);
    if (gap.recorders() > widest.recorders()) widest = gap;
  }
  QFile loadavg("/proc/loadavg");
  const QByteArray load = loadavg.open(QIODevice::ReadOnly) ? loadavg.read(64).split(' ').first() : "unknown";
  const std::string machineFigures =
      "load " + load.toStdString() + " on " + std::to_string(QThread::idealThreadCount()) + " cores; holds of a frame or longer " +
      std::to_string(heldInAll) + " ms in all";
  const std::string figures =
      "widest gap before frame " + std::to_string(widest.at) + " of " + std::to_string(frames) + ": the clock jumps " +
      std::to_string(widest.shown) + " ms (our painting stood still " + std::to_string(widest.still) +
      " ms), the frames' times " + std::to_string(widest.times) + " ms, the machine held the recording " +
      std::to_string(widest.held) + " ms; " + machineFigures + "; around it " +
      (widest.at > 0 ? machine.figures(animation.whenShowing(shown[widest.at - 1]) - 5000,
                                       animation.whenShowing(shown[widest.at]) + 5000)
                     : machine.figures(recordingFrom, recordingTo));
  std::printf("%s\n", figures.c_str());
  EXPECT_LE(widest.recorders(), 2 * interval + 5) << figures;
  // Every frame's time follows the clock it shows, as the rest do, within what our painting's
  // way to the screen and the encoder's rounding take. The first frame is the picture of the
  // start, however long the server took to read it: a hold there moves its clock on.
  std::vector<qint64> offsets;
  for (int f = 0; f < frames && f < stamps.size(); ++f) offsets.push_back(shown[f] - std::llround(stamps[f] * 1000));
  std::vector<qint64> sorted = offsets;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const qint64 usual = sorted[sorted.size() / 2];
  qint64 worst = 0, worstHeld = 0;
  int worstAt = 0;
  for (int f = 0; f < int(offsets.size()); ++f) {
    const qint64 off = std::abs(offsets[f] - usual);
    const qint64 held = off > 250 ? heldAround(shown[f] - off, shown[f]) : 0;
    if (off - held > worst - worstHeld) {
      worst = off;
      worstHeld = held;
      worstAt = f;
    }
  }
  EXPECT_LE(worst - worstHeld, 250) << "frame " << worstAt << " shows a clock " << worst
                                    << " ms off its time, the machine held the recording " << worstHeld
                                    << " ms about then; " << machineFigures;
}

// A still over the whole display: each 64-pixel cell its own colour.
class Still : public QWidget {
 public:
  explicit Still(const QRect& geometry) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    setGeometry(geometry);
  }
  static QColor at(int x, int y) {
    const int cx = x / 64, cy = y / 64;
    return QColor(40 + cx * 37 % 160, 40 + cy * 53 % 160, 40 + (cx + cy) * 29 % 160);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    for (int y = 0; y < height(); y += 64)
      for (int x = 0; x < width(); x += 64) p.fillRect(x, y, 64, 64, at(x, y));
  }
};

// Shows `window` as someone else's flat green window at geometry; true once the screen shows it.
bool showForeignWindow(QWidget* window, const QRect& geometry) {
  window->setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
  window->setGeometry(geometry);
  window->setStyleSheet("background: #00ff00");
  window->show();
  return waitUntil(
      [&] {
        const QImage now = kavro::testing::readScreen();
        return !now.isNull() && (now.pixel(geometry.center()) & 0xffffff) == 0x00ff00;
      },
      15000);
}

TEST_F(CaptureAgentTest, AWholeDisplayRecordingShowsTheDesktopWithoutOurWindows) {
  LogLines log;
  const QRect screen = display.nativeGeometry;
  Still still(screen);
  still.show();
  // Our toolbar, and a window of someone else's over half of it.
  ZRToolbarWindowController toolbar(QPointF(0, 0));
  const QRect toolbarPixels(screen.x() + 320, screen.y() + 200, 210, 46);
  toolbar.setPosition(QPointF(toolbarPixels.x(), display.frame.height() - toolbarPixels.bottom() - 1));
  toolbar.window()->orderFront();
  QWidget foreign;
  kavro::testing::xdotool({"mousemove", QString::number(screen.right() - 5), QString::number(screen.bottom() - 5)});
  // Recorded once the screen shows the foreign window and stands still.
  ASSERT_TRUE(showForeignWindow(&foreign, QRect(toolbarPixels.x() + 105, toolbarPixels.y() - 20, 200, 100)))
      << "the foreign window never showed";
  ASSERT_TRUE(waitUntil([&] { return still.isVisible() && toolbar.window()->isVisible(); }));
  ASSERT_FALSE(kavro::testing::stillScreen().isNull()) << "the screen did not settle";

  QByteArray raw;
  ASSERT_NO_FATAL_FAILURE(recordWholeDisplay(&raw));
  const int w = screen.width() & ~1;
  const auto pixel = [&](int x, int y) {
    const uchar* p = reinterpret_cast<const uchar*>(raw.constData()) + (qsizetype(y) * w + x) * 3;
    return QColor(p[0], p[1], p[2]);
  };
  const auto near = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
  };
  // Every 8th pixel of the toolbar's place, away from the cells' and windows' edges, which
  // the encoder blurs.
  int checked = 0;
  for (int y = toolbarPixels.top() + 3; y < toolbarPixels.bottom() - 3; y += 8)
    for (int x = toolbarPixels.left() + 3; x < toolbarPixels.right() - 3; x += 8) {
      const int lx = x - screen.x(), ly = y - screen.y();
      if (std::abs(lx % 64 - 32) > 26 || std::abs(ly % 64 - 32) > 26) continue;
      const QRect f = foreign.geometry();
      if (f.adjusted(-4, -4, 4, 4).contains(x, y) && !f.adjusted(4, 4, -4, -4).contains(x, y)) continue;
      const bool underForeign = f.contains(x, y);
      const QColor want = underForeign ? QColor(0, 255, 0) : Still::at(lx, ly);
      ASSERT_TRUE(near(pixel(lx, ly), want)) << "at " << lx << "," << ly << ": " << pixel(lx, ly).name().toStdString()
                                             << " instead of " << want.name().toStdString();
      ++checked;
    }
  EXPECT_GT(checked, 40);
  EXPECT_FALSE(log.all().contains("QWidget::")) << "Qt warned:\n" << log.all().toStdString();
}

using kavro::testing::RootBackground;

// Where nothing covers the root, the desktop a recording shows is the root's own background,
// also under our toolbar, whoever set it.
TEST_F(CaptureAgentTest, AWholeDisplayRecordingShowsTheRootsOwnBackgroundUnderOurWindows) {
  struct Case {
    const char* name;
    std::function<void(RootBackground&)> set;
    std::function<QColor(int, int)> at;  // in root coordinates
  };
  const Case cases[] = {
      {"xsetroot -solid", [](RootBackground&) { EXPECT_EQ(run("xsetroot", {"-solid", "#3366cc"}), ""); },
       [](int, int) { return QColor(0x33, 0x66, 0xcc); }},
      {"a background pixmap", [](RootBackground& root) { root.setTile(); }, &RootBackground::tileAt},
  };
  const QRect screen = display.nativeGeometry;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RootBackground root;
    ASSERT_TRUE(root.ok());
    k.set(root);
    ASSERT_FALSE(root.publishesWallpaper());
    ZRToolbarWindowController toolbar(QPointF(0, 0));
    const QRect toolbarPixels(screen.x() + 317, screen.y() + 203, 210, 46);
    toolbar.setPosition(QPointF(toolbarPixels.x(), display.frame.height() - toolbarPixels.bottom() - 1));
    toolbar.window()->orderFront();
    // Shown by the server, then painted before the screen stands still.
    ASSERT_TRUE(waitUntil([&] {
      return toolbar.window()->isVisible() && toolbar.window()->windowHandle() &&
             toolbar.window()->windowHandle()->isExposed();
    }));
    const QPoint pointer(screen.right() - 5, screen.bottom() - 5);
    kavro::testing::xdotool({"mousemove", QString::number(pointer.x()), QString::number(pointer.y())});
    ASSERT_FALSE(kavro::testing::stillScreen().isNull()) << "the screen did not settle";

    QByteArray raw;
    ASSERT_NO_FATAL_FAILURE(recordWholeDisplay(&raw));
    const int w = screen.width() & ~1, h = screen.height() & ~1;
    // Every 8th pixel of the whole frame, away from the tile's edges (the encoder blurs them)
    // and from the pointer.
    int checked = 0, underToolbar = 0;
    for (int y = 4; y < h - 4; y += 8)
      for (int x = 4; x < w - 4; x += 8) {
        const int rx = screen.x() + x, ry = screen.y() + y;
        if (std::abs(rx % 48 - 24) > 20 || std::abs(ry % 32 - 16) > 12) continue;
        if (QRect(pointer, QSize(1, 1)).adjusted(-8, -8, 40, 40).contains(rx, ry)) continue;
        const uchar* p = reinterpret_cast<const uchar*>(raw.constData()) + (qsizetype(y) * w + x) * 3;
        const QColor got(p[0], p[1], p[2]), want = k.at(rx, ry);
        ASSERT_TRUE(std::abs(got.red() - want.red()) < 24 && std::abs(got.green() - want.green()) < 24 &&
                    std::abs(got.blue() - want.blue()) < 24)
            << "at " << x << "," << y << ": " << got.name().toStdString() << " instead of "
            << want.name().toStdString();
        ++checked;
        if (toolbarPixels.contains(rx, ry)) ++underToolbar;
      }
    EXPECT_GT(underToolbar, 40);
    EXPECT_GT(checked, 10000);
  }
}

// Under a compositing manager over a plain root, the desktop a recording shows is the one the
// manager paints (a colour of its own, not the root's), under our toolbar too: the frames of a
// whole-display or an area recording equal a screenshot of the display taken before the toolbar
// showed.
TEST_F(CaptureAgentTest, UnderACompositingManagerARecordingShowsTheDesktopTheScreenShows) {
  struct Case {
    const char* name;
    QStringList manager;
    QRect pixels;  // the recorded area, in root pixels from the display's origin; null: all of it
  };
  const QRect screen = display.nativeGeometry;
  const Case cases[] = {
      {"xcompmgr, the whole display", {"xcompmgr"}, QRect()},
      {"xcompmgr, an area", {"xcompmgr"}, QRect(200, 120, 640, 360)},
      {"picom, the whole display", {"picom", "--config", "/dev/null", "--backend", "xrender"}, QRect()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RootBackground root;
    ASSERT_TRUE(root.ok());
    ASSERT_EQ(run("xsetroot", {"-solid", "#3366cc"}), "");
    ASSERT_FALSE(root.publishesWallpaper());
    const kavro::testing::CompositingManager composing(k.manager);
    ASSERT_EQ(composing.error().toStdString(), "");
    // Someone else's window under half of where our toolbar will be.
    const QRect toolbarPixels(screen.x() + 318, screen.y() + 204, 210, 46);
    const QPoint pointer(screen.right() - 5, screen.bottom() - 5);
    kavro::testing::xdotool({"mousemove", QString::number(pointer.x()), QString::number(pointer.y())});
    QWidget foreign;
    ASSERT_TRUE(showForeignWindow(&foreign, QRect(toolbarPixels.x() + 106, toolbarPixels.y() - 20, 200, 100)))
        << "the foreign window never showed";
    const QImage shot = kavro::testing::stillScreen();
    ASSERT_FALSE(shot.isNull()) << "the screen did not settle";

    ZRToolbarWindowController toolbar(QPointF(0, 0));
    toolbar.setPosition(QPointF(toolbarPixels.x(), display.frame.height() - toolbarPixels.bottom() - 1));
    toolbar.window()->orderFront();
    const QPoint toolbarMiddle = toolbarPixels.center() - QPoint(60, 0);
    ASSERT_TRUE(waitUntil(
        [&] {
          const QImage now = kavro::testing::readScreen();
          return !now.isNull() && now.pixel(toolbarMiddle) != shot.pixel(toolbarMiddle);
        },
        15000))
        << "the toolbar never showed";

    const QRect pixels = k.pixels.isNull() ? QRect(0, 0, screen.width() & ~1, screen.height() & ~1) : k.pixels;
    ASSERT_NO_FATAL_FAILURE(recordArea(QRectF(pixels.x() / display.scale,
                                              display.frame.height() - (pixels.y() + pixels.height()) / display.scale,
                                              pixels.width() / display.scale, pixels.height() / display.scale)));
    // Every 8th frame, the first among them.
    QByteArray raw;
    ASSERT_EQ(run("ffmpeg", {"-v", "error", "-i", fileURL.toLocalFile(), "-vf", "select=not(mod(n\\,8))", "-vsync",
                             "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                  &raw),
              "");
    const qsizetype frameBytes = qsizetype(pixels.width()) * pixels.height() * 3;
    const qsizetype frames = raw.size() / frameBytes;
    ASSERT_GE(frames, 3);
    ASSERT_EQ(raw.size(), frames * frameBytes);
    // Each pixel within the encoder's error of the screenshot, but for the pointer (which the
    // screenshot leaves out) and the foreign window's edges (which the encoder blurs).
    const QRect edge = foreign.geometry().translated(-screen.topLeft());
    const QRect aroundPointer = QRect(pointer - screen.topLeft(), QSize(1, 1)).adjusted(-8, -8, 40, 40);
    for (qsizetype f = 0; f < frames; ++f) {
      qint64 differing = 0, underToolbar = 0;
      QString first;
      for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x) {
          const QPoint at = pixels.topLeft() + QPoint(x, y);
          if (aroundPointer.contains(at)) continue;
          if (edge.adjusted(-4, -4, 4, 4).contains(at) && !edge.adjusted(4, 4, -4, -4).contains(at)) continue;
          const uchar* p = reinterpret_cast<const uchar*>(raw.constData()) + f * frameBytes +
                           (qsizetype(y) * pixels.width() + x) * 3;
          const QColor got(p[0], p[1], p[2]), want(shot.pixel(at + screen.topLeft()));
          if (std::abs(got.red() - want.red()) < 24 && std::abs(got.green() - want.green()) < 24 &&
              std::abs(got.blue() - want.blue()) < 24)
            continue;
          if (differing++ == 0)
            first = QString("%1,%2 %3 instead of %4").arg(at.x()).arg(at.y()).arg(got.name(), want.name());
          if (toolbarPixels.translated(-screen.topLeft()).contains(at)) ++underToolbar;
        }
      EXPECT_EQ(differing, 0) << "frame " << f * 8 << ": " << underToolbar << " of them under our toolbar, first at "
                              << first.toStdString();
    }
  }
}

// Loudness in dB of the movie's sound as ffmpeg measures it ("mean_volume" or "max_volume"),
// from `fromEnd` seconds before its end when given.
double loudness(const QString& path, const QString& measure, double fromEnd = 0) {
  QStringList args{"-nostdin", "-v", "info"};
  if (fromEnd > 0) args << "-sseof" << QString::number(-fromEnd);
  QProcess volume;
  volume.start("ffmpeg", args << "-i" << path << "-map" << "0:a" << "-af" << "volumedetect" << "-f" << "null" << "-");
  EXPECT_TRUE(volume.waitForFinished(60000));
  const QString report = volume.readAllStandardError();
  EXPECT_TRUE(report.contains(measure + ":")) << report.toStdString();
  return report.section(measure + ": ", 1).section(" dB", 0, 0).toDouble();
}

// The movie's sound as 48 kHz mono samples from the track's start.
std::vector<int16_t> soundSamples(const QString& path) {
  QByteArray pcm;
  EXPECT_EQ(run("ffmpeg", {"-v", "error", "-i", path, "-map", "0:a", "-ac", "1", "-ar", "48000", "-f", "s16le", "-"},
                &pcm),
            "");
  const auto* first = reinterpret_cast<const int16_t*>(pcm.constData());
  return std::vector<int16_t>(first, first + pcm.size() / 2);
}

TEST_F(CaptureAgentTest, TheMicrophoneBecomesAnAacTrackAsLongAsTheFrames) {
  struct Case {
    const char* name;
    bool wholeDisplay;
  };
  // A whole display takes the longest to grab first, while the sound is already coming.
  for (const Case& c : {Case{"a small area", false}, Case{"the whole display", true}}) {
    SCOPED_TRACE(c.name);
    // The source plays from before the start.
    SoundServer server;
    ASSERT_TRUE(server.ready());
    qputenv("PULSE_SERVER", server.address());
    calls = 0;
    ZRRecordSetting::sharedInstance()->setMaximunRecordTimeInSeconds(3);
    ZRRecordAgent* a = agent();
    a->setupRecordWithDisplayID(display.displayID,
                                c.wholeDisplay ? QRectF(QPointF(0, 0), display.frame.size()) : topLeftArea(160, 120));
    a->startRecord();
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }, 30000)) << "no completion";
    ASSERT_FALSE(failed);
    const QString path = fileURL.toLocalFile();
    const QList<StreamProbe> video = probeStreams(path, "v"), audio = probeStreams(path, "a");
    ASSERT_EQ(video.size(), 1);
    ASSERT_EQ(audio.size(), 1) << "no sound track";
    EXPECT_EQ(audio[0].codec, "aac");
    EXPECT_NEAR(video[0].duration, 3.0, 0.4);
    EXPECT_NEAR(audio[0].duration, video[0].duration, 0.25);
    // The tone, not silence.
    EXPECT_GT(loudness(path, "mean_volume"), -40.0);
    // Heard from the first frame on: no 5 ms of the first 50 ms is silent.
    const std::vector<int16_t> pcm = soundSamples(path);
    ASSERT_GE(pcm.size(), size_t(2400));
    QStringList silent;
    for (int from = 0; from + 240 <= 2400; from += 240) {
      const auto loud = [](int16_t v) { return std::abs(v) > 1000; };
      if (std::none_of(pcm.begin() + from, pcm.begin() + from + 240, loud)) silent << QString::number(from / 48);
    }
    EXPECT_TRUE(silent.isEmpty()) << "silent 5 ms from " << silent.join(", ").toStdString() << " ms on";
  }
}

TEST_F(CaptureAgentTest, SixtySecondsOfAToneKeepTheirSoundToTheLastFrame) {
  SoundServer server;
  ASSERT_TRUE(server.ready());
  qputenv("PULSE_SERVER", server.address());
  const QString path = recordFor(60);
  ASSERT_FALSE(path.isEmpty());
  const QList<StreamProbe> video = probeStreams(path, "v"), audio = probeStreams(path, "a");
  ASSERT_EQ(video.size(), 1);
  ASSERT_EQ(audio.size(), 1) << "no sound track";
  EXPECT_NEAR(video[0].duration, 60.0, 0.5);
  EXPECT_NEAR(audio[0].duration, video[0].duration, 0.05);
  EXPECT_GT(loudness(path, "mean_volume", 0.3), -40.0) << "the end is silent";
}

TEST_F(CaptureAgentTest, AnEncoderThatFallsBehindStillEndsPictureAndSoundTogether) {
  struct Case {
    const char* name;
    bool finishPressed;
  };
  // Frames still waiting for the encoder when the recording stops are written while the sound
  // goes on coming; both tracks end where the recording stopped.
  for (const Case& c : {Case{"the maximum duration", false}, Case{"the finish", true}}) {
    SCOPED_TRACE(c.name);
    SoundServer server;
    ASSERT_TRUE(server.ready());
    qputenv("PULSE_SERVER", server.address());
    ZRRecordAgent::setEncodeDelayForTesting(std::chrono::milliseconds(100));
    calls = 0;
    int started = 0;
    const auto token = platform::NotificationCenter::defaultCenter()->addObserver(
        ZRNotificationRecordDidStarted, [&](const platform::Notification&) { started++; });
    ZRRecordSetting::sharedInstance()->setMaximunRecordTimeInSeconds(c.finishPressed ? 60 : 3);
    ZRRecordAgent* a = agent();
    a->setupRecordWithDisplayID(display.displayID, topLeftArea(160, 120));
    a->startRecord();
    const bool began = waitUntil([&] { return started == 1; }, 10000);
    platform::NotificationCenter::defaultCenter()->removeObserver(token);
    if (began && c.finishPressed) {
      waitUntil([] { return false; }, 3000);
      platform::NotificationCenter::defaultCenter()->post(ZRNotificationEndRecord);
    }
    const bool completed = waitUntil([&] { return calls == 1; }, 30000);
    ZRRecordAgent::setEncodeDelayForTesting(std::chrono::milliseconds(0));
    ZRRecordAgent::forceClean();  // the next case's agent observes the finish afresh
    ASSERT_TRUE(began) << "writing did not start";
    ASSERT_TRUE(completed) << "no completion";
    ASSERT_FALSE(failed);
    const QString path = fileURL.toLocalFile();
    const QList<StreamProbe> video = probeStreams(path, "v"), audio = probeStreams(path, "a");
    ASSERT_EQ(video.size(), 1);
    ASSERT_EQ(audio.size(), 1) << "no sound track";
    EXPECT_NEAR(video[0].duration, 3.0, 0.4);
    EXPECT_NEAR(audio[0].duration, video[0].duration, 0.05);
  }
}

TEST_F(CaptureAgentTest, AnEncoderThatStallsLeavesFewerFramesRatherThanAHole) {
  // The first encode takes 2 s, as an encoder's start can on a loaded machine: the frames
  // grabbed meanwhile cannot all wait, and those kept must still cover the stall.
  ZRRecordAgent::setEncodeDelayForTesting(std::chrono::milliseconds(2000), 1);
  const QString path = recordFor(4);
  ZRRecordAgent::setEncodeDelayForTesting(std::chrono::milliseconds(0));
  ASSERT_FALSE(path.isEmpty());
  QByteArray times;
  ASSERT_EQ(run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of",
                            "csv=p=0", path},
                &times),
            "");
  QList<double> stamps;
  for (const QByteArray& line : times.split('\n'))
    if (const QByteArray value = line.trimmed().split(',').first(); !value.isEmpty()) stamps << value.toDouble();
  ASSERT_GE(stamps.size(), 20);
  EXPECT_LT(stamps.first(), 0.1);
  double widest = 0, at = 0;
  for (int i = 1; i < stamps.size(); ++i)
    if (stamps[i] - stamps[i - 1] > widest) {
      widest = stamps[i] - stamps[i - 1];
      at = stamps[i - 1];
    }
  // Letting the oldest go leaves a hole of about a second after the first frame.
  EXPECT_LT(widest, 0.5) << "no frame for " << widest << " s after " << at << " s";
}

TEST_F(CaptureAgentTest, AFlashAndItsBeepComeTogetherInTheMovie) {
  struct Case {
    const char* name;
    std::chrono::milliseconds busy;
  };
  // A grab that waits on a busy display server reads the screen as it is when the server gets
  // to it, not as it was when the grab was asked for.
  const Case cases[] = {{"an idle display server", std::chrono::milliseconds(0)},
                        {"a display server busy for 150 ms before each flash", std::chrono::milliseconds(150)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundServer server(SoundServer::Input::Pipe);
    ASSERT_TRUE(server.ready());
    qputenv("PULSE_SERVER", server.address());
    const QRect area(display.nativeGeometry.topLeft(), QSize(160, 120));
    const std::vector<double> beeps{1.0, 2.5, 4.0, 5.5};
    kavro::testing::xdotool({"mousemove", QString::number(area.right() + 200), QString::number(area.bottom() + 200)});
    FlashAndBeep fixture(server.pipePath(), area, beeps, c.busy);
    ASSERT_TRUE(fixture.ok());
    ASSERT_TRUE(waitUntil([&] { return fixture.flowing(); }, 10000)) << "no sound into the server";
    ZRRecordSetting::sharedInstance()->setPreferredTimescale(60);
    ZRRecordSetting::sharedInstance()->setMaximunRecordTimeInSeconds(7);
    int started = 0;
    calls = 0;
    const auto token = platform::NotificationCenter::defaultCenter()->addObserver(
        ZRNotificationRecordDidStarted, [&](const platform::Notification&) { started++; });
    ZRRecordAgent* a = agent();
    a->setupRecordWithDisplayID(display.displayID, topLeftArea(160, 120));
    a->startRecord();
    ASSERT_TRUE(waitUntil([&] { return started == 1; }, 10000)) << "writing did not start";
    platform::NotificationCenter::defaultCenter()->removeObserver(token);
    fixture.start();
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }, 30000)) << "no completion";
    ASSERT_FALSE(failed);
    const QString path = fileURL.toLocalFile();

    QList<double> flashes, onsets;
    const QString why = kavro::testing::flashesAndBeeps(path, QRect(48, 28, 64, 64), &flashes, &onsets);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_EQ(flashes.size(), qsizetype(beeps.size())) << "flashes seen in the picture";
    ASSERT_EQ(onsets.size(), qsizetype(beeps.size())) << "beeps heard in the sound";
    for (qsizetype k = 0; k < flashes.size(); ++k) {
      std::printf("%s: flash %.3f s, beep %.3f s, sound %+.0f ms\n", c.name, flashes[k], onsets[k],
                  (onsets[k] - flashes[k]) * 1000);
      // An instrumented build grabs and stamps several times slower: the bound grows with it.
      EXPECT_LT(std::abs(onsets[k] - flashes[k]), 0.045 * kavro::testing::kSlowdown) << "flash " << k;
    }
  }
}

TEST_F(CaptureAgentTest, ASoundServerThatStallsOrVanishesMidRecordingStillLeavesAFinishedMovie) {
  struct Case {
    const char* name;
    int signal;
    const char* logged;
  };
  const Case cases[] = {
      {"server stalls with the stream open", SIGSTOP, "no sound came after"},
      {"server vanishes", SIGKILL, "the sound input stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundServer server;
    ASSERT_TRUE(server.ready());
    qputenv("PULSE_SERVER", server.address());
    ZRRecordSetting::sharedInstance()->setCaptureAudioInput(true);
    ZRRecordSetting::sharedInstance()->setMaximunRecordTimeInSeconds(60);
    LogLines log;
    calls = 0;
    int started = 0;
    const auto token = platform::NotificationCenter::defaultCenter()->addObserver(
        ZRNotificationRecordDidStarted, [&](const platform::Notification&) { started++; });
    ZRRecordAgent* a = agent();
    a->setupRecordWithDisplayID(display.displayID, topLeftArea(160, 120));
    a->startRecord();
    const bool began = waitUntil([&] { return started == 1; }, 10000);
    platform::NotificationCenter::defaultCenter()->removeObserver(token);
    ASSERT_TRUE(began) << "writing did not start";
    // From the movie's start, on the test's clock: three seconds with sound (the tone comes in
    // blocks of two), then three with a server that sends none.
    QElapsedTimer recording;
    recording.start();
    waitUntil([] { return false; }, 3000);
    server.signal(c.signal);
    waitUntil([] { return false; }, 3000);
    platform::NotificationCenter::defaultCenter()->post(ZRNotificationEndRecord);
    const double asked = recording.elapsed() / 1000.0;
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }, 10000)) << "the finish waits on the sound server";
    ASSERT_FALSE(failed);
    const QString path = fileURL.toLocalFile();
    const QList<StreamProbe> video = probeStreams(path, "v"), audio = probeStreams(path, "a");
    ASSERT_EQ(video.size(), 1);
    // The movie runs from its start to the end asked for, however late a busy machine let the
    // test ask.
    std::printf("%s: the end was asked for %.2f s after the movie started; the movie is %.2f s\n", c.name, asked,
                video[0].duration);
    EXPECT_NEAR(video[0].duration, asked, 0.6);
    ASSERT_EQ(audio.size(), 1) << "the sound that came is lost";
    EXPECT_EQ(audio[0].codec, "aac");
    EXPECT_NEAR(audio[0].duration, video[0].duration, 0.25);
    // The tone that came before the server went quiet is in the track.
    EXPECT_GT(loudness(path, "max_volume"), -30.0);
    EXPECT_TRUE(log.all().contains(c.logged)) << log.all().toStdString();
    ZRRecordAgent::forceClean();
  }
}

TEST_F(CaptureAgentTest, WithoutASoundInputOrWithSoundOffTheMovieHasFramesOnly) {
  struct Case {
    const char* name;
    bool server;
    bool stalled;  // stopped before the recording, its socket still open
    bool soundSetting;
    bool logsTheMissingInput;
  };
  const Case cases[] = {
      {"no sound server", false, false, true, true},
      {"a server that never answers", true, true, true, true},
      {"sound setting off", true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<SoundServer> server;
    if (c.server) {
      server.emplace();
      ASSERT_TRUE(server->ready());
      qputenv("PULSE_SERVER", server->address());
      if (c.stalled) server->signal(SIGSTOP);
    }
    ZRRecordSetting::sharedInstance()->setCaptureAudioInput(c.soundSetting);
    LogLines log;
    calls = 0;
    const QString path = recordFor(1.5);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(probeStreams(path, "v").size(), 1);
    EXPECT_TRUE(probeStreams(path, "a").isEmpty());
    EXPECT_EQ(log.all().contains("获取声音输入源错误"), c.logsTheMissingInput) << log.all().toStdString();
    ZRRecordAgent::forceClean();
  }
}

TEST_F(CaptureAgentTest, AStalledSoundServerDoesNotHoldTheStartOfWritingPastTheCountdown) {
  SoundServer server;
  ASSERT_TRUE(server.ready());
  qputenv("PULSE_SERVER", server.address());
  server.signal(SIGSTOP);
  ZRRecordSetting::sharedInstance()->setCaptureAudioInput(true);
  ZRRecordSetting::sharedInstance()->setMaximunRecordTimeInSeconds(60);
  LogLines log;
  ZRRecordAgent* a = agent();
  a->setupRecordWithDisplayID(display.displayID, topLeftArea(160, 120));
  waitUntil([] { return false; }, 3000);  // the countdown
  a->startRecord();
  waitUntil([] { return false; }, 3000);
  platform::NotificationCenter::defaultCenter()->post(ZRNotificationEndRecord);
  ASSERT_TRUE(waitUntil([&] { return calls == 1; }, 10000));
  ASSERT_FALSE(failed);
  const QString path = fileURL.toLocalFile();
  const QList<StreamProbe> video = probeStreams(path, "v");
  ASSERT_EQ(video.size(), 1);
  // Writing began when the countdown ended: the movie lasts from then to the finish.
  EXPECT_GT(video[0].duration, 2.4);
  EXPECT_TRUE(probeStreams(path, "a").isEmpty());
  EXPECT_TRUE(log.all().contains("获取声音输入源错误 the sound server did not answer")) << log.all().toStdString();
}

TEST_F(CaptureAgentTest, FinishBeforeWritingBeganStillEndsWithAMovie) {
  ZRRecordAgent* a = agent();
  a->setupRecordWithDisplayID(display.displayID, topLeftArea(101, 51));  // odd sizes
  a->startRecord();
  platform::NotificationCenter::defaultCenter()->post(ZRNotificationEndRecord);
  ASSERT_TRUE(waitUntil([&] { return calls == 1; }, 10000));
  ASSERT_FALSE(failed);
  QByteArray probe;
  ASSERT_EQ(run("ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                            "stream=width,height,nb_read_frames", "-of", "default=nw=1", fileURL.toLocalFile()},
                &probe),
            "");
  const int w = int(100 * display.scale) & ~1, h = int(50 * display.scale) & ~1;
  EXPECT_TRUE(probe.contains(QString("width=%1").arg(w).toUtf8())) << probe.toStdString();
  EXPECT_TRUE(probe.contains(QString("height=%1").arg(h).toUtf8())) << probe.toStdString();
  EXPECT_FALSE(probe.contains("nb_read_frames=0")) << probe.toStdString();
  // A second end after the finish report reaches nothing.
  platform::NotificationCenter::defaultCenter()->post(ZRNotificationEndRecord);
  waitUntil([] { return false; }, 200);
  EXPECT_EQ(calls, 1);
}

// A client that holds the server as writing begins (as one that floods it does, for a while):
// the first frame is read late, yet its picture is the start's, so the movie's picture starts
// at 0, with its sound, and the frames after it keep their own times.
TEST_F(CaptureAgentTest, APictureReadLateAtTheStartStillStartsTheMovie) {
  SoundServer server;
  ASSERT_TRUE(server.ready()) << "no sound server";
  qputenv("PULSE_SERVER", server.address());
  ZRRecordSetting::sharedInstance()->setCaptureAudioInput(true);
  ZRRecordSetting::sharedInstance()->setMaximunRecordTimeInSeconds(2);
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  ZRRecordAgent* a = agent();
  a->setupRecordWithDisplayID(display.displayID, topLeftArea(160, 120));
  waitUntil([] { return false; }, 1000);  // the countdown's work is done
  xcb_grab_server(other);
  free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
  a->startRecord();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  xcb_ungrab_server(other);
  xcb_flush(other);
  ASSERT_TRUE(waitUntil([&] { return calls == 1; }, 20000)) << "no completion";
  xcb_disconnect(other);
  ASSERT_FALSE(failed);
  QByteArray out;
  ASSERT_EQ(run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,start_time", "-of", "csv=p=0",
                            fileURL.toLocalFile()},
                &out),
            "");
  EXPECT_TRUE(out.contains("video,0.000000")) << out.toStdString();
  EXPECT_TRUE(out.contains("audio,0.000000")) << out.toStdString();
  ASSERT_EQ(run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of",
                            "csv=p=0", "-read_intervals", "%+#2", fileURL.toLocalFile()},
                &out),
            "");
  const QList<QByteArray> times = out.trimmed().split('\n');
  ASSERT_EQ(times.size(), 2) << out.toStdString();
  EXPECT_EQ(times[0].trimmed().toDouble(), 0.0);
  // The next frame was read after the hold, and keeps that time.
  EXPECT_GT(times[1].trimmed().toDouble(), 0.2) << "the server was not held at the start";
}

TEST_F(CaptureAgentTest, CancelDuringTheCountdownWritesNothingAndReportsNothing) {
  ZRRecordAgent* a = agent();
  a->setupRecordWithDisplayID(display.displayID, topLeftArea(64, 64));
  platform::NotificationCenter::defaultCenter()->post(ZRNotificationCancelRecord);
  a->startRecord();  // too late: the session was stopped
  ZRRecordAgent::forceClean();
  waitUntil([] { return false; }, 500);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(QDir(home.path() + "/.local/share/Kavro/Record").isEmpty());
}

// A recording cancelled while it writes ends at once and takes its movie with it: nobody will
// ever see it, and the folder is not ours to fill until the next start.
TEST_F(CaptureAgentTest, CancelWhileWritingRemovesTheMovieAndReportsNothing) {
  const QDir folder(home.path() + "/.local/share/Kavro/Record");
  const auto movies = [&] { return folder.entryInfoList(QDir::Files | QDir::Hidden); };
  const struct {
    const char* name;
    std::function<void()> cancel;
  } cancels[] = {
      {"the cancel notification", [] { platform::NotificationCenter::defaultCenter()->post(ZRNotificationCancelRecord); }},
      {"the agent dropped", [] { ZRRecordAgent::forceClean(); }},
  };
  for (const auto& c : cancels) {
    SCOPED_TRACE(c.name);
    calls = 0;
    ZRRecordAgent* a = agent();
    a->setupRecordWithDisplayID(display.displayID, topLeftArea(320, 240));
    a->startRecord();
    ASSERT_TRUE(waitUntil([&] { return movies().size() == 1 && movies().first().size() > 0; }, 10000))
        << "writing never began";
    waitUntil([] { return false; }, 500);
    c.cancel();
    EXPECT_TRUE(waitUntil([&] { return movies().isEmpty(); }, 5000))
        << movies().value(0).fileName().toStdString() << " stayed";
    ZRRecordAgent::forceClean();
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(calls, 0);
  }
}

// A movie that cannot be written (the disk full, a size limit) ends the recording with the
// system's reason, and its partial file goes: it would keep the disk full, and the next try
// would fail the same way. Once there is room again, the next recording is whole.
TEST_F(CaptureAgentTest, AWriteFailureEndsTheRecordingWithTheSystemsReasonAndLeavesNoFile) {
  zrtest::NoiseWindow noise(QRect(0, 0, 640, 480));
  noise.show();
  ASSERT_TRUE(waitUntil([&] { return noise.isVisible(); }));
  const QDir folder(home.path() + "/.local/share/Kavro/Record");
  ZRRecordSetting::sharedInstance()->setMaximunRecordTimeInSeconds(20);
  std::optional<ZRError> error;
  const auto record = [&](double seconds) {
    calls = 0;
    error.reset();
    ZRRecordAgent* a = ZRRecordAgent::sharedInstance();
    a->setRecordCompletionHandler([&](const QUrl& url, const std::optional<ZRError>& e) {
      fileURL = url;
      error = e;
      calls++;
    });
    int started = 0;
    const auto token = platform::NotificationCenter::defaultCenter()->addObserver(
        ZRNotificationRecordDidStarted, [&](const platform::Notification&) { started++; });
    a->setupRecordWithDisplayID(display.displayID, topLeftArea(640 / display.scale, 480 / display.scale));
    a->startRecord();
    // The movie's time counts from its first frame, which a loaded machine writes late.
    EXPECT_TRUE(waitUntil([&] { return started > 0 || calls > 0; }, 10000)) << "writing did not start";
    platform::NotificationCenter::defaultCenter()->removeObserver(token);
    if (!waitUntil([&] { return calls > 0; }, int(seconds * 1000)))
      platform::NotificationCenter::defaultCenter()->post(ZRNotificationEndRecord);
    EXPECT_TRUE(waitUntil([&] { return calls > 0; }, 10000)) << "no completion";
    ZRRecordAgent::forceClean();
  };
  {
    zrtest::FileSizeLimit limit(1024 * 1024);
    ASSERT_TRUE(limit.ok());
    for (int attempt = 0; attempt < 2; ++attempt) {
      SCOPED_TRACE(attempt == 0 ? "first try" : "second try");
      record(15);
      EXPECT_EQ(calls, 1);
      ASSERT_TRUE(error.has_value()) << "a movie cut off by the limit counted as a success";
      EXPECT_EQ(error->domain, zr::kSystemErrorDomain);
      EXPECT_EQ(error->code, EFBIG) << error->localizedDescription.toStdString();
      EXPECT_TRUE(fileURL.isEmpty());
      EXPECT_TRUE(waitUntil([&] { return folder.entryList(QDir::Files | QDir::Hidden).isEmpty(); }, 2000))
          << folder.entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    }
  }
  record(2);
  ASSERT_FALSE(error.has_value()) << error->localizedDescription.toStdString();
  EXPECT_GT(QFileInfo(fileURL.toLocalFile()).size(), 1024 * 1024) << "not past the former limit";
  EXPECT_NEAR(probeStreams(fileURL.toLocalFile(), "v").value(0).duration, 2.0, 0.5);
}

// A raw movie is a picture of the user's screen: theirs alone, whatever the umask.
TEST_F(CaptureAgentTest, ARawMovieIsTheUsersAloneWhateverTheUmask) {
  const mode_t oldMask = ::umask(022);
  const QString path = recordFor(1);
  ::umask(oldMask);
  ASSERT_FALSE(path.isEmpty());
  EXPECT_GT(QFileInfo(path).size(), 0);
  const auto mode = [](const QString& p) {
    struct stat st {};
    return ::stat(QFile::encodeName(p).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
  };
  EXPECT_EQ(mode(path), 0600u) << std::oct << mode(path);
  EXPECT_EQ(mode(QFileInfo(path).path()), 0700u) << std::oct << mode(QFileInfo(path).path());
}

TEST(CaptureArea, SelectionBecomesEvenPixelsInsideTheDisplay) {
  const QRectF frame(0, 0, 1000, 800);
  struct Case {
    QRect native;
    double scale;
    QRectF crop;
    QRect expected;
  };
  const Case cases[] = {
      {QRect(0, 0, 1000, 800), 1, QRectF(10, 20, 300, 200), QRect(10, 580, 300, 200)},
      {QRect(1920, 0, 2000, 1600), 2, QRectF(10, 20, 300, 200), QRect(1940, 1160, 600, 400)},
      {QRect(0, 0, 1000, 800), 1, QRectF(10, 20, 301, 201), QRect(10, 579, 300, 200)},   // odd: cut to even
      {QRect(0, 0, 1000, 800), 1, QRectF(900, 0, 300, 100), QRect(900, 700, 100, 100)},  // clipped
      {QRect(0, 0, 1000, 800), 1, QRectF(10, 20, 0, 200), QRect()},                      // no width
      {QRect(0, 0, 1000, 800), 1, QRectF(10, 20, 1, 1), QRect()},                        // below 2 x 2
      {QRect(0, 0, 1000, 800), 1, QRectF(2000, 20, 100, 100), QRect()},                  // outside
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZRRecordAgent::pixelRectForCrop(frame, c.native, c.scale, c.crop), c.expected)
        << c.crop.x() << "," << c.crop.y() << " " << c.crop.width() << "x" << c.crop.height();
}

}  // namespace
