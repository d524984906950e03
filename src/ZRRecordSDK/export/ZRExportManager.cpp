#include "export/ZRExportManager.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <cmath>
#include <mutex>

#include "export/ZRFramePrefetch.h"
#include "export/ZRImageResize.h"
#include "flow/ZRFileManager.h"
#include "flow/ZRMovieReader.h"
#include "flow/ZRMovieWriter.h"
#include "flow/ZRRecordSetting.h"
#include "flow/ZRSoundReader.h"
#include "gif/GifBlocks.h"
#include "gif/GifColorTable.h"
#include "gif/GifEncoder.h"
#include "gif/GifImageFrame.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/FilesInUse.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

std::mutex g_instanceMutex;
ZRExportManager* g_instance = nullptr;
std::mutex g_threadingMutex;
ZRExportManager::EncoderThreading g_threading;

// The largest export copied into its place.
constexpr qint64 kMaxExportBytes = qint64(4) << 30;
// Frame times of exported movies: the MPEG transport clock.
constexpr int kOutputTimeScale = 90000;

bool isCancelled(const ZRCancelFlag& flag) { return flag && flag->load(); }

void removeFile(const QString& path) { platform::inuse::remove(path); }

// Copies the temporary file into place, whole or not at all, a chunk at a time (a long movie
// never sits in memory); the temporary file goes either way. The copy takes the output's name
// through the gate, or, without one, unless the export was cancelled by then. A copy that did
// not take it was called off: nothing is reported. Otherwise progress 1.0 and the completion.
void placeUnlessCancelled(const QString& temporaryPath, const QString& outputPath, const ZRCancelFlag& cancelled,
                          const platform::NamingGate& gate, const ZRExportManager::Progress& progress,
                          const ZRExportManager::Completion& completion) {
  if (isCancelled(cancelled)) {
    removeFile(temporaryPath);
    return;
  }
  const QFileInfo converted(temporaryPath);
  if (converted.isFile() && converted.size() == 0) {
    removeFile(temporaryPath);
    completion(zrExportError("the converted file is empty"));
    return;
  }
  bool offered = false, taken = false;
  const platform::FileResult written = platform::copyFileAtomically(
      temporaryPath, outputPath, kMaxExportBytes, platform::WriteMode::Replace, platform::FileAccess::Shared,
      [&](const std::function<int()>& takeName) {
        offered = true;
        const auto take = [&] {
          taken = true;
          return takeName();
        };
        if (gate)
          gate(take);
        else if (!isCancelled(cancelled))
          take();
      });
  removeFile(temporaryPath);
  if (offered && !taken) return;
  if (!written) {
    completion(zrExportError(platform::describeFailure("write", outputPath, written), written.code));
    return;
  }
  if (progress) progress(1.0f);
  completion(std::nullopt);
}

}  // namespace

ZRError zrExportError(const QString& what, int systemError) {
  const QString description = "the export failed: " + what;
  return systemError ? ZRError{zr::kSystemErrorDomain, systemError, description} : ZRError{"ZRExport", -1, description};
}

std::shared_ptr<const ZRAsset> ZRAsset::assetWithURL(const QUrl& url, QString* error) {
  ZRMovieReader reader;
  if (!reader.openQuickly(url.toLocalFile(), error)) return nullptr;
  auto asset = std::make_shared<ZRAsset>();
  asset->url = url;
  asset->naturalSize = reader.size();
  asset->duration = reader.duration();
  return asset;
}

ZRExportManager* ZRExportManager::sharedInstance() {
  std::lock_guard lock(g_instanceMutex);
  if (!g_instance) g_instance = new ZRExportManager();
  return g_instance;
}

int ZRExportManager::movieThreads() { return std::clamp(QThread::idealThreadCount() / 2, 2, 4); }

void ZRExportManager::setEncoderThreadingForTesting(const EncoderThreading& threading) {
  std::lock_guard lock(g_threadingMutex);
  g_threading = threading;
}

void ZRExportManager::forceClean() {
  std::lock_guard lock(g_instanceMutex);
  delete g_instance;  // stateless: nothing of it runs
  g_instance = nullptr;
}

