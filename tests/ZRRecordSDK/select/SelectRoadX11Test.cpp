// The recording road on the test display, driven through XTest (xdotool) like a user: the
// overlay opens on ZRStartRecord, a click takes a window or a drag draws an area, the area
// moves and resizes, the toolbar starts the countdown and then finishes the movie, which
// ffprobe and ffmpeg judge. Every cancel leaves nothing of ours on the screen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <QTimer>
#include <QWidget>

#include "ZRRecordSDK/ZRRecordSDK.h"
#include "ZRRecordSDK/capture/FullDisk.h"
#include "flow/ZRRecordAgent.h"
#include "flow/ZRRecordManager.h"
#include "flow/ZRRecordStages.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Screen.h"
#include "platform/x11/Desktop.h"
#include "select/ZRCountDownWindowController.h"
#include "select/ZRSelectManager.h"
#include "support/ImageCompare.h"
#include "support/QueuedWork.h"
#include "support/ScreenJudge.h"
#include "support/RunProgram.h"
#include "support/TestEnvironment.h"
#include "support/X11Driving.h"
#include "support/X11TestWindow.h"
#include "toolbar/ZRToolbar.h"

using kavro::testing::waitUntil;
using kavro::testing::xdotool;

namespace {

const uint32_t kQuadrants[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00};

// Stands in for the player, which this road does not reach: it keeps the finished movie.
class KeepingPlayer final : public QObject, public ZRPlayerStage {
 public:
  void setDelegate(ZRPlayerAgentDelegate*) override {}
  void playVideoWithURL(const QUrl& url, const platform::Screen&) override { played << url; }
  void playVideoForParloWithURL(const QUrl& url, const platform::Screen&,
                                const std::shared_ptr<const ZRParloSessionInfo>&) override {
    played << url;
  }
  static QList<QUrl> played;
};
QList<QUrl> KeepingPlayer::played;
KeepingPlayer* g_player = nullptr;

QString run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
  return kavro::testing::runProgram(program, args, out);
}

// Root pixels of a point in screen coordinates (y up) on the single test display.
QPoint root(const QPointF& screenPoint) {
  const double h = platform::Screen::primaryScreen().frame().height();
  return QPoint(int(screenPoint.x()), int(h - screenPoint.y()));
}

QStringList at(QPoint p) { return {"mousemove", QString::number(p.x()), QString::number(p.y())}; }

