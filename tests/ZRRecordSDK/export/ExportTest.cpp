// Exports of a known recording, judged by outside tools: MP4 and MOV through ffprobe (codec,
// size, trimmed duration, the first frame's content), GIF through ffprobe and ImageMagick
// (size, frame count, delays, which part of the movie each frame shows), cancel in the
// middle, and the failures that must not pass for success.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cmath>
#include <cstring>
#include <sys/prctl.h>

#include "ZRRecordSDK/MediaJudges.h"
#include "export/ZRExportManager.h"
#include "export/ZRFramePrefetch.h"
#include "export/ZRImageResize.h"
#include "flow/ZRMovieReader.h"
#include "flow/ZRMovieWriter.h"
#include "flow/ZRRecordSetting.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestEnvironment.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

constexpr int kWidth = 640, kHeight = 360, kFps = 30;
constexpr double kSeconds = 4.0;

// Which second of the movie a frame belongs to shows as its colour.
QColor colourOfSecond(int second) {
  static const QColor colours[] = {QColor(220, 30, 30), QColor(30, 200, 40), QColor(40, 60, 230),
                                   QColor(230, 220, 30)};
  return colours[std::clamp(second, 0, 3)];
}

using mediajudges::run;

QString probe(const QString& file, const QString& entries) {
  return QString::fromUtf8(run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of",
                                           "default=noprint_wrappers=1", file}))
      .trimmed();
}

QString field(const QString& text, const QString& name) {
  const QRegularExpression re("(?:^|\\n)" + QRegularExpression::escape(name) + "=([^\\n]*)");
  return re.match(text).captured(1);
}

// The codec names of a file's sound streams, one a line.
QString soundStreams(const QString& file) {
  return QString::fromUtf8(run("ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries", "stream=codec_name",
                                           "-of", "default=noprint_wrappers=1:nokey=1", file}))
      .trimmed();
}

// A frame of an exported movie decoded by ffmpeg at a time, as RGB.
QImage ffmpegFrameAt(const QString& file, double seconds, int width, int height) {
  const QByteArray raw = run("ffmpeg", {"-v", "error", "-ss", QString::number(seconds, 'f', 3), "-i", file,
                                        "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (raw.size() < width * height * 3) return {};
  return QImage(reinterpret_cast<const uchar*>(raw.constData()), width, height, width * 3, QImage::Format_RGB888)
      .copy();
}

bool near(QColor a, QColor b, int tolerance = 40) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UserDefaults::resetStandardUserDefaults();
    ZRRecordSetting::resetForTesting();
    ASSERT_TRUE(home.isValid());
    out = home.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    recordings = home.path() + "/.local/share/Kavro/Record";
    movie = home.path() + "/recording.mov";
    // A recording as the capture agent writes it: H.264 in a QuickTime file.
    ZRMovieWriter writer;
    QString error;
    ASSERT_TRUE(writer.open(movie, kWidth, kHeight, kFps, &error)) << error.toStdString();
    for (int i = 0; i < int(kSeconds * kFps); ++i) {
      QImage frame(kWidth, kHeight, QImage::Format_RGB32);
      frame.fill(colourOfSecond(i / kFps));
      QPainter painter(&frame);
      // A bar that walks across within each second, so frames of one second differ.
      painter.fillRect(QRect((i % kFps) * 20, 0, 20, 40), Qt::white);
      painter.end();
      ASSERT_TRUE(writer.writeFrame(frame, i, &error)) << error.toStdString();
    }
    ASSERT_TRUE(writer.finish(&error)) << error.toStdString();
    asset = ZRAsset::assetWithURL(QUrl::fromLocalFile(movie), &error);
    ASSERT_TRUE(asset) << error.toStdString();
  }
  void TearDown() override {
    ZRRecordSetting::resetForTesting();
    platform::UserDefaults::resetStandardUserDefaults();
  }

  struct Result {
    bool completed = false;
    std::optional<ZRError> error;
    std::vector<float> progress;
  };

  Result exportTo(const QString& name, bool compress, ZRTimeRange range, ZRCancelFlag cancel = nullptr,
                  std::function<void(float)> onProgress = {}, const platform::NamingGate& gate = {}) {
    Result result;
    if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
    ZRExportManager::sharedInstance()->exportAsset(
        *asset, QUrl::fromLocalFile(out + "/" + name), compress, range,
        [&](float p) {
          result.progress.push_back(p);
          if (onProgress) onProgress(p);
        },
        [&](const std::optional<ZRError>& error) {
          EXPECT_FALSE(result.completed) << "the completion came twice";
          result.completed = true;
          result.error = error;
        },
        cancel, gate);
    return result;
  }

  QStringList leftovers() const {
    return QDir(recordings).entryList(QDir::Files | QDir::NoDotAndDotDot);
  }

  kavro::testing::IsolatedHome home;
  QString out, recordings, movie;
  std::shared_ptr<const ZRAsset> asset;
};

TEST_F(ExportTest, AssetProbeReadsSizeAndDuration) {
  EXPECT_EQ(asset->naturalSize, QSize(kWidth, kHeight));
  EXPECT_NEAR(asset->duration, kSeconds, 0.05);
}

