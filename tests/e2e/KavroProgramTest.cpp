// The real program with a temporary home on the test display: it lives in the tray, takes its
// hot keys, hands later starts to the running one, and captures to files.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <random>
#include <vector>

#include "KavroSession.h"
#include "support/EndedProcess.h"
#include "support/Sanitizers.h"
#include "support/X11TestWindow.h"

using e2e::KavroSession;
using e2e::run;
using e2e::waitUntil;

namespace {

constexpr quint16 kControlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

// Starts the program and waits until its icon is in the tray and its hot keys are taken.
void startInTray(KavroSession& session) {
  ASSERT_TRUE(session.startTrayHost());
  ASSERT_TRUE(session.startKavro());
  const quint8 d = KavroSession::keycodeOf("d");
  ASSERT_NE(d, 0);
  ASSERT_TRUE(waitUntil([&] { return KavroSession::comboTaken(d, kControlShift); }, 15000))
      << "hot keys never registered\n" << session.output().toStdString();
  ASSERT_TRUE(waitUntil([&] { return session.iconInTray(); }, 10000)) << "no icon in the tray";
}

TEST(KavroProgramTest, LivesInTheTrayAndTakesOverLaterStarts) {
  KavroSession session(QJsonObject{{"savetype", 1}});
  startInTray(session);
  for (const char* key : {"a", "s", "f", "g", "r"})
    EXPECT_TRUE(KavroSession::comboTaken(KavroSession::keycodeOf(key), kControlShift)) << key;

  // A second start hands its request over and ends at once; the running program stays.
  EXPECT_EQ(session.startAgain({"--action", "fullscreencap"}), 0);
  EXPECT_EQ(session.startAgain({}), 0);
  EXPECT_TRUE(session.kavroRunning());
  // The running program acted on both: the analytics sink saw the launch, the desktop action
  // and the reopen.
  const QString sink = session.home() + "/.local/share/Kavro/analytics.jsonl";
  auto events = [&] {
    QFile f(sink);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  };
  EXPECT_TRUE(waitUntil([&] { return events().contains("\"event\":\"click_dock\""); }, 5000)) << events().toStdString();
  EXPECT_TRUE(events().contains("\"event\":\"Preferences\""));
  EXPECT_TRUE(events().contains("\"event\":\"click_dock_fullscreencap\""));
}

// A plain start docks its icon before the program is loaded: that same icon stays, alone,
// and answers clicks once the program is up.
TEST(KavroProgramTest, TheIconDockedAtStartIsTheOneThatStaysAndAnswers) {
  KavroSession session(QJsonObject{{"savetype", 1}});
  ASSERT_TRUE(session.startTrayHost());
  ASSERT_TRUE(session.startKavro());
  QStringList docked;
  ASSERT_TRUE(waitUntil([&] { return !(docked = session.iconIds()).isEmpty(); }, 10000)) << "no icon in the tray";
  const quint8 d = KavroSession::keycodeOf("d");
  ASSERT_TRUE(waitUntil([&] { return KavroSession::comboTaken(d, kControlShift); }, 15000))
      << "hot keys never registered\n" << session.output().toStdString();
  EXPECT_EQ(session.iconIds(), QStringList{docked.first()});

  // A click on it opens the menu, a window of ours beside the icon.
  const QString at = run("xdotool", {"getwindowgeometry", "--shell", docked.first()});
  auto value = [&](const char* key) { return at.section(QString(key) + "=", 1).section('\n', 0, 0).toInt(); };
  // One connection: the server moves the pointer before the press, and the program hears of
  // the move first.
  run("xdotool", {"mousemove", QString::number(value("X") + 8), QString::number(value("Y") + 8), "click", "1"});
  EXPECT_TRUE(waitUntil([&] {
    return run("xdotool", {"search", "--onlyvisible", "--class", "kavro"}).split('\n', Qt::SkipEmptyParts).size() > 1;
  }, 10000)) << "no menu after a click on the icon";
  run("xdotool", {"key", "Escape"});

  // Started again, the running program answers: still that one icon.
  EXPECT_EQ(session.startAgain({}), 0);
  EXPECT_EQ(session.iconIds(), QStringList{docked.first()});
}

// Waits for the area overlay: a drag before it is up goes to the desktop, and on a busy machine
// it takes a while.
bool overlayShown() {
  return waitUntil([] {
    return !run("xdotool", {"search", "--onlyvisible", "--name", "^Kavro capture$"}).trimmed().isEmpty();
  }, 30000);
}

QSize imageSize(const QString& path) {
  const QString out = run("identify", {"-format", "%w %h", path}).trimmed();
  return QSize(out.section(' ', 0, 0).toInt(), out.section(' ', 1, 1).toInt());
}

// The heaps the allocator made for threads of process pid, as lines of its maps: each reserves
// 64 MiB at a 64 MiB boundary, the part not yet used inaccessible.
QStringList threadHeaps(qint64 pid) {
  QFile f(QString("/proc/%1/maps").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return {"no maps for " + QString::number(pid)};
  struct Mapping {
    quint64 start, end;
    QString line;
    bool anonymous;
  };
  std::vector<Mapping> maps;
  for (const QByteArray& raw : f.readAll().split('\n')) {
    const QStringList fields = QString::fromLatin1(raw).simplified().split(' ');
    if (fields.size() < 5) continue;
    maps.push_back({fields[0].section('-', 0, 0).toULongLong(nullptr, 16), fields[0].section('-', 1, 1).toULongLong(nullptr, 16),
                    QString::fromLatin1(raw), fields.size() == 5 && fields[4] == "0"});
  }
  constexpr quint64 kHeap = quint64(64) << 20;
  QStringList heaps;
  for (size_t i = 0; i < maps.size(); ++i) {
    if (!maps[i].anonymous || maps[i].start % kHeap != 0) continue;
    quint64 end = maps[i].end;
    for (size_t j = i + 1; j < maps.size() && maps[j].anonymous && maps[j].start == end && end < maps[i].start + kHeap; ++j)
      end = maps[j].end;
    if (end == maps[i].start + kHeap) heaps << maps[i].line;
  }
  return heaps;
}

TEST(KavroProgramTest, HotKeysCaptureTheScreenAndAnAreaToFiles) {
  KavroSession session(QJsonObject{{"savetype", 1}});
  startInTray(session);
  const QString dimensions = run("xdpyinfo", {}).section("dimensions:", 1).simplified().section(' ', 0, 0);
  const QSize screen(dimensions.section('x', 0, 0).toInt(), dimensions.section('x', 1, 1).toInt());

  run("xdotool", {"key", "ctrl+shift+d"});
  ASSERT_TRUE(waitUntil([&] { return session.savedFiles().size() == 1; }, 30000))
      << "no file after the full-screen hot key\n" << session.output().toStdString();
  const QString full = session.downloads() + "/" + session.savedFiles().first();
  EXPECT_TRUE(session.savedFiles().first().startsWith("Kavro"));
  EXPECT_EQ(imageSize(full), screen);

  run("xdotool", {"key", "ctrl+shift+a"});
  ASSERT_TRUE(overlayShown()) << "no capture overlay after the area hot key\n" << session.output().toStdString();
  run("xdotool", {"mousemove", "100", "100", "mousedown", "1", "mousemove", "200", "180", "mousemove", "300", "250",
                  "mouseup", "1"});
  ASSERT_TRUE(waitUntil([&] { return session.savedFiles().size() == 2; }, 30000))
      << "no file after the area hot key\n" << session.output().toStdString();
  EXPECT_EQ(imageSize(session.downloads() + "/" + session.savedFiles().last()), QSize(200, 150));
  // Clearing our windows off the screen for the overlay must not take the tray icon with it.
  // (Asked again for a moment: a search of the windows while the overlay's go can miss some.)
  EXPECT_TRUE(waitUntil([&] { return session.iconInTray(); }, 5000)) << "the tray icon did not survive the captures";
  // Every thread allocated from the one heap whose freed memory the program gives back (a
  // sanitizer's allocator has heaps of its own).
  if (!kavro::testing::kSanitized) {
    const QStringList heaps = threadHeaps(session.kavroPid());
    EXPECT_TRUE(heaps.isEmpty()) << "heaps of threads:\n" << heaps.join('\n').toStdString();
  }
}

// Whether some client holds an active grab of the keyboard (a grab of our own then fails).
bool keyboardGrabbed() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* r = xcb_grab_keyboard_reply(
      c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
  const bool grabbed = !r || r->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
  free(r);
  xcb_disconnect(c);
  return grabbed;
}

// The hot keys a run kept for the next start ($XDG_CONFIG_HOME/Kavro/hotkeys), as text.
QString keptHotKeys(KavroSession& session) {
  QFile f(session.home() + "/.config/Kavro/hotkeys");
  return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

// A first run that keeps its hot keys for the next start, stopped once the line is written.
void runOnceToKeepHotKeys(KavroSession& session, const QString& line) {
  startInTray(session);
  ASSERT_TRUE(waitUntil([&] { return keptHotKeys(session).contains(line); }, 10000))
      << "the hot keys were not kept: " << keptHotKeys(session).toStdString();
  session.stopKavro();
}

// The icon shows before the program has loaded and grabbed its hot keys; a hot key pressed the
// moment it shows still captures, the program holds its keys afterwards, and a second press
// captures again.
TEST(KavroProgramTest, AHotKeyPressedTheMomentTheIconShowsCaptures) {
  KavroSession session(QJsonObject{{"savetype", 1}});
  runOnceToKeepHotKeys(session, "\ndesktopcapturehotkey 64 5\n");
  if (HasFatalFailure()) return;

  ASSERT_TRUE(session.startKavro());
  // Only the icon is a window of ours until the program has loaded: the press follows its
  // showing at once (asked without a pause between searches).
  QElapsedTimer clock;
  clock.start();
  while (run("xdotool", {"search", "--onlyvisible", "--class", "kavro"}).trimmed().isEmpty())
    ASSERT_LT(clock.elapsed(), 10000) << "no icon in the tray";
  run("xdotool", {"key", "ctrl+shift+d"});
  EXPECT_TRUE(waitUntil([&] { return session.savedFiles().size() == 1; }, 30000))
      << "the hot key pressed as the icon showed was lost\n" << session.output().toStdString()
      << "\nkeyboard grabbed by a client: " << keyboardGrabbed();

  const quint8 d = KavroSession::keycodeOf("d");
  ASSERT_TRUE(waitUntil([&] { return KavroSession::comboTaken(d, kControlShift); }, 15000));
  // Counted from what is there: a lost first press is reported above, not again here.
  const qsizetype before = session.savedFiles().size();
  run("xdotool", {"key", "ctrl+shift+d"});
  EXPECT_TRUE(waitUntil([&] { return session.savedFiles().size() == before + 1; }, 30000))
      << "the program did not hold the hot key after the launcher\n" << session.output().toStdString()
      << "\nkeyboard grabbed by a client: " << keyboardGrabbed();
}

// The program grabs its hot keys on the connection the launcher held them on: a press while it
// takes them over (held open here for 1.5 s) waits for it instead of reaching the focused
// window, and a combo the launcher held that no hot key has any more is let go.
TEST(KavroProgramTest, AHotKeyPressedWhileTheProgramTakesTheKeysOverCaptures) {
  KavroSession session(QJsonObject{{"savetype", 1}});
  runOnceToKeepHotKeys(session, "\nrecordcapturehotkey 72 5\n");
  if (HasFatalFailure()) return;
  // As left by a run whose record hot key was Ctrl+Shift+Q.
  {
    const QByteArray edited =
        keptHotKeys(session).replace("\nrecordcapturehotkey 72 5\n", "\nrecordcapturehotkey 71 5\n").toLatin1();
    QFile f(session.home() + "/.config/Kavro/hotkeys");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(edited);
  }
  const quint8 d = KavroSession::keycodeOf("d"), q = KavroSession::keycodeOf("q"), r = KavroSession::keycodeOf("r");

  session.setEnvironment("KAVRO_TEST_HOT_KEY_HANDOVER_PAUSE_MS", "1500");
  ASSERT_TRUE(session.startKavro());
  ASSERT_TRUE(waitUntil([&] { return session.output().contains("before grabbing the hot keys"); }, 30000))
      << session.output().toStdString();
  run("xdotool", {"key", "ctrl+shift+d"});
  EXPECT_TRUE(waitUntil([&] { return session.savedFiles().size() == 1; }, 30000))
      << "the hot key pressed while the program took the keys over was lost\n" << session.output().toStdString();

  ASSERT_TRUE(waitUntil([&] { return KavroSession::comboTaken(r, kControlShift); }, 15000));
  EXPECT_TRUE(KavroSession::comboTaken(d, kControlShift));
  EXPECT_TRUE(waitUntil([&] { return !KavroSession::comboTaken(q, kControlShift); }, 5000))
      << "Ctrl+Shift+Q, held by the launcher, stayed grabbed";
}

// The first visible window of the program with the given size.
QString windowOfSize(const QSize& size) {
  for (const QString& id : run("xdotool", {"search", "--onlyvisible", "--class", "kavro"}).split('\n', Qt::SkipEmptyParts))
    if (KavroSession::windowGeometry(id).size() == size) return id;
  return QString();
}

// One connection: the server moves the pointer before the press, and the program hears of the
// move first.
void clickAt(const QPoint& p) {
  run("xdotool", {"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1"});
}

// The capture's prompt ("Space to edit"), which hears Space from the moment it shows.
QString promptWindow() { return windowOfSize(QSize(148, 44)); }

void dragArea() {
  run("xdotool", {"mousemove", "100", "100", "mousedown", "1", "mousemove", "200", "180", "mousemove", "300", "250",
                  "mouseup", "1"});
}

// A file that does not open leaves no editor behind: the next capture goes where the settings
// send it (a file and the prompt), not into a hidden editor built for the file.
TEST(KavroProgramTest, AFileThatDoesNotOpenLeavesNoEditorBehind) {
  KavroSession session(QJsonObject{{"savetype", 1}});
  startInTray(session);
  const QString notes = session.home() + "/notes.png";
  {
    QFile f(notes);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not an image at all");
  }
  EXPECT_EQ(session.startAgain({notes}), 0);
  ASSERT_TRUE(waitUntil([&] { return session.output().contains("cannot open an image"); }, 10000))
      << session.output().toStdString();
  run("xdotool", {"key", "ctrl+shift+d"});
  EXPECT_TRUE(waitUntil([&] { return session.savedFiles().size() == 1; }, 10000))
      << "the capture did not go to a file\n" << session.output().toStdString();
  // The capture took the settings' way: its prompt shows, where an editor holding the capture
  // would have shown instead. The prompt and the toast are small.
  EXPECT_TRUE(waitUntil([&] { return !promptWindow().isEmpty(); }, 10000)) << "no prompt after the capture";
  for (const QString& id : run("xdotool", {"search", "--onlyvisible", "--class", "kavro"}).split('\n', Qt::SkipEmptyParts))
    EXPECT_LT(KavroSession::windowGeometry(id).width(), 600) << "a window opened after the capture";
}

TEST(KavroProgramTest, AHotKeyRecordedInThePreferencesReplacesTheOldOne) {
  KavroSession session(QJsonObject{{"savetype", 1}});
  startInTray(session);
  const quint8 a = KavroSession::keycodeOf("a"), q = KavroSession::keycodeOf("q");
  ASSERT_FALSE(KavroSession::comboTaken(q, kControlShift));

  // Tray icon, then the menu's preferences item.
  QString icon;
  for (const QString& id : run("xdotool", {"search", "--onlyvisible", "--class", "kavro"}).split('\n', Qt::SkipEmptyParts)) {
    const QSize size = KavroSession::windowGeometry(id).size();
    if (size.width() >= 16 && size.width() <= 32 && size.height() >= 16 && size.height() <= 32) icon = id;
  }
  ASSERT_FALSE(icon.isEmpty());
  clickAt(KavroSession::windowGeometry(icon).center());
  QString menu;
  ASSERT_TRUE(waitUntil([&] { return !(menu = windowOfSize(QSize(201, 216))).isEmpty(); }, 5000)) << "no menu";
  clickAt(KavroSession::windowGeometry(menu).topLeft() + QPoint(100, 152));
  QString prefs;
  ASSERT_TRUE(waitUntil([&] {
    prefs = run("xdotool", {"search", "--onlyvisible", "--name", QString::fromUtf8("偏好设置")}).section('\n', 0, 0);
    return !prefs.isEmpty();
  }, 5000)) << "no preferences window\n" << session.output().toStdString();

  // The area control has the keyboard: Space starts recording, then the new combo. While it
  // records, the old hot key does not fire.
  run("xdotool", {"windowactivate", "--sync", prefs});
  run("xdotool", {"key", "space"});
  EXPECT_TRUE(waitUntil([&] { return !KavroSession::comboTaken(a, kControlShift); }, 5000))
      << "the hot keys stayed grabbed while recording";
  run("xdotool", {"key", "ctrl+shift+q"});
  ASSERT_TRUE(waitUntil([&] { return KavroSession::comboTaken(q, kControlShift); }, 5000))
      << "Ctrl+Shift+Q never became a hot key\n" << session.output().toStdString();
  EXPECT_FALSE(KavroSession::comboTaken(a, kControlShift));
  QFile defaults(session.home() + "/.config/Kavro/defaults.json");
  ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
  const QJsonObject stored = QJsonDocument::fromJson(defaults.readAll()).object();
  EXPECT_EQ(stored.value("areahotkey").toObject().value("keyCode").toInt(), 12);
  EXPECT_EQ(stored.value("stringareahotkey").toString(), QString::fromUtf8("⌃⇧Q"));

  // The old combo is nobody's hot key any more: pressed, it reaches the focused window.
  {
    const uint32_t grey[4] = {0x808080, 0x808080, 0x808080, 0x808080};
    kavro::testing::X11TestWindow focused(QRect(200, 300, 300, 200), grey);
    ASSERT_TRUE(focused.waitManaged());
    focused.requestActivation();
    ASSERT_TRUE(waitUntil([&] { return focused.isActive(); }, 10000)) << "the window of the test did not get the focus";
    focused.listenForKeys();
    run("xdotool", {"key", "ctrl+shift+a"});
    EXPECT_TRUE(waitUntil([&] { return focused.keyPresses(a) > 0; }, 10000))
        << "Ctrl+Shift+A was taken before the focused window";
  }

  run("xdotool", {"key", "ctrl+shift+q"});
  ASSERT_TRUE(overlayShown()) << "no capture overlay after Ctrl+Shift+Q\n" << session.output().toStdString();
  dragArea();
  ASSERT_TRUE(waitUntil([&] { return !session.savedFiles().isEmpty(); }, 10000))
      << "no file after Ctrl+Shift+Q\n" << session.output().toStdString();
  EXPECT_EQ(session.savedFiles().size(), 1) << "Ctrl+Shift+A captured as well";
  EXPECT_EQ(imageSize(session.downloads() + "/" + session.savedFiles().first()), QSize(200, 150));
}

}  // namespace

// Without an X display the program says why and ends, instead of being aborted.
// A session's end (SIGTERM), Ctrl+C (SIGINT) and a closed terminal (SIGHUP) quit as Quit does,
// so the runtime folder keeps nothing of ours; more signals while it quits change nothing.
// Also with a window up that declines to close (the toast over the editor that a capture went
// into): a quit that asked the windows first would be turned down and the program would stay.
TEST(KavroProgramTest, TerminationSignalsQuitAndLeaveNoRuntimeFiles) {
  struct Case {
    int signal;
    bool toastInEditor;
  } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGTERM, true}, {SIGHUP, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(sigabbrev_np(c.signal)) + (c.toastInEditor ? " with a toast over the editor" : ""));
    KavroSession session(QJsonObject{{"savetype", 1}});
    ASSERT_NO_FATAL_FAILURE(startInTray(session));
    const QDir runtime(session.home() + "/run");
    const auto ours = [&] { return runtime.entryList({"kavro*"}, QDir::AllEntries | QDir::Hidden | QDir::System); };
    ASSERT_FALSE(ours().isEmpty()) << "no single-instance socket to leave behind";
    if (c.toastInEditor) {
      const auto shown = [] {
        return run("xdotool", {"search", "--onlyvisible", "--class", "kavro"}).split('\n', Qt::SkipEmptyParts);
      };
      const auto editorShown = [&] {
        for (const QString& id : shown())
          if (KavroSession::windowGeometry(id).width() > 600) return true;
        return false;
      };
      // A capture to a file, Space on its prompt opens it in the editor, and the next capture
      // goes into the editor with a toast over it.
      run("xdotool", {"key", "ctrl+shift+d"});
      ASSERT_TRUE(waitUntil([&] { return session.savedFiles().size() == 1; }, 10000)) << session.output().toStdString();
      ASSERT_TRUE(waitUntil([] { return !promptWindow().isEmpty(); }, 10000)) << "no prompt after the capture";
      run("xdotool", {"key", "space"});
      ASSERT_TRUE(waitUntil(editorShown, 10000)) << "no editor after Space\n" << session.output().toStdString();
      // Windows of ours besides the icon and the editor: the prompt and the toasts.
      const auto besides = [&] {
        QStringList out;
        for (const QString& id : shown()) {
          const QSize size = KavroSession::windowGeometry(id).size();
          const bool icon = size.width() >= 16 && size.width() <= 32 && size.height() >= 16 && size.height() <= 32;
          if (!icon && size.width() <= 600) out << id;
        }
        return out;
      };
      // The prompt and the first capture's toast gone, the next toast is a window that shows.
      ASSERT_TRUE(waitUntil([&] { return besides().isEmpty(); }, 15000))
          << "still showing besides the editor: " << besides().join(' ').toStdString();
      run("xdotool", {"key", "ctrl+shift+d"});
      ASSERT_TRUE(waitUntil([&] { return !besides().isEmpty(); }, 10000))
          << "no toast over the editor\n" << session.output().toStdString();
    }
    EXPECT_EQ(session.endWithSignal(c.signal, 20000), 0) << session.output().toStdString();
    EXPECT_EQ(ours().join(' ').toStdString(), "");
    EXPECT_TRUE(session.output().contains(QStringLiteral("kavro: quitting on SIG%1").arg(sigabbrev_np(c.signal))))
        << session.output().toStdString();
  }
}

