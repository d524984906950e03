#include "flow/ZRMovieWriter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include <libyuv/convert.h>

#include "platform/graphics/PixelBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {
// The system's errno behind an FFmpeg error (a full disk, a file size limit), else 0.
int systemErrno(int code) { return code < 0 && code > -4096 ? -code : 0; }

// The image's pixels as 32-bit B, G, R, A words over black: the screen's own formats as they
// are (premultiplied colours are already over black; the conversion drops the alpha), others
// converted.
QImage screenPixels(const QImage& image) {
  switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
      return image;
    default:
      return image.convertToFormat(QImage::Format_RGB32);
  }
}

QString avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return QString::fromUtf8(text);
}
}  // namespace

struct ZRMovieWriter::State {
  // First made and last gone: the encoder's sparse buffers stay in small pages as long as it lives.
  platform::pixelbuffer::SmallPagesOnly smallPages;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // The conversion into the encoder's frames, on `threads` threads (0: one a core) like the
  // encoder: on one, a 4K frame's conversion alone takes most of a frame's time at 30 fps.
  SwsContext* sws = nullptr;
  int threads = 0;
  int swsWidth = 0, swsHeight = 0;
  AVPixelFormat swsFormat = AV_PIX_FMT_NONE;
  AVFrame* source = nullptr;  // lends the picture being converted to the converter
  AVFrame* direct = nullptr;  // lends a decoded picture to the encoder
  AVFrame* lastPicture = nullptr;  // the last one writePicture() sent, for holdLastFrameUntil
  // The sound track: its encoder takes whole frames of frame_size samples, so samples wait
  // in `pending` (interleaved) until a frame is full.
  AVCodecContext* audioCodec = nullptr;
  AVStream* audioStream = nullptr;
  AVFrame* audioFrame = nullptr;
  AVPacket* audioPacket = nullptr;
  std::vector<float> pending;
  qint64 audioNext = 0;
  std::mutex muxer;  // frames and sound reach the file from two threads
  std::atomic<int> systemError{0};
  int width = 0, height = 0;
  qint64 lastIndex = -1;
  qint64 written = 0;
  std::map<int64_t, int64_t> durations;  // by frame time, until its packet leaves the encoder
  int64_t sentEnd = 0;                    // where the last frame sent ends
  bool headerWritten = false;
  bool finished = false;
  bool prepared = false;  // the encoder is open
  QByteArray container;
  bool warmed = false;   // frames of negative times were sent to warm the encoder up
  bool keyNext = false;  // the next frame starts the movie after them: a key frame
  int64_t warmNext = -4096;  // the next of them, in frames

