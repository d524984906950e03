// What a killed run left half-written in the folders the program writes whole files into is
// cleared at start; a running instance's writes and everything else stay.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/foundation/Folders.h"
#include "platform/foundation/UserDefaults.h"
#include "shell/Leftovers.h"
#include "support/EndedProcess.h"
#include "support/FreshSettings.h"

namespace {

class LeftoversTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(settings_.start()); }
  void TearDown() override { settings_.stop(); }
  kavro::testing::FreshSettings settings_;
};

void put(const QString& path) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("half");
}

TEST_F(LeftoversTest, HalfWrittenFilesOfEndedRunsGoFromEveryFolderWeWriteInto) {
  const QString movies = settings_.homePath() + "/Movies out";
  platform::UserDefaults::standardUserDefaults()->setObject(movies, QStringLiteral("ZRRecordSettingLastSavePath"));
  const QString ended = QString::number(kavro::testing::endedProcessId());
  const QString running = QString::number(getppid());
  const QString config = platform::folders::config(), data = platform::folders::appData();
  const QString downloads = platform::folders::downloads();
  const QString autostart = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart";
  const QStringList gone = {
      config + "/.defaults.json." + ended + ".k2j4.tmp",
      config + "/.hotkeys." + ended + ".a.tmp",
      data + "/.dxl/crash/.record." + ended + ".b.tmp",
      platform::folders::cache() + "/.share-1.png." + ended + ".c.tmp",
      downloads + "/.Kavro 2026.png." + ended + ".d.tmp",
      movies + "/.clip.mp4." + ended + ".e.tmp",
      platform::folders::recordings() + "/.raw.mov." + ended + ".f.tmp",
      autostart + "/.io.kavro.KavroLauncher.desktop." + ended + ".g.tmp",
  };
  const QStringList kept = {
      config + "/.defaults.json." + running + ".k2j4.tmp",  // an instance on another display
      downloads + "/.Kavro 2026.png." + running + ".d.tmp",
      config + "/defaults.json",
      downloads + "/photo.png",
      downloads + "/album/.photo.png." + ended + ".h.tmp",  // the user's folders are not searched down
  };
  for (const QString& path : gone + kept) put(path);
  const QList<shell::leftovers::Folder> folders = shell::leftovers::folders();
  EXPECT_EQ(shell::leftovers::clearDeadTemporariesNow(folders), gone.size());
  for (const QString& path : gone) EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
  for (const QString& path : kept) EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
}

}  // namespace
