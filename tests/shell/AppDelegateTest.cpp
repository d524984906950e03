// The application delegate: the launch order, opening files, reopen, desktop actions, the
// main menu, and the login item kept in line with the settings.
#include <sys/stat.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include "ShellFixture.h"
#include "platform/graphics/ImageIO.h"
#include "shell/AppDelegate.h"
#include "platform/ui/Application.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/x11/X11Desktop.h"
#include "settings/PreferencesWindowController.h"
#include "shell/AutoLaunch.h"

using namespace shelltest;

namespace {

// Checks an application delegate's launch, file opening, reopen, dock actions, menus, quit and
// login item, mostly through the strings that gather in callLog(). Analytics events and editor or
// capture calls land in that one list, so comparing it whole proves both what happened and in
// which order; tests clear it before a step they want to see alone. SetUp gives each test a
// machine id file of its own. Work that ends later, such as decoding, error boxes and deferred
// deletes, is waited for or flushed before the log is read. The login item tests work on a real
// entry file below the settings' home folder.
class AppDelegateTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    qunsetenv("DISPLAY");
    machineId_ = settings_.homePath() + "/machine-id";
    QFile f(machineId_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The form of a real machine id: 32 hexadecimal digits and a line end. It must be closed
    // before the path is handed over, so that a reader finds the whole text and not an empty
    // buffered file.
    f.write("0123456789abcdef0123456789abcdef\n");
    f.close();
    platform::system::setFilesForTesting(machineId_, {});
  }
  AppDelegate delegate_;
  QString machineId_;
};

