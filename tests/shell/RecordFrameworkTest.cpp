// The recording library, which brings all of FFmpeg with it, is not loaded at start: the
// launch's calls wait for it. It is loaded with the first recording, or on a worker after the
// icon when the launch's usage counters have a statistics server to go to; the calls made
// before it is there follow, in order, once it is.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include "platform/foundation/FilesInUse.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/ServiceConfig.h"
#include "platform/foundation/UserDefaults.h"
#include "shell/RecordFramework.h"
#include "support/FileLockHolder.h"
#include "support/FreshProcess.h"
#include "support/TestEnvironment.h"

namespace {

bool libraryLoaded() {
  void* handle = dlopen("libZRRecordSDK.so", RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

void launchCalls() {
  shell::record::functions().setChannel("KavroTest");
  shell::record::functions().startStat();
}

void withoutAStatisticsServer() {
  kavro::testing::IsolatedHome home;
  platform::services::setForTesting({{"stickers", QVariantMap{{"baseUrl", "http://127.0.0.1:1/"}}}});
  launchCalls();
  // Past the moment a background load would start (3 s), with time to finish it.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_FALSE(libraryLoaded());
  EXPECT_FALSE(platform::UserDefaults::standardUserDefaults()->objectForKey("ZRRecordSettingKeyChannel").isValid());
  platform::services::setForTesting({});
}

void withAStatisticsServer() {
  kavro::testing::IsolatedHome home;
  // A loopback port nothing listens on: the upload fails and the counters stay.
  platform::services::setForTesting({{"statistics", QVariantMap{{"url", "http://127.0.0.1:1/stat"}}}});
  launchCalls();
  EXPECT_FALSE(libraryLoaded());  // not on the way to the icon
  QDeadlineTimer deadline(60000);
  while (!libraryLoaded() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_TRUE(libraryLoaded());
  while (!platform::UserDefaults::standardUserDefaults()->objectForKey("ZRRecordSettingKeyChannel").isValid() &&
         !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(platform::UserDefaults::standardUserDefaults()->stringForKey("ZRRecordSettingKeyChannel"), "KavroTest");
  platform::services::setForTesting({});
}

// A run killed while recording, or whose player was closed from outside, leaves raw movies that
// no later run would show: the start clears them without loading the library. What a running
// program still holds stays, however old: this one's, and the one's on another display, which
// shares the folder.
void leftoversAtTheStart() {
  kavro::testing::IsolatedHome home;
  const QString folder = platform::folders::recordings();
  ASSERT_TRUE(platform::folders::ensure(folder));
  const auto writeAt = [&](const QString& name, const QDateTime& at) {
    QFile f(folder + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("raw");
    f.flush();  // or closing would date it now
    ASSERT_TRUE(f.setFileTime(at, QFileDevice::FileModificationTime));
  };
  const QDateTime now = QDateTime::currentDateTime();
  // Only names the library gives its files are ever taken; a user's look-alikes stay.
  writeAt("202612503471200.mov", now.addDays(-3));
  writeAt("202612503471201-1.mp4", now.addSecs(60));  // new, but nobody's
  writeAt(".20261250347120001.mov", now.addSecs(-5));
  writeAt("holiday.mov", now.addDays(-3));
  writeAt("202612503471202.mov", now.addDays(-1));  // another display's program holds it
  writeAt("202612503471203.gif", now.addDays(-1));  // this run's
  QDir(folder).mkdir("kept");  // not a movie
  ASSERT_TRUE(platform::inuse::mark(folder + "/202612503471203.gif"));
  kavro::testing::FileLockHolder other(folder + "/202612503471202.mov");
  ASSERT_TRUE(other.isHolding());

  shell::record::clearLeftovers();
  QDeadlineTimer deadline(20000);
  while (QDir(folder).entryList(QDir::Files | QDir::Hidden).size() > 4 && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot);
  left.sort();
  EXPECT_EQ(left, QStringList({".20261250347120001.mov", "202612503471202.mov", "202612503471203.gif", "holiday.mov",
                               "kept"}));
  EXPECT_FALSE(libraryLoaded());
  other.stop();
  platform::inuse::unmark(folder + "/202612503471203.gif");
}

}  // namespace

TEST(RecordFramework, WithoutAStatisticsServerTheLaunchLeavesTheLibraryUnloaded) {
  kavro::testing::inAFreshProcess(withoutAStatisticsServer);
}

TEST(RecordFramework, AStatisticsServerHasTheLibraryLoadedAfterTheIconAndTheChannelStoredFirst) {
  kavro::testing::inAFreshProcess(withAStatisticsServer);
}

TEST(RecordFramework, TheStartClearsRawMoviesNoRunningProgramHoldsWithoutLoadingTheLibrary) {
  kavro::testing::inAFreshProcess(leftoversAtTheStart);
}