// A window of random pixels over the screen, on top of everything: a capture holding it is far
// larger than anything the program writes at start.
class NoiseWindow {
 public:
  explicit NoiseWindow(const QRect& rect) {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const xcb_pixmap_t pixmap = xcb_generate_id(c_);
    xcb_create_pixmap(c_, screen->root_depth, pixmap, screen->root, rect.width(), rect.height());
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, pixmap, 0, nullptr);
    std::mt19937 random(7);
    constexpr int kRows = 16;
    std::vector<uint32_t> pixels(size_t(rect.width()) * kRows);
    for (int y = 0; y < rect.height(); y += kRows) {
      for (uint32_t& p : pixels) p = random() & 0xffffff;
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, rect.width(), kRows, 0, y, 0, screen->root_depth,
                    uint32_t(pixels.size() * 4), reinterpret_cast<const uint8_t*>(pixels.data()));
    }
    id_ = xcb_generate_id(c_);
    const uint32_t values[] = {pixmap, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen->root, rect.x(), rect.y(), rect.width(), rect.height(), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(c_, id_);
    xcb_free_gc(c_, gc);
    xcb_free_pixmap(c_, pixmap);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // shown before the capture
  }
  ~NoiseWindow() {
    if (id_) xcb_destroy_window(c_, id_);
    xcb_disconnect(c_);
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t id_ = 0;
};

