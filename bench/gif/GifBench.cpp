// Encoding speed of the GIF encoder on 50 frames of 600 x 337 desktop content, and its
// nearest-colour mapping per frame, next to FFmpeg's palettegen/paletteuse on the same frames
// (time, file size, PSNR). Our encoder runs on one thread; FFmpeg is held to one thread too.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>

#include "ZRRecordSDK/gif/GifFixtures.h"
#include "gif/GifBlocks.h"
#include "gif/GifColorTable.h"
#include "gif/GifEncoder.h"
#include "gif/GifImageFrame.h"
#include "gif/LZWSpoof.h"
#include "platform/graphics/Image.h"
#include "support/BenchMain.h"

namespace {

// One frame is 600 x 337 = 202,200 pixels; the buffer sizes below follow from these constants.
constexpr int kWidth = 600, kHeight = 337, kFrames = 50;

// One directory for the whole process, so the raw frames written for one FFmpeg benchmark can be
// reused by the other. It is removed at exit.
QTemporaryDir& workDir() {
  static QTemporaryDir dir;
  return dir;
}

// Made on first use and kept. The encoding benchmarks fetch the frames before their timed loops,
// so drawing them is not measured.
const std::vector<platform::Image>& desktopFrames() {
  static const std::vector<platform::Image> frames = [] {
    std::vector<platform::Image> v;
    for (int i = 0; i < kFrames; ++i) v.emplace_back(giffixtures::desktopFrame(kWidth, kHeight, i));
    return v;
  }();
  return frames;
}

const std::vector<platform::Image>& photoFrames() {
  static const std::vector<platform::Image> frames = [] {
    std::vector<platform::Image> v;
    for (int i = 0; i < kFrames; ++i) v.emplace_back(giffixtures::photoFrame(kWidth, kHeight, i));
    return v;
  }();
  return frames;
}

// Decodes a GIF with FFmpeg and returns the PSNR (dB) of all its frames against the sources.
double psnrOf(const QString& gif, const std::vector<platform::Image>& sources) {
  QProcess p;
  // passthrough keeps FFmpeg from repeating or dropping frames to hold a steady rate, so decoded
  // frame f lines up with source f. The output is packed RGB without headers.
  p.start("ffmpeg", {"-v", "error", "-i", gif, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  p.waitForFinished(-1);
  const QByteArray raw = p.readAllStandardOutput();
  const qsizetype frameBytes = qsizetype(kWidth) * kHeight * 3;
  // Expects 606,600 bytes a frame, 30,330,000 for 50. Any other length, as when FFmpeg could not
  // run or a frame is missing, gives NAN rather than a comparison of shifted pixels.
  if (raw.size() != frameBytes * qsizetype(sources.size())) return NAN;
  double sum = 0;
  for (std::size_t f = 0; f < sources.size(); ++f) {
    const QImage src = sources[f].qimage().convertToFormat(QImage::Format_RGB888);
    const auto* d = reinterpret_cast<const uchar*>(raw.constData()) + f * frameBytes;
    for (int y = 0; y < kHeight; ++y) {
      // The source is read by scan line because QImage may pad its rows to four bytes, while
      // FFmpeg's rows follow one another directly.
      const uchar* s = src.constScanLine(y);
      for (int i = 0; i < kWidth * 3; ++i) sum += double(s[i] - d[y * kWidth * 3 + i]) * (s[i] - d[y * kWidth * 3 + i]);
    }
  }
  // The squared error is averaged over all frames and channels before the logarithm, so this is
  // not the mean of per-frame values. A mean error of 65.025 gives 10 * log10(65025 / 65.025) = 30
  // dB; identical frames give infinity.
  const double mse = sum / (double(frameBytes) * sources.size());
  return 10 * std::log10(255.0 * 255.0 / mse);
}

// The export's road: a pixel source and a cut colour table per frame, delay 0, the looping
// block first.
bool encodeAll(const QString& file, const std::vector<platform::Image>& frames) {
  GifEncoder encoder(file, QSizeF(kWidth, kHeight));
  encoder.addApplicationExtension(GifNetscapeAppExtension(65535));
  for (const platform::Image& image : frames) {
    auto source = GifNSImagePixelSource::initWithImage(image);
    // The table is built from the frame's own pixels, so an encoding time includes building 50
    // tables as well as mapping and writing.
    GifImageFrame frame(source, std::make_shared<GifCutColorTable>(true, *source, 2056), 0.0);
    encoder.addImageFrame(frame);
  }
  return encoder.closeFile();
}

// Call it after the timed loop: it decodes the finished file with FFmpeg, which is no part of the
// encoding time.
void reportFile(benchmark::State& state, const QString& file, const std::vector<platform::Image>& frames) {
  state.counters["size_bytes"] = double(QFileInfo(file).size());
  state.counters["psnr_db"] = psnrOf(file, frames);
}

// Each iteration writes the same file again, so the size and PSNR reported are those of the last
// one.
void encodeFifty(benchmark::State& state, const std::vector<platform::Image>& frames, const char* name) {
  const QString file = workDir().filePath(QString("%1.gif").arg(name));
  for (auto _ : state)
    if (!encodeAll(file, frames)) state.SkipWithError("writing the GIF failed");
  reportFile(state, file, frames);
}

void BM_Encode50DesktopFrames(benchmark::State& state) { encodeFifty(state, desktopFrames(), "desktop"); }
void BM_Encode50PhotoFrames(benchmark::State& state) { encodeFifty(state, photoFrames(), "photo"); }

// Mapping every pixel of one frame to its nearest table colour (the table built before).
void mapping(benchmark::State& state, const std::vector<platform::Image>& frames) {
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Source, table and frame are prepared with the clock stopped, which leaves the mapping alone
    // to be timed. The index wraps round, since the library may run more iterations than there are
    // frames.
    auto source = GifNSImagePixelSource::initWithImage(frames[i++ % frames.size()]);
    GifCutColorTable table(true, *source, 2056);
    GifImageFrame frame(source, 0.0);
    state.ResumeTiming();
    // Keeps the compiler from dropping a result that nothing else reads.
    benchmark::DoNotOptimize(frame.encodeImageUsingColorTable(table));
  }
}
void BM_NearestColourMappingDesktop(benchmark::State& state) { mapping(state, desktopFrames()); }
void BM_NearestColourMappingPhoto(benchmark::State& state) { mapping(state, photoFrames()); }

// The counterpart to the mapping benchmarks: the pixel source is made off the clock and the colour
// table on it.
void BM_BuildCutTable(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto source = GifNSImagePixelSource::initWithImage(photoFrames()[i++ % kFrames]);
    state.ResumeTiming();
    GifCutColorTable table(true, *source, 2056);
    benchmark::DoNotOptimize(table.numberOfEntries());
  }
}

void BM_CodeStreamOneFrame(benchmark::State& state) {
  // One index byte per pixel, all of them 42, so the code stream is timed without any colour work.
  const QByteArray indices(kWidth * kHeight, '\x2A');
  for (auto _ : state) benchmark::DoNotOptimize(LZWSpoof::lzwExpandData(indices));
}

// FFmpeg on the same frames, fed as raw RGBA at 5 frames a second (the export's 0.2 s step).
void ffmpegPalette(benchmark::State& state, const QString& filter, const char* name) {
  const QString raw = workDir().filePath("frames.rgba");
  // Whichever FFmpeg benchmark runs first writes the frames; the next finds the file and reuses
  // it. Rows are written one by one, 2400 bytes each, so no row padding gets into the stream.
  if (!QFileInfo::exists(raw)) {
    QFile f(raw);
    f.open(QIODevice::WriteOnly);
    for (const platform::Image& image : desktopFrames()) {
      const QImage rgba = image.qimage().convertToFormat(QImage::Format_RGBA8888);
      for (int y = 0; y < kHeight; ++y) f.write(reinterpret_cast<const char*>(rgba.constScanLine(y)), kWidth * 4);
    }
  }
  if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) {
    state.SkipWithError("ffmpeg is not installed");
    return;
  }
  const QString out = workDir().filePath(QString("%1.gif").arg(name));
  for (auto _ : state) {
    QProcess p;
    // Raw video has no header, so pixel format, size and rate must be given ahead of -i. -y lets
    // later iterations overwrite the output, which FFmpeg would otherwise refuse to do without
    // asking.
    p.start("ffmpeg", {"-v", "error", "-y", "-threads", "1", "-filter_threads", "1", "-f", "rawvideo", "-pix_fmt",
                       "rgba", "-s", QString("%1x%2").arg(kWidth).arg(kHeight), "-r", "5", "-i", raw,
                       "-filter_complex", filter, out});
    // -1 waits without the default 30 second limit, so a slow run is timed to its end.
    p.waitForFinished(-1);
    if (p.exitCode() != 0) state.SkipWithError(p.readAllStandardError().constData());
  }
  // Measured against the desktop frames because those are the ones fed in above.
  reportFile(state, out, desktopFrames());
}

