// The preferences window offscreen: every control writes its setting and shows it again after
// a restart, shortcuts are recorded, refused when taken and cleared, the timer field keeps
// only sensible values, restore-defaults, the sections that hide, and the save-folder pop-up.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QSet>
#include <QTest>
#include <functional>

#include "platform/foundation/Analytics.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "settings/PreferencesHost.h"
#include "settings/PreferencesWindowController.h"
#include "settings/Setting.h"
#include "support/FreshSettings.h"

// GoogleTest finds PrintTo by argument-dependent lookup, which searches the namespace of QString,
// the global one. Inside the anonymous namespace below, the overloads would be passed over and
// failed comparisons would not show as readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(", ").toStdString() << ']'; }

namespace {

// This is 0x40000 for Control plus 0x20000 for Shift, in the flag layout of the stored hot keys.
// Alt is 0x80000 in the same layout.
constexpr qint64 kCtrlShift = 0x60000;

// Stands in for the shell: logs what the window asks for; `heldElsewhere` are the combos
// (key code << 32 | flags) another program holds.
class RecordingHost : public PreferencesHost {
 public:
  void updateCaptureHotkeyEquivalent() override { log << "register all"; }
  void updateSpecifiedMenuItem(unsigned type) override { log << QString("register %1").arg(type); }
  // The probe is logged before the answer is worked out, so a refused combo leaves its entry too.
  // The tests use that to tell a combo the window refused by itself from one it had to ask about.
  bool assureRegisterHotKey(const QVariantMap& combo) override {
    // The shift binds tighter than the bitwise or, so the key code fills the upper 32 bits and the
    // flags the lower ones. toLongLong() makes the value 64 bits wide before it is shifted by 32.
    const qint64 key = combo.value("keyCode").toLongLong() << 32 | combo.value("modifierFlags").toLongLong();
    log << QString("probe %1").arg(Setting::displayStringForHotKey(combo));
    return !heldElsewhere.contains(key);
  }
  void setHotKeysSuspended(bool s) override { log << (s ? "suspend" : "resume"); }
  void addLoginItem() override { log << "add login item"; }
  void removeLoginItem() override { log << "remove login item"; }
  // Stays false even after addLoginItem(), because this fake keeps no login state. Tests judge the
  // login item by the logged add and remove calls alone.
  bool appIsPresentInLoginItems() override { return false; }
  bool hasRetinaScreen() override { return retina; }
  void showScrollCaptureIntro() override { log << "intro"; }

  QStringList log;
  QSet<qint64> heldElsewhere;
  // A test that changes this has to do so before open(), so that the window is built with the new
  // answer.
  bool retina = true;
};

QString comboText(const QVariantMap& combo) { return Setting::displayStringForHotKey(combo); }

class PreferencesWindowTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body but still run TearDown(), so the
  // cleanup has to cope with a window that was not opened.
  void SetUp() override {
    ASSERT_TRUE(settings_.start());
    PreferencesHost::install(&host_);
  }
  // The window goes first, while its host and the settings are still in place, because closing it
  // can commit a pending timer edit. Taking the host or the settings away earlier would leave that
  // commit without them.
  void TearDown() override {
    drop();
    PreferencesHost::install(nullptr);
    // An empty function detaches whatever observer a test installed. The restore-defaults test
    // installs one that writes to a local list by reference, so it must not carry over into the
    // next test.
    platform::analytics::setObserverForTesting({});
    settings_.stop();
  }