// A movie whose container tells neither its start nor its rate before its packets are read
// (an MPEG transport stream, starting at 1.4 s, whose seeks land on the key frame after the
// time) is probed: its size, its length and a trimmed export of it come out as for a
// recording, from the range's first frame on.
TEST_F(ExportTest, AMovieWhoseHeaderTellsLittleIsProbed) {
  const QString stream = home.path() + "/stream.ts";
  run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3",
                 "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "0", "-f", "mpegts", stream});
  QString error;
  asset = ZRAsset::assetWithURL(QUrl::fromLocalFile(stream), &error);
  ASSERT_TRUE(asset) << error.toStdString();
  EXPECT_EQ(asset->naturalSize, QSize(320, 240));
  EXPECT_NEAR(asset->duration, 3.0, 0.05);
  const Result r = exportTo("from-stream.mp4", false, {0.4, 2.0});
  ASSERT_TRUE(r.completed);
  ASSERT_FALSE(r.error) << r.error->localizedDescription.toStdString();
  const QString file = out + "/from-stream.mp4";
  const QString counted = QString::fromUtf8(run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                            "-show_entries", "stream=nb_read_frames", "-of",
                                                            "default=noprint_wrappers=1:nokey=1", file}))
                              .trimmed();
  EXPECT_EQ(counted.toInt(), 50);
  const QString probed = probe(file, "stream=r_frame_rate,start_time,duration");
  EXPECT_EQ(field(probed, "r_frame_rate"), "25/1");
  EXPECT_EQ(field(probed, "start_time").toDouble(), 0.0);
  EXPECT_NEAR(field(probed, "duration").toDouble(), 2.0, 0.05);
}

TEST_F(ExportTest, MoviesKeepTheSizeAndLastAsLongAsTheTrimmedRange) {
  struct Case {
    const char* name;
    bool compress;
    ZRTimeRange range;
    const char* format;  // as ffprobe names the container
  };
  for (const Case& c : {Case{"trim.mp4", false, {1.0, 2.0}, "mov,mp4,m4a,3gp,3g2,mj2"},
                        Case{"trim.MOV", true, {0.5, 1.5}, "mov,mp4,m4a,3gp,3g2,mj2"},
                        Case{"whole.mov", false, {0, kSeconds}, "mov,mp4,m4a,3gp,3g2,mj2"}}) {
    SCOPED_TRACE(c.name);
    const Result r = exportTo(c.name, c.compress, c.range);
    ASSERT_TRUE(r.completed);
    ASSERT_FALSE(r.error) << r.error->localizedDescription.toStdString();
    ASSERT_FALSE(r.progress.empty());
    EXPECT_FLOAT_EQ(r.progress.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()));
    const QString file = out + "/" + c.name;
    const QString stream = probe(file, "stream=codec_name,width,height:format=format_name,duration");
    EXPECT_EQ(field(stream, "codec_name"), "h264");
    EXPECT_EQ(field(stream, "width").toInt(), kWidth);
    EXPECT_EQ(field(stream, "height").toInt(), kHeight);
    EXPECT_EQ(field(stream, "format_name"), c.format);
    EXPECT_NEAR(field(stream, "duration").toDouble(), c.range.duration, 0.05);
    // A recording without sound gives a movie without sound.
    EXPECT_EQ(soundStreams(file), "");
    // The brand tells the two containers apart: QuickTime files say "qt".
    const QString brand =
        QString::fromUtf8(run("ffprobe", {"-v", "error", "-show_entries", "format_tags=major_brand", "-of",
                                          "default=noprint_wrappers=1:nokey=1", file}))
            .trimmed();
    EXPECT_EQ(brand == "qt", QString(c.name).toLower().endsWith(".mov")) << brand.toStdString();
    // The movie starts with the recording's frame at the range start.
    const QImage first = ffmpegFrameAt(file, 0, kWidth, kHeight);
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(near(first.pixelColor(kWidth / 2, kHeight / 2), colourOfSecond(int(c.range.start))))
        << first.pixelColor(kWidth / 2, kHeight / 2).name().toStdString();
  }
  EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

// How far two frames are apart in a strip: the mean of every channel's absolute difference.
double meanDifference(const QImage& a, const QImage& b, const QRect& strip) {
  double sum = 0;
  for (int y = strip.top(); y <= strip.bottom(); ++y)
    for (int x = strip.left(); x <= strip.right(); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue());
    }
  return sum / (3.0 * strip.width() * strip.height());
}

