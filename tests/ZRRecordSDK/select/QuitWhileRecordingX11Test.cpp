// The real program ended by a session's end (SIGTERM) at each stage of a recording, as a user
// meets it: it quits with status 0 within a few seconds, without a crash, and leaves no raw
// movie or half-made export behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>

#include "ZRRecordSDK/capture/FullDisk.h"
#include "e2e/KavroSession.h"
#include "support/Sanitizers.h"
#include "support/X11Driving.h"

using e2e::KavroSession;
using e2e::run;
using kavro::testing::waitUntil;

namespace {

// The first visible window of the program with the given size; empty when there is none.
QRect windowOfSize(const QSize& size) {
  for (const QString& id : run("xdotool", {"search", "--onlyvisible", "--class", "kavro"}).split('\n', Qt::SkipEmptyParts))
    if (const QRect r = KavroSession::windowGeometry(id); r.size() == size) return r;
  return QRect();
}

// Waits with our own event loop running, so the noise window goes on changing.
void pumpFor(int ms) { kavro::testing::waitUntil([] { return false; }, ms); }

void clickAt(const QPoint& p) {
  run("xdotool", {"mousemove", QString::number(p.x()), QString::number(p.y())});
  pumpFor(150);
  run("xdotool", {"click", "1"});
}

constexpr QSize kToolbar(210, 46), kPlayer(640, 524);
// The toolbar's start / finish button, from its top left; the player's copy-to-Downloads button.
constexpr QPoint kToolbarButton(162, 23), kPlayerCopy(575, 484);

enum class Stage { Countdown, Recording, Player, Export };

}  // namespace

TEST(QuitWhileRecordingX11Test, ASessionsEndAtAnyStageQuitsAtOnceAndLeavesNoMovie) {
  const struct {
    Stage stage;
    const char* name;
  } cases[] = {{Stage::Countdown, "during the countdown"},
               {Stage::Recording, "while it records"},
               {Stage::Player, "with the player open"},
               {Stage::Export, "while the player exports"}};
  const QString dimensions = run("xdpyinfo", {}).section("dimensions:", 1).simplified().section(' ', 0, 0);
  const QSize screen(dimensions.section('x', 0, 0).toInt(), dimensions.section('x', 1, 1).toInt());
  ASSERT_FALSE(screen.isEmpty()) << dimensions.toStdString();
  // What is recorded: a movie of it takes its export a while.
  zrtest::NoiseWindow noise(QRect(100, 100, 400, 300));
  noise.show();
  ASSERT_TRUE(waitUntil([&] { return noise.isVisible(); }, 5000));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KavroSession session(QJsonObject{{"savetype", 1}});
    session.setEnvironment("PULSE_SERVER", "unix:" + session.home() + "/no-sound-server");
    const QDir folder(session.home() + "/.local/share/Kavro/Record");
    const auto movies = [&] { return folder.entryInfoList(QDir::Files | QDir::Hidden); };
    const auto downloads = [&] { return QDir(session.downloads()).entryList(QDir::Files | QDir::Hidden); };
    const quint8 r = KavroSession::keycodeOf("r");
    // The server lets the last case's hot keys go once it has seen that program's end.
    ASSERT_TRUE(waitUntil([&] { return !KavroSession::comboTaken(r, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT); }, 5000));
    ASSERT_TRUE(session.startTrayHost());
    ASSERT_TRUE(session.startKavro());
    ASSERT_TRUE(waitUntil([&] { return KavroSession::comboTaken(r, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT); }, 15000))
        << "hot keys never registered\n" << session.output().toStdString();

    // Ctrl+Shift+R, an area dragged, then the toolbar's start.
    QRect toolbar;
    for (int attempt = 0; attempt < 3 && toolbar.isEmpty(); ++attempt) {
      run("xdotool", {"key", "ctrl+shift+r"});
      // The overlay covers the screen: a drag before it is up goes to the desktop.
      if (!waitUntil([&] { return !windowOfSize(screen).isEmpty(); }, 15000)) continue;
      run("xdotool", {"mousemove", "100", "100", "mousedown", "1", "mousemove", "300", "250", "mousemove", "500",
                      "400", "mouseup", "1"});
      waitUntil([&] { return !(toolbar = windowOfSize(kToolbar)).isEmpty(); }, 5000);
    }
    ASSERT_FALSE(toolbar.isEmpty()) << "no toolbar\n" << session.output().toStdString();
    clickAt(toolbar.topLeft() + kToolbarButton);
    if (c.stage == Stage::Countdown) {
      ASSERT_TRUE(waitUntil([&] { return windowOfSize(kToolbar).isEmpty(); }, 5000)) << "no countdown";
      pumpFor(1000);
    } else {
      ASSERT_TRUE(waitUntil([&] { return !movies().isEmpty() && movies().first().size() > 0; }, 15000))
          << "the recording never began\n" << session.output().toStdString();
      // Six seconds of noise take the export about 0.8 s here, well beyond the quit's 0.1 s.
      pumpFor(c.stage == Stage::Export ? 6000 : 1500);
    }
    if (c.stage == Stage::Player || c.stage == Stage::Export) {
      ASSERT_TRUE(waitUntil([&] { return !(toolbar = windowOfSize(kToolbar)).isEmpty(); }, 5000));
      clickAt(toolbar.topLeft() + kToolbarButton);
      QRect player;
      ASSERT_TRUE(waitUntil([&] { return !(player = windowOfSize(kPlayer)).isEmpty(); }, 15000))
          << "no player\n" << session.output().toStdString();
      pumpFor(500);
      if (c.stage == Stage::Export) {
        clickAt(player.topLeft() + kPlayerCopy);
        // The export's movie on its way, beside the raw one.
        ASSERT_TRUE(waitUntil([&] { return movies().size() == 2; }, 15000))
            << "no export began\n" << session.output().toStdString();
      }
    }

    QElapsedTimer quitting;
    quitting.start();
    // Under a sanitizer the exit also runs its leak check over the whole program.
    const int exitMs = 5000 * kavro::testing::kSlowdown;
    EXPECT_EQ(session.endWithSignal(SIGTERM, exitMs), 0)
        << "no clean exit within " << exitMs << " ms\n" << session.output().toStdString();
    const qint64 ms = quitting.elapsed();
    EXPECT_TRUE(session.output().contains("kavro: quitting on SIGTERM")) << session.output().toStdString();
    // A crash would have ended it by its signal, and its reporter would have left a dump.
    QStringList dumps;
    for (QDirIterator it(session.home(), {".raw_crash_*"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
      dumps << it.next();
    EXPECT_TRUE(dumps.isEmpty()) << dumps.join(' ').toStdString();
    QStringList left;
    for (const QFileInfo& f : movies()) left << f.fileName();
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString() << " stayed";
    EXPECT_TRUE(downloads().isEmpty()) << downloads().join(' ').toStdString();
    std::printf("%s: ended %lld ms after SIGTERM\n", c.name, ms);
  }
}
