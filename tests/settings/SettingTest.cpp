// The settings store over the user-defaults file: defaults, persistence, the scroll-capture
// gate, restoring defaults and path mapping.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <functional>
#include <memory>
#include <vector>

#include "Base/Util/ColorHexColorAddition.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "settings/Setting.h"
#include "support/FreshSettings.h"
#include "support/SmallDisk.h"

namespace {

// Builds a map with the four fields of a stored hot key, with Control and Shift fixed as
// modifiers. For example, combo("A", 0) is the default area hot key.
QVariantMap combo(const char* key, int code) {
  return {{"characters", ""}, {"charactersIgnoringModifiers", key}, {"keyCode", code}, {"modifierFlags", 0x60000}};
}

// Maps compare by value, whatever integer type the numbers came back as.
bool sameCombo(const QVariantMap& a, const QVariantMap& b) {
  // QMap returns its keys sorted, so the order of insertion does not matter. The check has to come
  // first: value() on a missing key gives an empty string, which would pass for the empty
  // "characters" field.
  if (a.keys() != b.keys()) return false;
  for (auto it = a.begin(); it != a.end(); ++it)
    if (it.value().toString() != b.value(it.key()).toString()) return false;
  return true;
}

class SettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(settings_.start());
  }
  void TearDown() override { settings_.stop(); }

  // What a new process sees: the file read again, the defaults registered again.
  Setting* restart() {
    Setting::resetSharedInstanceForTesting();
    platform::UserDefaults::resetStandardUserDefaults();
    return Setting::sharedInstance();
  }

  QString defaultsFile() const { return settings_.homePath() + "/.config/Kavro/defaults.json"; }

  // Reads the file directly, past the cached values, so it shows what has really reached the disk.
  // A missing or unparsable file gives an empty object, so tests that expect a key should check
  // that it is there.
  QJsonObject storedJson() const {
    QFile f(defaultsFile());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
  }

  kavro::testing::FreshSettings settings_;
};

}  // namespace

TEST_F(SettingTest, FreshUserSeesTheDefaultsAndNothingIsWritten) {
  Setting* s = Setting::sharedInstance();
  EXPECT_EQ(s, Setting::sharedInstance());
  EXPECT_EQ(s->areaHotKeyString(), QString::fromUtf8("⌃⇧A"));
  EXPECT_EQ(s->windowHotKeyString(), QString::fromUtf8("⌃⇧S"));
  EXPECT_EQ(s->desktopHotKeyString(), QString::fromUtf8("⌃⇧D"));
  EXPECT_EQ(s->timingHotKeyString(), QString::fromUtf8("⌃⇧F"));
  EXPECT_EQ(s->scrollHotKeyString(), QString::fromUtf8("⌃⇧G"));
  EXPECT_EQ(s->recordHotKeyString(), QString::fromUtf8("⌃⇧R"));
  EXPECT_TRUE(sameCombo(s->areaCaptureHotKey(), combo("A", 0)));
  EXPECT_TRUE(sameCombo(s->windowCaptureHotKey(), combo("S", 1)));
  EXPECT_TRUE(sameCombo(s->desktopCaptureHotKey(), combo("D", 2)));
  EXPECT_TRUE(sameCombo(s->timingCaptureHotKey(), combo("F", 3)));
  EXPECT_TRUE(sameCombo(s->scrollCaptureHotKey(), combo("G", 5)));
  EXPECT_TRUE(sameCombo(s->recordCaptureHotKey(), combo("R", 15)));
  // 393216 is 0x60000 in decimal, Control and Shift. It is checked as a number here because
  // sameCombo() compares text.
  EXPECT_EQ(s->areaCaptureHotKey().value("modifierFlags").toLongLong(), 393216);
  EXPECT_EQ(s->userguidePopCount(), 0u);
  EXPECT_EQ(s->timeToCapture(), 5u);
  EXPECT_TRUE(s->isPlaySound());
  EXPECT_FALSE(s->isInterceptTo1X());
  EXPECT_EQ(s->saveImageType(), 3u);
  EXPECT_FALSE(s->isAutoStart());
  EXPECT_TRUE(s->isAutoUpdate());
  EXPECT_TRUE(s->retainStatusIcon());
  EXPECT_FALSE(s->uploadAlertSuppression());
  EXPECT_FALSE(s->hasSavedFile());
  EXPECT_EQ(s->colorInUsed().rgba(), QColor("#ff2068").rgba());
  EXPECT_EQ(s->strokeWidthInUsed(), 18.0);
  // The clipboard value is 2, the one bit that is set for a new user.
  EXPECT_EQ(s->saveType(), unsigned(SaveTypeCopyToClipboard));
  EXPECT_FALSE(s->isScrollCaptureEnabled());
  EXPECT_EQ(s->version(), 0);
  EXPECT_TRUE(s->stickerIdArray().isEmpty());
  EXPECT_EQ(s->synchronizedUnixTimeStamp(), 0);
  EXPECT_FALSE(s->storeEdition());
  // Counts the registered defaults, fewer than the 30 keys that the Python check in the next test
  // finds in the file. Adding or dropping a default means changing this number.
  EXPECT_EQ(platform::UserDefaults::standardUserDefaults()->registeredDefaults().size(), 27);

  // Reading wrote nothing but the scroll flag's own clearing.
  const QJsonObject stored = storedJson();
  // One key is tolerated because reading the scroll flag may clear it on disk. Any other key here
  // would mean that a getter wrote something.
  EXPECT_LE(stored.size(), 1);
  for (const QString& key : stored.keys()) EXPECT_EQ(key, "scrollcaptureenabled");
}

