// Whole-display recordings with and without a compositing manager, and the cost per frame of
// leaving our windows out of a whole-display grab (see RecordBench.cpp).
#include "RecordBench.h"

namespace recordbench {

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
  const bool brief = recordbench::brief();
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

}  // namespace recordbench