TEST_F(AppDelegateTest, LaunchRunsItsStepsInOrder) {
  // Switched on so that launching has a login item to create; with it off, the last column of seen
  // could not change from 0 to 1.
  Setting::sharedInstance()->setAutoStart(true);
  // What each watched step finds of the steps before it.
  QStringList seen;
  // The observer records into events_ and callLog() itself, because the checks below read both:
  // the log for the order, events_ for the attributes.
  platform::analytics::setObserverForTesting([&](const platform::analytics::Event& e) {
    events_ << e;
    callLog() << "event " + e.name;
    // The states are read at the moment the event is sent, not after the launch, and each appears
    // as 0 or 1.
    seen << QString("%1: reporter %2, tray %3, login item %4")
                .arg(e.name)
                .arg(CrashReporter::sharedInstance()->isInstalled())
                .arg(Tray::exists())
                .arg(AutoLaunch::appIsPresentInLoginItems());
  });
  delegate_.applicationDidFinishLaunching();

  EXPECT_EQ(callLog(), QStringList({"event app_open", "event Preferences", "event UUID",
                                    "ZRRecordSetChannel KavroApp", "ZRRecordStartStat"}));
  // app_open leaves before any of the three steps, and both later events find all three done.
  // Moving the reporter, the tray or the login item behind the Preferences event turns a 1 into a
  // 0 here. The order among the three is not pinned.
  EXPECT_EQ(seen, QStringList({"app_open: reporter 0, tray 0, login item 0",
                               "Preferences: reporter 1, tray 1, login item 1",
                               "UUID: reporter 1, tray 1, login item 1"}));
  CrashReporter* reporter = CrashReporter::sharedInstance();
  EXPECT_EQ(reporter->channel(), "Release");
  // Both sides come from the machine id file written in SetUp; without it the identifier is empty,
  // as the next test shows.
  EXPECT_EQ(reporter->deviceIdentifier(), platform::system::platformUUID());
  EXPECT_EQ(reporter->userId(), "Kavro");
  EXPECT_EQ(reporter->bundleId(), "io.kavro.Kavro");
  EXPECT_EQ(reporter->appId(), "io.kavro.Kavro");
  EXPECT_EQ(delegate_.appMenuTitle(), "卡沃");
  // The screen is made ready for the first capture in the background.
  QDeadlineTimer deadline(10000);
  // Events are processed in slices of at most 10 ms so that background work can report back. The
  // loop also ends when the 10 seconds are over, so the expectation after it decides.
  while (!platform::x11::X11Desktop::hasShared() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(platform::x11::X11Desktop::hasShared());
  // The edit window asks the application for its menu bar.
  QWidget window;
  // Asked through the static function and not through delegate_, which is how a window without a
  // delegate at hand gets its bar.
  QMenuBar* bar = platform::Application::makeMainMenu(&window);
  ASSERT_TRUE(bar);
  EXPECT_TRUE(bar->findChild<QAction*>("saveAction"));

  // Index 1 is Preferences and index 2 is UUID, as the log comparison above has pinned.
  const QVariantMap prefs = events_[1].attributes;
  // QVariantMap keeps its keys sorted, so the expected list is alphabetical whatever order the
  // sender fills it in.
  EXPECT_EQ(prefs.keys(), QStringList({"areacap", "autostart", "filetype", "fullscreencap", "resolution",
                                       "retainstatusicon", "savetype", "sound", "time", "timercap", "windowcap"}));
  EXPECT_EQ(prefs["areacap"], "⌃⇧A");
  EXPECT_EQ(prefs["fullscreencap"], "⌃⇧D");
  // The stored type is checked apart from the value, because QVariant converts: a string "5" would
  // pass the toUInt() check as well.
  EXPECT_EQ(prefs["time"].typeId(), QMetaType::UInt);
  EXPECT_EQ(prefs["time"].toUInt(), 5u);
  EXPECT_EQ(prefs["autostart"].typeId(), QMetaType::Bool);
  EXPECT_TRUE(prefs["autostart"].toBool());
  EXPECT_EQ(events_[2].attributes, QVariantMap({{"UUID", platform::system::platformUUID()}}));
}

TEST_F(AppDelegateTest, MissingMachineIdSkipsTheUuidEvent) {
  // Replaces the path set in SetUp before the launch reads it. An absent id costs only the UUID
  // event and the reporter's identifier; the launch still reaches its last step,
  // ZRRecordStartStat.
  platform::system::setFilesForTesting(settings_.homePath() + "/no-such-machine-id", {});
  delegate_.applicationDidFinishLaunching();
  EXPECT_FALSE(eventNames().contains("UUID"));
  EXPECT_TRUE(eventNames().contains("Preferences"));
  EXPECT_EQ(CrashReporter::sharedInstance()->deviceIdentifier(), "");
  EXPECT_TRUE(callLog().contains("ZRRecordStartStat"));
}

TEST_F(AppDelegateTest, OpenedImageGoesToTheEditorAndAnythingElseShowsAnError) {
  QTemporaryDir dir;
  // The text file also ends in .png, so only its content can tell that it is no image.
  const QString png = dir.filePath("shot.png"), text = dir.filePath("notes.png");
  // The odd size returns in the log as "edit 30x20" with the path, which shows that the decoded
  // pixels and the file's name arrive together.
  QImage pixels(30, 20, QImage::Format_ARGB32_Premultiplied);
  pixels.fill(Qt::red);
  ASSERT_TRUE(platform::imageio::write(platform::Image(pixels), png, platform::BitmapFileType::PNG));
  QFile f(text);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not an image at all");
  f.close();

  // Decoded on a worker: the call returns at once, having the editor built meanwhile, and the
  // editor gets the image later.
  EXPECT_TRUE(delegate_.openFile(png));
  // No events have been processed since the call, so a second entry here would mean that the image
  // was decoded before openFile returned.
  EXPECT_EQ(callLog(), QStringList{"prepare editor"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return callLog().size() > 1; }, 10000));
  EXPECT_EQ(callLog(), QStringList({"prepare editor", "edit 30x20 " + png}));

  callLog().clear();
  // One file that exists but cannot be decoded, and one that does not exist. openFile returns true
  // for both, since the failure is only known later and is told by the box.
  for (const QString& path : {text, dir.filePath("missing.jpg")}) {
    EXPECT_TRUE(delegate_.openFile(path));
    QMessageBox* box = nullptr;
    (void)QTest::qWaitFor(
        [&] {
          // The box is found by its object name among the visible top-level windows, so one closed
          // in an earlier round is not taken again.
          for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "kavroOpenFileError" && w->isVisible()) box = qobject_cast<QMessageBox*>(w);
          return box != nullptr;
        },
        10000);
    ASSERT_TRUE(box) << path.toStdString();
    EXPECT_TRUE(box->text().contains(QFileInfo(path).fileName()));
    box->close();
    // Carries out pending deleteLater() calls now, so that what hangs on them has happened before
    // the log is compared and the next path is opened.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The editor built for the file is let go again, and no blank board opens.
    EXPECT_EQ(callLog(), QStringList({"prepare editor", "drop unshown editor"})) << path.toStdString();
    callLog().clear();
  }
}

