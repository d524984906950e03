// Input that comes between a capture's request and its overlay: the pointer and keyboard are
// held from the request on (before the desktop image is taken), a press and a drag made
// meanwhile start the selection where they were made, Esc cancels, and every end lets go of
// both. Input is sent through XTest the moment the program reports the pointer held, while
// the overlay is being built, or while the capture waits for a stopped window manager.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstring>
#include <string>
#include <vector>

#include "capture/CaptureManager.h"
#include "capture/CaptureTrace.h"
#include "capture/CaptureView.h"
#include "capture/CaptureWindow.h"
#include "editwindow/EditWindowController.h"
#include "editwindow/widgets/AlertWindowController.h"
#include "platform/foundation/Folders.h"
#include "settings/Setting.h"
#include "shell/Tray.h"
#include "support/BackgroundSaves.h"
#include "support/ImageCompare.h"
#include "support/ScreenJudge.h"
#include "support/X11Driving.h"

using kavro::testing::differingPixels;
using kavro::testing::waitUntil;

namespace {

// XTest input on a connection of the test's own, each call handled by the server on return.
class Input {
 public:
  Input() : c_(xcb_connect(nullptr, nullptr)), symbols_(xcb_key_symbols_alloc(c_)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Input() {
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(c_);
  }
  void move(int x, int y) { send(XCB_MOTION_NOTIFY, 0, x, y); }
  void button(bool down) { send(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1); }
  void key(xcb_keysym_t sym) {
    xcb_keycode_t* code = xcb_key_symbols_get_keycode(symbols_, sym);
    if (!code) return;
    send(XCB_KEY_PRESS, code[0]);
    send(XCB_KEY_RELEASE, code[0]);
    free(code);
  }
  // Whether another client holds the pointer / the keyboard (asked by grabbing it here).
  bool pointerHeld() {
    auto* r = xcb_grab_pointer_reply(
        c_, xcb_grab_pointer(c_, 0, root_, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr);
    const bool held = r && r->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    if (r && r->status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_pointer(c_, XCB_CURRENT_TIME);
    free(r);
    sync();
    return held;
  }
  bool keyboardHeld() {
    auto* r = xcb_grab_keyboard_reply(
        c_, xcb_grab_keyboard(c_, 0, root_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const bool held = r && r->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    if (r && r->status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
    free(r);
    sync();
    return held;
  }

 private:
  void send(uint8_t type, uint8_t detail, int x = 0, int y = 0) {
    xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, root_, int16_t(x), int16_t(y), 0);
    sync();
  }
  void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_connection_t* c_;
  xcb_key_symbols_t* symbols_;
  xcb_window_t root_;
};

// The test display's window manager, stopped for a moment by a process of its own; true once
// it is stopped.
bool holdWindowManager(int ms) {
  QProcess pid;
  pid.start("xprop", {"-root", "_OPENBOX_PID"});
  pid.waitForFinished(5000);
  const qint64 wm = QString::fromLatin1(pid.readAll()).section('=', 1).trimmed().toLongLong();
  if (wm <= 0) return false;
  const QString script = QStringLiteral("kill -STOP %1; sleep %2; kill -CONT %1").arg(wm).arg(ms / 1000.0);
  return QProcess::startDetached("sh", {"-c", script}) && waitUntil([&] {
           QFile f(QStringLiteral("/proc/%1/stat").arg(wm));
           return f.open(QIODevice::ReadOnly) && f.readAll().contains(") T ");
         });
}

// How the overlay comes: built at once, or after a wait for the window manager to take a
// window of ours (a toast) off the screen.
enum class Road { AtOnce, AfterTheWindowManager };

class EarlyInputX11Test : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    Setting::resetSharedInstanceForTesting();
    Setting::sharedInstance()->setPlaySound(false);
    Setting::sharedInstance()->setSaveType(SaveTypeSaveToFile);
    Setting::sharedInstance()->setSaveImageType(4);
    QDir(platform::folders::downloads()).removeRecursively();
    kavro::testing::xdotool({"mousemove", "5", "1075"});
  }
  void TearDown() override {
    CaptureTrace::setListener(nullptr);
    CaptureManager::resetSharedInstanceForTesting();
    EditWindowController::releaseSharedInstance();
    AlertWindowController::releaseSharedInstance();
    Tray::resetSharedInstanceForTesting();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Asks for an area capture; `atHeld` runs the moment the program holds the pointer. The
  // marks of the capture's road, in order, go to marks_.
  void request(const std::function<void()>& atHeld) {
    if (GetParam() == Road::AfterTheWindowManager) {
      AlertWindowController::popUpInWindow(nullptr, QStringLiteral("保存文件到Downloads"), 5, true, 0);
      ASSERT_TRUE(waitUntil([] { return AlertWindowController::existingInstance()->window()->isVisible(); }));
      ASSERT_TRUE(holdWindowManager(500));
    }
    // Listened to until the test ends: the overlay's marks come later on the road through the
    // window manager.
    CaptureTrace::setListener([this, atHeld](const char* what, double) {
      marks_.emplace_back(what);
      if (std::strcmp(what, "pointer held") == 0 && !heldSeen_) {
        heldSeen_ = input_.pointerHeld();
        atHeld();
      }
    });
    ASSERT_TRUE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeArea));
    if (GetParam() == Road::AfterTheWindowManager) {
      // The input was handled while the overlay was not there yet.
      CaptureManager* manager = CaptureManager::currentInstance();
      ASSERT_TRUE(manager && manager->isClearingScreen() && !manager->captureWindow());
    }
  }

  int markIndex(const char* what) const {
    for (size_t i = 0; i < marks_.size(); ++i)
      if (marks_[i] == what) return int(i);
    return -1;
  }

  Input input_;
  std::vector<std::string> marks_;
  bool heldSeen_ = false;
};

}  // namespace

TEST_P(EarlyInputX11Test, APressAndDragBeforeTheOverlayStartTheSelectionWherePressed) {
  const QImage before = kavro::testing::stillScreen();
  ASSERT_NO_FATAL_FAILURE(request([&] {
    input_.move(100, 100);
    input_.button(true);
    input_.move(200, 170);
    input_.move(300, 250);
  }));
  // Held from the request on, before the desktop image was taken.
  EXPECT_TRUE(heldSeen_);
  ASSERT_TRUE(waitUntil([&] { return markIndex("desktop image taken") >= 0; }));
  EXPECT_LT(markIndex("pointer held"), markIndex("desktop image taken"));

  // The selection runs from the pressed point to where the pointer went (y up, 1080 high).
  CaptureView* view = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    CaptureManager* m = CaptureManager::currentInstance();
    view = m && m->captureWindow() ? m->captureWindow()->captureView() : nullptr;
    return view && view->selectRect() == QRectF(100, 980, 200, -150);
  })) << (view ? view->selectRect().x() : -1) << "," << (view ? view->selectRect().y() : -1);
  EXPECT_TRUE(view->isDragging());
  EXPECT_EQ(view->sizeString(), "200, 150");
  // The drag goes on once the overlay has the pointer.
  input_.move(340, 280);
  ASSERT_TRUE(waitUntil([&] { return view->selectRect() == QRectF(100, 980, 240, -180); }));

  input_.button(false);
  ASSERT_TRUE(waitUntil([] { return !CaptureManager::currentInstance() || !CaptureManager::currentInstance()->captureWindow(); }));
  const QImage saved = kavro::testing::theOnlySavedPicture();
  ASSERT_EQ(saved.size(), QSize(240, 180));
  EXPECT_EQ(differingPixels(saved, before.copy(100, 100, 240, 180)), 0);
  // Finished: another program can have the pointer and the keyboard again.
  EXPECT_FALSE(input_.pointerHeld());
  EXPECT_FALSE(input_.keyboardHeld());
}

