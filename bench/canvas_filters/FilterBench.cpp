// Blur and mosaic sources and free-hand strokes: building both filtered copies of a
// 3840x2160 screenshot, feeding a stroke 5000 pointer positions, and repainting long pen and
// blur strokes on a 1920x1080 canvas, from their bitmaps (the repaint the canvas does on
// every frame) and from scratch (after a zoom change or a paste).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <cmath>
#include <vector>

#include "editor/items/CurveItem.h"
#include "editor/items/FilterCurveItems.h"
#include "editor/items/GaussItem.h"
#include "editor/items/PixelItem.h"
#include "support/BenchMain.h"

namespace {

QImage screenshot(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(QColor(250, 250, 250));
  QPainter p(&img);
  QFont font("DejaVu Sans");
  font.setPixelSize(14);
  p.setFont(font);
  QRandomGenerator rng(3);
  for (int y = 0; y < h; y += 18) {
    p.setPen(QColor::fromHsv(rng.bounded(360), 180, 120));
    p.drawText(4, y + 14, QString("Window title, menu, text of a document %1 ").arg(y).repeated(w / 300 + 1));
  }
  return img;
}

// A scribble of `n` pointer positions a few points apart, the way a drag reports them,
// wandering over a 1920x1080 canvas.
std::vector<QPointF> scribble(int n, double step) {
  QRandomGenerator rng(11);
  std::vector<QPointF> points;
  QPointF p(960, 540);
  double a = 0;
  points.push_back(p);
  for (int i = 0; i < n; ++i) {
    a += (rng.generateDouble() - 0.5) * 0.6;
    QPointF q = p + QPointF(std::cos(a) * step, std::sin(a) * step);
    if (q.x() < 60 || q.x() > 1860 || q.y() < 60 || q.y() > 1020) {
      a += M_PI;
      q = p;
    }
    points.push_back(q);
    p = q;
  }
  return points;
}

template <class T>
std::shared_ptr<T> strokeOf(const std::vector<QPointF>& points, double width) {
  auto item = EditableItem::create<T>(QPointF(0, 0), QSizeF(0, 0));
  item->setStrokeColor(QColor(230, 40, 40));
  item->setStrokeWidth(width);
  item->setBeginPoint(points.front());
  for (size_t i = 1; i < points.size(); ++i) item->addPoint(points[i]);
  return item;
}

// A 1920x1080 canvas painter: y up, antialiased, as the canvas paints.
struct Canvas {
  QImage target{1920, 1080, QImage::Format_ARGB32_Premultiplied};
  Canvas() { target.fill(Qt::white); }
  void draw(EditableItem& item) {
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(0, 1080);
    p.scale(1, -1);
    item.drawGraph(p);
  }
};

void BM_BuildBlurSource3840x2160(benchmark::State& state) {
  const platform::Image shot(screenshot(3840, 2160));
  for (auto _ : state) {
    GaussItem::resetForTesting();
    GaussItem::setOriginalImage(shot);
    benchmark::DoNotOptimize(GaussItem::originalCIImage().qimage().constBits());
  }
  state.SetLabel("half size, then blurred (goal <= 80 ms)");
}
BENCHMARK(BM_BuildBlurSource3840x2160)->Unit(benchmark::kMillisecond);

void BM_BuildMosaicSource3840x2160(benchmark::State& state) {
  const platform::Image shot(screenshot(3840, 2160));
  for (auto _ : state) {
    PixelItem::resetForTesting();
    PixelItem::setOriginalImage(shot);
    benchmark::DoNotOptimize(PixelItem::originalCIImage().qimage().constBits());
  }
  state.SetLabel("half size, then pixellated (goal <= 30 ms)");
}
BENCHMARK(BM_BuildMosaicSource3840x2160)->Unit(benchmark::kMillisecond);

void BM_AddPoint5000(benchmark::State& state) {
  const std::vector<QPointF> points = scribble(5000, 4);
  for (auto _ : state) {
    auto item = EditableItem::create<CurveItem>(QPointF(0, 0), QSizeF(0, 0));
    item->setBeginPoint(points.front());
    for (size_t i = 1; i < points.size(); ++i) item->addPoint(points[i]);
    benchmark::DoNotOptimize(item.get());
  }
  state.SetLabel("5000 points, total (goal <= 5 ms)");
}
BENCHMARK(BM_AddPoint5000)->Unit(benchmark::kMillisecond);

void BM_HitTestPen5000Segments(benchmark::State& state) {
  auto pen = strokeOf<CurveItem>(scribble(5000, 4), 8);
  QRandomGenerator rng(5);
  std::vector<QPointF> points;
  for (int i = 0; i < 1024; ++i) points.emplace_back(rng.bounded(1920), rng.bounded(1080));
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(pen->mouseHitGraph(points[i++ & 1023]));
  state.SetLabel("one hover test");
}
BENCHMARK(BM_HitTestPen5000Segments)->Unit(benchmark::kMicrosecond);

void BM_DrawPen5000Segments(benchmark::State& state) {
  auto pen = strokeOf<CurveItem>(scribble(5000, 4), 8);
  Canvas canvas;
  canvas.draw(*pen);  // the bitmap exists from the drag
  for (auto _ : state) canvas.draw(*pen);
  const QSizeF box = pen->size();
  state.SetLabel(QString("repaint, width 8, stroke box %1x%2 (goal <= 8 ms)")
                     .arg(int(box.width())).arg(int(box.height())).toStdString());
}
BENCHMARK(BM_DrawPen5000Segments)->Unit(benchmark::kMillisecond);

void BM_DrawPen5000SegmentsFromScratch(benchmark::State& state) {
  auto pen = strokeOf<CurveItem>(scribble(5000, 4), 8);
  Canvas canvas;
  for (auto _ : state) {
    auto fresh = pen->copy();
    canvas.draw(*fresh);
  }
  state.SetLabel("first paint of a pasted copy, width 8");
}
BENCHMARK(BM_DrawPen5000SegmentsFromScratch)->Unit(benchmark::kMillisecond);

void BM_DragPenStepAt5000Segments(benchmark::State& state) {
  const std::vector<QPointF> points = scribble(5000 + 4096, 4);
  auto pen = strokeOf<CurveItem>(std::vector<QPointF>(points.begin(), points.begin() + 5001), 8);
  Canvas canvas;
  canvas.draw(*pen);
  size_t i = 5001;
  for (auto _ : state) {
    pen->addPoint(points[i++ % points.size()]);
    canvas.draw(*pen);
  }
  state.SetLabel("one pointer step: extend and repaint");
}
BENCHMARK(BM_DragPenStepAt5000Segments)->Unit(benchmark::kMillisecond)->Iterations(kavro::bench::iterations(4000, 20));

void BM_DrawBlurStroke2000SegmentsWidth90(benchmark::State& state) {
  GaussItem::resetForTesting();
  GaussItem::setOriginalImage(platform::Image(screenshot(1920, 1080)));
  auto blur = strokeOf<GaussCurveItem>(scribble(2000, 4), 30);  // painted 90 wide
  Canvas canvas;
  canvas.draw(*blur);
  for (auto _ : state) canvas.draw(*blur);
  const QSizeF box = blur->size();
  state.SetLabel(QString("repaint, stroke box %1x%2 (goal <= 10 ms)")
                     .arg(int(box.width())).arg(int(box.height())).toStdString());
}
BENCHMARK(BM_DrawBlurStroke2000SegmentsWidth90)->Unit(benchmark::kMillisecond);

void BM_DrawBlurStroke2000SegmentsWidth90FromScratch(benchmark::State& state) {
  GaussItem::resetForTesting();
  GaussItem::setOriginalImage(platform::Image(screenshot(1920, 1080)));
  auto blur = strokeOf<GaussCurveItem>(scribble(2000, 4), 30);
  Canvas canvas;
  for (auto _ : state) {
    auto fresh = blur->copy();
    canvas.draw(*fresh);
  }
  state.SetLabel("first paint, e.g. after a new screenshot");
}
BENCHMARK(BM_DrawBlurStroke2000SegmentsWidth90FromScratch)->Unit(benchmark::kMillisecond);

void BM_DragBlurStepAt2000Segments(benchmark::State& state) {
  GaussItem::resetForTesting();
  GaussItem::setOriginalImage(platform::Image(screenshot(1920, 1080)));
  const std::vector<QPointF> points = scribble(2000 + 4096, 4);
  auto blur =
      strokeOf<GaussCurveItem>(std::vector<QPointF>(points.begin(), points.begin() + 2001), 30);
  Canvas canvas;
  canvas.draw(*blur);
  size_t i = 2001;
  for (auto _ : state) {
    blur->addPoint(points[i++ % points.size()]);
    canvas.draw(*blur);
  }
  state.SetLabel("one pointer step: extend and repaint");
}
BENCHMARK(BM_DragBlurStepAt2000Segments)->Unit(benchmark::kMillisecond)->Iterations(kavro::bench::iterations(4000, 20));

}  // namespace

int main(int argc, char** argv) {
  kavro::bench::preferOffscreenPlatform();
  QApplication app(argc, argv);
  return kavro::bench::runBenchmarks(argc, argv);
}