TEST_F(AppDelegateTest, PipesDevicesAndHugeFilesAreRefusedUnreadWithAShortMessage) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("x.png"), huge = dir.filePath("huge.png");
  // Opening a pipe for reading blocks until somebody writes to it, and nobody does here. The
  // refusal therefore has to come from the file's type, before any read.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  QFile sparse(huge);
  ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
  // One byte over the limit is the smallest size that must be refused. resize() sets the length
  // without writing that much data.
  ASSERT_TRUE(sparse.resize(platform::imageio::kMaxFileBytes + 1));
  sparse.close();
  // A name far past what a real request carries, for a file that does not exist.
  const QString longName = dir.filePath(QString(100000, 'n') + ".png");
  struct Case {
    QString path, reason;
  };
  // /dev/zero never reaches an end, so reading it whole could not finish. The long name is 100,000
  // letters plus ".png", and its reason has to be the length and not the missing file.
  for (const Case& c : {Case{fifo, "这不是一个普通文件。"}, Case{"/dev/zero", "这不是一个普通文件。"},
                        Case{huge, "文件太大，无法打开。"}, Case{longName, "文件名太长。"}}) {
    EXPECT_TRUE(delegate_.openFile(c.path));
    QMessageBox* box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "kavroOpenFileError" && w->isVisible()) box = qobject_cast<QMessageBox*>(w);
          return box != nullptr;
        },
        10000))
        << c.path.left(200).toStdString();
    EXPECT_EQ(box->informativeText(), c.reason);
    // Caps what the box shows in all: the 100,004-character name has to be shortened before it
    // goes into the text.
    EXPECT_LT(box->text().size() + box->informativeText().size(), 400);
    box->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(callLog(), QStringList({"prepare editor", "drop unshown editor"}));
    callLog().clear();
  }
}

TEST_F(AppDelegateTest, ReopenOpensABlankBoardOnlyWithoutWindows) {
  // The argument says whether windows are visible. With false a blank board opens first and the
  // event follows; "edit 0x0 " ends in a space because no path comes with the empty image.
  EXPECT_TRUE(delegate_.applicationShouldHandleReopen(false));
  EXPECT_EQ(callLog(), QStringList({"edit 0x0 ", "event click_dock"}));
  callLog().clear();
  // With a window visible only the event is sent, and the result is still true.
  EXPECT_TRUE(delegate_.applicationShouldHandleReopen(true));
  EXPECT_EQ(callLog(), QStringList{"event click_dock"});

  // A plain second start arrives as a request without files or action.
  callLog().clear();
  delegate_.handleLaunchRequest({});
  EXPECT_EQ(callLog(), QStringList({"edit 0x0 ", "event click_dock"}));

  // A file handed over just before is about to show: it is not replaced by a blank board.
  handoff_.editorPending = true;
  callLog().clear();
  delegate_.handleLaunchRequest({});
  EXPECT_EQ(callLog(), QStringList{"event click_dock"});
}

TEST_F(AppDelegateTest, AStartAgainBringsTheProgramsWindowForward) {
  // This is the toolkit's own window type, while the other one is a bare QWidget; the second start
  // has to pick this one although both belong to the process.
  platform::Window editor(QRectF(100, 100, 300, 200));
  editor.makeKeyAndOrderFront();
  QWidget other;  // stands for the window the user works in
  other.show();
  other.activateWindow();
  // The other window must really be active first, or the check after the request could pass
  // without anything having been raised.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &other; }, 10000));
  callLog().clear();
  delegate_.handleLaunchRequest({});
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &editor; }, 10000));
  // The missing "edit 0x0 " shows that an existing window is raised instead of a blank board being
  // opened.
  EXPECT_EQ(callLog(), QStringList{"event click_dock"});

  // A minimised window comes back.
  editor.miniaturize();
  // Makes sure the window is really minimised, so that the next check proves a restore.
  ASSERT_TRUE(editor.isMiniaturized());
  delegate_.handleLaunchRequest({});
  EXPECT_FALSE(editor.isMiniaturized());
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &editor; }, 10000));
}

