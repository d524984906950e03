/*
 * Opens a movie with FFmpeg and hands out its video frames one after another or by time, and
 * converts them to images. Packets go from the demuxer through zrFeedDecoder into the codec, and
 * State::decode takes the frames out. State keeps two frames, the one returned last and one
 * decoded ahead, so a search by time can look past its target without losing a frame. Returned
 * frames belong to the reader and hold only until the next call that decodes, seeks or opens.
 */
#include "flow/ZRMovieReader.h"
#include "flow/ZRSwsImage.h"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

QString zrAvErrorString(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return QString::fromUtf8(text);
}

// When the probe fails the context stays open in *format, and the caller has to close it. Without
// the probe, stream details are only what the file's header gave.
bool zrOpenMovie(const QString& path, AVFormatContext** format, QString* error, bool probe) {
  const QByteArray file = path.toUtf8();
  int r = avformat_open_input(format, file.constData(), nullptr, nullptr);
  if (r < 0) {
    *error = QString("cannot open %1: %2").arg(path, zrAvErrorString(r));
    return false;
  }
  if (probe && (r = avformat_find_stream_info(*format, nullptr)) < 0) {
    *error = QString("%1 is not a movie: %2").arg(path, zrAvErrorString(r));
    return false;
  }
  return true;
}

// Moves one packet from the file to the decoder. True does not promise a frame: the packet may be
// of another stream, or the decoder may need more, so the caller asks the decoder again and comes
// back.
bool zrFeedDecoder(AVFormatContext* format, AVCodecContext* codec, AVPacket* packet, int streamIndex,
                   bool* inputEnded, QString* error) {
  int r = av_read_frame(format, packet);
  // A read error at the end of the data, or an I/O error, counts as the end, so the frames decoded
  // so far still come out.
  if (r == AVERROR_EOF || r == AVERROR(EIO) || (r < 0 && avio_feof(format->pb))) {
    *inputEnded = true;
    // The null packet starts draining: the decoder gives up the frames it held back for
    // reordering.
    avcodec_send_packet(codec, nullptr);
    return true;
  }
  if (r < 0) {
    *error = "reading the movie: " + zrAvErrorString(r);
    return false;
  }
  if (packet->stream_index == streamIndex) {
    r = avcodec_send_packet(codec, packet);
    // A damaged packet is skipped; the decoder picks up at the next key frame.
    if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_INVALIDDATA) {
      av_packet_unref(packet);
      *error = "decoding the movie: " + zrAvErrorString(r);
      return false;
    }
  }
  av_packet_unref(packet);
  return true;
}

namespace {
// A later frame further away than this is reached by a seek rather than by decoding on.
constexpr double kForwardDecodeLimit = 2.5;
// Frame times are compared with this slack (a tenth of a millisecond) against rounding.
constexpr double kTimeSlack = 1e-4;
}  // namespace