TEST_F(SettingTest, EveryValueSurvivesARestartUnderItsKey) {
  Setting* s = Setting::sharedInstance();
  // Every text is different, so two setters that shared or swapped a key would show up after the
  // restart.
  s->setAreaHotKeyString("A1");
  s->setWindowHotKeyString("W1");
  s->setDesktopHotKeyString("D1");
  s->setTimingHotKeyString("T1");
  s->setScrollHotKeyString("S1");
  s->setRecordHotKeyString("R1");
  const QVariantMap altQ{{"characters", "q"}, {"charactersIgnoringModifiers", "Q"}, {"keyCode", 12},
                         {"modifierFlags", 0x80000}};
  s->setAreaCaptureHotKey(altQ);
  s->setWindowCaptureHotKey(altQ);
  s->setDesktopCaptureHotKey(altQ);
  s->setTimingCaptureHotKey(altQ);
  s->setScrollCaptureHotKey(altQ);
  s->setRecordCaptureHotKey(altQ);
  s->setUserguidePopCount(3);
  s->setTimeToCapture(10);
  s->setPlaySound(false);
  s->setInterceptTo1X(true);
  s->setSaveImageType(4);
  s->setAutoStart(true);
  s->setAutoUpdate(false);
  s->setRetainStatusIcon(false);
  s->setUploadAlertSuppression(true);
  s->setHasSavedFile(true);
  // The alpha of 40 is part of the check: a store that kept just red, green and blue would fail
  // the comparison after the restart.
  s->setColorInUsed(QColor(10, 20, 30, 40));
  s->setStrokeWidthInUsed(2.1);
  // The getter is left out of the checks below, because savePath() answers with the resolved
  // downloads folder and not with this text. The key still has to appear in the file.
  s->setSavePath("/somewhere/else");
  s->setSaveType(SaveTypeSaveToFile | SaveTypeCopyToClipboard | SaveTypeOpenEditor);
  s->setScrollCaptureEnabled(true);
  s->setVersion(42);
  s->setStickerIdArray({"p1", "p2"});
  s->setSynchronizedUnixTimeStamp(1706745599);

  s = restart();
  EXPECT_EQ(s->areaHotKeyString(), "A1");
  EXPECT_EQ(s->windowHotKeyString(), "W1");
  EXPECT_EQ(s->desktopHotKeyString(), "D1");
  EXPECT_EQ(s->timingHotKeyString(), "T1");
  EXPECT_EQ(s->scrollHotKeyString(), "S1");
  EXPECT_EQ(s->recordHotKeyString(), "R1");
  for (const QVariantMap& m : {s->areaCaptureHotKey(), s->windowCaptureHotKey(), s->desktopCaptureHotKey(),
                               s->timingCaptureHotKey(), s->scrollCaptureHotKey(), s->recordCaptureHotKey()})
    EXPECT_TRUE(sameCombo(m, altQ));
  EXPECT_EQ(s->userguidePopCount(), 3u);
  EXPECT_EQ(s->timeToCapture(), 10u);
  EXPECT_FALSE(s->isPlaySound());
  EXPECT_TRUE(s->isInterceptTo1X());
  EXPECT_EQ(s->saveImageType(), 4u);
  EXPECT_TRUE(s->isAutoStart());
  EXPECT_FALSE(s->isAutoUpdate());
  EXPECT_FALSE(s->retainStatusIcon());
  EXPECT_TRUE(s->uploadAlertSuppression());
  EXPECT_TRUE(s->hasSavedFile());
  EXPECT_EQ(s->colorInUsed().rgba(), QColor(10, 20, 30, 40).rgba());
  // The width passes through a float: 2.1 comes back as about 2.0999999, the double nearest to
  // 2.1f. Values such as 18 or 4 are exact in both types, so they survive unchanged.
  EXPECT_EQ(s->strokeWidthInUsed(), double(2.1f));
  EXPECT_NE(s->strokeWidthInUsed(), 2.1);
  // All three bits are set: file 1, clipboard 2 and editor 4.
  EXPECT_EQ(s->saveType(), 7u);
  EXPECT_TRUE(s->isScrollCaptureEnabled());
  EXPECT_EQ(s->version(), 42);
  EXPECT_EQ(s->stickerIdArray(), QStringList({"p1", "p2"}));
  EXPECT_EQ(s->synchronizedUnixTimeStamp(), 1706745599);

  // The file holds exactly the application's keys; python3 reads it as plain JSON.
  QProcess py;
  // A second JSON parser reads the file, so the test does not rest on Qt accepting its own output.
  // The keys are printed sorted, and a new setting has to be added to the expected list at its
  // sorted place.
  py.start("python3", {"-c", "import json,sys; print(' '.join(sorted(json.load(open(sys.argv[1])))))", defaultsFile()});
  // Also false when python3 cannot be started, so a missing interpreter fails here and not with an
  // odd list of keys.
  ASSERT_TRUE(py.waitForFinished(30000));
  EXPECT_EQ(py.readAllStandardOutput().trimmed(),
            "areahotkey autostart autoupdate colorInUsed desktophotkey hasSavedFile interceptTo1X playsound "
            "recordhotkey retainStatusIcon saveimagetype savepath savetype scrollcaptureenabled scrollhotkey "
            "stickeridarray stickerversion stringareahotkey stringdeskhotkey stringrecordhotkey stringscrollhotkey "
            "stringtiminghotkey stringwindowhotkey strokeWidthInUsed synchronizeddate timetocapture timinghotkey "
            "uploadAlertSuppression userguidepopcount windowhotkey");
}