TEST_F(AppDelegateTest, DesktopActionsSendTheirEventAndStartTheirCapture) {
  // Each label sends its own event before its capture starts. Recording goes to ZRStartRecord
  // instead of a numbered capture, and scrollCapture stops after the event while its setting is
  // off.
  const QList<QPair<QString, QStringList>> cases = {
      {"areacap", {"event click_dock_areacap", "capture 0"}},
      {"windowcap", {"event click_dock_windowcap", "capture 1"}},
      {"fullscreencap", {"event click_dock_fullscreencap", "capture 2"}},
      {"timercap", {"event click_dock_timercap", "capture 4"}},
      {"recordCapture", {"event click_dock_recordCapture", "ZRStartRecord"}},
      {"scrollCapture", {"event click_dock_scrollCapture"}},  // scroll capture is off
  };
  for (const auto& [label, calls] : cases) {
    callLog().clear();
    EXPECT_TRUE(delegate_.performDockAction(label));
    EXPECT_EQ(callLog(), calls) << label.toStdString();
  }
  // With the setting on, the same label also starts capture 5. It is sent as a launch request this
  // time, which shows that a request's action takes the same way as a dock action.
  Setting::sharedInstance()->setScrollCaptureEnabled(true);
  callLog().clear();
  delegate_.handleLaunchRequest({{}, "scrollCapture"});
  EXPECT_EQ(callLog(), QStringList({"event click_dock_scrollCapture", "capture 5"}));
  // A label outside the known set is refused with false; action names can come from a command
  // line.
  EXPECT_FALSE(delegate_.performDockAction("rm -rf"));
}

TEST_F(AppDelegateTest, MainMenuEnablesSavingOnlyWithAnEditor) {
  QWidget window;
  QMenuBar* bar = delegate_.createMainMenu(&window);
  QAction* save = bar->findChild<QAction*>("saveAction");
  QAction* copy = bar->findChild<QAction*>("saveToClipboardAction");
  ASSERT_TRUE(save && copy);
  // The items' enabled state is refreshed when a menu is about to open. No menu is opened here, so
  // the signal is sent by hand, to nested menus too.
  for (QMenu* m : bar->findChildren<QMenu*>()) emit m->aboutToShow();
  EXPECT_FALSE(save->isEnabled());
  EXPECT_FALSE(copy->isEnabled());
  EXPECT_TRUE(bar->findChild<QAction*>("newAction")->isEnabled());
  // Changing this flag does not touch the actions by itself; the second round of aboutToShow makes
  // them read it.
  handoff_.editorOpen = true;
  for (QMenu* m : bar->findChildren<QMenu*>()) emit m->aboutToShow();
  EXPECT_TRUE(save->isEnabled());

  callLog().clear();
  // trigger() does nothing on a disabled action, so the log below also proves that save and copy
  // were enabled.
  save->trigger();
  copy->trigger();
  bar->findChild<QAction*>("closeWindow")->trigger();
  EXPECT_EQ(callLog(), QStringList({"event click_main_menu_save", "save", "event click_main_menu_savetoclipboard",
                                    "save to clipboard", "event click_main_menu_closewindow", "close editor"}));

  // An empty title leaves the first menu's title alone.
  delegate_.resetAppMenuTitle("Kavro Test");
  delegate_.resetAppMenuTitle("");
  EXPECT_EQ(bar->actions().first()->text(), "Kavro Test");
}

// The program calls itself one name in its menus and windows, and copying one thing.
TEST_F(AppDelegateTest, MenusAndTheAboutWindowNameTheProgramAndTheCopyAlike) {
  QWidget window;
  QMenuBar* bar = delegate_.createMainMenu(&window);
  QStringList texts;
  for (QAction* a : bar->actions()) texts << a->text();
  // Gathers the entries of nested menus as well as the top ones. Separators are left out because
  // they carry no wording.
  for (QMenu* m : bar->findChildren<QMenu*>())
    for (QAction* a : m->actions())
      if (!a->isSeparator()) texts << a->text();
  EXPECT_EQ(bar->actions().first()->text(), "卡沃");
  for (const char* entry : {"关于卡沃", "退出卡沃", "卡沃帮助", "复制到剪贴板"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(entry))) << entry << " in " << texts.join(", ").toStdString();
  for (const QString& t : texts) {
    // The Latin name and the other Chinese word for copying must not appear in any entry, so one
    // stray label fails the test.
    EXPECT_FALSE(t.contains("Kavro")) << t.toStdString();
    EXPECT_FALSE(t.contains(QString::fromUtf8("拷贝"))) << t.toStdString();
  }
  WyAboutWindowController::show();
  EXPECT_EQ(WyAboutWindowController::sharedInstance()->window()->windowTitle(), "关于卡沃");
  EXPECT_EQ(WyAboutWindowController::sharedInstance()->appNameLabel()->text(), "卡沃");
  WyAboutWindowController::releaseSharedInstance();
}