class SelectRoadX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UserDefaults::resetStandardUserDefaults();
    ASSERT_FALSE(platform::Desktop::current().displays().isEmpty()) << "no X display";
    KeepingPlayer::played.clear();
    ZRRecordStages stages = ZRRecordStages::builtIn();
    g_player = new KeepingPlayer;
    stages.player = {[] { return static_cast<ZRPlayerStage*>(g_player); }, [] {}};
    ZRRecordStages::setCurrentForTesting(&stages);
    token_ = platform::NotificationCenter::defaultCenter()->addObserver(
        QString::fromLatin1(ZRNotificationSelectDidFinish),
        [this](const platform::Notification& n) { posted << n.userInfo; });
    window_ = std::make_unique<kavro::testing::X11TestWindow>(QRect(300, 200, 400, 300), kQuadrants);
    ASSERT_TRUE(window_->waitManaged());
    xdotool({"mousemove", "1900", "20"});
  }
  void TearDown() override {
    ZRCancelRecord();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    platform::NotificationCenter::defaultCenter()->removeObserver(token_);
    ZRRecordStages::setCurrentForTesting(nullptr);
    delete g_player;
    g_player = nullptr;
    platform::UserDefaults::resetStandardUserDefaults();
  }

  // Starts the flow and waits until the overlay is on the screen and holds the keyboard.
  void open() {
    ASSERT_TRUE(ZRStartRecord(nullptr));
    ASSERT_TRUE(waitUntil([] {
      ZRSelectManager* m = ZRSelectManager::existingInstance();
      return m && m->windowControllers().size() == platform::Screen::screens().size() &&
             m->windowControllers().first()->window()->isVisible() &&
             m->windowControllers().first()->window()->isKeyWindow();
    }));
    controller_ = ZRSelectManager::existingInstance()->windowControllers().first();
    // The server shows it: clicks go to it from here on.
    ASSERT_TRUE(waitUntil([&] {
      QWindow* handle = controller_->window()->windowHandle();
      return handle && handle->isExposed();
    }));
  }
  // Opens the overlay, takes the test window and starts recording it; returns once the
  // toolbar counts the first second.
  void startRecordingTheWindow() {
    ASSERT_NO_FATAL_FAILURE(open());
    xdotool(at(QPoint(500, 350)) + QStringList{"click", "1"});
    ASSERT_TRUE(waitUntil([&] { return toolbarShows(); }));
    xdotool(at(toolbarButton()) + QStringList{"click", "1"});
    ASSERT_TRUE(waitUntil([&] { return toolbarShows() && toolbar()->toolbarView()->timeText() == "00:01"; }, 8000))
        << "the recording never began";
  }
  ZRSelectView* view() { return controller_->selectViewController()->selectView(); }
  ZRToolbarWindowController* toolbar() { return controller_->selectViewController()->toolbarWindowController(); }
  bool toolbarShows() {
    return controller_ && controller_->selectViewController()->hasToolbarWindowController() && toolbar()->window()->isVisible();
  }
  // The middle of the toolbar's button, in root pixels.
  QPoint toolbarButton() {
    const QRectF f = toolbar()->window()->frame();
    return root(QPointF(f.x() + 125 + 37, f.y() + 8 + 15));
  }
  // Nothing of ours is on the screen: no visible top-level window, and the test window
  // shows its own colours, not dimmed.
  void expectNothingLeft() {
    ASSERT_TRUE(waitUntil([] { return !ZRSelectManager::existingInstance(); }));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
    EXPECT_FALSE(ZRCountDownWindowController::existingInstance());
    EXPECT_FALSE(ZRIsRecording());
    const QImage screen = kavro::testing::stillScreen();
    ASSERT_FALSE(screen.isNull());
    const QImage content = window_->expectedContent();
    EXPECT_EQ(screen.pixel(310, 210), content.pixel(10, 10));
    EXPECT_EQ(screen.pixel(690, 490), content.pixel(390, 290));
  }

  kavro::testing::IsolatedHome home;
  std::unique_ptr<kavro::testing::X11TestWindow> window_;
  QPointer<ZRSelectWindowController> controller_;
  QList<QVariantMap> posted;
  platform::NotificationCenter::Token token_ = 0;
};

}  // namespace

TEST_F(SelectRoadX11Test, AClickTakesTheWindowAndTheToolbarRecordsItToAMovie) {
  ASSERT_NO_FATAL_FAILURE(open());
  // The window's frame as the desktop lists it, in the overlay's coordinates (y up).
  QRectF frame;
  for (const platform::WindowDescription& w : platform::Desktop::current().windowList())
    if (w.windowID == window_->id()) frame = w.bounds;
  ASSERT_FALSE(frame.isEmpty());
  const double h = platform::Screen::primaryScreen().frame().height();
  const QRectF expected(frame.x(), h - frame.y() - frame.height(), frame.width(), frame.height());

  xdotool(at(QPoint(500, 350)));
  ASSERT_TRUE(waitUntil([&] { return view()->selectedRect() == expected; })) << "hover outlines the window";
  xdotool({"click", "1"});
  ASSERT_TRUE(waitUntil([&] { return toolbarShows(); }));
  EXPECT_EQ(view()->selectedRect(), expected);
  // Below the selection, right edges aligned, never over the area.
  const QRectF bar = toolbar()->window()->frame();
  EXPECT_DOUBLE_EQ(bar.x() + bar.width(), expected.x() + expected.width());
  EXPECT_DOUBLE_EQ(bar.y(), expected.y() - bar.height() - 10);

  xdotool(at(toolbarButton()) + QStringList{"click", "1"});
  ASSERT_TRUE(waitUntil([&] { return posted.size() == 1; }));
  EXPECT_EQ(posted.first().value(ZRSelectRectValue).toRectF(), expected);
  EXPECT_EQ(posted.first().value(ZRSelectDiplayIDValue).toUInt(), platform::Desktop::current().displays().first().displayID);
  ASSERT_TRUE(ZRCountDownWindowController::existingInstance());
  EXPECT_FALSE(toolbarShows()) << "the toolbar steps aside for the countdown";
  EXPECT_EQ(toolbar()->toolbarView()->button()->stringText(), "完成");

  ASSERT_TRUE(waitUntil([&] { return !ZRCountDownWindowController::existingInstance() && toolbarShows(); }, 6000));
  ASSERT_TRUE(waitUntil([&] { return toolbar()->toolbarView()->timeText() == "00:01"; }, 4000))
      << toolbar()->toolbarView()->timeText().toStdString();
  xdotool(at(toolbarButton()) + QStringList{"click", "1"});
  ASSERT_TRUE(waitUntil([] { return !KeepingPlayer::played.isEmpty(); }, 15000)) << "no movie";
  expectNothingLeft();

  const QString path = KeepingPlayer::played.first().toLocalFile();
  QByteArray probe;
  ASSERT_EQ(run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
                            "default=nw=1", path},
                &probe),
            "");
  EXPECT_TRUE(probe.contains(QByteArray("width=") + QByteArray::number(int(expected.width()) & ~1)))
      << probe.toStdString();
  EXPECT_TRUE(probe.contains(QByteArray("height=") + QByteArray::number(int(expected.height()) & ~1)))
      << probe.toStdString();
}