// A range that starts between key frames (every 2 s) opens with the very frame on screen at
// its start, not the key frame the decoding began at nor a neighbour, ends with the last frame
// that starts inside it, and holds the range's frames, no more, timed from 0: ffmpeg decodes
// both files, and the walking bar tells frames apart.
TEST_F(ExportTest, TrimmedMoviesOpenWithTheFrameAtTheRangeStartAndHoldTheRangesFrames) {
  struct Case {
    const char* name;
    ZRTimeRange range;
  };
  for (const Case& c : {Case{"start.mp4", {1.4, 1.0}}, Case{"start.mov", {2.5, 1.2}}}) {
    SCOPED_TRACE(c.name);
    const Result r = exportTo(c.name, false, c.range);
    ASSERT_TRUE(r.completed);
    ASSERT_FALSE(r.error) << r.error->localizedDescription.toStdString();
    const QString file = out + "/" + c.name;
    const QString stream = probe(file, "stream=nb_read_frames,duration,start_time");
    const QString counted = QString::fromUtf8(run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                              "-show_entries", "stream=nb_read_frames", "-of",
                                                              "default=noprint_wrappers=1:nokey=1", file}))
                                .trimmed();
    const int frames = int(std::lround(c.range.duration * kFps));
    EXPECT_EQ(counted.toInt(), frames);
    EXPECT_NEAR(field(stream, "duration").toDouble(), c.range.duration, 0.05);
    EXPECT_EQ(field(stream, "start_time").toDouble(), 0.0) << field(stream, "start_time").toStdString();
    const int startFrame = int(std::lround(c.range.start * kFps));
    const QRect strip(0, 0, kWidth, 40);
    // The export's frame `index` is the recording's frame `source`, not one beside it.
    const auto expectFrame = [&](int index, int source, const char* which) {
      SCOPED_TRACE(which);
      const QImage frame = ffmpegFrameAt(file, (index - 0.1) / kFps, kWidth, kHeight);
      ASSERT_FALSE(frame.isNull());
      double differences[3];
      for (int k = 0; k < 3; ++k) {
        const QImage original = ffmpegFrameAt(movie, (source + k - 1 - 0.1) / kFps, kWidth, kHeight);
        ASSERT_FALSE(original.isNull());
        differences[k] = meanDifference(frame, original, strip);
      }
      // The bar moves 20 pixels a frame: a neighbour differs by about 800 pixels of the strip.
      EXPECT_LT(differences[1], 3.0) << "the frame itself";
      EXPECT_GT(differences[0], 3 * differences[1] + 3.0) << "the frame before";
      EXPECT_GT(differences[2], 3 * differences[1] + 3.0) << "the frame after";
      if (index == 0) {
        // The key frame the decoding began at is not the first frame either.
        const QImage key = ffmpegFrameAt(movie, 2.0 * std::floor(c.range.start / 2.0), kWidth, kHeight);
        EXPECT_GT(meanDifference(frame, key, strip), 3 * differences[1] + 3.0);
      }
    };
    expectFrame(0, startFrame, "the first frame");
    expectFrame(frames - 1, startFrame + frames - 1, "the last frame");
  }
}

// Sound fixtures: 6 s of moving picture whose sound is silent for 3 s, then a 440 Hz tone at
// half of full scale; one written as the capture agent writes (48 kHz stereo), one made by
// ffmpeg (25 fps, 44.1 kHz mono, MPEG-4; its sine source plays at an eighth of full scale).
constexpr double kToneFrom = 3.0, kSoundSeconds = 6.0;

void writeRecordingWithTone(const QString& path) {
  constexpr int rate = 48000, fps = 30, w = 320, h = 240;
  ZRMovieWriter writer;
  ZRMovieWriter::Options options;
  options.sampleRate = rate;
  options.channels = 2;
  QString error;
  ASSERT_TRUE(writer.open(path, w, h, fps, &error, options)) << error.toStdString();
  std::vector<float> samples;
  for (int i = 0; i < int(kSoundSeconds * fps); ++i) {
    QImage frame(w, h, QImage::Format_RGB32);
    frame.fill(Qt::darkCyan);
    QPainter(&frame).fillRect(QRect((i * 7) % w, 0, 16, h), Qt::white);
    ASSERT_TRUE(writer.writeFrame(frame, i, &error)) << error.toStdString();
    samples.clear();
    for (int n = i * rate / fps; n < (i + 1) * rate / fps; ++n) {
      const double t = double(n) / rate;
      const float v = t >= kToneFrom ? float(0.5 * std::sin(2 * M_PI * 440 * t)) : 0.0f;
      samples.insert(samples.end(), {v, v});
    }
    ASSERT_TRUE(writer.writeAudio(samples.data(), int(samples.size() / 2), &error)) << error.toStdString();
  }
  ASSERT_TRUE(writer.finish(&error)) << error.toStdString();
}

void makeToneMovieWithFfmpeg(const QString& path) {
  run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                 QString("testsrc=size=320x240:rate=25:duration=%1").arg(kSoundSeconds), "-f", "lavfi", "-i",
                 QString("sine=frequency=440:sample_rate=44100:samples_per_frame=441:duration=%1,volume=volume=4,"
                         "volume=volume=0:enable='lt(t,%2)'")
                     .arg(kSoundSeconds)
                     .arg(kToneFrom),
                 "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "1", path});
}

// The first sound stream of a file decoded by ffmpeg to mono float samples.
std::vector<float> decodedSound(const QString& file, int rate) {
  const QByteArray raw = run("ffmpeg", {"-nostdin", "-v", "error", "-i", file, "-map", "0:a:0", "-ac", "1", "-ar",
                                        QString::number(rate), "-f", "f32le", "-"});
  std::vector<float> samples(size_t(raw.size()) / sizeof(float));
  std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
  return samples;
}