TEST_F(SettingTest, EmptyHotKeysAndTextsAreStoredNotRemoved) {
  Setting* s = Setting::sharedInstance();
  // An empty map means that the user wants no hot key. If the setter removed the key instead, the
  // restart would bring back the registered default.
  s->setAreaCaptureHotKey(QVariantMap());
  s->setAreaHotKeyString(QString());
  s = restart();
  EXPECT_TRUE(s->areaCaptureHotKey().isEmpty());
  EXPECT_TRUE(s->areaHotKeyString().isEmpty());
  const QJsonObject stored = storedJson();
  ASSERT_TRUE(stored.contains("areahotkey"));
  // The empty combo has to be stored as an empty object, the same kind of value as a full one.
  EXPECT_TRUE(stored.value("areahotkey").isObject());
  // The fallback "missing" tells an absent or non-text value apart from the empty text that is
  // expected. It also shows that a null QString is stored as "".
  EXPECT_EQ(stored.value("stringareahotkey").toString("missing"), "");
}

TEST_F(SettingTest, ScrollCaptureGate) {
  struct Case {
    // The first two are conditions, the accessibility answer and the store edition. The third is
    // the value passed to the setter, and the last is what must end up stored: true when asked and
    // trusted outside the store edition, which holds for the first row alone.
    bool trusted, store, asked, stored;
  };
  const Case cases[] = {
      {true, false, true, true},   {true, false, false, false}, {false, false, true, false},
      {true, true, true, false},   {false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "trusted " << c.trusted << " store " << c.store);
    // The lambda refers to the loop variable, so it is good for one pass. The next pass replaces
    // it, and after the last one the check is set anew before Setting is used again.
    Setting::setAccessibilitySupportCheck([&] { return c.trusted; });
    platform::appinfo::setValueForTesting("appleStore", c.store);
    Setting* s = Setting::sharedInstance();
    EXPECT_EQ(Setting::isAppAXSupported(), c.trusted && !c.store);
    EXPECT_EQ(s->storeEdition(), c.store);
    s->setScrollCaptureEnabled(c.asked);
    // The stored value is read before the getter runs, because the getter may clear the flag
    // itself. In the other order a setter that stored a refused true could go unnoticed.
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults()->persistentObjectForKey("scrollcaptureenabled").toBool(),
              c.stored);
    EXPECT_EQ(s->isScrollCaptureEnabled(), c.stored);
  }

  // Trust withdrawn after the flag was stored: reading answers NO and clears the flag on disk.
  platform::appinfo::setValueForTesting("appleStore", false);
  Setting::setAccessibilitySupportCheck([] { return true; });
  Setting* s = Setting::sharedInstance();
  s->setScrollCaptureEnabled(true);
  EXPECT_TRUE(storedJson().value("scrollcaptureenabled").toBool());
  Setting::setAccessibilitySupportCheck([] { return false; });
  EXPECT_FALSE(s->isScrollCaptureEnabled());
  // The fallback of true makes an absent key fail too: the flag has to be written as false, not
  // just removed.
  EXPECT_FALSE(storedJson().value("scrollcaptureenabled").toBool(true));
  Setting::setAccessibilitySupportCheck([] { return true; });
  // Getting the trust back does not bring the flag back. The earlier read cleared it for good, so
  // the user has to switch it on again.
  EXPECT_FALSE(s->isScrollCaptureEnabled());

  // Once NO is stored, reading does not write the file again.
  ASSERT_TRUE(QFile::remove(defaultsFile()));
  EXPECT_FALSE(s->isScrollCaptureEnabled());
  EXPECT_FALSE(QFile::exists(defaultsFile()));

  // Without an installed check the desktop counts as accessible.
  Setting::setAccessibilitySupportCheck({});
  EXPECT_TRUE(Setting::isAppAXSupported());
}

TEST_F(SettingTest, SavePathIsTheDownloadsFolder) {
  Setting* s = Setting::sharedInstance();
  const QString downloads = settings_.homePath() + "/Downloads";
  EXPECT_EQ(s->savePath(), downloads);
  EXPECT_TRUE(QDir(downloads).exists());
  // The setter stores the text, as the raw read below shows, but the getter keeps answering with
  // the downloads folder.
  s->setSavePath("/somewhere/else");
  EXPECT_EQ(s->savePath(), downloads);
  EXPECT_EQ(platform::UserDefaults::standardUserDefaults()->stringForKey("savepath"), "/somewhere/else");
  EXPECT_EQ(platform::UserDefaults::standardUserDefaults()->registeredDefaults().value("savepath").toString(),
            downloads);

  // The user's own Downloads folder, created when missing.
  QFile dirs(settings_.homePath() + "/.config/user-dirs.dirs");
  ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
  // The standard file for user folders, with a space in the name to check that the quoted value is
  // read whole and $HOME is expanded.
  dirs.write("XDG_DOWNLOAD_DIR=\"$HOME/Fetched Files\"\n");
  dirs.close();
  // Same Setting object, no restart: the folder is looked up again on the call, so a change to the
  // user's folders takes effect at once.
  EXPECT_EQ(s->savePath(), settings_.homePath() + "/Fetched Files");
  EXPECT_TRUE(QDir(settings_.homePath() + "/Fetched Files").exists());
}

