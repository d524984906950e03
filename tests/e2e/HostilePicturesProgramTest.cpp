// The real program given hostile pictures (a few bytes to 64 KB declaring 16384 x 16384 or
// 65500 x 65500 pixels) the two ways they reach it without a click: a file handed to the
// running program by a later start, and the launch offer's image from the sticker server.
// Each is refused, and the program's memory, read from the kernel, stays near its idle size.
#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <QElapsedTimer>
#include <cstdio>

#include "KavroSession.h"
#include "StickerOffer.h"
#include "support/OwnMemory.h"
#include "platform/graphics/ImageIO.h"
#include "support/HostileImages.h"
#include "support/TestHttpServer.h"

using e2e::KavroSession;
using e2e::offerShows;
using e2e::waitUntil;
using kavro::testing::HostileImage;
using platform::imageio::ReadFailure;

namespace {

constexpr long kMaxGrowthKiB = 100 * 1024;


// The process's peak starts again from what it holds now.
bool resetPeak(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/clear_refs").arg(pid));
  return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// What the log line of a refusal says, by its reason.
const char* refusalWords(ReadFailure failure) {
  switch (failure) {
    case ReadFailure::Damaged: return "truncated or damaged";
    case ReadFailure::NotAnImage: return "unknown image format";
    default: return "cannot decode";
  }
}

// Starts the program; whether it came up and took its hot keys.
bool startAndWaitForHotKeys(KavroSession& session) {
  const quint8 d = KavroSession::keycodeOf("d");
  const bool started =
      session.startKavro() &&
      waitUntil([&] { return KavroSession::comboTaken(d, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT); }, 15000);
  EXPECT_TRUE(started) << session.output().toStdString();
  return started;
}


}  // namespace

TEST(HostilePicturesProgramTest, AHostileFileHandedToTheRunningProgramIsRefusedWithoutItsMemory) {
  KavroSession session(QJsonObject{});
  ASSERT_TRUE(session.startTrayHost());
  ASSERT_TRUE(startAndWaitForHotKeys(session));
  const qint64 pid = session.kavroPid();
  // Settled: the codecs are loaded by an ordinary picture opened once.
  const QString ordinary = session.home() + "/ordinary.png";
  QImage(32, 32, QImage::Format_RGB32).save(ordinary);
  ASSERT_EQ(session.startAgain({ordinary}), 0);
  ASSERT_TRUE(waitUntil([] { return !e2e::run("xdotool", {"search", "--onlyvisible", "--name", "ordinary.png"}).trimmed().isEmpty(); }, 15000));
  const long idle = kavro::testing::procStatusKiB("VmRSS:", pid);
  ASSERT_GT(idle, 0);
  for (const HostileImage& c : kavro::testing::kHostileImages) {
    SCOPED_TRACE(c.file);
    const QString path = kavro::testing::hostileImagePath(c.file);
    ASSERT_TRUE(resetPeak(pid));
    const qsizetype logged = session.output().size();
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(session.startAgain({path}), 0);
    QString line;
    ASSERT_TRUE(waitUntil(
        [&] {
          const QString tail = session.output().mid(logged);
          line = tail.section("cannot open an image: ", 1).section('\n', 0, 0);
          return line.contains(c.file);
        },
        15000))
        << session.output().mid(logged).toStdString();
    const qint64 ms = clock.elapsed();
    const long grown = kavro::testing::procStatusKiB("VmHWM:", pid) - idle;
    std::printf("%-30s refused in %4lld ms, peak %6.1f MiB above idle: %s\n", c.file, ms, grown / 1024.0,
                qPrintable(line.section(": ", 1)));
    EXPECT_TRUE(line.contains(refusalWords(c.failure))) << line.toStdString();
    EXPECT_LT(grown, kMaxGrowthKiB);
  }
  EXPECT_TRUE(session.kavroRunning());
}

TEST(HostilePicturesProgramTest, AHostilePopImageFromTheStickerServerIsRefusedWithoutItsMemory) {
  KavroSession session(QJsonObject{});
  kavro::testing::TestHttpServer server;
  ASSERT_TRUE(server.isRunning());
  ASSERT_TRUE(e2e::useStickerServer(session, server));
  ASSERT_TRUE(session.startTrayHost());
  // Each start is offered a new pack (a newer list than the last start saw) whose pop image
  // is the picture given; the program's peak over the whole start, in KiB.
  int version = 0;
  const auto startOffering = [&](const QByteArray& pop, const char* name, QString* refusal) -> long {
    const QString md5 = QStringLiteral("pop%1").arg(++version);
    e2e::offerPack(server, version, md5);
    server.answer("/stickers/pop/" + md5 + ".gif", pop);
    if (!startAndWaitForHotKeys(session)) return -1;
    const qint64 pid = session.kavroPid();
    const QString wanted = "/stickers/pop/" + md5 + ".gif";
    EXPECT_TRUE(waitUntil([&] { return server.count(wanted) > 0; }, 20000)) << name;
    QElapsedTimer clock;
    clock.start();
    if (refusal) {
      const QString said = "not shown: " + server.baseUrl() + wanted + " - ";
      EXPECT_TRUE(waitUntil([&] { return session.output().contains(said); }, 20000))
          << name << "\n" << session.output().toStdString();
      *refusal = QStringLiteral("%1 ms: ").arg(clock.elapsed()) + session.output().section(said, 1).section('\n', 0, 0);
    } else {
      EXPECT_TRUE(waitUntil(offerShows, 20000)) << "no offer\n" << session.output().toStdString();
    }
    const long peak = kavro::testing::procStatusKiB("VmHWM:", pid);
    session.stopKavro();
    return peak;
  };
  // The program's peak over a start offering an ordinary picture.
  QImage frame(160, 160, QImage::Format_RGB32);
  frame.fill(Qt::magenta);
  const long ordinary = startOffering(platform::imageio::encode(platform::Image(frame), platform::BitmapFileType::GIF),
                                      "ordinary.gif", nullptr);
  ASSERT_GT(ordinary, 0);
  for (const HostileImage& c : kavro::testing::kHostileImages) {
    SCOPED_TRACE(c.file);
    QFile f(kavro::testing::hostileImagePath(c.file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QString refusal;
    const long peak = startOffering(f.readAll(), c.file, &refusal);
    std::printf("%-30s peak %6.1f MiB above an ordinary start: %s\n", c.file, (peak - ordinary) / 1024.0,
                qPrintable(refusal));
    EXPECT_FALSE(refusal.isEmpty());
    EXPECT_LT(peak - ordinary, kMaxGrowthKiB);
  }
}
