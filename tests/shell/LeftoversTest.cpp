// What a killed run left half-written in the folders the program writes whole files into is
// cleared at start: only temporaries with our mark that no running process holds. The user's
// files and other programs' stay, whatever their names look like.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/foundation/Folders.h"
#include "platform/foundation/UserDefaults.h"
#include "settings/Setting.h"
#include "shell/Leftovers.h"
#include "support/EndedProcess.h"
#include "support/FileLockHolder.h"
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

TEST_F(LeftoversTest, OnlyOurAbandonedTemporariesGoFromEveryFolderWeWriteInto) {
  const QString movies = settings_.homePath() + "/Videos";
  platform::UserDefaults::standardUserDefaults()->setObject(movies, QStringLiteral("ZRRecordSettingLastSavePath"));
  const QString config = platform::folders::config(), data = platform::folders::appData();
  const QString autostart = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart";
  const QString downloads = Setting::sharedInstance()->savePath();
  ASSERT_FALSE(downloads.isEmpty());
  const QStringList folders = {downloads, movies, autostart, config, data, data + "/stickers", data + "/.dxl/crash",
                               platform::folders::cache(), platform::folders::recordings()};

  const QString ended = QString::number(kavro::testing::endedProcessId()), running = QString::number(getppid());
  // The user's own files and other programs' temporaries, and the names our writer once gave.
  const QStringList lookAlikes = {
      ".report.2024.final.tmp",
      ".notes.txt.31337.backup.tmp",
      ".thesis.2019.v2.tmp",
      ".clip.mp4.4000000.part1.tmp",
      ".other-app.desktop." + running + ".x.tmp",
      ".other-app.desktop." + ended + ".x.tmp",
      ".Kavro 2026.png." + ended + ".k2j4.tmp",
      ".defaults.json." + ended + ".1x2y3z.tmp",
      "photo.png",
  };
  QStringList kept, gone;
  for (const QString& folder : folders) {
    for (const QString& name : lookAlikes) kept << folder + "/" + name;
    gone << folder + "/.Kavro 2026.png.kavro-temp-0123456789abcdef.tmp";  // a killed write's
  }
  // Our folders are searched a few levels down (the crash store, the pack store); the user's
  // only where we write.
  gone << data + "/stickers/.kavro-temp-staging-pk-0123456789abcdef/.pk.json.kavro-temp-0123456789abcdef.tmp";
  kept << downloads + "/album/.photo.png.kavro-temp-0123456789abcdef.tmp";
  // A write under way in a program on another display.
  const QString live = downloads + "/.Kavro 2027.png.kavro-temp-fedcba9876543210.tmp";
  kept << live;
  for (const QString& path : kept + gone) put(path);
  kavro::testing::FileLockHolder writer(live);
  ASSERT_TRUE(writer.isHolding());

  EXPECT_EQ(shell::leftovers::clearAbandonedTemporariesNow(shell::leftovers::folders()), gone.size());
  for (const QString& path : gone) EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
  for (const QString& path : kept) EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
}

}  // namespace
