#include "export/ZRExportManager.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <map>
#include <mutex>

#include "export/ZRImageResize.h"
#include "flow/ZRFileManager.h"
#include "flow/ZRMovieReader.h"
#include "flow/ZRRecordSetting.h"
#include "gif/GifBlocks.h"
#include "gif/GifColorTable.h"
#include "gif/GifEncoder.h"
#include "gif/GifImageFrame.h"
#include "platform/foundation/FileIO.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

std::mutex g_instanceMutex;
ZRExportManager* g_instance = nullptr;

// A finished export is read back whole before it is copied to its place.
constexpr qint64 kMaxExportBytes = qint64(4) << 30;
constexpr AVRational kOutputTimeBase{1, 90000};

bool isCancelled(const ZRCancelFlag& flag) { return flag && flag->load(); }

void removeFile(const QString& path) {
  if (!path.isEmpty()) QFile::remove(path);
}

// Reads the temporary file and puts it in place whole; the temporary file goes either way.
std::optional<ZRError> moveIntoPlace(const QString& temporaryPath, const QString& outputPath) {
  platform::ReadResult read = platform::readRegularFile(temporaryPath, kMaxExportBytes);
  removeFile(temporaryPath);
  if (!read) return zrExportError(platform::describeFailure("read", temporaryPath, read));
  if (read.data.isEmpty()) return zrExportError("the converted file is empty");
  const platform::FileResult written = platform::writeFileAtomically(outputPath, read.data);
  if (!written) return zrExportError(platform::describeFailure("write", outputPath, written));
  return std::nullopt;
}

// H.264 from decoded frames into an MPEG-4 or QuickTime file.
class MovieEncoder {
 public:
  ~MovieEncoder() {
    sws_freeContext(sws_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    if (format_) {
      if (format_->pb) avio_closep(&format_->pb);
      avformat_free_context(format_);
    }
  }

  bool open(const QString& path, const QString& container, QSize size, double frameRate, bool compress,
            QString* error) {
    // The encoder takes even sizes only; an odd last row or column is dropped.
    width_ = std::max(2, size.width() & ~1);
    height_ = std::max(2, size.height() & ~1);
    const QByteArray file = path.toUtf8(), muxer = container.toUtf8();
    int r = avformat_alloc_output_context2(&format_, nullptr, muxer.constData(), file.constData());
    if (r < 0 || !format_) return fail(error, "movie container: " + zrAvErrorString(r));
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder) encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!encoder) return fail(error, "no H.264 encoder in this FFmpeg");
    stream_ = avformat_new_stream(format_, nullptr);
    codec_ = avcodec_alloc_context3(encoder);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!stream_ || !codec_ || !frame_ || !packet_) return fail(error, "out of memory");
    codec_->width = width_;
    codec_->height = height_;
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    codec_->time_base = kOutputTimeBase;
    const int fps = std::clamp(int(std::lround(frameRate)), 1, 240);
    codec_->framerate = AVRational{fps, 1};
    codec_->gop_size = fps * 2;
    // Frames leave the encoder in the order they came, so every packet's duration is known.
    codec_->max_b_frames = 0;
    codec_->thread_count = 0;
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(codec_->priv_data, "preset", "veryfast", 0);
    av_opt_set(codec_->priv_data, "crf", compress ? "28" : "20", 0);
    if ((r = avcodec_open2(codec_, encoder, nullptr)) < 0) return fail(error, "opening the encoder: " + zrAvErrorString(r));
    avcodec_parameters_from_context(stream_->codecpar, codec_);
    stream_->time_base = kOutputTimeBase;
    if ((r = avio_open(&format_->pb, file.constData(), AVIO_FLAG_WRITE)) < 0)
      return fail(error, QString("cannot write %1: %2").arg(path, zrAvErrorString(r)));
    if ((r = avformat_write_header(format_, nullptr)) < 0)
      return fail(error, "writing the movie header: " + zrAvErrorString(r));
    headerWritten_ = true;
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = width_;
    frame_->height = height_;
    if ((r = av_frame_get_buffer(frame_, 0)) < 0) return fail(error, "frame buffer: " + zrAvErrorString(r));
    return true;
  }

  // The frame starts at `seconds` of the output and lasts `duration` seconds.
  bool write(const AVFrame* source, double seconds, double duration, QString* error) {
    int64_t pts = std::llround(seconds * kOutputTimeBase.den);
    if (pts <= lastPts_) pts = lastPts_ + 1;
    const int64_t end = std::max(pts + 1, int64_t(std::llround((seconds + duration) * kOutputTimeBase.den)));
    lastPts_ = pts;
    durations_[pts] = end - pts;
    sws_ = sws_getCachedContext(sws_, source->width, source->height, AVPixelFormat(source->format), width_, height_,
                                AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws_ || av_frame_make_writable(frame_) < 0) return fail(error, "frame conversion");
    sws_scale(sws_, source->data, source->linesize, 0, source->height, frame_->data,
              frame_->linesize);
    frame_->pts = pts;
    const int r = avcodec_send_frame(codec_, frame_);
    if (r < 0) return fail(error, "encoder: " + zrAvErrorString(r));
    ++frames_;
    return drain(error);
  }

  bool finish(QString* error) {
    if (!headerWritten_) return fail(error, "the movie was never started");
    avcodec_send_frame(codec_, nullptr);
    if (!drain(error)) return false;
    const int r = av_write_trailer(format_);
    if (r < 0) return fail(error, "finishing the movie: " + zrAvErrorString(r));
    if (format_->pb) avio_closep(&format_->pb);
    return true;
  }

  int frames() const { return frames_; }

 private:
  bool fail(QString* error, const QString& why) {
    *error = why;
    return false;
  }

  bool drain(QString* error) {
    for (;;) {
      const int r = avcodec_receive_packet(codec_, packet_);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return fail(error, "encoder: " + zrAvErrorString(r));
      const auto it = durations_.find(packet_->pts);
      if (it != durations_.end()) {
        packet_->duration = it->second;
        durations_.erase(it);
      }
      av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      const int w = av_interleaved_write_frame(format_, packet_);
      av_packet_unref(packet_);
      if (w < 0) return fail(error, "writing the movie: " + zrAvErrorString(w));
    }
  }

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  int width_ = 0, height_ = 0;
  int64_t lastPts_ = -1;
  std::map<int64_t, int64_t> durations_;
  int frames_ = 0;
  bool headerWritten_ = false;
};

}  // namespace