TEST_F(SelectRoadX11Test, ADraggedAreaMovesAndResizesAndTheMovieShowsOnlyTheDesktop) {
  ASSERT_NO_FATAL_FAILURE(open());
  const double h = platform::Screen::primaryScreen().frame().height();
  // Drawn up to the display's bottom edge, where the toolbar has no room below the area.
  xdotool(at(QPoint(250, 150)) + QStringList{"mousedown", "1"} + at(QPoint(400, 500)) + at(QPoint(650, 1079)) +
          QStringList{"mouseup", "1"});
  ASSERT_TRUE(waitUntil([&] { return toolbarShows(); }));
  EXPECT_EQ(view()->selectedRect(), QRectF(250, h - 1079, 400, 929));
  // No room below: the toolbar sits inside the area, 10 above its bottom edge, right-aligned.
  const QRectF inside = toolbar()->window()->frame();
  EXPECT_DOUBLE_EQ(inside.x() + inside.width(), 650);
  EXPECT_DOUBLE_EQ(inside.y(), h - 1079 + 10);
  // Moved by its body 20 right and 100 up: the bottom leaves the edge.
  xdotool(at(QPoint(450, 600)) + QStringList{"mousedown", "1"} + at(QPoint(460, 550)) + at(QPoint(470, 500)) +
          QStringList{"mouseup", "1"});
  ASSERT_TRUE(waitUntil([&] { return view()->selectedRect() == QRectF(270, h - 979, 400, 929); }))
      << view()->selectedRect().x() << "," << view()->selectedRect().y();
  // Its right-middle handle pulled 30 to the left.
  const QRectF moved = view()->selectedRect();
  const QPoint handle = root(QPointF(moved.x() + moved.width(), moved.y() + moved.height() / 2));
  xdotool(at(handle) + QStringList{"mousedown", "1"} + at(handle - QPoint(10, 0)) + at(handle - QPoint(30, 0)) +
          QStringList{"mouseup", "1"});
  const QRectF chosen(270, h - 979, 370, 929);
  ASSERT_TRUE(waitUntil([&] { return view()->selectedRect() == chosen; }))
      << view()->selectedRect().width() << " wide";
  ASSERT_TRUE(waitUntil([&] { return toolbarShows(); }));
  EXPECT_FALSE(toolbar()->window()->frame().intersects(chosen)) << "with room below, the toolbar sits below the area";

  xdotool(at(toolbarButton()) + QStringList{"click", "1"});
  ASSERT_TRUE(waitUntil([&] { return posted.size() == 1; }));
  EXPECT_EQ(posted.first().value(ZRSelectRectValue).toRectF(), chosen);
  ASSERT_TRUE(waitUntil([&] { return toolbar()->toolbarView()->timeText() == "00:01"; }, 8000));
  // Beside the area the desktop shows live, not as a dimmed still.
  window_->setQuadrant(3, 0x00ffff);
  EXPECT_TRUE(waitUntil([] { return kavro::testing::readScreen().pixel(690, 490) == 0xff00ffffu; }));
  xdotool(at(toolbarButton()) + QStringList{"click", "1"});
  ASSERT_TRUE(waitUntil([] { return !KeepingPlayer::played.isEmpty(); }, 15000)) << "no movie";
  expectNothingLeft();

  // The last frame against the desktop as it is now: no dimming, border, countdown or toolbar.
  QTemporaryDir dir;
  const QString png = dir.filePath("last.png");
  ASSERT_EQ(run("ffmpeg", {"-v", "error", "-sseof", "-0.3", "-i", KeepingPlayer::played.first().toLocalFile(),
                           "-frames:v", "1", "-y", png}),
            "");
  const QImage frame = QImage(png).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(frame.size(), QSize(370, 928));
  const QImage desktop = kavro::testing::stillScreen().copy(270, 50, 370, 928);
  int off = 0;
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x) {
      const QColor a = frame.pixelColor(x, y), b = desktop.pixelColor(x, y);
      if (std::abs(a.red() - b.red()) > 60 || std::abs(a.green() - b.green()) > 60 || std::abs(a.blue() - b.blue()) > 60)
        ++off;
    }
  // Colour edges blur in the movie's coding; anything of ours would cover far more.
  EXPECT_LT(off, frame.width() * frame.height() / 100) << off << " pixels differ";
}

