// Wall time of one scroll capture of the fixture program's 3000-pixel page in its 500-pixel
// area (8 rows), on an Xvfb of its own with a window manager, inside a session bus of its own
// with the accessibility bus: from the engine's start to the stitched image. Goal: <= 3 s.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/ScrollFixtureProcess.h"
#include "capture/WindowInfo.h"
#include "capture/WindowSnapshot.h"
#include "platform/a11y/AXElement.h"
#include "settings/Setting.h"
#include "support/BenchDisplay.h"
#include "support/BenchMain.h"

namespace {

using Clock = std::chrono::steady_clock;

kavro::testing::ScrollFixtureProcess* g_fixture = nullptr;

std::shared_ptr<WindowInfo> fixtureEntry() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto snapshot = std::make_shared<WindowSnapshot>();
    for (const auto& info : snapshot->infoArray()) {
      const QRect a = g_fixture->area();
      if (info->pid() == g_fixture->pid() &&
          info->updateAreaUIElementAtPosition(QPointF(a.center().x(), 1080 - a.center().y())))
        return info;
    }
    QCoreApplication::processEvents();
    QThread::msleep(50);
  }
  return nullptr;
}

void BM_ScrollCapture3000(benchmark::State& state) {
  for (auto _ : state) {
    std::shared_ptr<WindowInfo> info = fixtureEntry();
    if (!info) {
      state.SkipWithError("the fixture's scroll area was not found");
      return;
    }
    const auto start = Clock::now();
    info->genertateAreaImage();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (info->areaImage().pixelSize().height() != 3000) {
      state.SkipWithError("the stitched image is not the page's height");
      return;
    }
  }
}
BENCHMARK(BM_ScrollCapture3000)->UseManualTime()->Iterations(kavro::bench::iterations(5))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A session bus of its own first: the accessibility bus is started from it.
  if (qEnvironmentVariableIsEmpty("KAVRO_SCROLL_BENCH_BUS")) {
    std::string command = "KAVRO_SCROLL_BENCH_BUS=1 dbus-run-session -- '" + std::string(argv[0]) + "'";
    for (int i = 1; i < argc; ++i) command += std::string(" '") + argv[i] + "'";
    return std::system(command.c_str()) == 0 ? 0 : 1;
  }
  qunsetenv("DISPLAY");
  kavro::bench::OwnDisplay display;
  if (!display.start(QSize(1920, 1080))) {
    std::fprintf(stderr, "scroll bench: Xvfb or openbox did not start\n");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  Setting::sharedInstance()->setPlaySound(false);
  if (!platform::a11y::isProcessTrusted()) {
    std::fprintf(stderr, "scroll bench: no accessibility bus\n");
    return 1;
  }
  kavro::testing::ScrollFixtureProcess fixture;
  if (!fixture.start(SCROLL_FIXTURE, QPoint(300, 200))) {
    std::fprintf(stderr, "scroll bench: the fixture program did not come up\n");
    return 1;
  }
  g_fixture = &fixture;
  return kavro::bench::runBenchmarks(argc, argv);
}
