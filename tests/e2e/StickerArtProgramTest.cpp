// The real program set to a sticker server whose launch offer's pop image is a hostile PDF
// page (tests/stickers/HostilePdfs.h): each start shows the offer, the page is refused within
// the art renderer's budget while the program's own memory and processor time stay near an
// ordinary start's, and a later start offering the same pack does not fetch that image again.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <cstdio>

#include "KavroSession.h"
#include "StickerOffer.h"
#include "support/OwnMemory.h"
#include "stickers/HostilePdfs.h"
#include "support/TestHttpServer.h"

using e2e::KavroSession;
using e2e::offerShows;
using e2e::waitUntil;

namespace {


// The process's own processor time (user and system), in seconds.
double cpuSeconds(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QStringList fields = QString::fromLatin1(f.readAll()).section(')', -1).trimmed().split(' ');
  return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}


}  // namespace

TEST(StickerArtProgramTest, AHostilePdfPopImageIsRefusedInBoundsAndNotFetchedAtTheNextStart) {
  KavroSession session(QJsonObject{});
  kavro::testing::TestHttpServer server;
  ASSERT_TRUE(server.isRunning());
  ASSERT_TRUE(e2e::useStickerServer(session, server));
  ASSERT_TRUE(session.startTrayHost());
  int version = 0;
  struct Start {
    long peakKiB = -1;
    double cpu = -1;
    qint64 ms = -1;
    QString said;
  };
  // A start offered a newer list holding one pack whose pop image is pop/<md5>.gif; it runs
  // until the program has said `awaited` about that image (or, when empty, the offer shows).
  const auto start = [&](const QString& md5, const QString& awaited) {
    e2e::offerPack(server, ++version, md5);
    Start s;
    const qsizetype logged = session.output().size();
    if (!session.startKavro()) return s;
    const qint64 pid = session.kavroPid();
    EXPECT_TRUE(waitUntil(offerShows, 20000)) << "no offer\n" << session.output().toStdString();
    QElapsedTimer clock;
    clock.start();
    if (!awaited.isEmpty()) {
      EXPECT_TRUE(waitUntil([&] { return session.output().mid(logged).contains(awaited); }, 20000))
          << session.output().mid(logged).toStdString();
      s.said = session.output().mid(logged).section(awaited, 1).section('\n', 0, 0);
    }
    s.ms = clock.elapsed();
    s.peakKiB = kavro::testing::procStatusKiB("VmHWM:", pid);
    s.cpu = cpuSeconds(pid);
    EXPECT_TRUE(offerShows()) << "the offer went while its image was drawn";
    session.stopKavro();
    return s;
  };

  QImage frame(160, 160, QImage::Format_RGB32);
  frame.fill(Qt::magenta);
  QByteArray gif;
  {
    QBuffer buffer(&gif);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(frame.save(&buffer, "PNG"));  // read by its content, whatever its name
  }
  server.answer("/stickers/pop/ordinary.gif", gif);
  const Start ordinary = start("ordinary", QString());
  ASSERT_GT(ordinary.peakKiB, 0);

  int n = 0;
  for (const stickertest::HostilePdf& c : stickertest::kHostilePdfs) {
    SCOPED_TRACE(c.name);
    const QString md5 = QStringLiteral("hostile%1").arg(++n);
    const QString path = "/stickers/pop/" + md5 + ".gif";
    server.answer(path, c.make());
    const QString url = server.baseUrl() + path;
    const Start first = start(md5, "not shown: " + url + " - ");
    std::printf("%-28s refused %5lld ms after the offer showed; program peak %+7.1f MiB, CPU %+.2f s against an "
                "ordinary start: %s\n",
                c.name, first.ms, (first.peakKiB - ordinary.peakKiB) / 1024.0, first.cpu - ordinary.cpu,
                qPrintable(first.said));
    EXPECT_EQ(server.count(path), 1);
    EXPECT_LT(first.ms, 15000);
    EXPECT_LT(first.peakKiB - ordinary.peakKiB, 100 * 1024);
    EXPECT_LT(first.cpu - ordinary.cpu, 2.0);
    // The next start offers the pack again; the program knows the image and does not ask.
    start(md5, "not fetched, refused before: " + url);
    EXPECT_EQ(server.count(path), 1) << "refused art was fetched again";
  }
}