TEST_F(SelectRoadX11Test, EveryCancelLeavesNothingOnTheScreen) {
  const struct {
    const char* name;
    QStringList input;
    QStringList after;  // puts the desktop back
  } cancels[] = {
      {"Esc while choosing", {"key", "Escape"}, {}},
      {"right button while choosing", {"mousemove", "900", "700", "click", "3"}, {}},
      {"Esc with an area drawn", {"mousemove", "100", "100", "mousedown", "1", "mousemove", "300", "300", "mouseup", "1",
                                  "key", "Escape"}, {}},
      {"right button on the area", {"mousemove", "100", "100", "mousedown", "1", "mousemove", "300", "300", "mouseup",
                                    "1", "mousemove", "200", "200", "click", "3"}, {}},
      {"another workspace", {"set_desktop", "1"}, {"set_desktop", "0"}},
  };
  for (const auto& c : cancels) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(open());
    xdotool(c.input);
    ASSERT_TRUE(waitUntil([] { return !ZRSelectManager::existingInstance(); }));
    if (!c.after.isEmpty()) {
      xdotool(c.after);
      // Back on its workspace the window manager gives the test window the focus again.
      ASSERT_TRUE(waitUntil([&] { return window_->isActive(); }));
    }
    ASSERT_NO_FATAL_FAILURE(expectNothingLeft());
    EXPECT_TRUE(posted.isEmpty());
  }
  // The library's own cancel during the countdown: the capture stops, no movie is made.
  ASSERT_NO_FATAL_FAILURE(open());
  xdotool(at(QPoint(500, 350)) + QStringList{"click", "1"});
  ASSERT_TRUE(waitUntil([&] { return toolbarShows(); }));
  xdotool(at(toolbarButton()) + QStringList{"click", "1"});
  ASSERT_TRUE(waitUntil([] { return ZRCountDownWindowController::existingInstance() != nullptr; }));
  // Esc no longer cancels once recording was asked for: judged once we have handled the key,
  // and what its handling queued.
  xdotool({"key", "Escape"});
  const QWidget* ours = nullptr;
  for (const QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->internalWinId()) ours = w;
  ASSERT_TRUE(kavro::testing::ourEventsCaughtUp(ours));
  ASSERT_TRUE(kavro::testing::waitForQueuedWork());
  EXPECT_TRUE(ZRIsRecording());
  ZRCancelRecord();
  ASSERT_NO_FATAL_FAILURE(expectNothingLeft());
  waitUntil([] { return false; }, 3500);
  EXPECT_TRUE(KeepingPlayer::played.isEmpty());
}