void ZRExportManager::exportAsset(const ZRAsset& asset, const QUrl& outputURL, bool compress,
                                  const ZRTimeRange& range, const Progress& progress,
                                  const Completion& completionHandler, const ZRCancelFlag& cancelled,
                                  const platform::NamingGate& gate, QUrl* writtenURL) {
  if (QFileInfo(outputURL.path()).suffix().toLower() == "gif") {
    if (writtenURL) *writtenURL = outputURL;
    exportGifFromAsset(asset, outputURL, compress, range, ZRRecordSetting::sharedInstance()->preferredGIFTimescale(),
                       progress, completionHandler, cancelled, gate);
    return;
  }
  exportVedioFromAsset(asset, outputURL, compress, range, progress, completionHandler, cancelled, writtenURL, gate);
}

void ZRExportManager::exportVedioFromAsset(const ZRAsset& asset, const QUrl& outputURL, bool compress,
                                           const ZRTimeRange& range, const Progress& progress,
                                           const Completion& completionHandler, const ZRCancelFlag& cancelled,
                                           QUrl* writtenURL, const platform::NamingGate& gate) {
  const QString extension = QFileInfo(outputURL.path()).suffix().toLower();
  const QString fileType = extension == "mov" ? "mov" : "mp4";
  QUrl output = outputURL;
  if (extension != "mp4" && extension != "mov") output = QUrl::fromLocalFile(outputURL.toLocalFile() + ".mp4");
  if (writtenURL) *writtenURL = output;
  exportVedioFromAsset(
      asset, fileType, compress, range, progress,
      [&](const QUrl& temporaryURL, const std::optional<ZRError>& error) {
        if (error) {
          completionHandler(error);
          return;
        }
        placeUnlessCancelled(temporaryURL.toLocalFile(), output.toLocalFile(), cancelled, gate, progress,
                             completionHandler);
      },
      cancelled);
}