TEST_F(SettingTest, ShortHomeStillGivesAFolder) {
  // A home right below the root, like /root, has no "users" component to build a folder from.
  QFile dirs(settings_.homePath() + "/.config/user-dirs.dirs");
  ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
  const QString target = settings_.homePath() + "/dl";
  // Written as an absolute path and not with $HOME, because HOME is about to change and would lead
  // the entry to another place.
  dirs.write("XDG_DOWNLOAD_DIR=\"" + target.toUtf8() + "\"\n");
  dirs.close();
  const QByteArray savedHome = qgetenv("HOME");
  // Changed before Setting is first used in this test, so the defaults are registered under the
  // short home. The assertions that could leave the test early all come before this point, which
  // means the old value is put back at the end.
  qputenv("HOME", "/tmp");
  Setting* s = Setting::sharedInstance();
  EXPECT_EQ(platform::UserDefaults::standardUserDefaults()->registeredDefaults().value("savepath").toString(), target);
  EXPECT_EQ(s->savePath(), target);
  EXPECT_TRUE(QDir(target).exists());
  QString legacy, sandbox;
  // With no container around the home, the two results are the same path.
  EXPECT_TRUE(Setting::analysePath("/tmp/Downloads", &legacy, &sandbox));
  EXPECT_EQ(legacy, "/tmp/Downloads");
  EXPECT_EQ(sandbox, "/tmp/Downloads");
  qputenv("HOME", savedHome);
}

TEST_F(SettingTest, RestoreDefaultsKeepsTheEditorAndStickerState) {
  // Lets the scroll flag be stored as true further down. If the gate refused it, finding it off
  // after the restore would prove nothing.
  Setting::setAccessibilitySupportCheck([] { return true; });
  Setting* s = Setting::sharedInstance();
  s->setAreaHotKeyString("x");
  // An empty combo is a stored value of its own, so the restore has to replace or remove it before
  // the default can show again.
  s->setAreaCaptureHotKey({});
  s->setWindowHotKeyString("x");
  s->setWindowCaptureHotKey({});
  s->setDesktopHotKeyString("x");
  s->setDesktopCaptureHotKey({});
  s->setTimingHotKeyString("x");
  s->setTimingCaptureHotKey({});
  s->setScrollHotKeyString("x");
  s->setScrollCaptureHotKey({});
  s->setRecordHotKeyString("x");
  s->setRecordCaptureHotKey({});
  s->setTimeToCapture(9);
  s->setPlaySound(false);
  s->setInterceptTo1X(true);
  s->setSaveImageType(4);
  s->setSavePath("/x");
  s->setSaveType(5);
  s->setAutoStart(true);
  s->setRetainStatusIcon(false);
  s->setHasSavedFile(true);
  s->setScrollCaptureEnabled(true);
  // Kept:
  s->setColorInUsed(Qt::blue);
  s->setStrokeWidthInUsed(4);
  s->setUploadAlertSuppression(true);
  s->setAutoUpdate(false);
  s->setUserguidePopCount(2);
  s->setVersion(7);
  s->setStickerIdArray({"a"});
  s->setSynchronizedUnixTimeStamp(99);

  s->restoreDefaultSetting();
  s = restart();  // and it reached the file
  EXPECT_EQ(s->areaHotKeyString(), QString::fromUtf8("⌃⇧A"));
  EXPECT_EQ(s->recordHotKeyString(), QString::fromUtf8("⌃⇧R"));
  EXPECT_TRUE(sameCombo(s->areaCaptureHotKey(), combo("A", 0)));
  EXPECT_TRUE(sameCombo(s->windowCaptureHotKey(), combo("S", 1)));
  EXPECT_TRUE(sameCombo(s->desktopCaptureHotKey(), combo("D", 2)));
  EXPECT_TRUE(sameCombo(s->timingCaptureHotKey(), combo("F", 3)));
  EXPECT_TRUE(sameCombo(s->scrollCaptureHotKey(), combo("G", 5)));
  EXPECT_TRUE(sameCombo(s->recordCaptureHotKey(), combo("R", 15)));
  EXPECT_EQ(s->windowHotKeyString(), QString::fromUtf8("⌃⇧S"));
  EXPECT_EQ(s->desktopHotKeyString(), QString::fromUtf8("⌃⇧D"));
  EXPECT_EQ(s->timingHotKeyString(), QString::fromUtf8("⌃⇧F"));
  EXPECT_EQ(s->scrollHotKeyString(), QString::fromUtf8("⌃⇧G"));
  EXPECT_EQ(s->timeToCapture(), 5u);
  EXPECT_TRUE(s->isPlaySound());
  EXPECT_FALSE(s->isInterceptTo1X());
  EXPECT_EQ(s->saveImageType(), 3u);
  EXPECT_EQ(s->saveType(), 2u);
  EXPECT_FALSE(s->isAutoStart());
  EXPECT_TRUE(s->retainStatusIcon());
  EXPECT_FALSE(s->hasSavedFile());
  EXPECT_FALSE(s->isScrollCaptureEnabled());
  // The stored save path is removed instead of being overwritten, which leaves the registered
  // default in charge of that key.
  EXPECT_FALSE(storedJson().contains("savepath"));

  // From here on come the values the restore must leave alone. Each was set to something other
  // than its default, so an accidental reset would show.
  EXPECT_EQ(s->colorInUsed().rgba(), QColor(Qt::blue).rgba());
  EXPECT_EQ(s->strokeWidthInUsed(), 4.0);
  EXPECT_TRUE(s->uploadAlertSuppression());
  EXPECT_FALSE(s->isAutoUpdate());
  EXPECT_EQ(s->userguidePopCount(), 2u);
  EXPECT_EQ(s->version(), 7);
  EXPECT_EQ(s->stickerIdArray(), QStringList{"a"});
  EXPECT_EQ(s->synchronizedUnixTimeStamp(), 99);
}