// The countdown is a dark disc; without a compositor the window's clear corners would show
// black, so what lies outside the disc must be the desktop under it.
TEST_F(SelectRoadX11Test, TheCountdownIsADiscEvenWithoutACompositor) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const uint32_t grey[4] = {0x909090, 0x909090, 0x909090, 0x909090};
  const QRect area(screen.center() - QPoint(200, 200), QSize(400, 400));
  kavro::testing::X11TestWindow backdrop(area, grey);
  ASSERT_TRUE(backdrop.waitManaged());
  const double h = platform::Screen::primaryScreen().frame().height();
  ZRCountDownWindowController::showWithContentRect(QRectF(area.x(), h - area.bottom() - 1, area.width(), area.height()));
  ZRCountDownWindowController* countdown = ZRCountDownWindowController::existingInstance();
  ASSERT_TRUE(countdown);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(countdown->window()));
  const QRect disc(countdown->window()->geometry());
  const int r = disc.width() / 2, in = r / 4;  // well outside the disc, well inside the square
  // Judged once the screen shows the disc.
  ASSERT_TRUE(waitUntil(
      [&] {
        const QImage now = kavro::testing::readScreen();
        return !now.isNull() && qGray(now.pixel(disc.center() + QPoint(0, r / 2))) < 0x60;
      },
      15000))
      << "no dark disc";
  const QImage shot = kavro::testing::stillScreen();
  ZRCountDownWindowController::close();
  ASSERT_FALSE(shot.isNull());
  QStringList wrong;
  for (const QPoint& p : {disc.topLeft() + QPoint(in, in), disc.topRight() + QPoint(-in, in),
                          disc.bottomLeft() + QPoint(in, -in), disc.bottomRight() + QPoint(-in, -in)})
    if ((shot.pixel(p) & 0xffffff) != 0x909090)
      wrong << QStringLiteral("%1,%2 #%3").arg(p.x()).arg(p.y()).arg(shot.pixel(p) & 0xffffff, 6, 16, QLatin1Char('0'));
  EXPECT_TRUE(wrong.isEmpty()) << "the corners show " << wrong.join(' ').toStdString();
  EXPECT_LT(qGray(shot.pixel(disc.center() + QPoint(0, r / 2))), 0x60) << "no dark disc";
}

// A recording cancelled while it writes leaves no movie in the recordings folder: the user
// never sees it, so it must not stay there until the next start.
TEST_F(SelectRoadX11Test, ARecordingCancelledWhileItWritesLeavesNoMovie) {
  const QDir folder(home.path() + "/.local/share/Kavro/Record");
  const struct {
    const char* name;
    std::function<void()> cancel, after;  // `after` puts the desktop back
  } cancels[] = {
      {"another workspace", [] { xdotool({"set_desktop", "1"}); }, [] { xdotool({"set_desktop", "0"}); }},
      {"the library's cancel", [] { ZRCancelRecord(); }, nullptr},
  };
  for (const auto& c : cancels) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(startRecordingTheWindow());
    ASSERT_EQ(folder.entryList(QDir::Files).size(), 1) << "no movie being written";
    c.cancel();
    ASSERT_TRUE(waitUntil([] { return !ZRSelectManager::existingInstance(); }));
    if (c.after) {
      c.after();
      ASSERT_TRUE(waitUntil([&] { return window_->isActive(); }));
    }
    ASSERT_NO_FATAL_FAILURE(expectNothingLeft());
    EXPECT_TRUE(waitUntil([&] { return folder.entryList(QDir::Files | QDir::Hidden).isEmpty(); }, 5000))
        << folder.entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    EXPECT_TRUE(KeepingPlayer::played.isEmpty());
  }
}

// A recording the disk cannot hold ends with a message that says why, and leaves nothing else
// on the screen or in the recordings folder, so the next try fails the same clear way. With
// room again, the next recording is whole.
TEST_F(SelectRoadX11Test, ARecordingTheDiskCannotHoldSaysWhyAndLeavesNothing) {
  const QDir folder(home.path() + "/.local/share/Kavro/Record");
  const QRect area(1000, 100, 640, 480);
  zrtest::NoiseWindow noise(area);
  noise.show();
  ASSERT_TRUE(waitUntil([&] { return noise.isVisible(); }));
  const auto failureShown = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->objectName() == "ZRRecordFailure")
        return box;
    return static_cast<QMessageBox*>(nullptr);
  };
  const auto startRecordingTheArea = [&] {
    ASSERT_NO_FATAL_FAILURE(open());
    xdotool(at(area.topLeft()) + QStringList{"mousedown", "1"} + at(area.center()) +
            at(area.bottomRight() + QPoint(1, 1)) + QStringList{"mouseup", "1"});
    ASSERT_TRUE(waitUntil([&] { return toolbarShows(); }));
    xdotool(at(toolbarButton()) + QStringList{"click", "1"});
  };
  {
    zrtest::FileSizeLimit limit(1024 * 1024);
    ASSERT_TRUE(limit.ok());
    for (int attempt = 0; attempt < 2; ++attempt) {
      SCOPED_TRACE(attempt == 0 ? "first try" : "second try");
      ASSERT_NO_FATAL_FAILURE(startRecordingTheArea());
      // The movie reaches the limit after the countdown and a megabyte of noise, however busy the machine.
      ASSERT_TRUE(waitUntil([&] { return failureShown() != nullptr; }, 30000)) << "the failure was not told";
      QMessageBox* box = failureShown();
      EXPECT_EQ(box->text(), QString::fromUtf8("录屏失败，录像没有保存。"));
      EXPECT_TRUE(box->informativeText().contains(QString::fromUtf8("文件超出了系统允许的大小")))
          << box->informativeText().toStdString();
      EXPECT_TRUE(waitUntil([] { return !ZRSelectManager::existingInstance(); }));
      EXPECT_FALSE(ZRIsRecording());
      EXPECT_TRUE(folder.entryList(QDir::Files | QDir::Hidden).isEmpty())
          << folder.entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
      xdotool({"mousemove", "1900", "20"});
      box->button(QMessageBox::Ok)->click();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_TRUE(w == &noise || !w->isVisible()) << w->metaObject()->className();
    }
  }
  ASSERT_NO_FATAL_FAILURE(startRecordingTheArea());
  ASSERT_TRUE(waitUntil([&] { return toolbarShows() && toolbar()->toolbarView()->timeText() == "00:01"; }, 8000))
      << "the recording never began";
  xdotool(at(toolbarButton()) + QStringList{"click", "1"});
  ASSERT_TRUE(waitUntil([] { return !KeepingPlayer::played.isEmpty(); }, 15000)) << "no movie";
  EXPECT_FALSE(failureShown());
  EXPECT_GT(QFileInfo(KeepingPlayer::played.first().toLocalFile()).size(), 1024 * 1024);
  EXPECT_TRUE(KeepingPlayer::played.size() == 1);
}

