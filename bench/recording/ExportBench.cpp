// Export of a recording: writes a 10 s 1920x1080 30 fps screen recording (H.264 in a QuickTime
// file, as the capture agent makes it), then prints
// - the MP4 export of the whole recording and of a trimmed 6 s range: seconds and speed
//   against real time, beside `ffmpeg -ss -t -c:v libx264` on the same input and range (its
//   defaults, and with our preset and quality);
// - the GIF export of the 10 s at the default step (0.2 s, 50 frames at 600x337).
// Goal: the MP4 export within 20 % of ffmpeg's time.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>

#include "ZRRecordSDK/gif/GifFixtures.h"
#include "export/ZRExportManager.h"
#include "flow/ZRMovieWriter.h"
#include "flow/ZRRecordSetting.h"
#include "support/BenchMain.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;
constexpr double kSeconds = 10.0;

double exportSeconds(const ZRAsset& asset, const QString& output, ZRTimeRange range, bool* ok) {
  QElapsedTimer timer;
  timer.start();
  bool done = false;
  ZRExportManager::sharedInstance()->exportAsset(
      asset, QUrl::fromLocalFile(output), false, range, {},
      [&](const std::optional<ZRError>& error) {
        done = !error;
        if (error) std::printf("  export failed: %s\n", qPrintable(error->localizedDescription));
      },
      nullptr);
  *ok = done;
  return timer.nsecsElapsed() / 1e9;
}

double ffmpegSeconds(const QStringList& args) {
  const QString exe = QStandardPaths::findExecutable("ffmpeg");
  if (exe.isEmpty()) return -1;
  QElapsedTimer timer;
  timer.start();
  QProcess p;
  p.start(exe, args);
  if (!p.waitForFinished(600000) || p.exitCode() != 0) return -1;
  return timer.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  kavro::bench::preferOffscreenPlatform();
  QTemporaryDir home;
  kavro::bench::useHome(home.path());
  QApplication app(argc, argv);

  const QString movie = home.path() + "/recording.mov";
  {
    ZRMovieWriter writer;
    QString error;
    if (!writer.open(movie, kWidth, kHeight, kFps, &error)) {
      std::printf("cannot write the recording: %s\n", qPrintable(error));
      return 1;
    }
    for (int i = 0; i < int(kSeconds * kFps); ++i) writer.writeFrame(giffixtures::desktopFrame(kWidth, kHeight, i), i, &error);
    if (!writer.finish(&error)) {
      std::printf("cannot finish the recording: %s\n", qPrintable(error));
      return 1;
    }
  }
  QString error;
  const auto asset = ZRAsset::assetWithURL(QUrl::fromLocalFile(movie), &error);
  if (!asset) {
    std::printf("cannot read the recording: %s\n", qPrintable(error));
    return 1;
  }
  std::printf("recording: %dx%d, %.2f s, %lld bytes\n", asset->naturalSize.width(), asset->naturalSize.height(),
              asset->duration, qint64(QFileInfo(movie).size()));

  struct Range {
    const char* name;
    ZRTimeRange range;
  };
  for (const Range& r : {Range{"whole 10 s", {0, kSeconds}}, Range{"trimmed 2-8 s", {2, 6}}}) {
    bool ok = false;
    const QString ours = home.path() + "/ours.mp4";
    const double seconds = exportSeconds(*asset, ours, r.range, &ok);
    const QStringList range = {"-ss", QString::number(r.range.start), "-t", QString::number(r.range.duration)};
    const double ffDefault = ffmpegSeconds(QStringList{"-v", "error", "-y"} + range +
                                           QStringList{"-i", movie, "-c:v", "libx264", home.path() + "/ff.mp4"});
    const double ffSame = ffmpegSeconds(QStringList{"-v", "error", "-y"} + range +
                                        QStringList{"-i", movie, "-c:v", "libx264", "-preset", "veryfast", "-crf",
                                                    "20", "-bf", "0", home.path() + "/ff-same.mp4"});
    std::printf("MP4 export, %s: ours %.2f s (%.1fx real time, %lld bytes)%s\n", r.name, seconds,
                r.range.duration / seconds, qint64(QFileInfo(ours).size()), ok ? "" : " FAILED");
    std::printf("  ffmpeg -ss -t -c:v libx264 (preset medium): %.2f s (%.1fx real time, %lld bytes); ours/ffmpeg = %.2f\n",
                ffDefault, r.range.duration / ffDefault, qint64(QFileInfo(home.path() + "/ff.mp4").size()),
                seconds / ffDefault);
    std::printf("  ffmpeg with our preset (veryfast, crf 20, no B-frames): %.2f s; ours/ffmpeg = %.2f\n", ffSame,
                seconds / ffSame);
  }

  ZRRecordSetting::sharedInstance()->setPreferredGIFTimescale(0.2f);
  bool ok = false;
  const QString gif = home.path() + "/ours.gif";
  const double gifSeconds = exportSeconds(*asset, gif, {0, kSeconds}, &ok);
  std::printf("GIF export, 10 s of 1920x1080 at 0.2 s (50 frames, 600x337): %.2f s (%.1f ms a frame, %lld bytes)%s\n",
              gifSeconds, gifSeconds * 1000 / 50, qint64(QFileInfo(gif).size()), ok ? "" : " FAILED");
  return ok ? 0 : 1;
}