struct ZRMovieReader::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* last = nullptr;     // the frame returned last
  AVFrame* pending = nullptr;  // decoded after `last`, not returned yet
  // The frames stay allocated throughout, so these flags, not the pointers, tell whether they hold
  // a picture.
  bool hasLast = false, hasPending = false;
  bool inputEnded = false, decoderDrained = false;
  SwsContext* sws = nullptr;
  int streamIndex = -1;
  AVRational timeBase{1, 1};
  int64_t startPts = 0;
  double duration = 0;
  double frameRate = 30;

  ~State() {
    sws_freeContext(sws);
    av_frame_free(&last);
    av_frame_free(&pending);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  // Seconds from the stream's start, not from timestamp zero: with a time base of 1/512 and a
  // start of 1024, timestamp 2304 gives 1280 / 512 = 2.5.
  double timeOf(const AVFrame* f) const {
    int64_t pts = f->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = f->pts;
    if (pts == AV_NOPTS_VALUE) return 0;
    return double(pts - startPts) * av_q2d(timeBase);
  }

  // Decodes the next frame into `into`. False at the end (error empty) or on a failure.
  bool decode(AVFrame* into, QString* error) {
    for (;;) {
      int r = avcodec_receive_frame(codec, into);
      if (r == 0) return true;
      if (r == AVERROR_EOF) {
        decoderDrained = true;
        return false;
      }
      if (r != AVERROR(EAGAIN)) {
        *error = "decoding the movie: " + zrAvErrorString(r);
        return false;
      }
      if (inputEnded) {
        // EAGAIN after the flush packet would loop for ever.
        decoderDrained = true;
        return false;
      }
      if (!zrFeedDecoder(format, codec, packet, streamIndex, &inputEnded, error)) return false;
    }
  }

  // The reverse of timeOf: 2.5 seconds at 1/512 with a start of 1024 asks for 2304. Landing on an
  // earlier key frame is expected; the caller decodes on from there.
  bool seek(double seconds, QString* error) {
    const int64_t target = startPts + int64_t(std::floor(seconds / av_q2d(timeBase)));
    int r = av_seek_frame(format, streamIndex, target, AVSEEK_FLAG_BACKWARD);
    if (r < 0) r = av_seek_frame(format, streamIndex, startPts, AVSEEK_FLAG_BACKWARD);
    if (r < 0) {
      *error = "seeking in the movie: " + zrAvErrorString(r);
      return false;
    }
    // Drops the frames of the old position and ends draining, without which the decoder would take
    // no more packets after the end was reached.
    avcodec_flush_buffers(codec);
    hasLast = hasPending = false;
    inputEnded = decoderDrained = false;
    return true;
  }

  // Moves pending (or the next decoded frame) into last. False at the end or on a failure.
  bool advance(QString* error) {
    if (hasPending) {
      // Swapping hands over the picture without copying it; the frame returned before becomes the
      // buffer for the next decode.
      std::swap(last, pending);
      hasPending = false;
      hasLast = true;
      return true;
    }
    if (decoderDrained) return false;
    av_frame_unref(pending);
    if (!decode(pending, error)) return false;
    std::swap(last, pending);
    hasLast = true;
    return true;
  }
};

ZRMovieReader::ZRMovieReader() : d_(std::make_unique<State>()) {}
ZRMovieReader::~ZRMovieReader() = default;

bool ZRMovieReader::open(const QString& path, QString* error, const OpenOptions& options) {
  // A fresh State closes the previous movie and forgets its position.
  d_ = std::make_unique<State>();
  State& s = *d_;
  if (!zrOpenMovie(path, &s.format, error, options.probe)) return false;
  const AVCodec* decoder = nullptr;
  s.streamIndex = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (s.streamIndex < 0 || !decoder) {
    *error = QString("%1 holds no video").arg(path);
    return false;
  }
  AVStream* stream = s.format->streams[s.streamIndex];
  s.codec = avcodec_alloc_context3(decoder);
  s.packet = av_packet_alloc();
  s.last = av_frame_alloc();
  s.pending = av_frame_alloc();
  if (!s.codec || !s.packet || !s.last || !s.pending) {
    *error = "out of memory";
    return false;
  }
  avcodec_parameters_to_context(s.codec, stream->codecpar);
  s.codec->thread_count = 0;  // as many as the machine has
  // Frame threads delay the output by about a frame for each thread; slice threads give the first
  // frame sooner.
  if (!options.frameThreads) s.codec->thread_type = FF_THREAD_SLICE;
  if (const int r = avcodec_open2(s.codec, decoder, nullptr); r < 0) {
    *error = "opening the decoder: " + zrAvErrorString(r);
    return false;
  }
  if (s.codec->width <= 0 || s.codec->height <= 0) {
    *error = QString("%1 has a video without size").arg(path);
    return false;
  }
  s.timeBase = stream->time_base;
  // Without a start time the timestamps count from zero.
  s.startPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
    s.duration = double(stream->duration) * av_q2d(s.timeBase);
  else if (s.format->duration > 0)
    s.duration = double(s.format->duration) / AV_TIME_BASE;
  const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) s.frameRate = av_q2d(rate);
  return true;
}

