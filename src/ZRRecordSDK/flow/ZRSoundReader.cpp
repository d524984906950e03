#include "flow/ZRSoundReader.h"

#include <algorithm>
#include <cmath>

#include "flow/ZRMovieReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace {
// Decoding starts this long before the start: a sound decoder's first frame after a seek
// lacks the overlap of the one before and comes out wrong.
constexpr double kPreRoll = 0.2;
// Frames whose times are off from where the last one ended by less than this are taken as
// following on (time stamps are rounded); a larger jump forward is a hole of silence.
constexpr double kJoinSlack = 0.01;

bool encoderTakesRate(int rate) {
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!aac || !aac->supported_samplerates) return rate > 0;
  for (const int* r = aac->supported_samplerates; *r; ++r)
    if (*r == rate) return true;
  return false;
}
}  // namespace

struct ZRSoundReader::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* swr = nullptr;
  int streamIndex = -1;
  AVRational timeBase{1, 1};
  double origin = 0;  // seconds of the container's clock where the movie's clock is 0
  int rate = 0, channels = 0;
  AVChannelLayout layout{};
  // Samples from `delivered` on (relative to the start), decoded and not handed out yet.
  std::vector<float> queue;
  int64_t startIndex = 0;  // the start in samples of the movie's clock
  int64_t delivered = 0;
  int64_t nextIndex = 0;  // where the decoded sound ends, relative to the start
  bool aligned = false;
  bool inputEnded = false, ended = false;
  std::vector<float> converted;

  ~State() {
    swr_free(&swr);
    av_channel_layout_uninit(&layout);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  int64_t queueEnd() const { return delivered + int64_t(queue.size()) / channels; }

  // Puts `count` converted samples at `index` (relative to the start): a gap before them is
  // silence, what lies before the samples already queued is dropped.
  void place(const float* samples, int64_t count, int64_t index) {
    if (aligned && std::llabs(index - nextIndex) <= int64_t(kJoinSlack * rate)) index = nextIndex;
    aligned = true;
    nextIndex = index + count;
    const int64_t end = queueEnd();
    if (index > end) queue.insert(queue.end(), size_t(index - end) * channels, 0.0f);
    const int64_t skip = std::clamp<int64_t>(end - index, 0, count);
    queue.insert(queue.end(), samples + skip * channels, samples + count * channels);
  }

  bool convert(const AVFrame* f, QString* error) {
    if (!swr) {
      AVChannelLayout in{};
      if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&f->ch_layout) == 0)
        av_channel_layout_default(&in, f->ch_layout.nb_channels);
      else
        av_channel_layout_copy(&in, &f->ch_layout);
      const int r = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, rate, &in, AVSampleFormat(f->format),
                                        f->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&in);
      if (r < 0 || swr_init(swr) < 0) {
        swr_free(&swr);
        *error = "the sound track's samples cannot be converted";
        return false;
      }
    }
    const int capacity = swr_get_out_samples(swr, f ? f->nb_samples : 0);
    if (capacity <= 0) return true;
    converted.resize(size_t(capacity) * channels);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted.data())};
    const int n = swr_convert(swr, out, capacity, f ? const_cast<const uint8_t**>(f->extended_data) : nullptr,
                              f ? f->nb_samples : 0);
    if (n < 0) {
      *error = "converting the sound: " + zrAvErrorString(n);
      return false;
    }
    converted.resize(size_t(n) * channels);
    return true;
  }

  // Decodes one more frame into the queue; false at the end (error empty) or on a failure.
  bool decodeMore(QString* error) {
    for (;;) {
      int r = avcodec_receive_frame(codec, frame);
      if (r == 0) {
        int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = frame->pts;
        const int64_t index = pts == AV_NOPTS_VALUE
                                  ? nextIndex
                                  : std::llround((double(pts) * av_q2d(timeBase) - origin) * rate) - startIndex;
        const bool ok = convert(frame, error);
        av_frame_unref(frame);
        if (!ok) return false;
        place(converted.data(), int64_t(converted.size()) / channels, index);
        return true;
      }
      if (r == AVERROR_INVALIDDATA) continue;  // a damaged frame is left out
      if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && inputEnded)) {
        // What the converter still holds follows the last frame.
        if (swr && convert(nullptr, error) && !converted.empty())
          place(converted.data(), int64_t(converted.size()) / channels, nextIndex);
        ended = true;
        return false;
      }
      if (r != AVERROR(EAGAIN)) {
        *error = "decoding the sound: " + zrAvErrorString(r);
        return false;
      }
      if (!zrFeedDecoder(format, codec, packet, streamIndex, &inputEnded, error)) return false;
    }
  }
};

