// kavro-sticker-art: draws sticker art for the program in a process of its own, so a page or
// picture that would take minutes or gigabytes costs this process its limits and nothing else.
// It answers requests on its standard input (a socket, ArtProtocol.h) one after another and
// ends when none comes for a few seconds or the program goes away.
//
// Limits: its address space is what it holds after start plus a fixed headroom; each request
// may take a few seconds of processor time (SIGXCPU ends it) and of wall-clock time (SIGALRM,
// for when the program that would kill it is gone). No core file is left behind.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/graphics/ImageIO.h"
#include "stickers/pdf/ArtLimits.h"
#include "stickers/pdf/ArtProtocol.h"
#include "stickers/pdf/PdfPage.h"

namespace {

using namespace stickers::artwire;

bool readAll(int fd, void* into, size_t n) {
  auto* p = static_cast<char*>(into);
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

bool writeAll(int fd, const void* from, size_t n) {
  const auto* p = static_cast<const char*>(from);
  while (n > 0) {
    const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= size_t(put);
  }
  return true;
}

// Virtual memory in use now, from /proc/self/statm (pages).
rlim_t addressSpaceInUse() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  return rlim_t(statm.readLine().split(' ').value(0).toULongLong()) * rlim_t(::sysconf(_SC_PAGESIZE));
}

double cpuSecondsUsed() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool reply(int fd, bool ok, const QImage& image, QSizeF points, const QString& error) {
  const QByteArray why = error.toUtf8().left(int(kMaxErrorBytes));
  Reply r{};
  r.magic = kReplyMagic;
  r.ok = ok ? 1 : 0;
  r.width = ok ? image.width() : 0;
  r.height = ok ? image.height() : 0;
  r.pointWidth = points.width();
  r.pointHeight = points.height();
  r.errorBytes = uint32_t(why.size());
  if (!writeAll(fd, &r, sizeof r) || !writeAll(fd, why.constData(), size_t(why.size()))) return false;
  if (!ok) return true;
  for (int y = 0; y < image.height(); ++y)
    if (!writeAll(fd, image.constScanLine(y), size_t(image.width()) * 4)) return false;
  return true;
}

}  // namespace

int main() {
  using namespace stickers::artlimits;
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // The decoders that load on first use come in before the limit is set.
  platform::imageio::prepare();
  const rlimit memory{addressSpaceInUse() + rlim_t(kMemoryHeadroomBytes), addressSpaceInUse() + rlim_t(kMemoryHeadroomBytes)};
  ::setrlimit(RLIMIT_AS, &memory);
  const rlimit lifetime{rlim_t(kLifetimeCpuSeconds), rlim_t(kLifetimeCpuSeconds + 1)};
  ::setrlimit(RLIMIT_CPU, &lifetime);
  std::set_new_handler([] { ::_exit(kExitOutOfMemory); });

  constexpr int in = 0, out = 1;
  for (;;) {
    pollfd p{in, POLLIN, 0};
    const int ready = ::poll(&p, 1, kIdleSeconds * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return kExitIdle;
    Request request{};
    if (!readAll(in, &request, sizeof request)) return kExitIdle;  // the program closed its end
    if (request.magic != kRequestMagic || request.dataBytes > kMaxDataBytes || request.box <= 0 ||
        request.box > 16384 || request.imagePixels < 0 || request.bitmapPixels < 0)
      return kExitBadRequest;
    QByteArray data(qsizetype(request.dataBytes), Qt::Uninitialized);
    if (!readAll(in, data.data(), size_t(data.size()))) return kExitBadRequest;

    // This request's share of processor time; wall-clock time in case nobody is left to kill us.
    const double used = cpuSecondsUsed();
    if (used + kRequestCpuSeconds > kLifetimeCpuSeconds) return kExitIdle;  // the program starts another
    const rlimit cpu{rlim_t(used + kRequestCpuSeconds) + 1, rlim_t(kLifetimeCpuSeconds + 1)};
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::alarm(unsigned(kRequestSeconds) + 2);

    QImage image;
    QSizeF points;
    QString error;
    bool ok = false;
    if (data.startsWith("%PDF-")) {
      ok = pdfFirstPage(data, request.box, request.imagePixels, &image, &points, &error);
    } else {
      const platform::Image decoded = platform::imageio::decode(data, &error, nullptr, nullptr, request.bitmapPixels);
      ok = !decoded.isNull();
      image = decoded.qimage();
      points = decoded.size();
    }
    // Four bytes a pixel, opaque or premultiplied: both read as premultiplied ARGB.
    if (ok && image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32)
      image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ok = ok && !image.isNull();
    if (!ok && error.isEmpty()) error = QStringLiteral("the art could not be drawn");
    ::alarm(0);
    if (!reply(out, ok, image, points, error)) return kExitIdle;
  }
}