  // Needs the host installed by SetUp(). The log is emptied after the window is up, so whatever
  // the window asks for while opening stays out of the expectations, and each test starts from an
  // empty log.
  PreferencesWindowController* open() {
    PreferencesWindowController::show();
    auto* c = PreferencesWindowController::sharedInstance();
    host_.log.clear();
    return c;
  }
  // May be called with no window open, as TearDown() does after a test has already dropped it.
  // Deferred deletes normally wait for the event loop, which these tests seldom enter, so they are
  // flushed by hand; exist() then turns false at once.
  void drop() {
    if (PreferencesWindowController::exist()) PreferencesWindowController::sharedInstance()->window()->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Closes the window and reads the settings as a new process would, then opens it again.
  PreferencesWindowController* reopenAfterRestart() {
    // The window must be gone before the two singletons are reset, since closing it may still
    // write a setting. Controller, control and Setting pointers fetched before this call are stale
    // afterwards, so callers take the returned controller and ask for Setting again.
    drop();
    Setting::resetSharedInstanceForTesting();
    platform::UserDefaults::resetStandardUserDefaults();
    return open();
  }

  kavro::testing::FreshSettings settings_;
  RecordingHost host_;
};

// Sends a real press and release, which makes the button emit clicked(). setChecked() would change
// the state without that signal, and code connected to it would not run.
void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center()); }
// The id must be one the group knows, because button() returns null for any other. For the image
// type, id 0 stands for the stored value 3 and id 1 for 4.
void radio(QButtonGroup* g, int id) { click(g->button(id)); }

// Checks the defaults, changes the controls with mouse and keyboard, then restarts and looks
// twice: at the raw stored values and at the controls. A control that wrote to the wrong key would
// fail the first look, one that did not load its value the second.
TEST_F(PreferencesWindowTest, EachControlWritesItsKeyAndShowsItAfterARestart) {
  auto* c = open();
  // Defaults first.
  EXPECT_TRUE(c->alertToneCheckbox()->isChecked());
  EXPECT_EQ(c->imageResolutionsRadioButton()->checkedId(), 0);
  EXPECT_EQ(c->imageTypeRadioButton()->checkedId(), 0);
  EXPECT_FALSE(c->saveToFileCheckbox()->isChecked());
  EXPECT_FALSE(c->editCheckbox()->isChecked());
  EXPECT_EQ(c->timeTextField()->text(), "5");
  EXPECT_FALSE(c->scrollShortcutControl()->isEnabled());

  click(c->alertToneCheckbox());
  radio(c->imageResolutionsRadioButton(), 1);
  radio(c->imageTypeRadioButton(), 1);
  click(c->editCheckbox());
  click(c->retainStatusIconCheckbox());
  click(c->launchOnStartupCheckbox());
  click(c->scrollCaptureEnabledButton());
  EXPECT_TRUE(c->scrollShortcutControl()->isEnabled());
  // One entry is expected although several boxes were clicked: of these controls, the launch box
  // alone calls the host. A missing "intro" also shows that scroll capture was accepted.
  EXPECT_EQ(host_.log, QStringList({"add login item"}));
  QTest::mouseClick(c->timeTextField(), Qt::LeftButton);
  // Without the selection the typed digits would join the 5 already in the field instead of
  // replacing it.
  c->timeTextField()->selectAll();
  QTest::keyClicks(c->timeTextField(), "12");
  QTest::keyClick(c->timeTextField(), Qt::Key_Return);

  // The values are the stored forms, not the control states. For example, savetype is 6 because
  // the editor bit 4 joins the clipboard bit 2 while the file bit 1 stays off, and saveimagetype
  // is 4 for radio id 1.
  const QJsonObject expected{{"playsound", false}, {"interceptTo1X", true},   {"saveimagetype", 4},
                             {"savetype", 6},      {"retainStatusIcon", false}, {"autostart", true},
                             {"scrollcaptureenabled", true}, {"timetocapture", 12}};
  c = reopenAfterRestart();
  auto* d = platform::UserDefaults::standardUserDefaults();
  // Reads the persistent value, so a registered default cannot stand in for a key that was not
  // saved. Both sides are compared as text because a number may return from JSON in another
  // numeric type: 12 and 12.0 both read "12".
  for (auto it = expected.begin(); it != expected.end(); ++it)
    EXPECT_EQ(d->persistentObjectForKey(it.key()).toString(), it.value().toVariant().toString()) << it.key().toStdString();
  EXPECT_FALSE(c->alertToneCheckbox()->isChecked());
  EXPECT_EQ(c->imageResolutionsRadioButton()->checkedId(), 1);
  EXPECT_EQ(c->imageTypeRadioButton()->checkedId(), 1);
  EXPECT_TRUE(c->editCheckbox()->isChecked());
  EXPECT_FALSE(c->saveToFileCheckbox()->isChecked());
  EXPECT_FALSE(c->retainStatusIconCheckbox()->isChecked());
  EXPECT_TRUE(c->launchOnStartupCheckbox()->isChecked());
  EXPECT_TRUE(c->scrollCaptureEnabledButton()->isChecked());
  EXPECT_TRUE(c->scrollShortcutControl()->isEnabled());
  EXPECT_EQ(c->timeTextField()->text(), "12");

  // Launch at login off takes the entry away again.
  click(c->launchOnStartupCheckbox());
  EXPECT_FALSE(Setting::sharedInstance()->isAutoStart());
  EXPECT_EQ(host_.log, QStringList({"remove login item"}));
}