ZRSoundReader::ZRSoundReader() : d_(std::make_unique<State>()) {}
ZRSoundReader::~ZRSoundReader() = default;

bool ZRSoundReader::open(const QString& path, QString* error) {
  d_ = std::make_unique<State>();
  State& s = *d_;
  error->clear();
  if (!zrOpenMovie(path, &s.format, error)) return false;
  const AVCodec* decoder = nullptr;
  s.streamIndex = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (s.streamIndex == AVERROR_STREAM_NOT_FOUND) return false;
  if (s.streamIndex < 0 || !decoder) {
    *error = QString("the sound track of %1 cannot be decoded").arg(path);
    return false;
  }
  AVStream* stream = s.format->streams[s.streamIndex];
  // The movie's clock starts where its video does.
  const int video = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVStream* clock = video >= 0 ? s.format->streams[video] : stream;
  if (clock->start_time != AV_NOPTS_VALUE) s.origin = double(clock->start_time) * av_q2d(clock->time_base);
  for (unsigned i = 0; i < s.format->nb_streams; ++i)
    if (int(i) != s.streamIndex) s.format->streams[i]->discard = AVDISCARD_ALL;
  s.codec = avcodec_alloc_context3(decoder);
  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  if (!s.codec || !s.packet || !s.frame) {
    *error = "out of memory";
    return false;
  }
  avcodec_parameters_to_context(s.codec, stream->codecpar);
  if (const int r = avcodec_open2(s.codec, decoder, nullptr); r < 0) {
    *error = "opening the sound decoder: " + zrAvErrorString(r);
    return false;
  }
  const int channels = stream->codecpar->ch_layout.nb_channels;
  if (channels <= 0 || stream->codecpar->sample_rate <= 0) {
    *error = QString("the sound track of %1 has no samples").arg(path);
    return false;
  }
  s.timeBase = stream->time_base;
  s.rate = encoderTakesRate(stream->codecpar->sample_rate) ? stream->codecpar->sample_rate : 48000;
  s.channels = std::min(channels, 2);
  av_channel_layout_default(&s.layout, s.channels);
  return true;
}

int ZRSoundReader::sampleRate() const { return d_->rate; }
int ZRSoundReader::channels() const { return d_->channels; }

bool ZRSoundReader::start(double seconds, QString* error) {
  State& s = *d_;
  error->clear();
  if (!s.codec) return false;
  const double from = std::max(0.0, seconds - kPreRoll) + s.origin;
  int r = av_seek_frame(s.format, s.streamIndex, int64_t(std::floor(from / av_q2d(s.timeBase))), AVSEEK_FLAG_BACKWARD);
  if (r < 0) r = avformat_seek_file(s.format, -1, INT64_MIN, 0, 0, 0);
  if (r < 0) {
    *error = "seeking in the sound: " + zrAvErrorString(r);
    return false;
  }
  avcodec_flush_buffers(s.codec);
  swr_free(&s.swr);
  s.queue.clear();
  s.startIndex = std::llround(seconds * s.rate);
  s.delivered = s.nextIndex = 0;
  s.aligned = s.inputEnded = s.ended = false;
  return true;
}

bool ZRSoundReader::readUntil(double seconds, std::vector<float>* samples, QString* error) {
  State& s = *d_;
  error->clear();
  if (!s.codec) return false;
  const int64_t target = std::llround(seconds * s.rate);
  if (target <= s.delivered) return true;
  while (!s.ended && s.queueEnd() < target)
    if (!s.decodeMore(error) && !error->isEmpty()) return false;
  const size_t wanted = size_t(target - s.delivered) * s.channels;
  const size_t taken = std::min(wanted, s.queue.size());
  samples->insert(samples->end(), s.queue.begin(), s.queue.begin() + qsizetype(taken));
  samples->insert(samples->end(), wanted - taken, 0.0f);  // past the track's end: silence
  s.queue.erase(s.queue.begin(), s.queue.begin() + qsizetype(taken));
  s.delivered = target;
  return true;
}
