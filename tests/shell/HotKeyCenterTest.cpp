// Global hot keys on the test display, pressed with xdotool as a user would press them.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QProcess>
#include <QTest>

#include "platform/x11/HotKeyCenter.h"
#include "support/X11Driving.h"

using kavro::testing::xdotool;
using platform::x11::HotKeyCenter;

namespace {

constexpr quint64 kShift = 0x20000, kControl = 0x40000, kOption = 0x80000;
constexpr quint32 kD = 0x64, kE = 0x65, kJ = 0x6a, kK = 0x6b;

// Presses the keys, then lets the event loop run until `count` reaches `expected`, within a
// limit a loaded machine keeps. A press that must not fire is judged by the count once a later
// press that must fire has: the server hands the presses over in order.
bool pressAndWait(const QString& keys, const int& count, int expected, int limitMs = 20000) {
  xdotool({"key", keys});
  if (::testing::Test::HasFatalFailure()) return false;
  return QTest::qWaitFor([&] { return count >= expected; }, limitMs);
}

// A program of its own trying to grab a combo on the root window.
class OtherClient {
 public:
  OtherClient() : c_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~OtherClient() { xcb_disconnect(c_); }
  // Grabs the key with the given keycode; true when the server allowed it.
  bool grab(quint8 keycode, quint16 mods) {
    auto cookie = xcb_grab_key_checked(c_, 1, root_, mods, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* e = xcb_request_check(c_, cookie);
    free(e);
    return e == nullptr;
  }
  quint8 keycodeOf(const char* name) {
    QProcess p;
    p.start("sh", {"-c", QString("xmodmap -pke | awk '$4 == \"%1\" {print $2; exit}'").arg(name)});
    p.waitForFinished(10000);
    return quint8(p.readAllStandardOutput().trimmed().toUInt());
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_;
};

class HotKeyCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HotKeyCenter::resetSharedCenterForTesting();
    center_ = HotKeyCenter::sharedCenter();
    ASSERT_TRUE(center_->isAvailable());
  }
  void TearDown() override { HotKeyCenter::resetSharedCenterForTesting(); }
  HotKeyCenter* center_ = nullptr;
};

TEST_F(HotKeyCenterTest, PressedComboRunsItsActionOncePerPress) {
  int area = 0, other = 0;
  ASSERT_TRUE(center_->registerHotKey("area", kD, kControl | kShift, [&] { ++area; }));
  ASSERT_TRUE(center_->registerHotKey("other", kE, kControl | kOption, [&] { ++other; }));
  EXPECT_TRUE(pressAndWait("ctrl+shift+d", area, 1));
  EXPECT_TRUE(pressAndWait("ctrl+alt+e", other, 1));
  // Only the exact modifiers count.
  xdotool({"key", "ctrl+d"});
  EXPECT_TRUE(pressAndWait("ctrl+shift+d", area, 2));
  EXPECT_EQ(area, 2);
  EXPECT_EQ(other, 1);
}

TEST_F(HotKeyCenterTest, HeldKeyFiresOnce) {
  int area = 0;
  ASSERT_TRUE(center_->registerHotKey("area", kD, kControl | kShift, [&] { ++area; }));
  xdotool({"keydown", "ctrl+shift+d"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return area == 1; }, 3000));
  // Auto-repeat presses while the key stays down.
  xdotool({"keydown", "d", "keydown", "d", "keydown", "d"});
  xdotool({"keyup", "d", "keyup", "shift", "keyup", "ctrl"});
  EXPECT_TRUE(pressAndWait("ctrl+shift+d", area, 2));
  EXPECT_EQ(area, 2) << "a held key fired again";
}

TEST_F(HotKeyCenterTest, LockKeysDoNotSwitchHotKeysOff) {
  int area = 0;
  ASSERT_TRUE(center_->registerHotKey("area", kD, kControl | kShift, [&] { ++area; }));
  for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
    xdotool({"key", lock});
    const int before = area;
    EXPECT_TRUE(pressAndWait("ctrl+shift+d", area, before + 1)) << lock;
    xdotool({"key", lock});
  }
}

TEST_F(HotKeyCenterTest, ReRegistrationMovesTheHotKeyAndUnregisteringFreesIt) {
  int area = 0;
  ASSERT_TRUE(center_->registerHotKey("area", kD, kControl | kShift, [&] { ++area; }));
  ASSERT_TRUE(center_->registerHotKey("area", kJ, kControl | kShift, [&] { area += 10; }));
  xdotool({"key", "ctrl+shift+d"});
  EXPECT_TRUE(pressAndWait("ctrl+shift+j", area, 10));
  EXPECT_EQ(area, 10) << "the old combo still fires";

  // The old combo is free again for every program, the new one is ours.
  OtherClient other;
  EXPECT_TRUE(other.grab(other.keycodeOf("d"), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
  EXPECT_FALSE(other.grab(other.keycodeOf("j"), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
  center_->unregisterHotKey("area");
  EXPECT_FALSE(center_->isRegistered("area"));
  EXPECT_TRUE(other.grab(other.keycodeOf("j"), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
  center_->unregisterHotKey("never registered");
}

TEST_F(HotKeyCenterTest, ComboHeldByAnotherProgramIsRefused) {
  OtherClient other;
  ASSERT_TRUE(other.grab(other.keycodeOf("k"), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
  int n = 0;
  EXPECT_FALSE(center_->registerHotKey("area", kK, kControl | kShift, [&] { ++n; }));
  EXPECT_FALSE(center_->isRegistered("area"));
  // A keysym without a key on the layout.
  EXPECT_FALSE(center_->registerHotKey("area", 0x1008ff99, kControl, [&] { ++n; }));
}

TEST_F(HotKeyCenterTest, ProbeOfALiveComboLeavesItWorking) {
  int area = 0;
  ASSERT_TRUE(center_->registerHotKey("area", kD, kControl | kShift, [&] { ++area; }));
  // The probe: register under its own identifier, drop it again at once.
  EXPECT_FALSE(center_->registerHotKey("assurehotkey", kD, kControl | kShift, nullptr));
  center_->unregisterHotKey("assurehotkey");
  EXPECT_TRUE(pressAndWait("ctrl+shift+d", area, 1));

  EXPECT_TRUE(center_->registerHotKey("assurehotkey", kE, kControl | kShift, nullptr));
  center_->unregisterHotKey("assurehotkey");
  EXPECT_EQ(center_->identifiers(), QStringList{"area"});
  OtherClient other;
  EXPECT_TRUE(other.grab(other.keycodeOf("e"), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
  EXPECT_TRUE(pressAndWait("ctrl+shift+d", area, 2));
}

TEST_F(HotKeyCenterTest, SuspendedGrabsLetKeysThroughAndComeBack) {
  int area = 0;
  ASSERT_TRUE(center_->registerHotKey("area", kD, kControl | kShift, [&] { ++area; }));
  center_->setSuspended(true);
  xdotool({"key", "ctrl+shift+d"});
  // Recording the same combo for the same hot key again while suspended is possible.
  EXPECT_TRUE(center_->registerHotKey("area", kD, kControl | kShift, [&] { ++area; }));
  center_->setSuspended(false);
  EXPECT_TRUE(pressAndWait("ctrl+shift+d", area, 1));
  EXPECT_EQ(area, 1) << "a press while suspended fired";
}

}  // namespace