TEST_F(AppDelegateTest, QuitKeepsTheTrayWhenTheStatusIconIsRetained) {
  handoff_.editorOpen = true;
  WyAboutWindowController::show();
  // This setting decides the outcome: quitting then closes the editor and the about window, but
  // the application keeps running for its tray icon.
  Setting::sharedInstance()->setRetainStatusIcon(true);
  bool quit = false;
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quit = true; });
  callLog().clear();
  delegate_.quitAction();
  // The about window may go through a deferred delete, which has to be carried out before exist()
  // is asked.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(callLog(), QStringList({"event click_main_menu_quit", "close editor"}));
  EXPECT_FALSE(WyAboutWindowController::exist());
  EXPECT_FALSE(quit);
}

TEST_F(AppDelegateTest, LoginItemFollowsTheSettingAtStartUp) {
  const QString entry = AutoLaunch::entryPath();
  // Guards the rest of the test: the entry must lie in the test's home folder, as it is created
  // and removed below.
  EXPECT_TRUE(entry.startsWith(settings_.homePath() + "/.config/autostart/"));
  Setting::sharedInstance()->setAutoStart(true);
  delegate_.updateAutoLaunch();
  ASSERT_TRUE(QFile::exists(entry));
  EXPECT_TRUE(AutoLaunch::appIsPresentInLoginItems());
  QFile f(entry);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  f.close();
  EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
  // The line ends on both sides make this match a whole line. The expected value comes from
  // execLineForProgram, whose quoting is checked with fixed strings in
  // LoginItemPresenceReadsTheEntry.
  EXPECT_TRUE(text.contains("\nExec=" + AutoLaunch::execLineForProgram(QCoreApplication::applicationFilePath()) + "\n"));
  EXPECT_TRUE(text.contains("\nType=Application\n"));
  // What the session's start-up list shows, in the program's language.
  EXPECT_TRUE(text.contains(QStringLiteral("\nName=卡沃\nComment=登录后在托盘中启动卡沃\n"))) << text.toStdString();

  Setting::sharedInstance()->setAutoStart(false);
  // The setting and the entry file are separate states; this call brings the file in line, here by
  // removing it.
  delegate_.updateAutoLaunch();
  EXPECT_FALSE(QFile::exists(entry));
  EXPECT_FALSE(AutoLaunch::appIsPresentInLoginItems());

  AutoLaunch::removeLoginItem();  // nothing to remove is fine
}

TEST_F(AppDelegateTest, PreferencesFromTheMenusSwitchTheRealAutostartEntry) {
  shell::Handoff::setForTesting(nullptr);  // the program's own roads
  // The main menu's item and the tray's item open the one preferences window.
  delegate_.preferencesAction();
  ASSERT_TRUE(PreferencesWindowController::exist());
  PreferencesWindowController* c = PreferencesWindowController::sharedInstance();
  EXPECT_TRUE(c->window()->isVisible());
  // The tray's item acts once its menu has gone: it shows that same window again.
  c->window()->hide();
  Tray::sharedInstance()->preferenceButtonDidClick();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return PreferencesWindowController::exist() && PreferencesWindowController::sharedInstance()->window()->isVisible();
      },
      10000));
  // The same pointer means that the hidden window was shown again and no second one was built.
  EXPECT_EQ(PreferencesWindowController::sharedInstance(), c);

  const QString entry = AutoLaunch::entryPath();
  QCheckBox* launch = c->launchOnStartupCheckbox();
  // Clicking the box changes the setting and writes the entry at once, without a call to
  // updateAutoLaunch().
  QTest::mouseClick(launch, Qt::LeftButton, {}, launch->rect().center());
  EXPECT_TRUE(Setting::sharedInstance()->isAutoStart());
  EXPECT_TRUE(AutoLaunch::appIsPresentInLoginItems());
  // Restoring the defaults switches the setting off but keeps the entry: the next start brings
  // the login item in line.
  QTest::mouseClick(c->restoreDefaultButton(), Qt::LeftButton, {}, c->restoreDefaultButton()->rect().center());
  EXPECT_FALSE(launch->isChecked());
  EXPECT_TRUE(QFile::exists(entry));
  delegate_.updateAutoLaunch();
  EXPECT_FALSE(QFile::exists(entry));

  // The main menu's Quit closes it.
  delegate_.quitAction();
  // Lets the closed window's deferred delete happen, since exist() is checked right after.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(PreferencesWindowController::exist());
}