  ~State() {
    sws_freeContext(sws);
    av_frame_free(&source);
    av_frame_free(&direct);
    av_frame_free(&lastPicture);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    av_packet_free(&audioPacket);
    av_frame_free(&audioFrame);
    avcodec_free_context(&audioCodec);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  // The encoder's frame, given its memory when images are first written rather than when the
  // encoder is made: a recording that sends pictures of its own needs it only to warm up.
  bool frameMemory() {
    if (frame->buf[0]) return true;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    return av_frame_get_buffer(frame, 0) >= 0;
  }

  // Converts the picture into the encoder's frame and sends it with its time and duration.
  bool encode(const uint8_t* const planes[], const int strides[], int srcWidth, int srcHeight, AVPixelFormat srcFormat,
              int64_t time, int64_t duration, QString* error) {
    if (!frameMemory() || av_frame_make_writable(frame) < 0 || !convert(planes, strides, srcWidth, srcHeight, srcFormat)) {
      if (error) *error = "frame conversion";
      return false;
    }
    return send(time, duration, error);
  }

  // Sends the picture in `frame` with its time and duration; it stays there, to be sent again.
  bool send(int64_t time, int64_t duration, QString* error) {
    if (!frameMemory() || av_frame_make_writable(frame) < 0) {
      if (error) *error = "frame conversion";
      return false;
    }
    return sendPicture(frame, time, duration, error);
  }

  // Sends a decoded picture already in the encoder's format and size as it is: the encoder
  // copies it in, so no conversion or copy of ours comes first.
  bool sendDecoded(const AVFrame* decoded, int64_t time, int64_t duration, QString* error) {
    if (!direct && !(direct = av_frame_alloc())) {
      if (error) *error = "out of memory";
      return false;
    }
    if (av_frame_ref(direct, decoded) < 0) {
      if (error) *error = "out of memory";
      return false;
    }
    // What the decoder found beside the picture is not the new movie's.
    while (direct->nb_side_data > 0) av_frame_remove_side_data(direct, direct->side_data[0]->type);
    const bool sent = sendPicture(direct, time, duration, error);
    av_frame_unref(direct);
    return sent;
  }

  bool sendPicture(AVFrame* picture, int64_t time, int64_t duration, QString* error) {
    picture->pts = time;
    const bool warming = time < 0;
    if (!warming) {
      durations[time] = duration;
      sentEnd = time + duration;
    }
    picture->pict_type = !warming && keyNext ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    const int r = avcodec_send_frame(codec, picture);
    picture->pict_type = AV_PICTURE_TYPE_NONE;
    if (r < 0) {
      if (error) *error = "encoder: " + avError(r);
      return false;
    }
    if (warming) return drain(error);
    keyNext = false;
    lastIndex = time;
    ++written;
    return drain(error);
  }

  int64_t unitsPerFrame() const {
    return std::max<int64_t>(1, codec->time_base.den / std::max(1, codec->framerate.num));
  }

  bool convert(const uint8_t* const planes[], const int strides[], int srcWidth, int srcHeight,
               AVPixelFormat srcFormat, AVFrame* into = nullptr) {
    if (!into) into = frame;
    // Screen pixels of the movie's size (an odd last row or column aside) on one thread, in a
    // seventh of the general converter's time: a 4K frame in about 5 ms.
    if (srcFormat == AV_PIX_FMT_BGRA && into->format == AV_PIX_FMT_YUV420P && srcWidth - width >= 0 &&
        srcWidth - width <= 1 && srcHeight - height >= 0 && srcHeight - height <= 1)
      return libyuv::ARGBToI420(planes[0], strides[0], into->data[0], into->linesize[0], into->data[1],
                                into->linesize[1], into->data[2], into->linesize[2], width, height) == 0;
    if (!sws || swsWidth != srcWidth || swsHeight != srcHeight || swsFormat != srcFormat) {
      sws_freeContext(sws);
      sws = sws_alloc_context();
      if (!sws) return false;
      av_opt_set_int(sws, "srcw", srcWidth, 0);
      av_opt_set_int(sws, "srch", srcHeight, 0);
      av_opt_set_int(sws, "src_format", srcFormat, 0);
      av_opt_set_int(sws, "dstw", width, 0);
      av_opt_set_int(sws, "dsth", height, 0);
      av_opt_set_int(sws, "dst_format", AV_PIX_FMT_YUV420P, 0);
      av_opt_set_int(sws, "sws_flags", SWS_BILINEAR, 0);
      av_opt_set_int(sws, "threads", threads, 0);
      if (sws_init_context(sws, nullptr, nullptr) < 0) {
        sws_freeContext(sws);
        sws = nullptr;
        return false;
      }
      swsWidth = srcWidth;
      swsHeight = srcHeight;
      swsFormat = srcFormat;
    }
    if (!source && !(source = av_frame_alloc())) return false;
    // The planes are lent, not copied: their buffers free nothing.
    source->format = srcFormat;
    source->width = srcWidth;
    source->height = srcHeight;
    bool ok = true;
    for (int i = 0; i < 4 && planes[i] && ok; ++i) {
      source->data[i] = const_cast<uint8_t*>(planes[i]);
      source->linesize[i] = strides[i];
      source->buf[i] = av_buffer_create(source->data[i], size_t(std::abs(strides[i])) * srcHeight,
                                        [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
      ok = source->buf[i] != nullptr;
    }
    ok = ok && sws_scale_frame(sws, into, source) >= 0;
    av_frame_unref(source);
    return ok;
  }

  // Moves every packet the encoder has ready into the file.
  bool drain(QString* error) {
    for (;;) {
      const int r = avcodec_receive_packet(codec, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) {
        if (error) *error = "encoder: " + avError(r);
        return false;
      }
      if (warmed && packet->pts < 0) {  // sent to warm the encoder up
        av_packet_unref(packet);
        continue;
      }
      if (auto it = durations.find(packet->pts); it != durations.end()) {
        packet->duration = it->second;
        durations.erase(it);
      }
      if (!writePacket(packet, codec, stream, error)) return false;
    }
  }

  bool writePacket(AVPacket* p, AVCodecContext* from, AVStream* to, QString* error) {
    av_packet_rescale_ts(p, from->time_base, to->time_base);
    p->stream_index = to->index;
    int w;
    {
      std::lock_guard lock(muxer);
      w = av_interleaved_write_frame(format, p);
    }
    av_packet_unref(p);
    if (w < 0) {
      noteSystemError(w);
      if (error) *error = "writing the movie: " + avError(w);
      return false;
    }
    return true;
  }

  void noteSystemError(int code) {
    if (const int e = systemErrno(code)) systemError = e;
  }

  // Sends the sound frame (null at the end) and moves its packets into the file.
  bool encodeAudio(const AVFrame* f, QString* error) {
    int r = avcodec_send_frame(audioCodec, f);
    while (r >= 0) {
      r = avcodec_receive_packet(audioCodec, audioPacket);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r >= 0 && !writePacket(audioPacket, audioCodec, audioStream, error)) return false;
    }
    if (error) *error = "sound encoder: " + avError(r);
    return false;
  }

  // Encodes `frames` samples from the front of `pending`.
  bool encodePending(int frames, QString* error) {
    const int channels = audioCodec->ch_layout.nb_channels;
    audioFrame->nb_samples = frames;
    const int r = av_frame_make_writable(audioFrame);
    if (r < 0) {
      if (error) *error = "sound frame: " + avError(r);
      return false;
    }
    for (int c = 0; c < channels; ++c) {
      float* plane = reinterpret_cast<float*>(audioFrame->data[c]);
      for (int i = 0; i < frames; ++i) plane[i] = pending[size_t(i) * channels + c];
    }
    pending.erase(pending.begin(), pending.begin() + qsizetype(frames) * channels);
    audioFrame->pts = audioNext;
    audioNext += frames;
    return encodeAudio(audioFrame, error);
  }

  bool openAudio(int sampleRate, int channels, QString* error) {
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder) {
      *error = "no AAC encoder in this FFmpeg";
      return false;
    }
    audioStream = avformat_new_stream(format, nullptr);
    audioCodec = avcodec_alloc_context3(encoder);
    audioFrame = av_frame_alloc();
    audioPacket = av_packet_alloc();
    if (!audioStream || !audioCodec || !audioFrame || !audioPacket) {
      *error = "out of memory";
      return false;
    }
    audioCodec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audioCodec->sample_rate = sampleRate;
    av_channel_layout_default(&audioCodec->ch_layout, channels);
    audioCodec->bit_rate = 128000;
    audioCodec->time_base = AVRational{1, sampleRate};
    if (format->oformat->flags & AVFMT_GLOBALHEADER) audioCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(audioCodec, encoder, nullptr);
    if (r < 0) {
      *error = "opening the sound encoder: " + avError(r);
      return false;
    }
    avcodec_parameters_from_context(audioStream->codecpar, audioCodec);
    audioStream->time_base = audioCodec->time_base;
    audioFrame->format = audioCodec->sample_fmt;
    audioFrame->sample_rate = sampleRate;
    av_channel_layout_copy(&audioFrame->ch_layout, &audioCodec->ch_layout);
    audioFrame->nb_samples = audioCodec->frame_size;
    if ((r = av_frame_get_buffer(audioFrame, 0)) < 0) {
      *error = "sound frame buffer: " + avError(r);
      return false;
    }
    return true;
  }
};

ZRMovieWriter::ZRMovieWriter() : d_(std::make_unique<State>()) {}
ZRMovieWriter::~ZRMovieWriter() {
  if (d_->headerWritten && !d_->finished) finish(nullptr);
}

bool ZRMovieWriter::open(const QString& path, int width, int height, int fps, QString* error,
                         const Options& options) {
  return prepare(width, height, fps, error, options) && attach(path, error, options.sampleRate, options.channels);
}

bool ZRMovieWriter::prepare(int width, int height, int fps, QString* error, const Options& options) {
  // The encoder takes even sizes only.
  width &= ~1;
  height &= ~1;
  if (width < 2 || height < 2 || fps <= 0) {
    *error = QString("a movie of %1x%2 at %3 frames per second cannot be encoded").arg(width).arg(height).arg(fps);
    return false;
  }
  av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics are not ours to print
  State& s = *d_;
  if (s.prepared) {
    *error = "the encoder is already open";
    return false;
  }
  s.width = width;
  s.height = height;
  s.container = options.container.toUtf8();
  const AVOutputFormat* container = av_guess_format(s.container.constData(), nullptr, nullptr);
  if (!container) {
    *error = "movie container: " + options.container + " is not known";
    return false;
  }
  const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
  if (!encoder) encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!encoder) {
    *error = "no H.264 encoder in this FFmpeg";
    return false;
  }
  s.codec = avcodec_alloc_context3(encoder);
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (!s.codec || !s.frame || !s.packet) {
    *error = "out of memory";
    return false;
  }
  s.codec->width = width;
  s.codec->height = height;
  s.codec->pix_fmt = AV_PIX_FMT_YUV420P;
  s.codec->time_base = AVRational{1, options.timeScale > 0 ? options.timeScale : fps};
  s.codec->framerate = AVRational{fps, 1};
  s.codec->gop_size = fps * 2;
  // Frames leave the encoder in the order they came, so each packet's duration is known.
  s.codec->max_b_frames = 0;
  s.codec->thread_count = std::max(0, options.threads);
  if (options.sliceThreads) s.codec->thread_type = FF_THREAD_SLICE;
  s.threads = std::max(0, options.threads);
  if (container->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // Constant quality; captures use the fastest preset to keep up with the screen.
  av_opt_set(s.codec->priv_data, "preset", options.preset.toUtf8().constData(), 0);
  if (options.qp >= 0)
    av_opt_set(s.codec->priv_data, "qp", QByteArray::number(options.qp).constData(), 0);
  else
    av_opt_set(s.codec->priv_data, "crf", QByteArray::number(options.crf).constData(), 0);
  // A key frame asked for starts afresh: nothing before it is referred to.
  av_opt_set(s.codec->priv_data, "forced-idr", "1", 0);
  QByteArrayList params;
  if (options.syncLookahead >= 0) params << "sync-lookahead=" + QByteArray::number(options.syncLookahead);
  if (options.lookahead >= 0) params << "rc-lookahead=" + QByteArray::number(options.lookahead);
  if (options.lookaheadThreads > 0)
    params << "lookahead-threads=" + QByteArray::number(options.lookaheadThreads);
  if (!params.isEmpty()) av_opt_set(s.codec->priv_data, "x264-params", params.join(':').constData(), 0);
  int r = avcodec_open2(s.codec, encoder, nullptr);
  if (r < 0) {
    *error = "opening the encoder: " + avError(r);
    return false;
  }
  s.prepared = true;
  return true;
}

bool ZRMovieWriter::warmUp(const QImage& image, int frames, QString* error) {
  State& s = *d_;
  if (!s.prepared || s.headerWritten || image.isNull() || s.warmNext + frames > 0) return false;
  // Converted once into the encoder's frame, then sent as a picture.
  const QImage src = screenPixels(image);
  const uint8_t* planes[4] = {src.constBits(), nullptr, nullptr, nullptr};
  const int strides[4] = {int(src.bytesPerLine()), 0, 0, 0};
  if (!s.frameMemory() || av_frame_make_writable(s.frame) < 0 ||
      !s.convert(planes, strides, src.width(), src.height(), AV_PIX_FMT_BGRA)) {
    if (error) *error = "frame conversion";
    return false;
  }
  return warmUp(s.frame, frames, error);
}

bool ZRMovieWriter::warmUp(const AVFrame* picture, int frames, QString* error) {
  State& s = *d_;
  if (!s.prepared || s.headerWritten || !picture || s.warmNext + frames > 0) return false;
  const int64_t unitsPerFrame = s.unitsPerFrame();
  s.warmed = true;
  for (int i = 0; i < frames; ++i)
    if (!s.sendDecoded(picture, s.warmNext++ * unitsPerFrame, unitsPerFrame, error)) return false;
  s.keyNext = true;
  return true;
}

bool ZRMovieWriter::attach(const QString& path, QString* error, int sampleRate, int channels) {
  State& s = *d_;
  if (!s.prepared || s.headerWritten || s.format) {
    *error = s.prepared ? "the movie file is already open" : "the encoder is not open";
    return false;
  }
  const QByteArray file = path.toUtf8();
  int r = avformat_alloc_output_context2(&s.format, nullptr, s.container.constData(), file.constData());
  if (r < 0 || !s.format) {
    *error = "movie container: " + avError(r);
    return false;
  }
  s.stream = avformat_new_stream(s.format, nullptr);
  if (!s.stream) {
    *error = "out of memory";
    return false;
  }
  avcodec_parameters_from_context(s.stream->codecpar, s.codec);
  s.stream->time_base = s.codec->time_base;
  if (sampleRate > 0 && channels > 0 && !s.openAudio(sampleRate, channels, error)) return false;
  if ((r = avio_open(&s.format->pb, file.constData(), AVIO_FLAG_WRITE)) < 0) {
    s.noteSystemError(r);
    *error = QString("cannot write %1: %2").arg(path, avError(r));
    return false;
  }
  if ((r = avformat_write_header(s.format, nullptr)) < 0) {
    s.noteSystemError(r);
    *error = "writing the movie header: " + avError(r);
    return false;
  }
  s.headerWritten = true;
  return true;
}

bool ZRMovieWriter::writeFrame(const QImage& image, qint64 frameIndex, QString* error) {
  State& s = *d_;
  if (!s.headerWritten || s.finished) return true;
  const int64_t unitsPerFrame = s.unitsPerFrame();
  if (frameIndex * unitsPerFrame <= s.lastIndex) return true;
  const QImage src = screenPixels(image);
  const uint8_t* planes[4] = {src.constBits(), nullptr, nullptr, nullptr};
  const int strides[4] = {int(src.bytesPerLine()), 0, 0, 0};
  if (!s.encode(planes, strides, src.width(), src.height(), AV_PIX_FMT_BGRA, frameIndex * unitsPerFrame,
                unitsPerFrame, error))
    return false;
  if (s.lastPicture) av_frame_unref(s.lastPicture);  // `frame` now holds the last picture
  return true;
}

namespace {
// A picture's planes in memory of its own, mapped in huge pages and given back to the system
// with the picture (not kept by the allocator after the recording).
void freeScratch(void* scratch, uint8_t*) { delete static_cast<platform::pixelbuffer::Scratch*>(scratch); }
}  // namespace

AVFrame* ZRMovieWriter::newPicture() const {
  const State& s = *d_;
  if (!s.prepared) return nullptr;
  AVFrame* picture = av_frame_alloc();
  if (!picture) return nullptr;
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = s.width;
  picture->height = s.height;
  const int lumaStride = (s.width + 63) & ~63, chromaStride = (s.width / 2 + 63) & ~63;
  const size_t luma = size_t(lumaStride) * s.height, chroma = size_t(chromaStride) * (s.height / 2);
  auto* scratch = new platform::pixelbuffer::Scratch(luma + 2 * chroma);
  if (!scratch->data()) {
    delete scratch;
    av_frame_free(&picture);
    return nullptr;
  }
  picture->buf[0] = av_buffer_create(scratch->data(), scratch->size(), freeScratch, scratch, 0);
  if (!picture->buf[0]) {
    delete scratch;
    av_frame_free(&picture);
    return nullptr;
  }
  picture->data[0] = scratch->data();
  picture->data[1] = scratch->data() + luma;
  picture->data[2] = scratch->data() + luma + chroma;
  picture->linesize[0] = lumaStride;
  picture->linesize[1] = picture->linesize[2] = chromaStride;
  return picture;
}

bool ZRMovieWriter::convert(const QImage& image, AVFrame* picture, QString* error) {
  State& s = *d_;
  if (!s.prepared || image.isNull() || !picture) {
    if (error) *error = "frame conversion";
    return false;
  }
  const QImage src = screenPixels(image);
  const uint8_t* planes[4] = {src.constBits(), nullptr, nullptr, nullptr};
  const int strides[4] = {int(src.bytesPerLine()), 0, 0, 0};
  if (!s.convert(planes, strides, src.width(), src.height(), AV_PIX_FMT_BGRA, picture)) {
    if (error) *error = "frame conversion";
    return false;
  }
  return true;
}

bool ZRMovieWriter::writePicture(const AVFrame* picture, qint64 frameIndex, QString* error) {
  State& s = *d_;
  if (!s.headerWritten || s.finished || !picture) return true;
  const int64_t unitsPerFrame = s.unitsPerFrame();
  if (frameIndex * unitsPerFrame <= s.lastIndex) return true;
  // The one held before is free for the next conversion as soon as this one comes: the
  // encoder copies each picture in as it is sent, so a recording's pool needs no picture
  // more for the hold.
  if (s.lastPicture) av_frame_unref(s.lastPicture);
  if (!s.sendDecoded(picture, frameIndex * unitsPerFrame, unitsPerFrame, error)) return false;
  // Held for the last frame's end.
  if (!s.lastPicture) s.lastPicture = av_frame_alloc();
  if (s.lastPicture) av_frame_ref(s.lastPicture, picture);
  // The frame an image warm-up filled is not sent again once the hold has a picture of its own.
  if (s.lastPicture && s.lastPicture->buf[0] && s.frame->buf[0]) av_frame_unref(s.frame);
  return true;
}

bool ZRMovieWriter::holdLastFrameUntil(qint64 endIndex, QString* error) {
  State& s = *d_;
  if (!s.headerWritten || s.finished || s.written == 0) return true;
  const int64_t unitsPerFrame = s.unitsPerFrame(), time = (endIndex - 1) * unitsPerFrame;
  if (time <= s.lastIndex) return true;
  // The last picture sent is the one writePicture() holds, or else the one in `frame`.
  if (s.lastPicture && s.lastPicture->buf[0]) return s.sendDecoded(s.lastPicture, time, unitsPerFrame, error);
  return s.send(time, unitsPerFrame, error);
}

bool ZRMovieWriter::writeFrame(const AVFrame* frame, qint64 time, qint64 duration, QString* error) {
  State& s = *d_;
  if (!s.headerWritten || s.finished || !frame) return true;
  if (time <= s.lastIndex) time = s.lastIndex + 1;
  duration = std::max<qint64>(1, duration);
  if (frame->format == AV_PIX_FMT_YUV420P && frame->width == s.width && frame->height == s.height)
    return s.sendDecoded(frame, time, duration, error);
  return s.encode(frame->data, frame->linesize, frame->width, frame->height, AVPixelFormat(frame->format), time,
                  std::max<qint64>(1, duration), error);
}

bool ZRMovieWriter::writeAudio(const float* samples, int frames, QString* error) {
  State& s = *d_;
  if (!s.audioCodec) {
    if (error) *error = "the movie has no sound track";
    return false;
  }
  if (!s.headerWritten || s.finished || frames <= 0) return true;
  const int channels = s.audioCodec->ch_layout.nb_channels;
  s.pending.insert(s.pending.end(), samples, samples + qsizetype(frames) * channels);
  const int frameSize = s.audioCodec->frame_size;
  while (qsizetype(s.pending.size()) >= qsizetype(frameSize) * channels)
    if (!s.encodePending(frameSize, error)) return false;
  return true;
}

bool ZRMovieWriter::finish(QString* error) {
  State& s = *d_;
  if (!s.headerWritten || s.finished) return s.finished;
  s.finished = true;
  bool ok = avcodec_send_frame(s.codec, nullptr) >= 0 && s.drain(error);
  if (s.audioCodec) {
    const int channels = s.audioCodec->ch_layout.nb_channels;
    if (ok && !s.pending.empty()) ok = s.encodePending(int(s.pending.size() / channels), error);
    ok = ok && s.encodeAudio(nullptr, error);
  }
  const int r = av_write_trailer(s.format);
  if (r < 0) {
    s.noteSystemError(r);
    if (error) *error = "finishing the movie: " + avError(r);
    ok = false;
  }
  // The last of the file may reach the disk only now.
  const int closed = avio_closep(&s.format->pb);
  if (closed < 0 && ok) {
    s.noteSystemError(closed);
    if (error) *error = "finishing the movie: " + avError(closed);
    ok = false;
  }
  return ok;
}

qint64 ZRMovieWriter::framesWritten() const { return d_->written; }

qint64 ZRMovieWriter::timeEncoded() const { return d_->durations.empty() ? d_->sentEnd : d_->durations.begin()->first; }

int ZRMovieWriter::systemError() const { return d_->systemError; }