// One palette for the whole clip: split makes two copies of the stream, palettegen reads one to
// its end, and paletteuse then maps the other with the result.
void BM_FfmpegPaletteGenUse(benchmark::State& state) {
  ffmpegPalette(state, "[0:v]split[a][b];[a]palettegen[p];[b][p]paletteuse", "ffmpeg_global");
}
// stats_mode=single makes a palette for each frame and new=1 has paletteuse take up each new one.
// This is the closer match to encodeAll, which also builds a table per frame.
void BM_FfmpegPaletteGenUsePerFrame(benchmark::State& state) {
  ffmpegPalette(state, "[0:v]split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1",
                "ffmpeg_per_frame");
}

}  // namespace

BENCHMARK(BM_Encode50DesktopFrames)->Unit(benchmark::kMillisecond)->Iterations(kavro::bench::iterations(3));
BENCHMARK(BM_Encode50PhotoFrames)->Unit(benchmark::kMillisecond)->Iterations(kavro::bench::iterations(3));
BENCHMARK(BM_NearestColourMappingDesktop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearestColourMappingPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildCutTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodeStreamOneFrame)->Unit(benchmark::kMillisecond);
// FFmpeg works in a child process, whose CPU time is not charged to the benchmark thread, so wall
// time is what counts here.
BENCHMARK(BM_FfmpegPaletteGenUse)->Unit(benchmark::kMillisecond)->Iterations(kavro::bench::iterations(3))->UseRealTime();
BENCHMARK(BM_FfmpegPaletteGenUsePerFrame)->Unit(benchmark::kMillisecond)->Iterations(kavro::bench::iterations(3))->UseRealTime();

int main(int argc, char** argv) {
  // Set before the application is constructed, when Qt reads it, and set regardless of the
  // caller's value, so no display is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  return kavro::bench::runBenchmarks(argc, argv);
}