void ZRExportManager::exportVedioFromAsset(const ZRAsset& asset, const QString& fileType, bool compress,
                                           const ZRTimeRange& range, const Progress& progress,
                                           const TemporaryCompletion& completionHandler,
                                           const ZRCancelFlag& cancelled) {
  const QString extension = fileType == "mov" ? "mov" : "mp4";
  if (!(range.duration > 0) || !std::isfinite(range.start) || !std::isfinite(range.duration)) {
    completionHandler({}, zrExportError("the chosen range holds no time"));
    return;
  }
  const QUrl temporaryURL = ZRFileManager::sharedInstance()->uniqueURLWithExtension(extension);
  if (temporaryURL.isEmpty()) {
    completionHandler({}, zrExportError("the recordings folder cannot be made"));
    return;
  }
  const QString temporaryPath = temporaryURL.toLocalFile();
  // The frame on screen at the start opens the movie; each frame lasts until the next one
  // starts, and the last one until the end of the range. They are decoded on a thread of
  // their own while the encoder works on the ones before; the decoding starts now, so the
  // seek and the frames from the key frame before the start overlap the encoder's making.
  ZRFramePrefetch frames(asset.url.toLocalFile(), range.start, range.start + range.duration);
  QString error;
  QSize size;
  double frameRate = 0;
  {
    // Its size and rate only: the frames are decoded by the prefetch.
    ZRMovieReader reader;
    if (!reader.openQuickly(asset.url.toLocalFile(), &error)) {
      removeFile(temporaryPath);
      completionHandler({}, zrExportError(error));
      return;
    }
    size = reader.size();
    frameRate = reader.frameRate();
  }
  // The sound of the range goes along, re-encoded, so it starts and ends with the frames.
  ZRSoundReader sound;
  const bool withSound = sound.open(asset.url.toLocalFile(), &error) && sound.start(range.start, &error);
  if (!error.isEmpty()) {
    removeFile(temporaryPath);
    completionHandler({}, zrExportError(error));
    return;
  }
  ZRMovieWriter encoder;
  ZRMovieWriter::Options options;
  options.container = extension;
  options.preset = "veryfast";
  options.crf = compress ? 28 : 20;
  options.timeScale = kOutputTimeScale;
  // A frame thread for two cores, at most four: each frame thread holds about 20 MiB, and two
  // are far slower than ffmpeg's own threading; threads sharing each frame are slower still.
  // The preset's look-ahead stays: without it the file comes out about a quarter larger at the
  // same quality, for 60 MiB less at 1080p. The look-ahead runs on threads of its own, one
  // frame ahead of the frame threads and split over two: on this thread it was the one the
  // frame threads waited on (7.5 of 21 CPU seconds at 1080p, in turn with the sending), on
  // one thread of its own still 4.1. The file differs from a one-thread look-ahead's by a
  // few bytes in ten thousand, as ffmpeg's own split does.
  options.threads = movieThreads();
  options.syncLookahead = 1;
  options.lookahead = kMovieLookahead;
  options.lookaheadThreads = kMovieLookaheadThreads;
  {
    std::lock_guard lock(g_threadingMutex);
    if (g_threading.threads > 0) options.threads = g_threading.threads;
    if (g_threading.syncLookahead >= 0) options.syncLookahead = g_threading.syncLookahead;
    if (g_threading.sliced) options.sliceThreads = true;
    if (g_threading.lookahead >= 0) options.lookahead = g_threading.lookahead;
    if (g_threading.lookaheadThreads > 0) options.lookaheadThreads = g_threading.lookaheadThreads;
  }
  if (withSound) {
    options.sampleRate = sound.sampleRate();
    options.channels = sound.channels();
  }
  std::vector<float> samples;
  // Sound up to `seconds` into the range, written beside the frames so the file interleaves.
  auto writeSound = [&](double seconds) {
    if (!withSound) return true;
    samples.clear();
    QString why;
    if (sound.readUntil(seconds, &samples, &why) &&
        (samples.empty() || encoder.writeAudio(samples.data(), int(samples.size() / size_t(sound.channels())), &why)))
      return true;
    error = why;
    return false;
  };
  if (!encoder.open(temporaryPath, size.width(), size.height(), std::clamp(int(std::lround(frameRate)), 1, 240), &error,
                    options)) {
    removeFile(temporaryPath);
    completionHandler({}, zrExportError(error));
    return;
  }
  float reported = -1;
  ZRFramePrefetch::Frame f;
  while (error.isEmpty() && frames.next(&f, &error)) {
    if (isCancelled(cancelled)) {
      av_frame_free(&f.frame);
      removeFile(temporaryPath);
      return;
    }
    QString encodeError;
    const qint64 start = std::llround((f.time - range.start) * kOutputTimeScale);
    const qint64 length = std::llround((f.nextTime - range.start) * kOutputTimeScale) - start;
    const bool ok = encoder.writeFrame(f.frame, start, length, &encodeError);
    av_frame_free(&f.frame);
    if (!ok) {
      error = encodeError.isEmpty() ? "out of memory" : encodeError;
      break;
    }
    if (!writeSound(f.nextTime - range.start)) break;
    // What is in the file, not what was handed over: the encoder keeps a few dozen frames.
    const float done = float(double(encoder.timeEncoded()) / kOutputTimeScale / range.duration);
    if (progress && done - reported >= 0.01f) {
      reported = done;
      progress(std::min(done, 0.99f));
    }
  }
  if (isCancelled(cancelled)) {
    removeFile(temporaryPath);
    return;
  }
  if (error.isEmpty() && encoder.framesWritten() == 0) error = "the movie has no frame in the chosen range";
  if (error.isEmpty()) writeSound(range.duration);
  if (error.isEmpty()) encoder.finish(&error);
  if (isCancelled(cancelled)) {
    removeFile(temporaryPath);
    return;
  }
  if (!error.isEmpty()) {
    removeFile(temporaryPath);
    completionHandler({}, zrExportError(error));
    return;
  }
  completionHandler(temporaryURL, std::nullopt);
}

QSize ZRExportManager::destGIFSizeFromVideoAsset(const ZRAsset& asset, bool compress) {
  return destGIFSize(asset.naturalSize, compress);
}

QSize ZRExportManager::destGIFSize(const QSize& naturalSize, bool compress) {
  const float width = float(std::max(0, naturalSize.width()));
  const float height = float(std::max(0, naturalSize.height()));
  const float longest = std::max(width, height);
  float scale = longest > 600 ? float(600.0 / double(longest)) : 1.0f;
  if (compress) scale = float(double(scale) * double(0.7f));
  return QSize(int(std::floor(double(width) * double(scale))), int(std::floor(double(height) * double(scale))));
}

int ZRExportManager::gifFrameCount(const ZRTimeRange& range, float timeIncrement) {
  if (!(timeIncrement > 0)) return 0;
  const float seconds = float(range.duration);
  const float count = seconds / timeIncrement;
  if (!std::isfinite(count) || count < 1) return 1;
  return int(std::min(count, 1e6f));
}

double ZRExportManager::gifFrameDelay(float timeIncrement) {
  return std::max(2.0, std::round(double(timeIncrement) * 100.0)) / 100.0;
}