TEST_F(ExportTest, MoviesCarryTheSoundOfTheTrimmedRangeInStepWithThePicture) {
  const QString ours = home.path() + "/tone.mov", theirs = home.path() + "/tone-ffmpeg.mp4";
  writeRecordingWithTone(ours);
  makeToneMovieWithFfmpeg(theirs);
  struct Case {
    const char* name;
    QString source;
    bool compress;
    ZRTimeRange range;
    double frame;    // seconds of one frame of the source
    bool direct;     // through the movie export the clipboard road calls
  };
  for (const Case& c : {Case{"sound.mp4", ours, false, {2.0, 3.0}, 1.0 / 30, false},
                        Case{"sound.mov", ours, true, {2.5, 3.5}, 1.0 / 30, true},
                        Case{"ffmpeg.mov", theirs, false, {2.0, 3.0}, 1.0 / 25, false},
                        Case{"ffmpeg.mp4", theirs, true, {1.0, 4.0}, 1.0 / 25, true}}) {
    SCOPED_TRACE(c.name);
    QString error;
    const auto source = ZRAsset::assetWithURL(QUrl::fromLocalFile(c.source), &error);
    ASSERT_TRUE(source) << error.toStdString();
    const QString file = out + "/" + c.name;
    bool completed = false;
    const auto completion = [&](const std::optional<ZRError>& e) {
      completed = true;
      EXPECT_FALSE(e) << e->localizedDescription.toStdString();
    };
    if (c.direct)
      ZRExportManager::sharedInstance()->exportVedioFromAsset(*source, QUrl::fromLocalFile(file), c.compress, c.range,
                                                              {}, completion, nullptr);
    else
      ZRExportManager::sharedInstance()->exportAsset(*source, QUrl::fromLocalFile(file), c.compress, c.range, {},
                                                     completion, nullptr);
    ASSERT_TRUE(completed);
    EXPECT_EQ(soundStreams(file), "aac");
    const double video = field(probe(file, "stream=duration"), "duration").toDouble();
    const double audio =
        QString::fromUtf8(run("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                          "stream=duration", "-of", "default=noprint_wrappers=1:nokey=1", file}))
            .trimmed()
            .toDouble();
    EXPECT_NEAR(video, c.range.duration, c.frame);
    EXPECT_NEAR(audio, video, c.frame);
    // ffmpeg's own decode: silence until the tone's moment in the range, the tone after it.
    constexpr int rate = 8000;
    const std::vector<float> samples = decodedSound(file, rate);
    EXPECT_NEAR(double(samples.size()) / rate, c.range.duration, c.frame);
    const auto onset = std::find_if(samples.begin(), samples.end(), [](float v) { return std::fabs(v) > 0.1f; });
    ASSERT_NE(onset, samples.end()) << "no tone in the export";
    EXPECT_NEAR(double(onset - samples.begin()) / rate, kToneFrom - c.range.start, c.frame);
    double energy = 0;
    const auto toneFrom = onset + rate / 10;
    for (auto it = toneFrom; it < samples.end(); ++it) energy += double(*it) * *it;
    const double rms = std::sqrt(energy / double(std::max<std::ptrdiff_t>(1, samples.end() - toneFrom)));
    EXPECT_GT(20 * std::log10(rms), -12.0) << "the tone is at -9 dBFS in the recording";
  }
  EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

TEST_F(ExportTest, UnknownExtensionGetsMp4Added) {
  const Result r = exportTo("clip.webm", false, {0, 1});
  ASSERT_TRUE(r.completed);
  ASSERT_FALSE(r.error);
  EXPECT_FALSE(QFileInfo::exists(out + "/clip.webm"));
  EXPECT_EQ(field(probe(out + "/clip.webm.mp4", "format=format_name"), "format_name"), "mov,mp4,m4a,3gp,3g2,mj2");
}

// The encoder writes the settings it ran with into the movie, as text. An export keeps the
// preset's look-ahead and frames in order, with its work spread over the threads the export
// promises: the look-ahead split over threads of its own beside the frame threads.
TEST_F(ExportTest, MoviesRecordTheEncoderSettingsTheExportPromises) {
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "full quality");
    const Result r = exportTo("settings.mp4", compress, {0, 2});
    ASSERT_TRUE(r.completed);
    ASSERT_FALSE(r.error) << r.error->localizedDescription.toStdString();
    QFile file(out + "/settings.mp4");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.read(1 << 20);
    const qsizetype at = bytes.indexOf("options: ");
    ASSERT_GE(at, 0) << "the encoder wrote no settings";
    QMap<QByteArray, QByteArray> settings;
    for (const QByteArray& item : bytes.mid(at + 9, bytes.indexOf('\0', at) - at - 9).split(' ')) {
      const qsizetype eq = item.indexOf('=');
      if (eq > 0) settings[item.left(eq)] = item.mid(eq + 1);
    }
    struct Expected {
      const char* key;
      QByteArray value;
    };
    for (const Expected& e : {Expected{"crf", compress ? "28.0" : "20.0"}, Expected{"bframes", "0"},
                              Expected{"keyint", QByteArray::number(2 * kFps)},
                              // the veryfast preset's look-ahead, feeding the macroblock tree
                              Expected{"rc_lookahead", "10"}, Expected{"mbtree", "1"},
                              Expected{"threads", QByteArray::number(ZRExportManager::movieThreads())},
                              Expected{"lookahead_threads", QByteArray::number(ZRExportManager::kMovieLookaheadThreads)},
                              Expected{"sliced_threads", "0"}})
      EXPECT_EQ(settings.value(e.key).toStdString(), e.value.toStdString()) << e.key;
  }
}

using mediajudges::GifProbe;
using mediajudges::ffprobeGif;
using mediajudges::identifyGif;

TEST_F(ExportTest, GifFramesSampleTheRangeAtTheStepWithTheStepAsDelay) {
  struct Case {
    const char* name;
    bool compress;
    float step;
    ZRTimeRange range;
    QSize size;
    int frames;
    int delay;  // hundredths
  };
  // 640 x 360 is above 600 on its long side: 600 / 640 scales it; compressed, by 0.7 more.
  for (const Case& c : {Case{"a.gif", false, 0.2f, {1.0, 2.0}, QSize(600, 337), 10, 20},
                        Case{"b.GIF", true, 0.5f, {0.0, 4.0}, QSize(420, 236), 8, 50},
                        // A step below two hundredths still plays at the slowest speed players keep.
                        Case{"c.gif", false, 0.01f, {2.0, 0.05}, QSize(600, 337), 5, 2},
                        // A range shorter than the step still gives one frame.
                        Case{"d.gif", false, 0.2f, {3.0, 0.1}, QSize(600, 337), 1, 20}}) {
    SCOPED_TRACE(c.name);
    ZRRecordSetting::sharedInstance()->setPreferredGIFTimescale(c.step);
    const Result r = exportTo(c.name, c.compress, c.range);
    ASSERT_TRUE(r.completed);
    ASSERT_FALSE(r.error) << r.error->localizedDescription.toStdString();
    ASSERT_GE(r.progress.size(), 3u);
    EXPECT_FLOAT_EQ(r.progress.front(), 0.045f);
    EXPECT_NEAR(r.progress[r.progress.size() - 2], 0.9f, 1e-5);
    EXPECT_FLOAT_EQ(r.progress.back(), 1.0f);
    const QString file = out + "/" + c.name;
    for (const GifProbe& p : {ffprobeGif(file), identifyGif(file)}) {
      EXPECT_EQ(QSize(p.width, p.height), c.size);
      EXPECT_EQ(int(p.delays.size()), c.frames);
      for (int d : p.delays) EXPECT_EQ(d, c.delay);
    }
  }
  EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

TEST_F(ExportTest, GifFramesShowTheirOwnMomentOfTheRecording) {
  ZRRecordSetting::sharedInstance()->setPreferredGIFTimescale(0.5f);
  const Result r = exportTo("moments.gif", false, {0.25, 3.5});
  ASSERT_FALSE(r.error);
  // Frames at 0.25, 0.75, ... 3.25 s; ImageMagick's own decode of each.
  const QByteArray raw = run("convert", {out + "/moments.gif", "-coalesce", "-depth", "8", "rgb:-"});
  const int w = 600, h = 337, frameBytes = w * h * 3;
  ASSERT_EQ(raw.size(), 7 * frameBytes);
  for (int i = 0; i < 7; ++i) {
    const double t = 0.25 + 0.5 * i;
    const QImage frame(reinterpret_cast<const uchar*>(raw.constData()) + i * frameBytes, w, h, w * 3,
                       QImage::Format_RGB888);
    EXPECT_TRUE(near(frame.pixelColor(w / 2, h - 20), colourOfSecond(int(t)), 30)) << "frame " << i;
    // The walking bar stands where the recording had it at that moment (frame index within
    // its second, 20 pixels a frame, scaled by 600 / 640).
    const int index = int(std::floor(t * kFps + 1e-6)) % kFps;
    const int barCentre = int((index * 20 + 10) * 600.0 / 640.0);
    EXPECT_GT(frame.pixelColor(barCentre, 10).lightness(), 200) << "frame " << i;
  }
}

TEST_F(ExportTest, CancelInTheMiddleOrAtTheEndLeavesNoOutputAndNoTemporaryFile) {
  // Cancelled at the first report past `at`, in the middle; or, with `at` 1, at the last
  // moment: the output is complete and its gate, instead of naming it, cancels.
  const struct {
    const char* name;
    float at;
  } cases[] = {{"cancel.mp4", 0.3f}, {"cancel.gif", 0.3f}, {"cancel-sound.mov", 0.3f},
               {"late.gif", 1.0f},   {"late.mp4", 1.0f}};
  for (const auto& [name, at] : cases) {
    SCOPED_TRACE(name);
    if (QString(name).contains("sound")) {
      const QString tone = home.path() + "/tone.mov";
      writeRecordingWithTone(tone);
      QString error;
      asset = ZRAsset::assetWithURL(QUrl::fromLocalFile(tone), &error);
      ASSERT_TRUE(asset) << error.toStdString();
    }
    ZRRecordSetting::sharedInstance()->setPreferredGIFTimescale(0.1f);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    int reports = 0, asked = 0;
    bool sawTemporary = false;
    const Result r = exportTo(
        name, false, {0, kSeconds}, cancel,
        [&](float p) {
          if (p >= at && ++reports == 1) {
            sawTemporary = !leftovers().isEmpty();
            cancel->store(true);
          }
        },
        [&](const std::function<int()>&) {
          ++asked;
          sawTemporary = !leftovers().isEmpty();
          if (at >= 1.0f) cancel->store(true);
        });
    EXPECT_TRUE(sawTemporary);
    EXPECT_EQ(asked, at >= 1.0f ? 1 : 0);
    EXPECT_FALSE(r.completed) << "a cancelled export reports nothing";
    EXPECT_TRUE(r.progress.empty() || r.progress.back() < 1.0f);
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
  }
}

// The output is whole when its gate names it, and only then does the progress reach 1.0.
TEST_F(ExportTest, ProgressIsWholeOnlyOnceTheCompleteOutputHasItsName) {
  ZRRecordSetting::sharedInstance()->setPreferredGIFTimescale(0.1f);
  for (const QString name : {"named.gif", "named.mp4"}) {
    SCOPED_TRACE(name.toStdString());
    const QString path = out + "/" + name;
    std::vector<bool> namedAtReport;
    bool named = false;
    const Result r = exportTo(
        name, false, {0, kSeconds}, nullptr, [&](float) { namedAtReport.push_back(QFileInfo::exists(path)); },
        [&](const std::function<int()>& takeName) {
          EXPECT_FALSE(QFileInfo::exists(path));
          named = takeName() == 0;
        });
    ASSERT_TRUE(r.completed);
    ASSERT_FALSE(r.error) << r.error->localizedDescription.toStdString();
    ASSERT_TRUE(named);
    ASSERT_FALSE(r.progress.empty());
    for (size_t i = 0; i < r.progress.size(); ++i)
      EXPECT_EQ(r.progress[i] >= 1.0f, bool(namedAtReport[i])) << "report " << i << ": " << r.progress[i];
    EXPECT_EQ(r.progress.back(), 1.0f);
  }
}

TEST_F(ExportTest, ExportsThatCannotProduceAnythingFail) {
  // A previous file at the output stays as it was.
  const QString kept = out + "/kept.mp4";
  QFile previous(kept);
  ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
  previous.write("previous");
  previous.close();

  const Result empty = exportTo("kept.mp4", false, {1.0, 0.0});
  ASSERT_TRUE(empty.completed);
  ASSERT_TRUE(empty.error);
  EXPECT_TRUE(empty.progress.empty() || empty.progress.back() < 1.0f);

  ZRRecordSetting::sharedInstance()->setPreferredGIFTimescale(0.0f);
  const Result zeroStep = exportTo("zero.gif", false, {0, 1});
  ASSERT_TRUE(zeroStep.completed);
  ASSERT_TRUE(zeroStep.error);
  EXPECT_TRUE(zeroStep.error->localizedDescription.contains("step"));
  EXPECT_FALSE(QFileInfo::exists(out + "/zero.gif"));

  ZRAsset missing;
  missing.url = QUrl::fromLocalFile(home.path() + "/no-such.mov");
  missing.naturalSize = QSize(kWidth, kHeight);
  bool called = false;
  ZRExportManager::sharedInstance()->exportAsset(
      missing, QUrl::fromLocalFile(kept), false, {0, 1}, {},
      [&](const std::optional<ZRError>& error) {
        called = true;
        EXPECT_TRUE(error);
      },
      nullptr);
  EXPECT_TRUE(called);

  QFile check(kept);
  ASSERT_TRUE(check.open(QIODevice::ReadOnly));
  EXPECT_EQ(check.readAll(), QByteArray("previous"));
  EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

TEST(GifSize, LongSideAtMost600Or420Compressed) {
  struct Case {
    QSize natural;
    bool compress;
    QSize gif;
  };
  for (const Case& c : {Case{{1920, 1080}, false, {600, 337}}, Case{{1920, 1080}, true, {420, 236}},
                        Case{{1440, 900}, false, {599, 374}}, Case{{1440, 900}, true, {419, 262}},
                        Case{{500, 300}, false, {500, 300}}, Case{{500, 300}, true, {349, 209}},
                        Case{{0, 0}, false, {0, 0}}}) {
    EXPECT_EQ(ZRExportManager::destGIFSize(c.natural, c.compress), c.gif) << c.natural.width() << "x" << c.compress;
  }
}

TEST(GifSize, FrameCountAndDelay) {
  EXPECT_EQ(ZRExportManager::gifFrameCount({0, 10}, 0.2f), 50);
  EXPECT_EQ(ZRExportManager::gifFrameCount({0, 0.1}, 0.2f), 1);
  EXPECT_EQ(ZRExportManager::gifFrameCount({0, 1}, 0.0f), 0);
  EXPECT_EQ(ZRExportManager::gifFrameCount({0, 1}, -1.0f), 0);
  EXPECT_DOUBLE_EQ(ZRExportManager::gifFrameDelay(0.2f), 0.2);
  EXPECT_DOUBLE_EQ(ZRExportManager::gifFrameDelay(0.125f), 0.13);
  EXPECT_DOUBLE_EQ(ZRExportManager::gifFrameDelay(0.001f), 0.02);
}

TEST(ImageResize, DrawsToTheExactPixelSizeOnEitherScreen) {
  QImage source(64, 40, QImage::Format_ARGB32_Premultiplied);
  source.fill(QColor(10, 120, 200));
  const platform::Image image(source, 1.0);
  for (double scale : {1.0, 2.0}) {
    const platform::Image resized = imageresize::imageByResizing(image, QSizeF(320, 200), scale);
    EXPECT_EQ(resized.pixelSize(), QSize(320, 200)) << scale;
    EXPECT_EQ(resized.size(), QSizeF(320, 200)) << scale;
    EXPECT_TRUE(near(resized.qimage().pixelColor(160, 100), QColor(10, 120, 200), 3)) << scale;
  }
  EXPECT_TRUE(imageresize::convert2Xto1XImage(platform::Image(), 2.0).isNull());
  EXPECT_EQ(imageresize::convert2Xto1XImage(image, 1.0), image);
}

TEST(MovieWriter, FramesSentToWarmTheEncoderUpAreLeftOutOfTheMovie) {
  kavro::testing::IsolatedHome home;
  // Threads that take a frame each hold frames back, which come out among the movie's; threads
  // that share each frame (as recordings use them) hold none.
  for (const bool sliceThreads : {false, true}) {
    SCOPED_TRACE(sliceThreads ? "slice threads" : "frame threads");
    const QString movie = home.path() + (sliceThreads ? "/sliced.mov" : "/warmed.mov");
    ZRMovieWriter writer;
    QString error;
    ZRMovieWriter::Options options;
    options.threads = 4;
    options.sliceThreads = sliceThreads;
    ASSERT_TRUE(writer.prepare(kWidth, kHeight, kFps, &error, options)) << error.toStdString();
    QImage red(kWidth, kHeight, QImage::Format_RGB32);
    red.fill(QColor(220, 30, 30));
    ASSERT_TRUE(writer.warmUp(red, 8, &error)) << error.toStdString();
    ASSERT_TRUE(writer.attach(movie, &error)) << error.toStdString();
    for (int i = 0; i < 10; ++i) {
      QImage frame(kWidth, kHeight, QImage::Format_RGB32);
      frame.fill(colourOfSecond(1 + i / 5));
      ASSERT_TRUE(writer.writeFrame(frame, i, &error)) << error.toStdString();
    }
    ASSERT_TRUE(writer.finish(&error)) << error.toStdString();
    const QString frames = QString::fromUtf8(run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                             "frame=pts_time,key_frame", "-of", "csv=p=0", movie}))
                               .trimmed();
    const QStringList lines = frames.split('\n');
    ASSERT_EQ(lines.size(), 10) << frames.toStdString();
    EXPECT_EQ(lines.first().trimmed(), "1,0.000000") << "the movie starts with a key frame at 0";
    const QImage first = ffmpegFrameAt(movie, 0, kWidth, kHeight);
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(near(first.pixelColor(100, 100), colourOfSecond(1))) << qPrintable(first.pixelColor(100, 100).name());
    const QImage last = ffmpegFrameAt(movie, 9.0 / kFps, kWidth, kHeight);
    ASSERT_FALSE(last.isNull());
    EXPECT_TRUE(near(last.pixelColor(100, 100), colourOfSecond(2))) << qPrintable(last.pixelColor(100, 100).name());
  }
}

// The encoder asks huge pages for output buffers it fills only in part; while a writer lives the
// process takes small pages, so those buffers hold only what is written, and afterwards it is as
// before.
TEST(MovieWriter, TheEncoderIsMadeAndRunInSmallPages) {
  const int before = prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0);
  ASSERT_GE(before, 0) << "a kernel without the setting";
  ASSERT_EQ(prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0), 0);
  {
    ZRMovieWriter writer;
    QString error;
    ZRMovieWriter::Options options;
    options.threads = 4;
    options.sliceThreads = true;
    options.qp = 20;
    ASSERT_TRUE(writer.prepare(kWidth, kHeight, kFps, &error, options)) << error.toStdString();
    EXPECT_EQ(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0), 1);
  }
  EXPECT_EQ(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0), 0);
  prctl(PR_SET_THP_DISABLE, before, 0, 0, 0);
}

