// Esc and space typed into another program reach the countdown and the space-to-edit prompt
// through the global key monitor (XTest keys on the test display).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QWidget>

#include "CaptureRecorder.h"
#include "capture/CaptureSound.h"
#include "capture/CaptureWindow.h"
#include "capture/WindowSnapshot.h"
#include "capture/CountDownWindowController.h"
#include "capture/SpaceToEditWindowController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UndoManager.h"
#include "platform/x11/GlobalKeyMonitor.h"
#include "settings/Setting.h"
#include "support/ManualScheduler.h"
#include "support/X11Driving.h"
#include "support/X11TestWindow.h"

using kavro::testing::waitUntil;

namespace {

const uint32_t kGrey[4] = {0x404040, 0x808080, 0xc0c0c0, 0x202020};

void key(const char* name) { kavro::testing::xdotool({"key", name}); }

class PromptsX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Setting::resetSharedInstanceForTesting();
    CaptureSound::setPlayerForTesting([](const QString&) {});
    token_ = platform::NotificationCenter::defaultCenter()->addObserver(
        QString(), [this](const platform::Notification& n) {
          // The capture's own notifications; the settings' change notices are not of them, nor
          // an undo checkpoint of an editor an earlier case left (its group closes a turn later).
          if (n.name != QLatin1String(Setting::kDidChangeNotification) &&
              n.name != QLatin1String(platform::UndoManager::CheckpointNotification))
            names.append(n.name);
        });
    // Another program has the keyboard.
    other_ = std::make_unique<kavro::testing::X11TestWindow>(QRect(100, 100, 300, 200), kGrey);
    ASSERT_TRUE(other_->waitManaged());
    ASSERT_TRUE(other_->activate());
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter()->removeObserver(token_);
    CountDownWindowController::resetForTesting();
    CaptureSound::setPlayerForTesting({});
  }

  // Waits until a key typed after everything before it has arrived.
  void drainKeys() {
    bool seen = false;
    auto witness = platform::x11::GlobalKeyMonitor::create([&](const platform::x11::GlobalKeyEvent& e) {
      if (e.keysym == 0x7a) seen = true;  // z
    });
    ASSERT_TRUE(witness);
    key("z");
    ASSERT_TRUE(waitUntil([&] { return seen; }));
  }

  kavro::testing::ManualScheduler clock;
  QStringList names;
  platform::NotificationCenter::Token token_ = 0;
  std::unique_ptr<kavro::testing::X11TestWindow> other_;
};

}  // namespace

TEST_F(PromptsX11Test, EscTypedIntoAnotherProgramCancelsTheCountdown) {
  Setting::sharedInstance()->setTimeToCapture(5);
  CountDownWindowController::show();
  key("a");
  key("Escape");
  ASSERT_TRUE(waitUntil([&] { return !names.isEmpty(); }));
  EXPECT_EQ(names, QStringList{"timercapturedidcancelled"});
  EXPECT_FALSE(CountDownWindowController::existingInstance());
}

TEST_F(PromptsX11Test, SpaceTypedIntoAnotherProgramAsksForTheEditorOnlyWhileThePromptShows) {
  auto prompt = std::make_unique<SpaceToEditWindowController>();
  prompt->window()->show();
  // The prompt stays in front; the keyboard goes back to the other program.
  ASSERT_EQ(QProcess::execute("xdotool", {"windowfocus", "--sync", QString::number(other_->id())}), 0);
  ASSERT_TRUE(waitUntil([] { return QGuiApplication::focusWindow() == nullptr; }));
  key("b");
  key("space");
  ASSERT_TRUE(waitUntil([&] { return !names.isEmpty(); }));
  EXPECT_EQ(names, QStringList{"enterintoeditnotification"});

  prompt->closeAndReleaseWindow();
  key("space");
  drainKeys();
  EXPECT_EQ(names.size(), 1);
}

// The overlay held the keyboard focus before it went: the countdown must still hear Esc
// typed into another program afterwards.
TEST_F(PromptsX11Test, AfterAnOverlayTheCountdownStillHearsEscFromAnotherProgram) {
  CaptureRecorder recorder(CaptureTypeArea);
  auto overlay = CaptureWindow::initWithContentRect(QRectF(0, 0, 1920, 1080), std::make_shared<WindowSnapshot>(),
                                                    &recorder);
  overlay->makeKeyAndOrderFront();
  overlay->capture();
  ASSERT_TRUE(waitUntil([&] { return overlay->hasKeyboardGrab(); }));
  key("Escape");
  ASSERT_TRUE(waitUntil([&] { return recorder.cancels == 1; }));
  overlay.reset();
  ASSERT_TRUE(other_->activate());
  names.clear();

  Setting::sharedInstance()->setTimeToCapture(5);
  CountDownWindowController::show();
  key("Escape");
  ASSERT_TRUE(waitUntil([&] { return !names.isEmpty(); }));
  EXPECT_EQ(names, QStringList{"timercapturedidcancelled"});
}
