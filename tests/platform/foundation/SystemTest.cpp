#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "platform/foundation/Analytics.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/ServiceConfig.h"
#include "platform/foundation/SystemInfo.h"
#include "platform/foundation/UserDefaults.h"

using namespace platform;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

TEST(Folders, UserFoldersFollowXdgAndAreCreated) {
  const QString home = folders::home();
  EXPECT_EQ(folders::downloads(), home + "/Downloads");
  EXPECT_TRUE(QFileInfo(folders::downloads()).isDir());
  writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/user-dirs.dirs",
            "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  EXPECT_EQ(folders::downloads(), home + "/Incoming");
  EXPECT_TRUE(QFileInfo(home + "/Incoming").isDir());
  QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME") + "/user-dirs.dirs");
  EXPECT_EQ(folders::appData(), qEnvironmentVariable("XDG_DATA_HOME") + "/Kavro");
  EXPECT_EQ(folders::config(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/Kavro");
  EXPECT_FALSE(folders::realHome().isEmpty());
}

mode_t modeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Settings, usage events and our data are the user's alone whatever the umask: the folders
// 0700 (also one an older run left open), the files 0600.
TEST(Folders, OurFoldersAndFilesAreTheUsersAloneWhateverTheUmask) {
  const mode_t old = ::umask(022);
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  const QString open = base.path() + "/open";
  ASSERT_TRUE(QDir().mkpath(open));
  ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
  EXPECT_TRUE(folders::ensurePrivate(open));
  EXPECT_EQ(modeOf(open), 0700u);
  const QString fresh = base.path() + "/a/b/fresh";
  EXPECT_TRUE(folders::ensurePrivate(fresh));
  EXPECT_EQ(modeOf(fresh), 0700u);
  EXPECT_EQ(modeOf(base.path() + "/a"), 0755u) << "only the folder itself is ours";
  writeFile(base.path() + "/plain", "x");
  EXPECT_FALSE(folders::ensurePrivate(base.path() + "/plain")) << "a file is no folder";
  EXPECT_EQ(modeOf(base.path() + "/plain"), 0644u);

  EXPECT_EQ(modeOf(folders::appData()), 0700u);
  EXPECT_EQ(modeOf(folders::cache()), 0700u);
  {
    UserDefaults defaults(base.path() + "/config/Kavro/defaults.json");
    defaults.setObject(1, "savetype");
    EXPECT_TRUE(defaults.synchronize());
  }
  EXPECT_EQ(modeOf(base.path() + "/config/Kavro"), 0700u);
  EXPECT_EQ(modeOf(base.path() + "/config/Kavro/defaults.json"), 0600u);

  const QString sink = base.path() + "/analytics.jsonl";
  analytics::setSinkPathForTesting(sink);
  analytics::trackAppOpened();
  analytics::setSinkPathForTesting(QString());
  EXPECT_EQ(modeOf(sink), 0600u);
  ::umask(old);
}

TEST(SystemInfo, PlatformUuidIsAStableHashNeverTheRawId) {
  QTemporaryDir dir;
  writeFile(dir.path() + "/machine-id", "0123456789abcdef0123456789abcdef\n");
  writeFile(dir.path() + "/os-release", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
  system::setFilesForTesting(dir.path() + "/machine-id", dir.path() + "/os-release");
  QString a = system::platformUUID();
  EXPECT_EQ(a, system::platformUUID());
  EXPECT_EQ(a.size(), 36);
  EXPECT_EQ(a, a.toUpper());
  EXPECT_FALSE(a.remove('-').toLower().contains("0123456789abcdef"));
  EXPECT_EQ(system::osName(), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(system::osVersion(), "12");

  system::setFilesForTesting(dir.path() + "/none", dir.path() + "/none");
  EXPECT_TRUE(system::platformUUID().isEmpty());
  EXPECT_EQ(system::osVersion(), system::kernelRelease());
  system::setFilesForTesting({}, {});
}

TEST(AppInfo, TableAnswersKeysAndTestsCanOverride) {
  EXPECT_EQ(appinfo::displayName(), "Kavro");
  EXPECT_FALSE(appinfo::isStoreEdition());
  EXPECT_FALSE(appinfo::bundleIdentifier().isEmpty());
  appinfo::setValueForTesting("appleStore", true);
  EXPECT_TRUE(appinfo::isStoreEdition());
  appinfo::resetForTesting();
  EXPECT_FALSE(appinfo::value("nothing").isValid());
}

TEST(Analytics, EventsGoToTheLocalSinkAsJsonLines) {
  QFile::remove(analytics::sinkPath());
  QStringList seen;
  analytics::setObserverForTesting([&](const analytics::Event& e) { seen << e.name + "|" + e.label; });
  analytics::event("click_tray_menu_areacap");
  analytics::event("click_titlebar_save", QString("png"));
  analytics::event("Preferences", QVariantMap{{"savetype", 2}});
  analytics::setObserverForTesting(nullptr);
  EXPECT_EQ(seen, (QStringList{"click_tray_menu_areacap|", "click_titlebar_save|png", "Preferences|"}));

  QFile f(analytics::sinkPath());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QList<QByteArray> lines = f.readAll().split('\n');
  ASSERT_EQ(lines.size(), 4);  // three lines and the final newline
  QJsonObject second = QJsonDocument::fromJson(lines[1]).object();
  EXPECT_EQ(second.value("event").toString(), "click_titlebar_save");
  EXPECT_EQ(second.value("label").toString(), "png");
  EXPECT_EQ(QJsonDocument::fromJson(lines[2]).object().value("attributes").toObject().value("savetype").toInt(), 2);
}

TEST(ServiceConfig, UnconfiguredUnlessNamedInTheFile) {
  EXPECT_FALSE(services::isConfigured("stickers"));
  writeFile(services::configPath(), "{\"stickers\": {\"baseUrl\": \"http://127.0.0.1:1/\"}}");
  EXPECT_TRUE(services::isConfigured("stickers", "baseUrl"));
  EXPECT_FALSE(services::isConfigured("stickers", "other"));
  EXPECT_EQ(services::value("stickers", "baseUrl").toString(), "http://127.0.0.1:1/");
  writeFile(services::configPath(), "{ broken");
  EXPECT_FALSE(services::isConfigured("stickers"));
  QFile::remove(services::configPath());
}

// What the user is told about a file the program cannot use, and what is still used of it.
TEST(ServiceConfig, ABadFileSaysWhyAndKeepsWhatItCan) {
  const QString path = services::configPath();
  const struct {
    QByteArray contents;
    QString reason;
    bool wholeFile;
  } cases[] = {
      {"", "", false},
      {R"({"stickers": {"baseUrl": "http://127.0.0.1:1/"}})", "", false},
      {"[1, 2]", "最外层是数组，不是对象", true},
      {" 5 ", "最外层是数字，不是对象", true},
      {R"("http://127.0.0.1:1/")", "最外层是字符串，不是对象", true},
      {"true", "最外层是true 或 false，不是对象", true},
      {"null", "最外层是null，不是对象", true},
      {" \n", "文件是空的", true},
      {R"({"stickers": {"baseUrl": "http://127.0.0.1:1/"},})",
       "不是有效的 JSON（第 49 个字节：object is missing after a comma）", true},
      {R"({"stickers": "http://127.0.0.1:1/", "crash": {"baseUrl": 5}, "share": {"uploadHost": "http://h"}})",
       "“crash.baseUrl”是数字，不是字符串；“stickers”是字符串，不是对象", false},
      {R"({"a": 1, "b": [], "c": {"x": {}}, "d": {"y": null}, "e": true})",
       "“a”是数字，不是对象；“b”是数组，不是对象；“c.x”是对象，不是字符串；另有 2 处", false},
  };
  for (const auto& c : cases) {
    if (c.contents.isEmpty())
      QFile::remove(path);
    else
      writeFile(path, c.contents);
    const services::Problem problem = services::problem();
    EXPECT_EQ(problem.reason.toStdString(), c.reason.toStdString()) << c.contents.toStdString();
    EXPECT_EQ(problem.wholeFile, c.wholeFile) << c.contents.toStdString();
    EXPECT_EQ(problem.isEmpty(), c.reason.isEmpty());
    // A file that is no object configures nothing; in one, the entries of the right kind
    // still count and the others read as absent.
    EXPECT_EQ(services::isConfigured("stickers", "baseUrl"), c.reason.isEmpty() && !c.contents.isEmpty());
    if (c.contents.contains("uploadHost")) {
      EXPECT_TRUE(services::isConfigured("share", "uploadHost"));
      EXPECT_FALSE(services::isConfigured("crash", "baseUrl"));
    }
  }
  writeFile(path, "[1, 2]");
  EXPECT_EQ(services::problem().logText, "the top level is an array, not an object");

  // A file that cannot be read, read as nothing.
  QFile::remove(path);
  ASSERT_TRUE(QDir().mkpath(path));
  EXPECT_EQ(services::problem().reason, "无法读取（它是一个文件夹）");
  ASSERT_TRUE(QDir().rmdir(path));
  ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  EXPECT_EQ(services::problem().reason, "无法读取（它不是普通文件）");
  QFile::remove(path);
  QFile big(path);
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  ASSERT_TRUE(big.resize(qint64(2) << 20));
  big.close();
  EXPECT_EQ(services::problem().reason, "无法读取（文件太大）");
  EXPECT_FALSE(services::isConfigured("share"));
  QFile::remove(path);
}

}  // namespace
