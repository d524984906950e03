// Latency of the capture road as the user feels it, on an Xvfb of its own with a window
// manager and 20 windows, at 1920x1080 and at 3840x2160 (one child process per size):
//  - request to overlay painted: captureWithType() until the overlay's first paint has
//    reached the X server (window list, frozen desktop, windows shown and painted);
//  - release to overlay gone: the XTest button release that ends a drag until the X server
//    has taken the overlay off the screen.
// Each iteration's time is measured by hand; p50, p95 and max go out as counters (ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture/CaptureManager.h"
#include "capture/CaptureTrace.h"
#include "capture/CaptureView.h"
#include "capture/CaptureWindow.h"
#include "editwindow/EditWindowController.h"
#include "platform/x11/X11Desktop.h"
#include "settings/Setting.h"
#include "support/BenchDisplay.h"
#include "support/BenchMain.h"
#include "support/Children.h"
#include "support/X11TestWindow.h"

namespace {

using Clock = std::chrono::steady_clock;

QSize g_size;

xcb_connection_t* qtConnection() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

// Everything sent so far has been handled by the server.
void syncQt() {
  xcb_connection_t* c = qtConnection();
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

template <class F>
bool spin(F done, int ms = 10000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    if (done()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  return done();
}

void endCapture() {
  CaptureManager::resetSharedInstanceForTesting();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  syncQt();
}

void report(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size() - 1) + 0.5))]; };
  state.counters["p50_ms"] = at(0.5);
  state.counters["p95_ms"] = at(0.95);
  state.counters["max_ms"] = ms.back();
  state.SetLabel(std::to_string(g_size.width()) + "x" + std::to_string(g_size.height()));
}

void BM_RequestToOverlayPainted(benchmark::State& state) {
  bool painted = false;
  CaptureTrace::setListener([&](const char* what, double) {
    if (std::strcmp(what, "overlay painted") == 0) painted = true;
  });
  std::vector<double> samples;
  for (auto _ : state) {
    painted = false;
    const auto start = Clock::now();
    if (!CaptureManager::sharedInstance()->captureWithType(CaptureTypeArea)) {
      state.SkipWithError("capture refused");
      break;
    }
    if (!spin([&] { return painted; })) {
      state.SkipWithError("overlay never painted");
      break;
    }
    syncQt();  // the painted pixels are on the server
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1000);
    endCapture();
  }
  CaptureTrace::setListener({});
  report(state, samples);
}
BENCHMARK(BM_RequestToOverlayPainted)->UseManualTime()->Iterations(kavro::bench::iterations(40, 2))->Unit(benchmark::kMillisecond);

void fake(xcb_connection_t* c, uint8_t type, uint8_t detail, int x = 0, int y = 0) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? root : XCB_NONE, int16_t(x),
                      int16_t(y), 0);
  xcb_flush(c);
}

void BM_ReleaseToOverlayGone(benchmark::State& state) {
  xcb_connection_t* input = xcb_connect(nullptr, nullptr);
  Clock::time_point gone;
  bool ordered = false;
  CaptureTrace::setListener([&](const char* what, double) {
    if (std::strcmp(what, "overlay ordered out") != 0) return;
    syncQt();  // the unmap has been handled by the server
    gone = Clock::now();
    ordered = true;
  });
  std::vector<double> samples;
  for (auto _ : state) {
    state.PauseTiming();
    ordered = false;
    if (!CaptureManager::sharedInstance()->captureWithType(CaptureTypeArea)) {
      state.SkipWithError("capture refused");
      break;
    }
    // The overlay comes a few turns after the request (the pointer is held first).
    CaptureWindow* overlay = nullptr;
    if (!spin([&] {
          CaptureManager* capture = CaptureManager::currentInstance();
          overlay = capture ? capture->captureWindow() : nullptr;
          return overlay && overlay->hasPointerGrab() && overlay->hasKeyboardGrab();
        })) {
      state.SkipWithError("the overlay did not take the pointer and keyboard");
      break;
    }
    fake(input, XCB_MOTION_NOTIFY, 0, 100, 100);
    fake(input, XCB_BUTTON_PRESS, 1);
    fake(input, XCB_MOTION_NOTIFY, 0, 300, 250);
    CaptureView* view = overlay->captureView();
    if (!spin([&] { return view->isDragging() && view->selectRect().width() == 200; })) {
      state.SkipWithError("the drag did not reach the overlay");
      break;
    }
    state.ResumeTiming();
    const auto release = Clock::now();
    fake(input, XCB_BUTTON_RELEASE, 1);
    if (!spin([&] { return ordered; })) {
      state.SkipWithError("the overlay did not go");
      break;
    }
    const double seconds = std::chrono::duration<double>(gone - release).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1000);
    state.PauseTiming();
    endCapture();
    state.ResumeTiming();
  }
  CaptureTrace::setListener({});
  xcb_disconnect(input);
  report(state, samples);
}
BENCHMARK(BM_ReleaseToOverlayGone)->UseManualTime()->Iterations(kavro::bench::iterations(40, 2))->Unit(benchmark::kMillisecond);

int runAtSize(int argc, char** argv) {
  qunsetenv("DISPLAY");
  qunsetenv("WAYLAND_DISPLAY");
  QTemporaryDir home;
  for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    qputenv(var, (home.path() + "/" + var).toUtf8());
  QDir().mkpath(home.path() + "/HOME");
  kavro::bench::OwnDisplay display;
  if (!display.start(g_size)) {
    std::fprintf(stderr, "bench: cannot start Xvfb with openbox\n");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  std::vector<std::unique_ptr<kavro::testing::X11TestWindow>> windows;
  const uint32_t colors[4] = {0x336699, 0x993366, 0x669933, 0xcccccc};
  for (int i = 0; i < 20; ++i)
    windows.push_back(std::make_unique<kavro::testing::X11TestWindow>(
        QRect(40 + (i % 5) * 300, 60 + (i / 5) * 200, 500, 400), colors));
  for (auto& w : windows) w->waitManaged();
  windows.back()->activate();
  // As at start-up: the desktop connected.
  platform::x11::X11Desktop::shared();
  Setting::sharedInstance()->setPlaySound(false);
  Setting::sharedInstance()->setSaveType(SaveTypeOpenEditor);

  const int status = kavro::bench::runBenchmarks(argc, argv);
  EditWindowController::releaseSharedInstance();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    int w = 0, h = 0;
    if (std::sscanf(argv[i], "--display-size=%dx%d", &w, &h) == 2) {
      g_size = QSize(w, h);
      std::vector<char*> rest(argv, argv + argc);
      rest.erase(rest.begin() + i);
      int n = int(rest.size());
      return runAtSize(n, rest.data());
    }
  }
  // One child per display size, each with its own X server; it ends with this one.
  bool ok = true;
  for (const char* size : {"1920x1080", "3840x2160"}) {
    std::vector<std::string> arguments{std::string("--display-size=") + size};
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    std::fprintf(stdout, "== %s\n", size);
    std::fflush(stdout);
    const int status = kavro::bench::runSelf("/proc/self/exe", arguments);
    if (status != 0) {
      std::fprintf(stderr, "bench: the run at %s ended with %d%s\n", size, status, status > 128 ? " (a signal)" : "");
      ok = false;
    }
  }
  return ok ? 0 : 1;
}