bool ZRExportManager::generateImageFromAsset(const ZRAsset& asset, const ZRTimeRange& range, float timeIncrement,
                                             const QSize& destSize, const ImageBlock& imageBlock,
                                             const ZRCancelFlag& cancelled, QString* error) {
  const int count = gifFrameCount(range, timeIncrement);
  if (count <= 0) {
    *error = "the GIF step must be longer than 0 seconds";
    return false;
  }
  ZRMovieReader reader;
  if (!reader.open(asset.url.toLocalFile(), error)) return false;
  const float start = float(range.start);
  for (int i = 0; i < count; ++i) {
    const double time = double(float(i) * timeIncrement + start);
    const AVFrame* frame = reader.frameAtTime(time, error);
    if (!error->isEmpty()) return false;
    platform::Image image;
    if (frame) {
      // The decoder scales straight to the GIF's pixels; the resize then only lays them out.
      const QImage pixels = reader.imageOfFrame(frame, destSize);
      if (!pixels.isNull()) image = imageresize::imageByResizing(platform::Image(pixels, 1.0), QSizeF(destSize));
    }
    imageBlock(count, i, image);
    if (isCancelled(cancelled)) return true;
  }
  return true;
}

std::unique_ptr<GifImageFrame> ZRExportManager::imageFrameFromImage(const platform::Image& image, double delayTime) {
  auto source = GifNSImagePixelSource::initWithImage(image);
  if (!source) return nullptr;
  auto table = std::make_shared<GifCutColorTable>(true, *source, 2056);
  return std::make_unique<GifImageFrame>(source, table, delayTime);
}

std::unique_ptr<GifImageFrame> ZRExportManager::imageFrameNoColorTableFromImage(const platform::Image& image,
                                                                               double delayTime) {
  auto source = GifNSImagePixelSource::initWithImage(image);
  if (!source) return nullptr;
  return std::make_unique<GifImageFrame>(source, delayTime);
}

void ZRExportManager::exportGifFromAsset(const ZRAsset& asset, const QUrl& outputURL, bool compress,
                                         const ZRTimeRange& range, float timeIncrement, const Progress& progress,
                                         const Completion& completionHandler, const ZRCancelFlag& cancelled,
                                         const platform::NamingGate& gate) {
  auto report = [&](float value) {
    if (progress) progress(value * 0.9f);
  };
  if (!(timeIncrement > 0) || !std::isfinite(timeIncrement)) {
    completionHandler(zrExportError("the GIF step must be longer than 0 seconds"));
    return;
  }
  const QSize size = destGIFSizeFromVideoAsset(asset, compress);
  if (size.width() < 1 || size.height() < 1) {
    completionHandler(zrExportError("the recording has no picture to make a GIF of"));
    return;
  }
  const QString temporaryPath = ZRFileManager::sharedInstance()->uniquePathStringWithExtension("gif");
  if (temporaryPath.isEmpty()) {
    completionHandler(zrExportError("the recordings folder cannot be made"));
    return;
  }
  report(0.05f);
  GifEncoder encoder(temporaryPath, QSizeF(size));
  encoder.addApplicationExtension(GifNetscapeAppExtension(65535));
  const double delay = gifFrameDelay(timeIncrement);
  int written = 0;
  QString frameError;
  QString error;
  const bool read = generateImageFromAsset(
      asset, range, timeIncrement, size,
      [&](int count, int index, const platform::Image& image) {
        if (isCancelled(cancelled) || !frameError.isEmpty()) return;
        if (image.hasRepresentation()) {
          try {
            std::unique_ptr<GifImageFrame> frame = imageFrameFromImage(image, delay);
            if (frame && encoder.addImageFrame(*frame)) ++written;
            else if (encoder.hasWriteError()) frameError = encoder.errorString();
          } catch (const std::exception& e) {
            frameError = QString::fromUtf8(e.what());
          }
        }
        // The last frame's step is reported once the file is finished.
        if (index < count - 1) report(float(index + 1) * (0.8f / float(count)) + 0.1f);
      },
      cancelled, &error);
  if (isCancelled(cancelled)) {
    encoder.closeFile();
    removeFile(temporaryPath);
    return;
  }
  if (!read || !frameError.isEmpty() || written == 0 || !encoder.closeFile()) {
    encoder.closeFile();
    removeFile(temporaryPath);
    QString why = !error.isEmpty() ? error : frameError;
    if (why.isEmpty()) why = written == 0 ? "the recording has no frame in the chosen range" : encoder.errorString();
    completionHandler(zrExportError(why));
    return;
  }
  report(1.0f);
  placeUnlessCancelled(temporaryPath, outputURL.toLocalFile(), cancelled, gate, progress, completionHandler);
}