TEST_F(SettingTest, PathMapping) {
  // A row is one call with HOME set to home: ok is the verdict, legacy the path in the real home
  // and sandbox the path in the container. A refused path expects both to be empty.
  struct Case {
    const char* home;
    const char* path;
    bool ok;
    const char* legacy;
    const char* sandbox;
  };
  // The real home is the part before /.var/app, here /home/alice.
  const char* H = "/home/alice/.var/app/io.kavro.Kavro/home";
  // Accepted paths are the named folders directly in the real or container home, with a trailing
  // slash kept as given. A subfolder such as Downloads/shots is refused, and so is Music. The
  // /home/alice2 row guards against plain prefix matching, which would take that folder for part
  // of /home/alice.
  const Case cases[] = {
      // A container home H inside the real home R = /home/alice.
      {H, "/home/alice/Downloads", true, "/home/alice/Downloads", "/home/alice/.var/app/io.kavro.Kavro/home/Downloads"},
      {H, "/home/alice/.var/app/io.kavro.Kavro/home/Desktop/", true, "/home/alice/Desktop/",
       "/home/alice/.var/app/io.kavro.Kavro/home/Desktop/"},
      {H, "/home/alice/Pictures/", true, "/home/alice/Pictures/", "/home/alice/.var/app/io.kavro.Kavro/home/Pictures/"},
      {H, "/home/alice/Downloads/shots", false, "", ""},
      {H, "/home/alice/Music", false, "", ""},
      {H, "/srv/Downloads", false, "", ""},
      {H, "/home/alice2/Downloads", false, "", ""},
      // No container: every accepted path is its own sandbox path.
      {"/home/alice", "/home/alice/Documents", true, "/home/alice/Documents", "/home/alice/Documents"},
      {"/home/alice", "/home/alice/Desktop/", true, "/home/alice/Desktop/", "/home/alice/Desktop/"},
      {"/home/alice", "/home/alice", false, "", ""},
      {"/root", "/root/Pictures", true, "/root/Pictures", "/root/Pictures"},
      {"/root", "/home/Pictures", false, "", ""},
  };
  const QByteArray savedHome = qgetenv("HOME");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.home) + " " + c.path);
    qputenv("HOME", c.home);
    // The old text must not survive: on a refused path the call has to empty both results, and
    // "stale" would reveal one it left as it was.
    QString legacy = "stale", sandbox = "stale";
    EXPECT_EQ(Setting::analysePath(c.path, &legacy, &sandbox), c.ok);
    EXPECT_EQ(legacy, c.legacy);
    EXPECT_EQ(sandbox, c.sandbox);
    // Either result may be left out by passing null, and the verdict must stay the same.
    EXPECT_EQ(Setting::analysePath(c.path, nullptr, nullptr), c.ok);
  }
  qputenv("HOME", savedHome);
}

