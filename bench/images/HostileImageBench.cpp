// Each hostile picture of tests/support/hostile-images (a few bytes to 64 KB declaring
// 16384 x 16384 or 65500 x 65500 pixels) read as `kavro FILE` reads it, each in a process of
// its own: the time to the answer, the peak resident memory the read added, and the answer.
//
//   hostile_image_bench [--folder=DIR] [--limit=SECONDS]
//
// A read still going after the limit (60 s; 10 s with KAVRO_BENCH_BRIEF=1) is ended and
// shown as such. Google Benchmark's flags, which runners pass to every bench, are accepted
// and ignored. Exits non-zero when no file was measured.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <algorithm>
#include <cstdio>

#include "platform/graphics/ImageIO.h"
#include "support/BenchMain.h"
#include "support/ResidentMemory.h"

namespace {

const char* failureName(platform::imageio::ReadFailure f) {
  using F = platform::imageio::ReadFailure;
  switch (f) {
    case F::None: return "opened";
    case F::NoSuchFile: return "no such file";
    case F::NoPermission: return "no permission";
    case F::NameTooLong: return "name too long";
    case F::IsFolder: return "folder";
    case F::NotRegularFile: return "not a regular file";
    case F::FileTooLarge: return "file too large";
    case F::TooManyPixels: return "too many pixels";
    case F::Damaged: return "damaged";
    case F::OutOfMemory: return "out of memory";
    case F::Unsupported: return "unsupported";
    case F::NotAnImage: return "not an image";
    case F::Stopped: return "stopped";
  }
  return "?";
}

// The child: one read, one line "ms peakKiB answer | error".
int readOne(const QString& path) {
  platform::imageio::prepare();  // the codec module is loaded before the clock starts
  const long before = kavro::bench::residentBytes() / 1024;
  QElapsedTimer clock;
  clock.start();
  QString error;
  platform::imageio::ReadFailure failure = platform::imageio::ReadFailure::None;
  const platform::Image image = platform::imageio::read(path, &error, &failure);
  const qint64 ms = clock.elapsed();
  const long peak = kavro::bench::peakResidentBytes(getpid()) / 1024;
  std::printf("%lld %ld %s | %s\n", qint64(ms), peak - before, image.isNull() ? failureName(failure) : "opened",
              qPrintable(error.section(": ", 1)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kavro::bench::preferOffscreenPlatform();
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  QString folder = QStringLiteral(KAVRO_HOSTILE_IMAGES);
  const bool brief = qgetenv("KAVRO_BENCH_BRIEF") == "1";
  int limit = brief ? 10 : 60;
  // Figures reach a pipe or file as they come.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  for (const QString& a : args) {
    if (a.startsWith("--one=")) return readOne(a.mid(6));
    if (a.startsWith("--folder=")) folder = a.mid(9);
    if (a.startsWith("--limit=")) limit = a.mid(8).toInt();
  }
  std::printf("%-30s %8s %9s %10s  %-16s %s\n", "file", "bytes", "ms", "peak MiB", "answer", "detail");
  const QFileInfoList files = QDir(folder).entryInfoList({"*.png", "*.jpg", "*.tif", "*.gif", "*.bmp", "*.jp2", "*.j2k",
                                                          "*.webp", "*.tga", "*.svg"},
                                                         QDir::Files, QDir::Name);
  int measured = 0;
  qint64 slowest = 0;
  double largest = 0;
  for (const QFileInfo& file : files) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--one=" + file.filePath()});
    QElapsedTimer clock;
    clock.start();
    const bool ended = child.waitForFinished(limit * 1000);
    if (!ended) child.kill(), child.waitForFinished();
    const QString line = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    const QStringList parts = line.section(" | ", 0, 0).split(' ');
    if (!ended || parts.size() < 3) {
      std::printf("%-30s %8lld %9lld %10s  %-16s\n", qPrintable(file.fileName()), file.size(), clock.elapsed(), "-",
                  ended ? "ended abnormally" : "still reading");
      continue;
    }
    std::printf("%-30s %8lld %9s %10.1f  %-16s %s\n", qPrintable(file.fileName()), file.size(), qPrintable(parts[0]),
                parts[1].toDouble() / 1024.0, qPrintable(parts.mid(2).join(' ')), qPrintable(line.section(" | ", 1)));
    ++measured;
    slowest = std::max(slowest, parts[0].toLongLong());
    largest = std::max(largest, parts[1].toDouble() / 1024.0);
  }
  std::printf("%d files measured; slowest answer %lld ms, largest peak %.1f MiB\n", measured, slowest, largest);
  return measured > 0 ? 0 : 1;
}