ZRError zrExportError(const QString& what) { return ZRError{"ZRExport", -1, "the export failed: " + what}; }

std::shared_ptr<const ZRAsset> ZRAsset::assetWithURL(const QUrl& url, QString* error) {
  ZRMovieReader reader;
  if (!reader.open(url.toLocalFile(), error)) return nullptr;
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

void ZRExportManager::forceClean() {
  std::lock_guard lock(g_instanceMutex);
  delete g_instance;  // stateless: nothing of it runs
  g_instance = nullptr;
}

void ZRExportManager::exportAsset(const ZRAsset& asset, const QUrl& outputURL, bool compress,
                                  const ZRTimeRange& range, const Progress& progress,
                                  const Completion& completionHandler, const ZRCancelFlag& cancelled) {
  if (QFileInfo(outputURL.path()).suffix().toLower() == "gif") {
    exportGifFromAsset(asset, outputURL, compress, range, ZRRecordSetting::sharedInstance()->preferredGIFTimescale(),
                       progress, completionHandler, cancelled);
    return;
  }
  exportVedioFromAsset(asset, outputURL, compress, range, progress, completionHandler, cancelled);
}

void ZRExportManager::exportVedioFromAsset(const ZRAsset& asset, const QUrl& outputURL, bool compress,
                                           const ZRTimeRange& range, const Progress& progress,
                                           const Completion& completionHandler, const ZRCancelFlag& cancelled,
                                           QUrl* writtenURL) {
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
        const std::optional<ZRError> placed = moveIntoPlace(temporaryURL.toLocalFile(), output.toLocalFile());
        if (!placed && progress) progress(1.0f);
        completionHandler(placed);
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
  QString error;
  ZRMovieReader reader;
  if (!reader.open(asset.url.toLocalFile(), &error)) {
    completionHandler({}, zrExportError(error));
    return;
  }
  MovieEncoder encoder;
  if (!encoder.open(temporaryPath, extension == "mov" ? "mov" : "mp4", reader.size(), reader.frameRate(), compress,
                    &error)) {
    removeFile(temporaryPath);
    completionHandler({}, zrExportError(error));
    return;
  }
  const double end = range.start + range.duration;
  // The frame on screen at the start opens the movie; each frame lasts until the next one
  // starts, and the last one until the end of the range.
  const AVFrame* frame = reader.frameAtTime(range.start, &error);
  double frameTime = frame ? std::max(reader.timeOfFrame(frame), range.start) : 0;
  float reported = -1;
  while (frame && error.isEmpty()) {
    if (isCancelled(cancelled)) {
      removeFile(temporaryPath);
      return;
    }
    // The encoder keeps its own copy, so the next decode may reuse the reader's frame.
    AVFrame* current = av_frame_clone(frame);
    const double currentTime = frameTime;
    frame = reader.nextFrame(&error);
    double nextTime = end;
    if (frame) {
      nextTime = std::min(end, reader.timeOfFrame(frame));
      if (reader.timeOfFrame(frame) >= end) frame = nullptr;
    }
    QString encodeError;
    const bool ok = current && encoder.write(current, currentTime - range.start, nextTime - currentTime, &encodeError);
    av_frame_free(&current);
    if (!ok) {
      error = encodeError.isEmpty() ? "out of memory" : encodeError;
      break;
    }
    frameTime = nextTime;
    const float done = float((currentTime - range.start) / range.duration);
    if (progress && done - reported >= 0.01f) {
      reported = done;
      progress(std::min(done, 0.99f));
    }
  }
  if (isCancelled(cancelled)) {
    removeFile(temporaryPath);
    return;
  }
  if (error.isEmpty() && encoder.frames() == 0) error = "the movie has no frame in the chosen range";
  if (error.isEmpty()) encoder.finish(&error);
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
                                         const Completion& completionHandler, const ZRCancelFlag& cancelled) {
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
  const std::optional<ZRError> placed = moveIntoPlace(temporaryPath, outputURL.toLocalFile());
  if (!placed && progress) progress(1.0f);
  completionHandler(placed);
}