TEST_F(SettingTest, ColourArchive) {
  // The second colour is fully transparent black and has to come back as a real colour, not as
  // none. The last one is given as hue, saturation and value, so it is compared by its RGBA bytes
  // after being stored as sRGB.
  for (const QColor& c : {QColor("#ff2068"), QColor(0, 0, 0, 0), QColor(1, 2, 3, 254), QColor::fromHsv(200, 100, 50)}) {
    const QByteArray archive = Setting::archiveColor(c);
    EXPECT_EQ(Setting::unarchiveColor(archive).rgba(), c.rgba());
  }
  // Pins the exact bytes, compact and with the keys in alphabetical order. Components run from 0
  // to 1, so red 255 becomes 1 and the opaque alpha is the fourth 1.
  EXPECT_EQ(Setting::archiveColor(QColor(255, 0, 0)),
            R"({"class":"color","components":[1,0,0,1],"space":"srgb"})");
  // Besides plain junk, the rows cover a missing alpha, a component above 1 and a wrong class.
  // Each has to give an invalid colour and not a partly filled one.
  for (const char* bad : {"", "garbage", "{}", R"({"class":"color","space":"srgb","components":[1,0,0]})",
                          R"({"class":"color","space":"srgb","components":[2,0,0,1]})",
                          R"({"class":"font","space":"srgb","components":[1,0,0,1]})"})
    EXPECT_FALSE(Setting::unarchiveColor(bad).isValid()) << bad;

  // A damaged stored colour reads as the default colour and stays on disk untouched.
  Setting* s = Setting::sharedInstance();
  // The length is passed because the data begins with a zero byte, where a plain C string would
  // end: two bytes and the four letters make 6.
  platform::UserDefaults::standardUserDefaults()->setObject(QByteArray("\x00\x01junk", 6), "colorInUsed");
  EXPECT_EQ(s->colorInUsed().rgba(), QColor("#ff2068").rgba());
  EXPECT_EQ(platform::UserDefaults::standardUserDefaults()->dataForKey("colorInUsed"), QByteArray("\x00\x01junk", 6));
  // No colour removes the user's value.
  s->setColorInUsed(Qt::green);
  // An invalid QColor takes the green away, and the getter falls back to the registered colour.
  s->setColorInUsed(QColor());
  EXPECT_EQ(s->colorInUsed().rgba(), QColor("#ff2068").rgba());
}

TEST_F(SettingTest, CorruptFileAndUnwritableFolderLoseNothing) {
  QDir().mkpath(settings_.homePath() + "/.config/Kavro");
  QFile corrupt(defaultsFile());
  ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
  // The text holds a readable 9 before the syntax error. Getting 5 below shows that a broken file
  // is dropped as a whole and not used in parts.
  corrupt.write("{\"timetocapture\": 9,,, broken");
  corrupt.close();

  Setting* s = Setting::sharedInstance();
  EXPECT_EQ(s->timeToCapture(), 5u);
  // The broken file must survive under another name, so the user's data can still be recovered by
  // hand.
  const QStringList aside = QDir(settings_.homePath() + "/.config/Kavro").entryList({"defaults.json.corrupt-*"});
  ASSERT_EQ(aside.size(), 1);
  s->setTimeToCapture(7);
  s = restart();
  EXPECT_EQ(s->timeToCapture(), 7u);
  // The same single name as before: the file written in the meantime is good, so the restart has
  // nothing more to set aside.
  EXPECT_EQ(QDir(settings_.homePath() + "/.config/Kavro").entryList({"defaults.json.corrupt-*"}), aside);

  // A config folder that cannot be created: values still hold for this session.
  ASSERT_TRUE(QDir(settings_.homePath() + "/.config/Kavro").removeRecursively());
  // A plain file takes the name of the folder, so creating the folder fails whatever rights the
  // test runs with. Removing write permission would not stop a root user.
  QFile blocker(settings_.homePath() + "/.config/Kavro");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  s = restart();
  s->setTimeToCapture(11);
  s->setColorInUsed(Qt::yellow);
  // Read from the same session without a restart, since these values exist in memory alone.
  EXPECT_EQ(s->timeToCapture(), 11u);
  EXPECT_EQ(s->colorInUsed().rgba(), QColor(Qt::yellow).rgba());
}

TEST_F(SettingTest, AFullDiskKeepsTheLastGoodFileAndItsValues) {
  const QString folder = settings_.homePath() + "/.config/Kavro";
  // Stands in place before Setting is first used, so the settings file is created on it. As a
  // local it is destroyed at the end of the test body, before TearDown() stops the settings.
  kavro::testing::SmallDisk disk(64, folder);
  ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
  Setting* s = Setting::sharedInstance();
  s->setTimeToCapture(7);
  s->setSaveImageType(4);
  // The last good state, taken after both writes succeeded. The later comparison is against this
  // whole object, not against single keys.
  const QJsonObject good = storedJson();
  ASSERT_EQ(good.value("timetocapture").toInt(), 7);

  disk.fill();
  s->setTimeToCapture(9);
  // 200 ids of 30 characters come to 6000 characters before quotes and commas, too much for the
  // slack of a 4096-byte block.
  s->setStickerIdArray(QStringList(200, QString(30, 'k')));  // past a block of JSON
  // This is the system's text for ENOSPC, so it shows that the write failed for want of space and
  // not for some other reason.
  EXPECT_EQ(platform::UserDefaults::standardUserDefaults()->lastWriteError(), "No space left on device");
  EXPECT_EQ(s->timeToCapture(), 9u);  // this session keeps what the user chose
  // The failed write must leave the old file whole. Writing into it directly would have cut it
  // short before the disk ran out.
  EXPECT_EQ(storedJson(), good);

  // The next start reads the last good file: nothing set aside, nothing lost.
  s = restart();
  EXPECT_EQ(s->timeToCapture(), 7u);
  EXPECT_EQ(s->saveImageType(), 4u);
  // Empty means that no file was moved away at this start, so the surviving file was accepted as
  // it stood.
  EXPECT_TRUE(platform::UserDefaults::standardUserDefaults()->setAsidePath().isEmpty());
}