// Screen images come into the movie at its size whatever their own: of its size, one pixel
// wider and taller than a movie asked for at that odd size (its last column and row are left
// out), and twice as large (scaled); the colours stay where they were.
TEST(MovieWriter, ImagesOfAnySizeKeepTheirColoursInPlace) {
  kavro::testing::IsolatedHome home;
  const QColor left(220, 30, 30), right(40, 60, 230), edge(255, 255, 255);
  struct Case {
    QSize movie, image;
  };
  for (const Case& c : {Case{{kWidth, kHeight}, {kWidth, kHeight}}, Case{{kWidth + 1, kHeight + 1}, {kWidth + 1, kHeight + 1}},
                        Case{{kWidth, kHeight}, {2 * kWidth, 2 * kHeight}}}) {
    const QSize size = c.image;
    SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
    const QString movie = home.path() + QString("/size-%1.mov").arg(size.width());
    ZRMovieWriter writer;
    QString error;
    ASSERT_TRUE(writer.open(movie, c.movie.width(), c.movie.height(), kFps, &error)) << error.toStdString();
    QImage image(size, QImage::Format_RGB32);
    image.fill(right);
    QPainter(&image).fillRect(QRect(0, 0, size.width() / 2, size.height()), left);
    if (size.width() % 2) {  // the column and row the movie leaves out
      QPainter painter(&image);
      painter.fillRect(QRect(size.width() - 1, 0, 1, size.height()), edge);
      painter.fillRect(QRect(0, size.height() - 1, size.width(), 1), edge);
    }
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.writeFrame(image, i, &error)) << error.toStdString();
    ASSERT_TRUE(writer.finish(&error)) << error.toStdString();
    const QImage frame = ffmpegFrameAt(movie, 0, kWidth, kHeight);
    ASSERT_FALSE(frame.isNull());
    for (const auto& [point, colour] :
         {std::pair{QPoint(2, 2), left}, std::pair{QPoint(kWidth / 2 - 4, kHeight / 2), left},
          std::pair{QPoint(kWidth / 2 + 4, kHeight / 2), right}, std::pair{QPoint(kWidth - 1, kHeight - 1), right},
          std::pair{QPoint(kWidth - 1, 0), right}}) {
      EXPECT_TRUE(near(frame.pixelColor(point), colour, 24))
          << point.x() << "," << point.y() << " " << qPrintable(frame.pixelColor(point).name());
    }
  }
}

