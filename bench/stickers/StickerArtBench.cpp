// Sticker art served by a local sticker server and fetched as the program fetches it
// (SPManager's preview download, drawn by the sticker art renderer): for each hostile page of
// tests/stickers/HostilePdfs.h, the time to the answer, how much the program's resident peak
// grew, and what the renderer spent before it ended; then ordinary art, the first (renderer
// started) and the following ones.
//
//   sticker_art_bench [--repeat=N]
//
// KAVRO_BENCH_BRIEF=1 draws the ordinary art twice instead of N (20) times. Google
// Benchmark's flags, which runners pass to every bench, are accepted and ignored.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <cstdio>

#include "platform/foundation/ServiceConfig.h"
#include "stickers/ArtRenderer.h"
#include "stickers/HostilePdfs.h"
#include "stickers/SPManager.h"
#include "support/BenchMain.h"
#include "support/OwnMemory.h"
#include "support/TestHttpServer.h"

namespace {

QByteArray ordinaryPdf() {
  QTemporaryDir dir;
  const QString path = dir.filePath("p.pdf");
  {
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QSizeF(180, 180), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter p(&writer);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(0, 0, 180, 180), Qt::yellow);
    p.setBrush(Qt::red);
    p.drawEllipse(QRectF(20, 20, 140, 140));
    p.drawText(QRectF(0, 0, 180, 40), Qt::AlignCenter, QStringLiteral("Kavro"));
  }
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Answer {
  bool ok = false;
  qint64 ms = 0;
  long grownKiB = 0;
};

Answer fetchPreview(const QString& md5) {
  kavro::testing::resetPeakMemory();
  const long before = kavro::testing::procStatusKiB("VmRSS:");
  QElapsedTimer clock;
  clock.start();
  bool done = false, ok = false;
  SPManager::sharedInstance()->downloadPreviewImageToDiskWithMd5(
      md5, nullptr, [&](bool success, const platform::Image&, const QByteArray&) {
        ok = success;
        done = true;
      });
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return {ok, clock.elapsed(), kavro::testing::procStatusKiB("VmHWM:") - before};
}

}  // namespace

int main(int argc, char** argv) {
  kavro::bench::preferOffscreenPlatform();
  QTemporaryDir home;
  kavro::bench::useHome(home.path());
  QGuiApplication app(argc, argv);
  const bool brief = qEnvironmentVariable("KAVRO_BENCH_BRIEF") == "1";
  int repeat = brief ? 2 : 20;
  for (const QString& a : app.arguments())
    if (a.startsWith("--repeat=")) repeat = std::max(2, a.mid(9).toInt());

  kavro::testing::TestHttpServer server;
  if (!server.isRunning()) {
    std::printf("the local sticker server did not start\n");
    return 1;
  }
  platform::services::setForTesting({{"stickers", QVariantMap{{"baseUrl", server.baseUrl() + "/stickers/"}}}});

  std::printf("%-28s %6s %9s %12s %14s %9s  %s\n", "art", "bytes", "ms", "program KiB", "renderer KiB", "CPU s",
              "answer");
  int measured = 0;
  for (const stickertest::HostilePdf& c : stickertest::kHostilePdfs) {
    const QByteArray pdf = c.make();
    const QString md5 = QStringLiteral("h%1").arg(++measured);
    server.answer("/stickers/preview/" + md5 + ".pdf", pdf);
    stickers::art::stop();  // each page has a renderer of its own, so its figures are its own
    const Answer a = fetchPreview(md5);
    // A renderer still there answered (its own checks refused the page); its figures come
    // once it is ended.
    const bool answered = stickers::art::runningPid() != 0;
    stickers::art::stop();
    const stickers::art::EndedRenderer r = stickers::art::lastEnded();
    std::printf("%-28s %6lld %9lld %+12ld %14ld %9.2f  %s\n", c.name, qint64(pdf.size()), a.ms, a.grownKiB, r.peakKiB,
                r.cpuSeconds,
                a.ok         ? "drawn"
                : answered   ? "refused by the renderer's checks"
                : r.killed   ? "refused, renderer killed at 3 s"
                             : "refused, renderer ended at its limit");
    std::fflush(stdout);
  }

  const QByteArray ordinary = ordinaryPdf();
  server.answer("/stickers/preview/ordinary.pdf", ordinary);
  stickers::art::stop();
  const Answer first = fetchPreview("ordinary");
  qint64 total = 0;
  long grown = 0;
  bool allDrawn = first.ok;
  for (int i = 0; i < repeat; ++i) {
    const Answer a = fetchPreview("ordinary");
    total += a.ms;
    grown = std::max(grown, a.grownKiB);
    allDrawn = allDrawn && a.ok;
  }
  std::printf("%-28s %6lld %9lld %+12ld %14s %9s  %s\n", "ordinary page, first", qint64(ordinary.size()), first.ms,
              first.grownKiB, "-", "-", first.ok ? "drawn (renderer started)" : "refused");
  std::printf("%-28s %6lld %9.1f %+12ld %14s %9s  %s (mean of %d)\n", "ordinary page, next", qint64(ordinary.size()),
              double(total) / repeat, grown, "-", "-", allDrawn ? "drawn" : "refused", repeat);
  stickers::art::stop();
  server.stop();
  std::fflush(stdout);
  return measured > 0 && allDrawn ? 0 : 1;
}