TEST_P(EarlyInputX11Test, EscBeforeTheOverlayCancelsAndLetsGoOfBoth) {
  ASSERT_NO_FATAL_FAILURE(request([&] {
    input_.move(400, 400);
    input_.key(XK_Escape);
  }));
  ASSERT_TRUE(waitUntil([] { return !CaptureManager::currentInstance(); }));
  EXPECT_TRUE(heldSeen_);
  EXPECT_FALSE(input_.pointerHeld());
  EXPECT_FALSE(input_.keyboardHeld());
  kavro::testing::waitForBackgroundSaves();
  EXPECT_TRUE(QDir(platform::folders::downloads()).entryList(QDir::Files).isEmpty());
  // A capture can start again, and its own Esc ends it the same way.
  ASSERT_TRUE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeArea));
  ASSERT_TRUE(waitUntil([] {
    CaptureManager* m = CaptureManager::currentInstance();
    return m && m->captureWindow() && m->captureWindow()->hasKeyboardGrab();
  }));
  input_.key(XK_Escape);
  ASSERT_TRUE(waitUntil([] { return !CaptureManager::currentInstance(); }));
  EXPECT_FALSE(input_.pointerHeld());
  EXPECT_FALSE(input_.keyboardHeld());
}

INSTANTIATE_TEST_SUITE_P(Roads, EarlyInputX11Test, ::testing::Values(Road::AtOnce, Road::AfterTheWindowManager),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           return info.param == Road::AtOnce ? "OverlayAtOnce" : "OverlayAfterTheWindowManager";
                         });