// Frames converted ahead into pictures of the encoder's format (as a recording queues them)
// give the same movie as images sent whole: each picture at its index, a picture reused
// after it was sent, and the last one held until the end.
TEST(MovieWriter, PicturesConvertedAheadAreWrittenAtTheirIndexAndTheLastIsHeld) {
  kavro::testing::IsolatedHome home;
  const QString movie = home.path() + "/pictures.mov";
  ZRMovieWriter writer;
  QString error;
  ZRMovieWriter::Options options;
  options.threads = 4;
  options.sliceThreads = true;
  ASSERT_TRUE(writer.open(movie, kWidth, kHeight, kFps, &error, options)) << error.toStdString();
  AVFrame* pictures[2] = {writer.newPicture(), writer.newPicture()};
  ASSERT_TRUE(pictures[0] && pictures[1]);
  // Frames 0-9 red, 10-19 green, then frame 25 blue, held to frame 40: pictures in turn, as
  // the recording's pool hands them out.
  std::vector<std::pair<int, QColor>> sent;
  for (int i = 0; i < 20; ++i) sent.push_back({i, colourOfSecond(i / 10)});
  sent.push_back({25, colourOfSecond(2)});
  for (size_t n = 0; n < sent.size(); ++n) {
    QImage frame(kWidth, kHeight, n % 2 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    frame.fill(sent[n].second);
    AVFrame* picture = pictures[n % 2];
    ASSERT_TRUE(writer.convert(frame, picture, &error)) << error.toStdString();
    ASSERT_TRUE(writer.writePicture(picture, sent[n].first, &error)) << error.toStdString();
    // An index that does not move forward is left out, as for images.
    ASSERT_TRUE(writer.writePicture(picture, sent[n].first, &error)) << error.toStdString();
  }
  // The picture sent last is overwritten only after another was sent: the hold shows blue.
  ASSERT_TRUE(writer.holdLastFrameUntil(40, &error)) << error.toStdString();
  ASSERT_TRUE(writer.finish(&error)) << error.toStdString();
  for (AVFrame*& p : pictures) av_frame_free(&p);
  EXPECT_NEAR(probe(movie, "format=duration").section('=', 1).toDouble(), 40.0 / kFps, 0.01);
  const QString frames = QString::fromUtf8(run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                           "frame=pts_time", "-of", "csv=p=0", movie}))
                             .trimmed();
  QStringList starts;
  for (const QString& line : frames.split('\n'))
    if (const QString t = line.section(',', 0, 0).trimmed(); !t.isEmpty()) starts << t;
  EXPECT_EQ(starts.size(), 22) << frames.toStdString();
  EXPECT_EQ(starts.value(20), "0.833333");
  EXPECT_EQ(starts.value(21), "1.300000");
  // ffmpeg's seek gives the first frame that starts at or after the time.
  for (const auto& [index, colour] : {std::pair{0, colourOfSecond(0)}, std::pair{15, colourOfSecond(1)},
                                      std::pair{19, colourOfSecond(1)}, std::pair{25, colourOfSecond(2)},
                                      std::pair{39, colourOfSecond(2)}}) {
    const QImage frame = ffmpegFrameAt(movie, std::max(0.0, (index - 0.1) / kFps), kWidth, kHeight);
    ASSERT_FALSE(frame.isNull()) << index;
    EXPECT_TRUE(near(frame.pixelColor(kWidth / 2, kHeight / 2), colour, 20))
        << index << " " << qPrintable(frame.pixelColor(kWidth / 2, kHeight / 2).name());
  }
}