TEST_F(PreferencesWindowTest, SaveTypeAlwaysKeepsTheClipboardBit) {
  auto* c = open();
  // The steps build on each other, starting from the default 2: editor on gives 2+4=6, file on
  // gives 7, editor off gives 3, file off gives 2. Reordering the rows changes the expected
  // values.
  const struct {
    QCheckBox* box;
    unsigned type;
  } steps[] = {{c->editCheckbox(), 6}, {c->saveToFileCheckbox(), 7}, {c->editCheckbox(), 3}, {c->saveToFileCheckbox(), 2}};
  for (const auto& k : steps) {
    click(k.box);
    EXPECT_EQ(Setting::sharedInstance()->saveType(), k.type);
  }
}

TEST_F(PreferencesWindowTest, RecordingAShortcutStoresItsComboAndGlyphTextWithHotKeysSuspended) {
  auto* c = open();
  ShortcutRecorderControl* area = c->areaShortcutControl();
  EXPECT_EQ(area->displayText(), "Ctrl+Shift+A");
  QTest::mouseClick(area, Qt::LeftButton);
  ASSERT_TRUE(area->isRecording());
  // Hot keys are suspended as soon as recording starts. Otherwise pressing a combo that is already
  // registered could trigger a capture instead of reaching the control.
  EXPECT_EQ(host_.log, QStringList({"suspend"}));
  // A lone modifier or a key without Ctrl, Alt or Super records nothing.
  QTest::keyPress(area, Qt::Key_Shift, Qt::ShiftModifier);
  QTest::keyClick(area, Qt::Key_Q, Qt::ShiftModifier);
  EXPECT_TRUE(area->isRecording());
  QTest::keyClick(area, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(area->isRecording());
  // The order matters: the combo is probed while the hot keys are still suspended, then they
  // resume, and then the changed one is registered. The refused Shift+Q left no probe. Type 0 is
  // the area hot key; the tests below see 3 for timing and 5 for recording.
  EXPECT_EQ(host_.log, QStringList({"suspend", "probe Ctrl+Shift+Q", "resume", "register 0"}));
  EXPECT_EQ(area->displayText(), "Ctrl+Shift+Q");

  c = reopenAfterRestart();
  Setting* s = Setting::sharedInstance();
  const QVariantMap stored = s->areaCaptureHotKey();
  // 12 is the key code stored for Q, not a character code. The same pair appears in the settings
  // store tests.
  EXPECT_EQ(stored.value("keyCode").toInt(), 12);
  EXPECT_EQ(stored.value("modifierFlags").toLongLong(), kCtrlShift);
  EXPECT_EQ(stored.value("charactersIgnoringModifiers").toString(), "Q");
  // Checks presence and leaves the value open, unlike the three fields above.
  EXPECT_TRUE(stored.contains("characters"));
  // The glyph text is a second stored value beside the combo, so recording has to update both. The
  // control itself shows the spelled-out form.
  EXPECT_EQ(s->areaHotKeyString(), QString::fromUtf8("⌃⇧Q"));
  EXPECT_EQ(c->areaShortcutControl()->displayText(), "Ctrl+Shift+Q");
  // The other hot keys are untouched.
  EXPECT_EQ(comboText(s->windowCaptureHotKey()), "Ctrl+Shift+S");
  EXPECT_EQ(s->windowHotKeyString(), QString::fromUtf8("⌃⇧S"));
}

TEST_F(PreferencesWindowTest, TakenOrReservedShortcutsAreRefusedWithTheReason) {
  // The number is widened to 64 bits before the shift, and the result has the same layout that
  // assureRegisterHotKey() builds. 122 is the key code of F1.
  host_.heldElsewhere.insert(qint64(122) << 32 | 0x80000);  // Alt+F1, held by another program
  auto* c = open();
  ShortcutRecorderControl* timing = c->timingShortcutControl();
  // The first six rows clash with editing shortcuts or with the default window and record hot
  // keys, and are refused without asking the host. The last row passes those rules and is refused
  // by the host's answer.
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* why;
  } cases[] = {
      {Qt::Key_C, Qt::ControlModifier, "copy"},
      {Qt::Key_V, Qt::ControlModifier, "paste"},
      {Qt::Key_Z, Qt::ControlModifier, "undo"},
      {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "redo"},
      {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, "the window hot key"},
      {Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier, "the record hot key"},
      {Qt::Key_F1, Qt::AltModifier, "another program"},
  };
  for (const auto& k : cases) {
    QTest::mouseClick(timing, Qt::LeftButton);
    ASSERT_TRUE(timing->isRecording()) << k.why;
    QTest::keyClick(timing, k.key, k.mods);
    // The alert must not block: keyClick() has to return while it is still open, or the test could
    // not inspect and close it.
    ASSERT_TRUE(c->conflictAlert()) << k.why;
    EXPECT_EQ(c->conflictAlert()->text(), QString::fromUtf8("快捷键冲突，请更换其它快捷键组合")) << k.why;
    EXPECT_EQ(timing->displayText(), "Ctrl+Shift+F") << k.why;
    c->conflictAlert()->close();
    // Flushes the closed alert's deferred delete, so that a leftover from this row cannot satisfy
    // the next row's check for an alert.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(timing->isRecording()) << k.why;
  }
  EXPECT_EQ(comboText(Setting::sharedInstance()->timingCaptureHotKey()), "Ctrl+Shift+F");
  // Only the one combo no rule caught went to the desktop.
  EXPECT_EQ(host_.log.filter("probe"), QStringList({"probe Alt+F1"}));

  // Its own hot key again is no conflict, and nothing else needs to be asked.
  host_.log.clear();
  QTest::mouseClick(timing, Qt::LeftButton);
  QTest::keyClick(timing, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(c->conflictAlert());
  // No probe appears because the combo already belongs to this control. The hot key is
  // nevertheless registered again after the resume.
  EXPECT_EQ(host_.log, QStringList({"suspend", "resume", "register 3"}));
}

TEST_F(PreferencesWindowTest, EscKeepsAndBackspaceClearsTheHotKey) {
  auto* c = open();
  ShortcutRecorderControl* record = c->recordShortcutControl();
  QTest::mouseClick(record, Qt::LeftButton);
  QTest::keyClick(record, Qt::Key_Escape);
  EXPECT_FALSE(record->isRecording());
  EXPECT_EQ(comboText(Setting::sharedInstance()->recordCaptureHotKey()), "Ctrl+Shift+R");

  // Space on the focused control starts recording too.
  record->setFocus();
  QTest::keyClick(record, Qt::Key_Space);
  ASSERT_TRUE(record->isRecording());
  QTest::keyClick(record, Qt::Key_Backspace);
  EXPECT_FALSE(record->isRecording());
  Setting* s = Setting::sharedInstance();
  EXPECT_TRUE(s->recordCaptureHotKey().isEmpty());
  // A cleared hot key is stored as an empty value instead of being removed. With the key absent,
  // the registered default Ctrl+Shift+R would come back.
  EXPECT_TRUE(platform::UserDefaults::standardUserDefaults()->persistentObjectForKey("recordhotkey").isValid());
  EXPECT_EQ(s->recordHotKeyString(), "");
  EXPECT_EQ(record->displayText(), QString::fromUtf8("点击录制快捷键"));
  EXPECT_EQ(host_.log.back(), "register 5");
}

TEST_F(PreferencesWindowTest, TimerFieldKeepsOnlyOneOrTwoDigitsFromOne) {
  auto* c = open();
  QLineEdit* field = c->timeTextField();
  QTest::mouseClick(field, Qt::LeftButton);
  // No row commits, so the stored value stays 5 and is what the field falls back to. "0" is
  // rejected and "1a" turns invalid at the letter, so both show 5; in "123" the third digit is
  // dropped, leaving 12.
  const struct {
    const char* typed;
    const char* shown;
  } cases[] = {{"0", "5"}, {"7", "7"}, {"123", "12"}, {"1a", "5"}, {"99", "99"}};
  for (const auto& k : cases) {
    field->clear();
    QTest::keyClicks(field, k.typed);
    EXPECT_EQ(field->text(), k.shown) << k.typed;
  }
  // Return on an emptied field keeps the stored seconds.
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_EQ(field->text(), "");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(Setting::sharedInstance()->timeToCapture(), 5u);
  EXPECT_EQ(field->text(), "5");

  // A click on the window's background commits a typed value and ends the edit.
  QTest::mouseClick(field, Qt::LeftButton);
  field->selectAll();
  QTest::keyClicks(field, "42");
  // The point near the corner is meant to hit bare window background. A control placed there would
  // take the click and break this step.
  QTest::mouseClick(c->window(), Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(Setting::sharedInstance()->timeToCapture(), 42u);
  EXPECT_FALSE(field->hasFocus());

  // Closing commits too.
  QTest::mouseClick(field, Qt::LeftButton);
  field->selectAll();
  QTest::keyClicks(field, "3");
  // No Return and no click elsewhere: closing the window is the one thing that can commit the 3
  // here.
  drop();
  EXPECT_EQ(Setting::sharedInstance()->timeToCapture(), 3u);
  EXPECT_FALSE(PreferencesWindowController::exist());
}

TEST_F(PreferencesWindowTest, RestoreDefaultsResetsControlsHotKeysAndTheLoginItem) {
  QStringList events;
  // Installed before the window opens, so the list covers the whole test. The single event
  // expected further down therefore also shows that the ordinary controls report none.
  platform::analytics::setObserverForTesting([&](const platform::analytics::Event& e) { events << e.name; });
  auto* c = open();
  click(c->alertToneCheckbox());
  radio(c->imageTypeRadioButton(), 1);
  click(c->saveToFileCheckbox());
  click(c->launchOnStartupCheckbox());
  click(c->retainStatusIconCheckbox());
  click(c->scrollCaptureEnabledButton());
  QTest::mouseClick(c->areaShortcutControl(), Qt::LeftButton);
  QTest::keyClick(c->areaShortcutControl(), Qt::Key_K, Qt::AltModifier);
  ASSERT_EQ(c->areaShortcutControl()->displayText(), "Alt+K");
  // Set behind the window's back, so restoring also has to bring the timer field to 5 from a value
  // that was not typed into it.
  Setting::sharedInstance()->setTimeToCapture(30);
  // Drops the entries from the login item and the recorded shortcut, so that what follows belongs
  // to the restore button alone.
  host_.log.clear();

  click(c->restoreDefaultButton());
  EXPECT_EQ(events, QStringList({"click_restoredefaultsetting"}));
  EXPECT_EQ(host_.log, QStringList({"register all"})) << "the login item is left as it is";
  Setting* s = Setting::sharedInstance();
  EXPECT_EQ(comboText(s->areaCaptureHotKey()), "Ctrl+Shift+A");
  EXPECT_EQ(s->areaHotKeyString(), QString::fromUtf8("⌃⇧A"));
  EXPECT_EQ(s->saveType(), 2u);
  EXPECT_FALSE(s->isAutoStart());
  EXPECT_EQ(c->areaShortcutControl()->displayText(), "Ctrl+Shift+A");
  EXPECT_TRUE(c->alertToneCheckbox()->isChecked());
  EXPECT_EQ(c->imageTypeRadioButton()->checkedId(), 0);
  EXPECT_FALSE(c->saveToFileCheckbox()->isChecked());
  EXPECT_FALSE(c->launchOnStartupCheckbox()->isChecked());
  EXPECT_TRUE(c->retainStatusIconCheckbox()->isChecked());
  EXPECT_FALSE(c->scrollCaptureEnabledButton()->isChecked());
  EXPECT_FALSE(c->scrollShortcutControl()->isEnabled());
  EXPECT_EQ(c->timeTextField()->text(), "5");
}

TEST_F(PreferencesWindowTest, ScrollCaptureWithoutAccessibilityIsRefusedWithTheIntro) {
  // Set before the window opens and before the click, so the setting's gate refuses the change.
  // The box then has to fall back to unchecked by itself, and the host is asked for the intro.
  Setting::setAccessibilitySupportCheck([] { return false; });
  auto* c = open();
  click(c->scrollCaptureEnabledButton());
  EXPECT_FALSE(c->scrollCaptureEnabledButton()->isChecked());
  EXPECT_FALSE(platform::UserDefaults::standardUserDefaults()->boolForKey("scrollcaptureenabled"));
  EXPECT_FALSE(c->scrollShortcutControl()->isEnabled());
  EXPECT_EQ(host_.log, QStringList({"intro"}));
}

TEST_F(PreferencesWindowTest, StoreEditionAndPlainDisplaysHideTheirSections) {
  host_.retina = true;
  auto* c = open();
  // The baseline is taken with both sections visible. The rows compare against it by difference,
  // so they do not depend on the window's absolute height.
  const int full = c->window()->height();
  EXPECT_FALSE(c->scrollCapureView()->isHidden());
  EXPECT_FALSE(c->imageResolutionView()->isHidden());
  // The store edition loses the scroll section, 44 pixels, and a plain display loses the
  // resolution section, 73. With both gone the window is 44+73=117 lower.
  const struct {
    bool store, retina;
    int lower;
  } cases[] = {{true, true, 44}, {false, false, 73}, {true, false, 117}};
  for (const auto& k : cases) {
    // The old window goes before the conditions change, and a new one is built under them. The
    // width of the change is then measured on a fresh layout.
    drop();
    platform::appinfo::setValueForTesting("appleStore", k.store);
    host_.retina = k.retina;
    c = open();
    EXPECT_EQ(c->window()->height(), full - k.lower) << k.store << k.retina;
    EXPECT_EQ(c->scrollCapureView()->isHidden(), k.store);
    EXPECT_EQ(c->imageResolutionView()->isHidden(), !k.retina);
  }
}

TEST_F(PreferencesWindowTest, SaveFolderPopUpOffersTheDownloadsFolder) {
  auto* c = open();
  SavePathPopupButton* button = c->savePathPopupBtn();
  ASSERT_EQ(button->count(), 1);
  EXPECT_EQ(button->itemText(0), QString::fromUtf8("下载"));
  const QString downloads = QDir(settings_.homePath()).filePath("Downloads");
  // Both sides are compared in clean form, so a trailing slash in the item's data makes no
  // difference.
  EXPECT_EQ(QDir::cleanPath(button->itemData(0).toString()), downloads);
  EXPECT_EQ(button->currentIndex(), 0);
  EXPECT_TRUE(QFileInfo(downloads).isDir());
  // Choosing it stores nothing new: it is the save folder already.
  button->selectMenuItem(0);
  EXPECT_EQ(QDir::cleanPath(Setting::sharedInstance()->savePath()), downloads);
}

TEST_F(PreferencesWindowTest, OneWindowAtATimeAndAReopenShowsStoredValues) {
  auto* c = open();
  PreferencesWindowController::show();
  EXPECT_EQ(PreferencesWindowController::sharedInstance(), c);
  // Written directly to the store while the window is open, then checked in a new window, where
  // radio id 1 stands for 4.
  Setting::sharedInstance()->setSaveImageType(4);
  drop();
  EXPECT_FALSE(PreferencesWindowController::exist());
  c = open();
  EXPECT_EQ(c->imageTypeRadioButton()->checkedId(), 1);
}

// Another window changes a setting while the preferences show (a save in the editor stores
// its format): the open window follows without being reopened.
TEST_F(PreferencesWindowTest, AnOpenWindowFollowsSettingsChangedElsewhere) {
  auto* c = open();
  Setting* s = Setting::sharedInstance();
  // The rows run in order on one window, and the second relies on the first: jpg is the default,
  // so it counts as a change only after png was shown. The lambdas capture the test's locals by
  // reference and must not outlive them.
  const struct {
    const char* change;
    std::function<void()> write;
    std::function<bool()> shown;
  } cases[] = {
      {"format png", [&] { s->setSaveImageType(4); }, [&] { return c->imageTypeRadioButton()->checkedId() == 1; }},
      {"format jpg", [&] { s->setSaveImageType(3); }, [&] { return c->imageTypeRadioButton()->checkedId() == 0; }},
      {"sound off", [&] { s->setPlaySound(false); }, [&] { return !c->alertToneCheckbox()->isChecked(); }},
      {"save to a file", [&] { s->setSaveType(SaveTypeCopyToClipboard | SaveTypeSaveToFile); },
       [&] { return c->saveToFileCheckbox()->isChecked(); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.change);
    // Without this check a row whose control already had the wanted state would pass without the
    // window following anything.
    ASSERT_FALSE(k.shown()) << "already shown before the change";
    k.write();
    // Runs the event loop until the control has changed, so a queued notification is fine too. It
    // returns as soon as the condition holds, and ten seconds is the limit, not the usual wait.
    EXPECT_TRUE(QTest::qWaitFor(k.shown, 10000));
  }
}

}  // namespace

// Every label and every check box, radio button and button shows its text whole, and no two
// of them share a pixel.
TEST_F(PreferencesWindowTest, NoTextIsSqueezedOrDrawnOverAnother) {
  Setting::setAccessibilitySupportCheck([] { return true; });
  auto* c = open();
  QWidget* w = c->window();
  struct Text {
    QWidget* widget;
    QRect rect;
    QString text;
  };
  QList<Text> texts;
  for (QWidget* x : w->findChildren<QWidget*>()) {
    QString text;
    if (auto* l = qobject_cast<QLabel*>(x)) text = l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(x)) text = b->text();
    // isVisibleTo() asks whether the widget would show if the window did, so hidden sections drop
    // out regardless of the window's own state.
    if (text.isEmpty() || !x->isVisibleTo(w)) continue;
    // Positions are mapped to window coordinates, because widgets with different parents could not
    // be compared in their own.
    texts.push_back({x, QRect(x->mapTo(w, QPoint(0, 0)), x->size()), text});
  }
  // Guards against an empty pass: if the search found few or no texts, the loops below would have
  // little to check and succeed.
  ASSERT_GT(texts.size(), 15);
  for (const Text& t : texts) {
    SCOPED_TRACE(t.text.toStdString());
    EXPECT_GE(t.rect.width(), t.widget->minimumSizeHint().width()) << "squeezed";
    EXPECT_TRUE(w->rect().contains(t.rect));
    // A right-aligned label's text sits at its right edge: its own width is what it needs.
    for (const Text& other : texts)
      if (&other != &t) EXPECT_FALSE(t.rect.intersects(other.rect)) << "over " << other.text.toStdString();
  }
}

TEST_F(PreferencesWindowTest, EscapeAndCtrlWCloseTheWindow) {
  // Each key sequence gets its own window, since the first one closes what it was sent to.
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
    SCOPED_TRACE(keys.toString().toStdString());
    auto* c = open();
    QWidget* w = c->window();
    w->activateWindow();
    // Shortcuts go to the active window, so the keys are held back until the activation has taken
    // effect.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::keySequence(w, keys);
    // The order of the two checks matters. Once the controller is gone its window may be deleted
    // as well, so w is asked for its visibility only while exist() is true.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !PreferencesWindowController::exist() || !w->isVisible(); }, 10000));
    drop();
  }
}