TEST_F(SettingTest, AnOversizedOrSpecialSettingsFileIsSetAsideUnread) {
  const QString folder = settings_.homePath() + "/.config/Kavro";
  QDir().mkpath(folder);
  // Sparse, so it costs no disk: read whole it would take far more memory than any setting needs.
  QFile big(defaultsFile());
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  // Extends the empty file to 300 MiB, 314572800 bytes, without writing any of them.
  ASSERT_TRUE(big.resize(qint64(300) << 20));
  big.close();
  Setting* s = Setting::sharedInstance();
  EXPECT_EQ(s->timeToCapture(), 5u);
  EXPECT_EQ(QDir(folder).entryList({"defaults.json.corrupt-*"}).size(), 1);

  // A pipe where the file should be is never opened for reading (that would wait for good).
  ASSERT_EQ(mkfifo(QFile::encodeName(defaultsFile()).constData(), 0600), 0);
  s = restart();
  EXPECT_EQ(s->timeToCapture(), 5u);
  // The System filter is needed because QDir leaves pipes out of a listing otherwise. The two
  // entries are the oversized file and the pipe.
  EXPECT_EQ(QDir(folder).entryList({"defaults.json.corrupt-*"}, QDir::AllEntries | QDir::System).size(), 2);
}

namespace {

// One stored value of the wrong kind per key, and what the key's getter answers for it: the
// registered default (none for the sticker keys).
struct ForeignRow {
  // The json text is pasted into the settings file as it stands, so it must be valid JSON. The
  // getter's answer is turned into text by read, which lets one loop compare settings of every
  // type.
  const char* key;
  const char* json;
  std::function<QString(Setting*)> read;
  QString expected;
};

QString yesNo(bool b) { return b ? "YES" : "NO"; }
// Shows modifiers and key in one short text, so a row can tell a whole default combo from one that
// took over part of the damaged value.
QString glyphs(const QVariantMap& combo) { return Setting::glyphStringForHotKey(combo); }

// Built once, on the first call, and shared by the loops of the test below. The row order counts
// there, since the reported keys are compared in the order they were read, and each key may appear
// just once.
const std::vector<ForeignRow>& foreignRows() {
  static const std::vector<ForeignRow> rows = {
      {"stringareahotkey", R"(["x"])", [](Setting* s) { return s->areaHotKeyString(); }, "⌃⇧A"},
      {"stringwindowhotkey", "true", [](Setting* s) { return s->windowHotKeyString(); }, "⌃⇧S"},
      {"stringdeskhotkey", R"({"a": 1})", [](Setting* s) { return s->desktopHotKeyString(); }, "⌃⇧D"},
      {"areahotkey", "5", [](Setting* s) { return glyphs(s->areaCaptureHotKey()); }, "⌃⇧A"},
      {"windowhotkey", R"("S")", [](Setting* s) { return glyphs(s->windowCaptureHotKey()); }, "⌃⇧S"},
      {"desktophotkey", "[2]", [](Setting* s) { return glyphs(s->desktopCaptureHotKey()); }, "⌃⇧D"},
      {"timinghotkey", R"({"keyCode": "F", "modifierFlags": 393216})",
       [](Setting* s) { return glyphs(s->timingCaptureHotKey()); }, "⌃⇧F"},
      // Without its modifiers a combo would grab the bare key everywhere.
      {"scrollhotkey", R"({"keyCode": 5, "charactersIgnoringModifiers": "G"})",
       [](Setting* s) { return glyphs(s->scrollCaptureHotKey()); }, "⌃⇧G"},
      {"recordhotkey", R"({"keyCode": 15, "modifierFlags": 393216, "characters": 7})",
       [](Setting* s) { return glyphs(s->recordCaptureHotKey()); }, "⌃⇧R"},
      {"userguidepopcount", R"("often")", [](Setting* s) { return QString::number(s->userguidePopCount()); }, "0"},
      // A count below zero would wrap to four billion.
      {"timetocapture", "-1", [](Setting* s) { return QString::number(s->timeToCapture()); }, "5"},
      {"savetype", R"("inf")", [](Setting* s) { return QString::number(s->saveType()); }, "2"},
      {"saveimagetype", "true", [](Setting* s) { return QString::number(s->saveImageType()); }, "3"},
      {"playsound", R"("loud")", [](Setting* s) { return yesNo(s->isPlaySound()); }, "YES"},
      {"interceptTo1X", "[true]", [](Setting* s) { return yesNo(s->isInterceptTo1X()); }, "NO"},
      {"autostart", "{}", [](Setting* s) { return yesNo(s->isAutoStart()); }, "NO"},
      {"autoupdate", R"("sometimes")", [](Setting* s) { return yesNo(s->isAutoUpdate()); }, "YES"},
      {"retainStatusIcon", "[]", [](Setting* s) { return yesNo(s->retainStatusIcon()); }, "YES"},
      {"uploadAlertSuppression", R"("x")", [](Setting* s) { return yesNo(s->uploadAlertSuppression()); }, "NO"},
      {"hasSavedFile", R"({"y": 1})", [](Setting* s) { return yesNo(s->hasSavedFile()); }, "NO"},
      {"scrollcaptureenabled", R"("please")", [](Setting* s) { return yesNo(s->isScrollCaptureEnabled()); }, "NO"},
      {"colorInUsed", "12", [](Setting* s) { return s->colorInUsed().name(QColor::HexArgb); }, "#ffff2068"},
      {"strokeWidthInUsed", R"("wide")", [](Setting* s) { return QString::number(s->strokeWidthInUsed()); }, "18"},
      {"stickerversion", R"("new")", [](Setting* s) { return QString::number(s->version()); }, "0"},
      {"stickeridarray", "[1, 2]", [](Setting* s) { return s->stickerIdArray().join(','); }, ""},
      {"synchronizeddate", R"({"t": 1})",
       [](Setting* s) { return QString::number(s->synchronizedUnixTimeStamp()); }, "0"},
  };
  return rows;
}

}  // namespace