// The decoding ahead of an export hands the frames of a range over in order, each with the
// start of the next; an end before the taker took them all stops it without waiting for them.
TEST_F(ExportTest, FramesDecodedAheadComeInOrderAndStopWhenLeft) {
  {
    ZRFramePrefetch frames(movie, 1.0, 2.0, 3);
    ZRFramePrefetch::Frame f;
    QString error;
    std::vector<std::pair<double, double>> times;
    while (frames.next(&f, &error)) {
      times.push_back({f.time, f.nextTime});
      EXPECT_EQ(f.frame->width, kWidth);
      av_frame_free(&f.frame);
    }
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(times.size(), size_t(kFps));
    EXPECT_NEAR(times.front().first, 1.0, 1e-3);
    EXPECT_NEAR(times.back().second, 2.0, 1e-3);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_DOUBLE_EQ(times[i].first, times[i - 1].second) << i;
  }
  {
    // Taken once, then left with its decoder waiting on a full queue.
    ZRFramePrefetch frames(movie, 0, kSeconds, 2);
    ZRFramePrefetch::Frame f;
    QString error;
    ASSERT_TRUE(frames.next(&f, &error));
    av_frame_free(&f.frame);
  }
  ZRFramePrefetch missing(home.path() + "/none.mov", 0, 1);
  ZRFramePrefetch::Frame f;
  QString error;
  EXPECT_FALSE(missing.next(&f, &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(MovieReader, BadFilesAreRefusedWithAReason) {
  kavro::testing::IsolatedHome home;
  const QString junk = home.path() + "/junk.mov";
  QFile f(junk);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(4096, 'x'));
  f.close();
  for (const QString& path : {junk, home.path() + "/missing.mov", home.path()}) {
    ZRMovieReader reader;
    QString error;
    EXPECT_FALSE(reader.open(path, &error)) << path.toStdString();
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(reader.frameAtTime(0, &error), nullptr);
  }
}

}  // namespace