// Tries the header alone first, and accepts it only when it gave the start time and frame rate;
// otherwise opens again with the probe, and still without frame threads.
bool ZRMovieReader::openQuickly(const QString& path, QString* error) {
  OpenOptions options;
  options.frameThreads = false;
  options.probe = false;
  if (open(path, error, options)) {
    const AVStream* stream = d_->format->streams[d_->streamIndex];
    if (stream->start_time != AV_NOPTS_VALUE && stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
      return true;
  }
  if (error) error->clear();
  options.probe = true;
  return open(path, error, options);
}

double ZRMovieReader::duration() const { return d_->duration; }
QSize ZRMovieReader::size() const { return d_->codec ? QSize(d_->codec->width, d_->codec->height) : QSize(); }
double ZRMovieReader::frameRate() const { return d_->frameRate; }
double ZRMovieReader::timeOfFrame(const AVFrame* frame) const { return frame ? d_->timeOf(frame) : 0; }

const AVFrame* ZRMovieReader::nextFrame(QString* error) {
  State& s = *d_;
  error->clear();
  if (!s.codec) return nullptr;
  return s.advance(error) ? s.last : nullptr;
}

// Finds the frame on screen at the time, the last one starting at or before it. With the last
// frame at 4.0, a request for 6.5 decodes on, while 7 or 3.9 seeks.
const AVFrame* ZRMovieReader::frameAtTime(double seconds, QString* error) {
  State& s = *d_;
  error->clear();
  if (!s.codec) return nullptr;
  const bool forward = s.hasLast && s.timeOf(s.last) <= seconds + kTimeSlack &&
                       seconds - s.timeOf(s.last) <= kForwardDecodeLimit;
  if (!forward) {
    // Some containers (a transport stream) land on a key frame after the time asked for:
    // from further back then, at worst from the start, so the frame on screen is found.
    for (double back = 0;; back = back > 0 ? back * 2 : 1) {
      if (!s.seek(seconds - back, error)) return nullptr;
      if (!s.advance(error)) return nullptr;  // no frame at all, or a failure
      if (s.timeOf(s.last) <= seconds + kTimeSlack || seconds - back <= 0) break;
    }
  }
  // Decode on while the next frame still starts at or before the time.
  for (;;) {
    // With frames at 0.04 and 0.08, a request for 0.05 returns the first and keeps the second
    // pending for the next call. Past the movie's end the last frame is returned.
    if (!s.hasPending) {
      if (s.decoderDrained) break;
      av_frame_unref(s.pending);
      if (!s.decode(s.pending, error)) {
        if (!error->isEmpty()) return nullptr;
        break;
      }
      s.hasPending = true;
    }
    if (s.timeOf(s.pending) > seconds + kTimeSlack) break;
    s.advance(error);
  }
  return s.last;
}

QImage ZRMovieReader::imageOfFrame(const AVFrame* frame, const QSize& size) {
  if (!frame || frame->width <= 0 || frame->height <= 0) return {};
  QImage image = zrSwsTargetImage(size.isEmpty() ? QSize(frame->width, frame->height) : size, QImage::Format_RGBA8888);
  return convertFrame(frame, &image) ? image : QImage();
}

// The target image sets both the output size and the pixel layout; formats other than the two
// below are refused.
bool ZRMovieReader::convertFrame(const AVFrame* frame, QImage* into) {
  State& s = *d_;
  if (!frame || frame->width <= 0 || frame->height <= 0 || into->isNull()) return false;
  AVPixelFormat format;
  switch (into->format()) {
    case QImage::Format_RGBA8888: format = AV_PIX_FMT_RGBA; break;
    // 0xffRRGGBB in a 32-bit word: B, G, R, A in memory on this (little-endian) machine.
    case QImage::Format_RGB32: format = AV_PIX_FMT_BGRA; break;
    default: return false;
  }
  const QSize out = into->size();
  const bool scaling = out != QSize(frame->width, frame->height);
  // The context is reused while sizes and formats stay the same. Area averaging serves scaling; at
  // equal size point sampling is enough.
  s.sws = sws_getCachedContext(s.sws, frame->width, frame->height, AVPixelFormat(frame->format), out.width(),
                               out.height(), format, scaling ? SWS_AREA : SWS_POINT, nullptr, nullptr, nullptr);
  if (!s.sws) return false;
  uint8_t* planes[1] = {into->bits()};
  const int strides[1] = {int(into->bytesPerLine())};
  sws_scale(s.sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
  return true;
}
