// Encoding and rendering a 100-character share link, as the share window does it: level L,
// automatic version and mask, a 200 x 200 image.
#include <benchmark/benchmark.h>

#include "support/BenchMain.h"

#include "qrcode/QREncoder.h"

namespace {

const QString kLink = "https://share.example.com/upload/index.html?image=" + QString(50, 'k').replace(7, 10, "0123456789");

void BM_EncodeLink(benchmark::State& state) {
  for (auto _ : state) {
    auto matrix = QREncoder::encodeWithECLevel(QRErrorCorrectionLevelL, -1, kLink);
    benchmark::DoNotOptimize(matrix.get());
  }
}
BENCHMARK(BM_EncodeLink)->Unit(benchmark::kMicrosecond);

void BM_RenderLink(benchmark::State& state) {
  auto matrix = QREncoder::encodeWithECLevel(QRErrorCorrectionLevelL, -1, kLink);
  for (auto _ : state) {
    platform::Image image = QREncoder::renderDataMatrix(matrix.get(), 200, 0xff5a5552, 0xffffffff);
    benchmark::DoNotOptimize(image.qimage().constBits());
  }
}
BENCHMARK(BM_RenderLink)->Unit(benchmark::kMicrosecond);

void BM_EncodeAndRenderLink(benchmark::State& state) {
  for (auto _ : state) {
    auto matrix = QREncoder::encodeWithECLevel(QRErrorCorrectionLevelL, -1, kLink);
    platform::Image image = QREncoder::renderDataMatrix(matrix.get(), 200, 0xff5a5552, 0xffffffff);
    benchmark::DoNotOptimize(image.qimage().constBits());
  }
}
BENCHMARK(BM_EncodeAndRenderLink)->Unit(benchmark::kMicrosecond);

// The largest symbol, for scale: 2,953 bytes at version 40-L.
void BM_EncodeVersion40(benchmark::State& state) {
  const QString text(2953, 'x');
  for (auto _ : state) {
    auto matrix = QREncoder::encodeWithECLevel(QRErrorCorrectionLevelL, -1, text);
    benchmark::DoNotOptimize(matrix.get());
  }
}
BENCHMARK(BM_EncodeVersion40)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return kavro::bench::runBenchmarks(argc, argv); }
