// Opening a 16000 x 16000 PNG (about 1 MB on disk, 1 GB of pixels) in the edit window: the
// time until the window has drawn the picture, the longest stretch the main thread could not
// answer meanwhile, and the peak memory the open added. With --desktop, a 3840 x 2160 desktop
// screenshot (photo-like wallpaper, terminal text) written by our own PNG writer instead
// (goal: painted within 300 ms). One open per run, since peak memory is the process's own:
//
//   large_open_bench [--road=worker|main] [--size=16000 | --desktop [--gamma]]
//
// --gamma puts a gAMA chunk in the desktop file, which leaves it to the general PNG reader
// (as files with colour chunks are) rather than our own: the two readers side by side.
//
// Google Benchmark's flags, which runners pass to every bench, are accepted and ignored.
//
// "worker" is the program's road (decoded on a worker while the window goes on); "main" reads
// and decodes on the main thread first, as the program once did.
#include <png.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <vector>

#include "editor/canvas/EditView.h"
#include "support/BenchMain.h"
#include "support/DesktopFrame.h"
#include "editwindow/EditWindowController.h"
#include "editwindow/ImageFileOpener.h"
#include "platform/graphics/ImageIO.h"
#include "platform/ui/Application.h"

namespace {

double peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

// Written a row at a time, so making the file costs no memory to speak of: translucent bands
// on a flat field, so the pixels take the premultiplying road.
bool writeLargePng(const QString& path, int side) {
  FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
  if (!file) return false;
  std::vector<png_byte> row(size_t(side) * 4);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < side; ++y) {
    const bool band = (y / 500) % 2 == 1;
    for (int x = 0; x < side; ++x) {
      png_byte* p = &row[size_t(x) * 4];
      p[0] = png_byte(40 + (x / 1000) * 12);
      p[1] = png_byte(90);
      p[2] = png_byte(160);
      p[3] = band ? 180 : 255;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

struct PaintWatch : QObject {
  bool painted = false;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted = true;
    return false;
  }
};

// A gAMA chunk (1 / 2.2) right after the header.
bool addGamma(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  QByteArray png = f.readAll();
  f.close();
  const uchar body[8] = {'g', 'A', 'M', 'A', 0, 0, 0xb1, 0x8f};
  quint32 crc = 0xffffffffu;
  for (uchar b : body) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  QByteArray chunk("\0\0\0\4", 4);
  chunk.append(reinterpret_cast<const char*>(body), 8);
  for (int i = 3; i >= 0; --i) chunk.append(char(crc >> (8 * i)));
  png.insert(33, chunk);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(png) == png.size();
}

}  // namespace

int main(int argc, char** argv) {
  kavro::bench::preferOffscreenPlatform();
  QApplication app(argc, argv);
  QString road = QStringLiteral("worker");
  int side = kavro::bench::brief() ? 4000 : 16000;  // a brief run: a smaller picture
  bool desktop = false, gamma = false;
  const char* usage = "usage: large_open_bench [--road=worker|main] [--size=16000 | --desktop [--gamma]]\n";
  for (const QString& arg : app.arguments().mid(1)) {
    if (arg.startsWith("--road="))
      road = arg.mid(7);
    else if (arg.startsWith("--size="))
      side = arg.mid(7).toInt();
    else if (arg == "--desktop")
      desktop = true;
    else if (arg == "--gamma")
      gamma = true;
    else if (!arg.startsWith("--benchmark_")) {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  if ((road != "worker" && road != "main") || side <= 0) {
    std::fputs(usage, stderr);
    return 2;
  }

  QTemporaryDir dir;
  const QString path = dir.filePath("large.png");
  const bool written = desktop ? platform::imageio::write(platform::Image(kavro::bench::desktopFrame(3840, 2160)), path,
                                                          platform::BitmapFileType::PNG)
                               : writeLargePng(path, side);
  if (!written || (desktop && gamma && !addGamma(path))) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return 1;
  }
  platform::Application::setActivationPolicy(platform::ActivationPolicy::Regular);
  EditWindowController* c = EditWindowController::sharedInstance();
  PaintWatch watch;
  c->editView()->bgImageView()->installEventFilter(&watch);
  const double baseline = peakMiB();

  // The main thread's pulse: the longest gap between ticks is how long it could not answer.
  QElapsedTimer clock;
  qint64 lastTick = 0, longestStall = 0;
  QTimer pulse;
  pulse.setInterval(5);
  QObject::connect(&pulse, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longestStall = std::max(longestStall, now - lastTick);
    lastTick = now;
  });
  pulse.start();
  clock.start();
  QString error;
  bool failed = false;
  qint64 decoded = 0, laidOut = 0;
  auto show = [&](const platform::Image& image) {
    decoded = clock.elapsed();
    failed = image.isNull();
    if (!failed) c->editImageWithSaveCheck(image, path);
    laidOut = clock.elapsed();
  };
  if (road == "main") {
    show(platform::imageio::read(path, &error));
  } else {
    ImageFileOpener::open({path}, nullptr, [&](const platform::Image& image, const QString&, ImageFileOpener::Failure why) {
      error = ImageFileOpener::reasonText(why);
      show(image);
    });
  }
  const qint64 returned = clock.elapsed();
  while (!watch.painted && !failed && clock.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 5);
  if (!watch.painted && !failed) {
    std::fprintf(stderr, "the picture was not painted within 120 s\n");
    return 1;
  }
  const qint64 firstPaint = clock.elapsed();
  const qint64 now = clock.elapsed();
  longestStall = std::max(longestStall, now - lastTick);
  if (failed) {
    std::fprintf(stderr, "the open failed: %s\n", qPrintable(error));
    return 1;
  }
  const QSize opened = desktop ? QSize(3840, 2160) : QSize(side, side);
  std::printf("open of a %d x %d %sPNG (%.1f MB on disk), %s road\n", opened.width(), opened.height(),
              desktop ? "desktop " : "", double(QFile(path).size()) / 1e6, qPrintable(road));
  std::printf("  call returned after       %6lld ms\n", static_cast<long long>(returned));
  std::printf("  image decoded             %6lld ms\n", static_cast<long long>(decoded));
  std::printf("  editor laid out           %6lld ms\n", static_cast<long long>(laidOut));
  std::printf("  first paint of the image  %6lld ms\n", static_cast<long long>(firstPaint));
  std::printf("  longest main-thread stall %6lld ms\n", static_cast<long long>(longestStall));
  std::printf("  peak RSS                  %6.0f MiB (%.0f MiB more than before the open)\n", peakMiB(),
              peakMiB() - baseline);
  c->editView()->bgImageView()->removeEventFilter(&watch);
  EditWindowController::resetSharedInstanceForTesting();
  return 0;
}