// The program's end (its main loop returns) ends the recording at any stage before the
// program goes on to tear itself down: no capture or thread of it is left, no window of it
// shows, and the cut-off movie is gone.
TEST_F(SelectRoadX11Test, TheProgramsEndStopsTheRecordingAtOnce) {
  const QDir folder(home.path() + "/.local/share/Kavro/Record");
  const struct {
    const char* name;
    bool writing;
  } stages[] = {{"during the countdown", false}, {"while it writes", true}};
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage.name);
    if (stage.writing) {
      ASSERT_NO_FATAL_FAILURE(startRecordingTheWindow());
    } else {
      ASSERT_NO_FATAL_FAILURE(open());
      xdotool(at(QPoint(500, 350)) + QStringList{"click", "1"});
      ASSERT_TRUE(waitUntil([&] { return toolbarShows(); }));
      xdotool(at(toolbarButton()) + QStringList{"click", "1"});
      ASSERT_TRUE(waitUntil([] { return ZRCountDownWindowController::existingInstance() != nullptr; }));
      waitUntil([] { return false; }, 500);
    }
    ASSERT_GT(ZRRecordAgent::captureCount(), 0);
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QApplication::exec();
    // Right after the main loop, as the program's teardown would begin.
    EXPECT_EQ(ZRRecordAgent::captureCount(), 0) << "a capture outlived the program's end";
    EXPECT_FALSE(ZRSelectManager::existingInstance());
    EXPECT_FALSE(ZRRecordManager::existingInstance());
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
    EXPECT_TRUE(folder.entryList(QDir::Files | QDir::Hidden).isEmpty())
        << folder.entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    EXPECT_TRUE(KeepingPlayer::played.isEmpty());
    ASSERT_NO_FATAL_FAILURE(expectNothingLeft());
  }
}

TEST_F(SelectRoadX11Test, ADisplayAddedWhileChoosingCancels) {
  ASSERT_NO_FATAL_FAILURE(open());
  const int screens = platform::Screen::screens().size();
  {
    // A second monitor over the test screen's right half, taken away again whatever happens.
    struct Monitor {
      Monitor() { ok = QProcess::execute("xrandr", {"--setmonitor", "kavro-second", "960/254x1080/286+960+0", "none"}) == 0; }
      ~Monitor() { QProcess::execute("xrandr", {"--delmonitor", "kavro-second"}); }
      bool ok = false;
    } monitor;
    ASSERT_TRUE(monitor.ok) << "xrandr could not add a monitor";
    ASSERT_TRUE(waitUntil([] { return !ZRSelectManager::existingInstance(); }));
    EXPECT_EQ(platform::Screen::screens().size(), screens + 1);
    EXPECT_FALSE(ZRIsRecording());
  }
  ASSERT_TRUE(waitUntil([&] { return platform::Screen::screens().size() == screens; }));
  expectNothingLeft();
}
