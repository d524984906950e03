// The six hot keys of the settings, registered by the tray on the test display and pressed
// with xdotool.
#include <QProcess>
#include <QTest>

#include "ShellFixture.h"
#include "platform/ui/KeyCodes.h"

using namespace shelltest;

namespace {

constexpr quint64 kControlShift = 0x60000;

QVariantMap combo(const char* key, quint16 keyCode) {
  return {{"characters", ""}, {"charactersIgnoringModifiers", key}, {"keyCode", keyCode}, {"modifierFlags", kControlShift}};
}

class TrayHotKeysTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    platform::x11::HotKeyCenter::resetSharedCenterForTesting();
    ASSERT_TRUE(platform::x11::HotKeyCenter::sharedCenter()->isAvailable());
  }

  // Presses the combos one after another and lets the program run until the log holds as many
  // calls as `expected`. A combo that must do nothing goes before one that must act: the server
  // hands the presses over in order, so anything the first started is logged by then.
  QStringList press(const QStringList& combos, const QStringList& expected) {
    callLog().clear();
    for (const QString& keys : combos) {
      QProcess p;
      p.start("xdotool", {"key", keys});
      EXPECT_TRUE(p.waitForFinished(10000));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return callLog().size() >= expected.size(); }, 20000))
        << combos.join(' ').toStdString();
    return callLog();
  }
  QStringList press(const QString& keys, const QStringList& expected) { return press(QStringList{keys}, expected); }
};

TEST_F(TrayHotKeysTest, SixHotKeysFromTheSettingsStartTheirActions) {
  Setting::sharedInstance()->setScrollCaptureEnabled(true);
  Tray::sharedInstance();
  QStringList ids = platform::x11::HotKeyCenter::sharedCenter()->identifiers();
  ids.sort();
  EXPECT_EQ(ids.size(), 6) << ids.join(",").toStdString();
  const QList<QPair<QString, QString>> cases = {{"ctrl+shift+a", "capture 0"}, {"ctrl+shift+s", "capture 1"},
                                                {"ctrl+shift+d", "capture 2"}, {"ctrl+shift+f", "capture 4"},
                                                {"ctrl+shift+g", "capture 5"}, {"ctrl+shift+r", "ZRStartRecord"}};
  for (const auto& [keys, call] : cases) EXPECT_EQ(press(keys, {call}), QStringList{call}) << keys.toStdString();
  // Hot keys send no analytics event.
  EXPECT_TRUE(events_.isEmpty());
}

TEST_F(TrayHotKeysTest, RecordedShortcutReRegistersOnlyItsHotKey) {
  Tray* tray = Tray::sharedInstance();
  Setting::sharedInstance()->setDesktopCaptureHotKey(combo("j", platform::KeyCode::J));
  tray->updateSpecifiedMenuItem(HotkeyMenuTypeDesktop);
  EXPECT_EQ(press({"ctrl+shift+d", "ctrl+shift+j"}, {"capture 2"}), QStringList{"capture 2"});

  // An empty combo switches that hot key off and leaves the others.
  Setting::sharedInstance()->setWindowCaptureHotKey({});
  tray->updateSpecifiedMenuItem(HotkeyMenuTypeWindow);
  EXPECT_FALSE(platform::x11::HotKeyCenter::sharedCenter()->isRegistered(Tray::hotKeyIdentifier(HotkeyMenuTypeWindow)));
  EXPECT_EQ(press({"ctrl+shift+s", "ctrl+shift+a"}, {"capture 0"}), QStringList{"capture 0"});
  tray->updateSpecifiedMenuItem(9);  // no such hot key
}

TEST_F(TrayHotKeysTest, HotKeysThatTradedCombosBothWorkAfterReRegistering) {
  Tray* tray = Tray::sharedInstance();
  Setting::sharedInstance()->setAreaCaptureHotKey(combo("d", platform::KeyCode::D));
  Setting::sharedInstance()->setDesktopCaptureHotKey(combo("a", platform::KeyCode::A));
  tray->updateCaptureHotkeyEquivalent();
  EXPECT_EQ(press("ctrl+shift+d", {"capture 0"}), QStringList{"capture 0"});
  EXPECT_EQ(press("ctrl+shift+a", {"capture 2"}), QStringList{"capture 2"});
  // Restoring the defaults puts them back.
  Setting::sharedInstance()->restoreDefaultSetting();
  tray->updateCaptureHotkeyEquivalent();
  EXPECT_EQ(press("ctrl+shift+a", {"capture 0"}), QStringList{"capture 0"});
  EXPECT_EQ(press("ctrl+shift+d", {"capture 2"}), QStringList{"capture 2"});
}

TEST_F(TrayHotKeysTest, ProbeAnswersWithoutDisturbingLiveHotKeys) {
  Tray* tray = Tray::sharedInstance();
  EXPECT_FALSE(tray->assureRegisterHotKey(combo("a", platform::KeyCode::A)));
  EXPECT_TRUE(tray->assureRegisterHotKey(combo("k", platform::KeyCode::K)));
  EXPECT_FALSE(tray->assureRegisterHotKey({}));
  EXPECT_FALSE(platform::x11::HotKeyCenter::sharedCenter()->isRegistered("assurehotkey"));
  EXPECT_EQ(press("ctrl+shift+a", {"capture 0"}), QStringList{"capture 0"});
  EXPECT_EQ(press({"ctrl+shift+k", "ctrl+shift+a"}, {"capture 0"}), QStringList{"capture 0"});
}

TEST_F(TrayHotKeysTest, HotKeyWhileTheMenuIsOpenClosesItBeforeTheCapture) {
  Tray* tray = Tray::sharedInstance();
  tray->handleClick();
  QPointer<QWidget> menu = tray->popWindowController()->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  callLog().clear();
  QProcess p;
  p.start("xdotool", {"key", "ctrl+shift+d"});
  ASSERT_TRUE(p.waitForFinished(10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return callLog().contains("capture 2"); }, 20000)) << callLog().join(",").toStdString();
  EXPECT_TRUE(menu.isNull() || !menu->isVisible());
  EXPECT_FALSE(tray->popWindowController());
}

}  // namespace