TEST_F(AppDelegateTest, LoginItemPresenceReadsTheEntry) {
  // An entry counts only if its [Desktop Entry] group has an Exec line and neither Hidden=true nor
  // X-GNOME-Autostart-enabled=false switches it off. The last case has Exec in another group,
  // which does not count.
  const struct {
    const char* text;
    bool present;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=kavro\n", true},
      {"[Desktop Entry]\nExec=kavro\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=kavro\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nType=Application\n", false},
      {"[Other]\nExec=kavro\n", false},
  };
  // Nothing has made the autostart folder yet in this test, and open() does not create missing
  // folders.
  QDir().mkpath(QFileInfo(AutoLaunch::entryPath()).absolutePath());
  for (const auto& c : cases) {
    QFile f(AutoLaunch::entryPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(c.text);
    f.close();
    EXPECT_EQ(AutoLaunch::appIsPresentInLoginItems(), c.present) << c.text;
  }
  EXPECT_EQ(AutoLaunch::execLineForProgram("/usr/bin/kavro"), "/usr/bin/kavro");
  EXPECT_EQ(AutoLaunch::execLineForProgram("/opt/my apps/kavro"), "\"/opt/my apps/kavro\"");
  // In the file this reads "/opt/a\\$b/100%%". Quoting puts a backslash before the dollar sign,
  // the desktop file's string rules double that backslash, and the percent sign is doubled because
  // a single one starts a field code.
  EXPECT_EQ(AutoLaunch::execLineForProgram("/opt/a$b/100%"), "\"/opt/a\\\\$b/100%%\"");
  // A line break in the path stays inside the Exec line.
  EXPECT_EQ(AutoLaunch::execLineForProgram("/opt/a\nb\tc/kavro"), "\"/opt/a\\nb\\tc/kavro\"");
}

}  // namespace

namespace {

// The launcher's quick list stands in for the dock menu: each of its actions must reach the
// running program as an action it knows.
TEST_F(AppDelegateTest, DesktopFileActionsAreTheDockActions) {
  QFile f(kavro::testing::sourceDir() + "/../src/app/kavro.desktop");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
  QString group;
  QStringList actions, execs;
  QString mime;
  // Group headers and keys are read line by line, and a key counts only for the group last seen.
  // That keeps the Exec of the main entry out of execs.
  for (const QString& raw : QString::fromUtf8(f.readAll()).split('\n')) {
    const QString line = raw.trimmed();
    if (line.startsWith('[')) group = line;
    // mid(8) cuts off "Actions=". The list may end in a semicolon, and the empty part after it is
    // skipped.
    if (group == "[Desktop Entry]" && line.startsWith("Actions=")) actions = line.mid(8).split(';', Qt::SkipEmptyParts);
    if (group == "[Desktop Entry]" && line.startsWith("MimeType=")) mime = line.mid(9);
    if (group.startsWith("[Desktop Action ") && line.startsWith("Exec=")) execs << line.mid(5);
  }
  EXPECT_EQ(actions, QStringList({"areacap", "windowcap", "fullscreencap", "timercap", "recordCapture", "scrollCapture"}));
  // Must hold before the loop, which pairs the two lists by index; the action groups therefore
  // have to stand in the order of the Actions key.
  ASSERT_EQ(execs.size(), actions.size());
  for (int i = 0; i < actions.size(); ++i) {
    EXPECT_EQ(execs[i], "kavro --action " + actions[i]);
    // Splits "kavro --action areacap" at the spaces and drops the program's name, leaving the two
    // arguments a started program would parse.
    const shell::LaunchRequest r = shell::parseCommandLine(execs[i].split(' ').mid(1), "/").request;
    EXPECT_TRUE(r.files.isEmpty());
    EXPECT_TRUE(delegate_.performDockAction(r.action)) << r.action.toStdString();
  }
  for (const char* type : {"image/png", "image/jpeg", "image/gif", "image/bmp", "image/tiff"})
    EXPECT_TRUE(mime.contains(type)) << type;
}

}  // namespace