TEST_F(SettingTest, AValueOfTheWrongKindReadsAsItsDefaultAndStaysInTheFile) {
  QDir().mkpath(settings_.homePath() + "/.config/Kavro");
  // A save path of the right kind goes in beside the foreign values. It must not be reported, and
  // it has to survive the later writes.
  QStringList entries{R"("savepath": "/elsewhere")"};
  for (const ForeignRow& row : foreignRows()) entries << QString("\"%1\": %2").arg(row.key, row.json);
  const QByteArray written = "{" + entries.join(",\n").toUtf8() + "}";
  QFile file(defaultsFile());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(written);
  file.close();
  const QJsonObject asWritten = QJsonDocument::fromJson(written).object();
  // Confirms that the text parsed and that no key came twice, as an object keeps one entry per
  // key. A mistyped row stops the test here instead of having the whole file set aside.
  ASSERT_EQ(asWritten.size(), int(foreignRows().size()) + 1);

  Setting* s = Setting::sharedInstance();
  QStringList foreign;
  for (const ForeignRow& row : foreignRows()) {
    EXPECT_EQ(row.read(s), row.expected) << row.key << " = " << row.json;
    // The second read must give the same answer and must not report the key again: the list below
    // holds each key once.
    EXPECT_EQ(row.read(s), row.expected) << row.key << " read again";
    foreign << row.key;
  }
  // Compares order as well as content, so the keys are reported in the order in which they were
  // first read.
  EXPECT_EQ(platform::UserDefaults::standardUserDefaults()->foreignKeys(), foreign);
  // Reading changed nothing on disk, and nothing was set aside.
  EXPECT_EQ(storedJson(), asWritten);
  // Values of the wrong kind are no reason to set the file aside. That is for files that cannot be
  // read as a whole.
  EXPECT_TRUE(QDir(settings_.homePath() + "/.config/Kavro").entryList({"defaults.json.corrupt-*"}).isEmpty());

  // Another setting written: the file keeps every value as the user wrote it.
  s->setTimeToCapture(7);
  QJsonObject expected = asWritten;
  // One key differs from what was written, the one just set. All the other foreign values have to
  // be carried through the save, even though their getters answer with defaults.
  expected.insert("timetocapture", 7);
  EXPECT_EQ(storedJson(), expected);
  s = restart();
  EXPECT_EQ(s->timeToCapture(), 7u);
  EXPECT_EQ(glyphs(s->areaCaptureHotKey()), "⌃⇧A");

  // Set by its own setter, a key holds the new value.
  s->setAreaCaptureHotKey(combo("Q", 12));
  EXPECT_TRUE(sameCombo(s->areaCaptureHotKey(), combo("Q", 12)));
  // The new value replaces the foreign one in the report too, not just in the file.
  EXPECT_FALSE(platform::UserDefaults::standardUserDefaults()->foreignKeys().contains("areahotkey"));
  expected.insert("areahotkey", QJsonObject::fromVariantMap(combo("Q", 12)));
  EXPECT_EQ(storedJson(), expected);
}

// The other forms the store has always read stay readable, unreported.
TEST_F(SettingTest, NumbersAndSwitchesSpelledOtherwiseAreNoForeignValues) {
  QDir().mkpath(settings_.homePath() + "/.config/Kavro");
  QFile file(defaultsFile());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Text holding a number counts as that number, 0 as off, "yes" as on, and a number as text where
  // text is wanted. An empty combo or list is a valid choice. 262144.0 is 0x40000, Control alone,
  // so a whole number written with a fraction is taken as well.
  file.write(R"({"timetocapture": "7", "playsound": 0, "autostart": "yes", "stringareahotkey": 5,
                 "strokeWidthInUsed": 2, "areahotkey": {}, "stickeridarray": [],
                 "windowhotkey": {"keyCode": "1", "modifierFlags": 262144.0}})");
  file.close();
  Setting* s = Setting::sharedInstance();
  EXPECT_EQ(s->timeToCapture(), 7u);
  EXPECT_FALSE(s->isPlaySound());
  EXPECT_TRUE(s->isAutoStart());
  EXPECT_EQ(s->areaHotKeyString(), "5");
  EXPECT_EQ(s->strokeWidthInUsed(), 2.0);
  EXPECT_TRUE(s->areaCaptureHotKey().isEmpty());  // no hot key, as the user chose
  EXPECT_TRUE(s->stickerIdArray().isEmpty());
  // The stored combo carries no characters, so the S comes from key code 1. The modifier is
  // Control alone, unlike the default, which proves that the stored value was used.
  EXPECT_EQ(glyphs(s->windowCaptureHotKey()), "⌃S");
  EXPECT_TRUE(platform::UserDefaults::standardUserDefaults()->foreignKeys().isEmpty());
}