// Started in a home where the user and other programs keep files that look like temporaries,
// beside the half-written file of a write that was killed, the program removes only the latter.
// Under a file-size limit (ulimit -f) a capture too large to save fails like any other save:
// the program says why and goes on, and nothing half-written is left or taken for saved.
TEST(KavroProgramTest, AStartKeepsFilesNotOursAndAFileSizeLimitFailsTheSaveOnly) {
  KavroSession session(QJsonObject{{"savetype", 1}});
  const QString home = session.home(), videos = home + "/Videos";
  {
    QFile f(home + "/.config/Kavro/defaults.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(QJsonObject{{"savetype", 1}, {"ZRRecordSettingLastSavePath", videos}}).toJson());
  }
  const QStringList folders = {session.downloads(), videos, home + "/.config/autostart", home + "/.config/Kavro",
                               home + "/.local/share/Kavro", home + "/.cache/Kavro"};
  const QString ended = QString::number(kavro::testing::endedProcessId());
  const QStringList lookAlikes = {".report.2024.final.tmp",
                                  ".notes.txt.31337.backup.tmp",
                                  ".thesis.2019.v2.tmp",
                                  ".clip.mp4.4000000.part1.tmp",
                                  ".other-app.desktop." + QString::number(getpid()) + ".x.tmp",
                                  ".Kavro 2026.png." + ended + ".k2j4.tmp",
                                  "notes.txt"};
  const QString killed = ".Kavro 2026.png.kavro-temp-0123456789abcdef.tmp";
  for (const QString& folder : folders) {
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& name : lookAlikes + QStringList{killed}) {
      QFile f(folder + "/" + name);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("the user's");
    }
  }
  const auto left = [&](const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  };
  QStringList expected = lookAlikes;
  expected.sort();

  session.setFileSizeLimit(64 * 1024);
  ASSERT_NO_FATAL_FAILURE(startInTray(session));
  const auto killedLeft = [&] {
    QStringList where;
    for (const QString& folder : folders)
      if (QFileInfo::exists(folder + "/" + killed)) where << folder;
    return where;
  };
  EXPECT_TRUE(waitUntil([&] { return killedLeft().isEmpty(); }, 15000))
      << "the killed write's file stayed in " << killedLeft().join(' ').toStdString() << "\n"
      << session.output().toStdString();
  for (const QString& folder : folders)
    for (const QString& name : lookAlikes) EXPECT_TRUE(QFileInfo::exists(folder + "/" + name)) << (folder + "/" + name).toStdString();

  NoiseWindow noise(QRect(0, 0, 1000, 700));
  run("xdotool", {"key", "ctrl+shift+d"});
  EXPECT_TRUE(waitUntil([&] { return session.output().contains("File too large"); }, 30000))
      << "no failed save\n" << session.output().toStdString();
  ASSERT_TRUE(session.kavroRunning()) << session.output().toStdString();
  EXPECT_EQ(left(session.downloads()), expected);

  // Without the limit the program, still there, saves the next one.
  const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(prlimit(pid_t(session.kavroPid()), RLIMIT_FSIZE, &none, nullptr), 0);
  run("xdotool", {"key", "ctrl+shift+d"});
  EXPECT_TRUE(waitUntil([&] { return session.savedFiles().size() == 1; }, 30000)) << session.output().toStdString();
}

TEST(KavroProgramTest, WithoutAnXDisplayItSaysWhyAndEnds) {
  struct Case {
    const char* display;
    const char* wayland;
    const char* says;
  } cases[] = {{nullptr, nullptr, "DISPLAY is not set"},
               {nullptr, "wayland-0", "Wayland session without X11 access"},
               {":4242", nullptr, "Cannot open the X display \":4242\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    if (c.display) env.insert("DISPLAY", c.display);
    if (c.wayland) env.insert("WAYLAND_DISPLAY", c.wayland);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(KAVRO_PROGRAM, {});
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    const QString said = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(said.contains(c.says)) << said.toStdString();
  }
}
