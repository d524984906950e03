// Edit window speed with a 5120x2880 screenshot: opening it to the first full paint of the
// window, one zoom step with its repaint, and saving it as JPEG and as PNG (rendering the
// result, encoding and writing the file). Runs on Qt's offscreen platform with one
// 1920x1080 screen unless told otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "Base/Util/ImageCapture.h"
#include "editor/canvas/EditView.h"
#include "editwindow/EditWindowController.h"
#include "editwindow/titlebar/ScaleSlider.h"
#include "platform/graphics/ImageIO.h"
#include "platform/ui/Application.h"
#include "support/BenchMain.h"

namespace {

// Something like a desktop: flat panels, gradients, lines of small text and a noisy photo.
const platform::Image& screenshot() {
  // Built on the first call and shared by the benchmarks after that, so they work on the same
  // pixels.
  static const platform::Image image = [] {
    QImage pixels(5120, 2880, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&pixels);
    QLinearGradient sky(0, 0, 5120, 2880);
    sky.setColorAt(0, QColor(40, 90, 160));
    sky.setColorAt(1, QColor(230, 140, 60));
    p.fillRect(pixels.rect(), sky);
    // The fixed seed gives the same picture in every run, which keeps times and file sizes
    // comparable.
    QRandomGenerator rng(5);
    for (int i = 0; i < 40; ++i) {
      // A panel can start at x = 4599 and be 1499 wide, past the right edge at 5120; the painter
      // clips it.
      const QRect r(rng.bounded(4600), rng.bounded(2500), 300 + rng.bounded(1200), 200 + rng.bounded(900));
      p.fillRect(r, QColor(235 + rng.bounded(20), 235 + rng.bounded(20), 235 + rng.bounded(20)));
      p.setPen(QColor(30, 30, 30));
      for (int y = r.top() + 30; y < r.bottom() - 10; y += 26)
        p.drawText(r.left() + 16, y, QStringLiteral("Kavro edit window benchmark line %1 of text").arg(y));
    }
    // Random pixels hardly compress, so this 1200 x 800 patch gives the encoders real work beside
    // the flat panels. qRgb sets full alpha, and for opaque pixels the premultiplied value is the
    // plain one, so they can be written directly.
    for (int y = 2000; y < 2800; ++y) {
      auto* row = reinterpret_cast<QRgb*>(pixels.scanLine(y));
      for (int x = 3800; x < 5000; ++x) row[x] = qRgb(rng.bounded(256), rng.bounded(256), rng.bounded(256));
    }
    p.end();
    return platform::Image(pixels, 1.0);
  }();
  return image;
}

// Counts the paint events of the object it is installed on. Returning false passes the event on,
// so the view still paints itself.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Opens the image from an open program (no activation delay) and returns once the window has
// drawn the picture: the window system shows the window, then asks for its first paint.
EditWindowController* openWindow(const platform::Image& image, const QString& name) {
  platform::Application::setActivationPolicy(platform::ActivationPolicy::Regular);
  EditWindowController* c = EditWindowController::sharedInstance();
  PaintCounter counter;
  // Installed before the image is handed over, so a paint during that call is counted too.
  c->editView()->bgImageView()->installEventFilter(&counter);
  // The filter sees a paint before the view handles it, but processEvents returns after the
  // handling, so the picture is drawn once the wait below ends.
  c->editImageWithSaveCheck(image, name);
  while (counter.paints == 0) QApplication::processEvents(QEventLoop::AllEvents);
  c->editView()->bgImageView()->removeEventFilter(&counter);
  return c;
}

EditWindowController* openWindow() { return openWindow(screenshot(), QStringLiteral("bench.png")); }

void BM_OpenToFirstPaint(benchmark::State& state) {
  // Draws the shared picture now, so the first timed open doesn't pay for it.
  screenshot();
  for (auto _ : state) {
    state.PauseTiming();
    // The old window is torn down with the clock stopped. Objects released through deleteLater
    // would otherwise wait for an event loop to destroy them; sending the DeferredDelete events
    // does it here, so the next open starts from a new window.
    EditWindowController::resetSharedInstanceForTesting();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
    openWindow();
  }
  // The last iteration leaves its window open; it goes now, before the next benchmark starts.
  EditWindowController::resetSharedInstanceForTesting();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  state.SetLabel("5120x2880 in a new window, laid out and painted");
}
BENCHMARK(BM_OpenToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(kavro::bench::iterations(10));

void BM_ReadOpenToFirstPaint(benchmark::State& state) {
  QTemporaryDir dir;
  const QString file = dir.filePath("shot.png");
  // Written once, outside the loop; what is timed is reading and decoding the file as well as
  // opening the window.
  platform::imageio::write(screenshot(), file, platform::BitmapFileType::PNG);
  for (auto _ : state) {
    state.PauseTiming();
    EditWindowController::resetSharedInstanceForTesting();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
    openWindow(platform::imageio::read(file), file);
  }
  EditWindowController::resetSharedInstanceForTesting();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  state.SetLabel("the same read from a PNG file first");
}
BENCHMARK(BM_ReadOpenToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(kavro::bench::iterations(5));

// Walks the scale up and down between the slider's limits, so that an iteration has a step to take
// however many the library runs.
void BM_ZoomStepWithRepaint(benchmark::State& state) {
  EditWindowController* c = openWindow();
  PaintCounter counter;
  c->editView()->bgImageView()->installEventFilter(&counter);
  bool larger = true;
  for (auto _ : state) {
    // Turns round at either end. The 1e-9 margin allows for a scale that lands a rounding error
    // short of the limit, where an exact comparison could miss the turn. As used here, zoomOutStep
    // is expected to raise scaleFactor and zoomInStep to lower it.
    if (c->scaleFactor() >= ScaleSlider::kMaxValue - 1e-9) larger = false;
    if (c->scaleFactor() <= ScaleSlider::kMinValue + 1e-9) larger = true;
    if (larger)
      c->zoomOutStep();
    else
      c->zoomInStep();
    // repaint draws before it returns, whereas update would leave the paint to a later event loop
    // pass, outside this iteration.
    c->window()->repaint();
  }
  EditWindowController::resetSharedInstanceForTesting();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  state.counters["paints"] = counter.paints;
  state.SetLabel("one step between 0.5 and 2.0, whole window repainted");
}
BENCHMARK(BM_ZoomStepWithRepaint)->Unit(benchmark::kMillisecond);

// Shared by the JPEG and PNG benchmarks. The window is opened once, before timing, and each
// iteration saves the same picture over the previous file.
void saveBenchmark(benchmark::State& state, platform::BitmapFileType type) {
  EditWindowController* c = openWindow();
  QTemporaryDir dir;
  qint64 bytes = 0;
  for (auto _ : state) {
    const QString path = dir.filePath("saved");
    // generateCutEditImage runs while the arguments are being built, so rendering falls inside the
    // measured time. The path carries no extension; the size lookup below expects the save to have
    // added .jpg or .png.
    c->saveImageWithDics({{EditWindowController::kSavePathKey, path},
                          {EditWindowController::kSaveTypeKey, unsigned(type)},
                          {EditWindowController::kSaveImageKey, QVariant::fromValue(c->editView()->generateCutEditImage())}});
    // Looking up the size is not part of saving, so the clock stands still for it.
    state.PauseTiming();
    bytes = QFile(path + (type == platform::BitmapFileType::JPEG ? ".jpg" : ".png")).size();
    state.ResumeTiming();
  }
  EditWindowController::resetSharedInstanceForTesting();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  state.counters["file_MB"] = double(bytes) / (1024 * 1024);
  state.SetLabel("render the result, encode, write");
}

void BM_SaveJpeg(benchmark::State& state) { saveBenchmark(state, platform::BitmapFileType::JPEG); }
BENCHMARK(BM_SaveJpeg)->Unit(benchmark::kMillisecond)->Iterations(kavro::bench::iterations(5));

void BM_SavePng(benchmark::State& state) { saveBenchmark(state, platform::BitmapFileType::PNG); }
BENCHMARK(BM_SavePng)->Unit(benchmark::kMillisecond)->Iterations(kavro::bench::iterations(5));

}  // namespace

int main(int argc, char** argv) {
  // Declared before the application, so the directory with the screen file is removed after the
  // application is gone.
  QTemporaryDir config;
  // A platform chosen by the caller is kept, which allows a run on a real display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    const QString screens = config.filePath("screens.json");
    QFile f(screens);
    if (f.open(QIODevice::WriteOnly))
      f.write(R"({"screens":[{"name":"A","x":0,"y":0,"width":1920,"height":1080,"dpr":1}]})");
    // Closing flushes the JSON to disk, and the variable is set next, both before QApplication is
    // constructed, because that is when Qt picks and loads its platform plugin.
    f.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).toLocal8Bit());
  }
  QApplication app(argc, argv);
  return kavro::bench::runBenchmarks(argc, argv);
}
