// Speed of the desktop reads a capture starts with, on an Xvfb of its own (3840x2160 with a
// window manager): warm grabs of a 1920x1080 area and of the whole 3840x2160 root, the first
// grab of a fresh segment for comparison, the window list with 50 windows, and the whole
// snapshot (window list, front window's image, every display's image).
// Then, printed plainly: the capture road's first and warm grabs of the 3840x2160 desktop (a
// fresh grabber, then the same one again), and its first and warm dimmed buffer (new memory
// written whole, then the kept memory written again).
// KAVRO_BENCH_BRIEF=1: every benchmark briefly, the first and warm grabs three times.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cstring>

#include <cstdio>
#include <memory>
#include <vector>

#include "capture/CaptureBuffers.h"
#include "capture/WindowSnapshot.h"
#include "platform/x11/DisplayGrabber.h"
#include "platform/x11/Displays.h"
#include "platform/x11/WindowList.h"
#include "platform/x11/X11Desktop.h"
#include "support/BenchDisplay.h"
#include "support/BenchMain.h"
#include "support/X11TestWindow.h"

using namespace platform::x11;

namespace {

std::shared_ptr<Connection> connection() {
  static std::shared_ptr<Connection> c = [] {
    Session s;
    auto conn = Connection::open(&s);
    if (!conn) std::fprintf(stderr, "bench: %s\n", qPrintable(sessionMessage(s, qgetenv("DISPLAY"))));
    return conn;
  }();
  return c;
}

void BM_WarmGrab(benchmark::State& state) {
  auto conn = connection();
  DisplayGrabber grabber(conn);
  const QRect rect(0, 0, int(state.range(0)), int(state.range(1)));
  grabber.warm(rect);
  for (auto _ : state) benchmark::DoNotOptimize(grabber.grab(rect));
  state.SetLabel(grabber.usesShm() ? "MIT-SHM" : "GetImage");
}
BENCHMARK(BM_WarmGrab)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// What warming saves: each iteration grabs through a fresh grabber (new segment).
void BM_FirstGrabOfAFreshSegment(benchmark::State& state) {
  auto conn = connection();
  const QRect rect(0, 0, int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    DisplayGrabber grabber(conn);
    benchmark::DoNotOptimize(grabber.grab(rect));
  }
}
BENCHMARK(BM_FirstGrabOfAFreshSegment)->Args({3840, 2160})->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PlainGetImage(benchmark::State& state) {
  DisplayGrabber grabber(connection(), false);
  const QRect rect(0, 0, 3840, 2160);
  grabber.grab(rect);
  for (auto _ : state) benchmark::DoNotOptimize(grabber.grab(rect));
}
BENCHMARK(BM_PlainGetImage)->Unit(benchmark::kMillisecond);

void BM_Displays(benchmark::State& state) {
  auto conn = connection();
  for (auto _ : state) benchmark::DoNotOptimize(queryDisplays(*conn));
}
BENCHMARK(BM_Displays)->Unit(benchmark::kMicrosecond);

void BM_WindowList(benchmark::State& state) {
  auto conn = connection();
  const auto displays = queryDisplays(*conn);
  size_t n = 0;
  for (auto _ : state) n = queryWindowList(*conn, displays).size();
  state.counters["windows"] = double(n);
}
BENCHMARK(BM_WindowList)->Unit(benchmark::kMillisecond);

void BM_WindowImageWithShadow(benchmark::State& state) {
  auto& desktop = X11Desktop::shared();
  const auto list = desktop.windowList();
  if (list.isEmpty()) {
    state.SkipWithError("no windows");
    return;
  }
  for (auto _ : state) {
    WindowInfo info;
    info.setWindowID(list.first().windowID);
    info.setWindowFrame(list.first().bounds);
    benchmark::DoNotOptimize(info.windowImage());
  }
  state.SetLabel(QStringLiteral("%1x%2 points").arg(list.first().bounds.width()).arg(list.first().bounds.height()).toStdString());
}
BENCHMARK(BM_WindowImageWithShadow)->Unit(benchmark::kMillisecond);

void BM_WholeSnapshot(benchmark::State& state) {
  X11Desktop::shared().warm();  // connected and its grab memory mapped, as after a first shot
  for (auto _ : state) {
    WindowSnapshot snapshot;
    benchmark::DoNotOptimize(WindowSnapshot::desktopWindowImage());
    benchmark::DoNotOptimize(snapshot.infoArray().size());
  }
}
BENCHMARK(BM_WholeSnapshot)->Unit(benchmark::kMillisecond);

double msSince(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e6; }

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The first and warm grabs and buffers of the capture road; false when nothing was timed.
bool printFirstAndWarm(int times) {
  auto conn = connection();
  if (!conn) return false;
  const QRect rect(0, 0, 3840, 2160);
  std::vector<double> first, warm, firstBuffer, warmBuffer;
  for (int i = 0; i < times; ++i) {
    {
      DisplayGrabber grabber(conn);
      QElapsedTimer clock;
      clock.start();
      QImage image = grabber.grabShared(rect);
      if (image.isNull()) return false;
      first.push_back(msSince(clock));
      image = QImage();
      for (int n = 0; n < 3; ++n) {
        clock.start();
        image = grabber.grabShared(rect);
        warm.push_back(msSince(clock));
        image = QImage();
      }
    }
    // The dimmed copy's memory, written whole as the dimming writes it.
    CaptureBuffers::resetForTesting();
    for (int n = 0; n < 4; ++n) {
      QElapsedTimer clock;
      clock.start();
      QImage buffer = CaptureBuffers::shared().lend(rect.size(), QImage::Format_ARGB32_Premultiplied);
      if (buffer.isNull()) return false;
      std::memset(buffer.bits(), n, size_t(buffer.sizeInBytes()));
      (n == 0 ? firstBuffer : warmBuffer).push_back(msSince(clock));
    }
    CaptureBuffers::resetForTesting();
  }
  std::printf("3840x2160 desktop grab (the capture's, MIT-SHM): first %.1f ms (median of %zu, fresh grabber), warm %.1f ms "
              "(median of %zu)\n",
              median(first), first.size(), median(warm), warm.size());
  std::printf("3840x2160 dimmed buffer written whole: first %.1f ms (median of %zu, new memory), warm %.1f ms (median of "
              "%zu, kept memory)\n",
              median(firstBuffer), firstBuffer.size(), median(warmBuffer), warmBuffer.size());
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  qunsetenv("DISPLAY");
  kavro::bench::OwnDisplay display;
  if (!display.start(QSize(3840, 2160))) {
    std::fprintf(stderr, "bench: cannot start Xvfb with openbox\n");
    return 1;
  }
  // 50 managed windows of assorted sizes, the last one active.
  std::vector<std::unique_ptr<kavro::testing::X11TestWindow>> windows;
  const uint32_t colors[4] = {0x336699, 0x993366, 0x669933, 0xcccccc};
  for (int i = 0; i < 50; ++i) {
    windows.push_back(std::make_unique<kavro::testing::X11TestWindow>(
        QRect(40 + (i % 10) * 300, 60 + (i / 10) * 350, 400 + (i % 3) * 200, 300 + (i % 4) * 100), colors));
  }
  for (auto& w : windows) w->waitManaged();
  windows.back()->activate();

  const bool brief = qgetenv("KAVRO_BENCH_BRIEF") == "1";
  std::vector<char*> args(argv, argv + argc);
  static char briefTime[] = "--benchmark_min_time=0.01";
  if (brief) args.push_back(briefTime);
  int n = int(args.size());
  const int status = kavro::bench::runBenchmarks(n, args.data());
  std::fflush(stdout);
  const bool timed = printFirstAndWarm(brief ? 3 : 9);
  return status == 0 && timed ? 0 : 1;
}
