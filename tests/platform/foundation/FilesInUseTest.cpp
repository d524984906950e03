// Marks of files in use: a sweep of a shared folder removes only what no running process
// marks, ours or another's (a python3 holder of a flock stands in for the program on another
// display).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "platform/foundation/FilesInUse.h"
#include "platform/foundation/Temporaries.h"
#include "support/EndedProcess.h"
#include "support/FileLockHolder.h"
#include "support/RemovedFilesHeld.h"

namespace {

void write(const QString& path, const QDateTime& changed = QDateTime()) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write("raw");
  f.flush();
  if (changed.isValid()) {
    ASSERT_TRUE(f.setFileTime(changed, QFileDevice::FileModificationTime));
  }
}

// The names the sweeps here take as theirs: all but a user's file.
bool movies(const QString& name) { return name != "notes.txt"; }

QStringList entries(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
  names.sort();
  return names;
}

TEST(FilesInUse, ASweepLeavesWhatAnyRunningProgramMarksAndTakesTheRest) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.path();
  const QDateTime old = QDateTime::currentDateTime().addDays(-3);
  write(folder + "/killed-run.mov", old);
  write(folder + "/.hidden-raw.mov", old);
  write(folder + "/fresh-unmarked.mov");  // new, but nobody's
  write(folder + "/mine.mov", old);       // old, but this process still shows it
  write(folder + "/other-display.mov", old);
  write(folder + "/notes.txt", old);  // not a name of ours: never taken
  // A write's temporary on its way to its name is locked by its writer, this process here;
  // names that carry a process number are nobody's for that (their writers lock nothing).
  QByteArray onItsWay;
  const int writing = platform::temporaries::createLocked(QFile::encodeName(folder), "b.mov", 0600, &onItsWay);
  ASSERT_GE(writing, 0);
  const QString mineOnItsWay = QFileInfo(QFile::decodeName(onItsWay)).fileName();
  const QString running = QString::number(getppid()), ended = QString::number(kavro::testing::endedProcessId());
  write(folder + "/.b.mov." + running + ".k3j9.tmp", old);
  write(folder + "/.killed.mov." + ended + ".k3j9.tmp");
  ASSERT_EQ(::symlink("/nonexistent", QFile::encodeName(folder + "/dangling").constData()), 0);
  ASSERT_TRUE(QDir(folder).mkdir("sub"));

  ASSERT_TRUE(platform::inuse::mark(folder + "/mine.mov"));
  EXPECT_TRUE(platform::inuse::mark(folder + "/mine.mov")) << "a second mark is the same mark";
  EXPECT_TRUE(platform::inuse::isMarked(folder + "/mine.mov"));
  kavro::testing::FileLockHolder other(folder + "/other-display.mov");
  ASSERT_TRUE(other.isHolding());

  EXPECT_EQ(platform::inuse::removeUnmarkedFiles(folder, movies), 6);
  EXPECT_EQ(entries(folder), QStringList({mineOnItsWay, "mine.mov", "notes.txt", "other-display.mov", "sub"}));

  // Once the other program ends and this one lets go, the next sweep takes both.
  other.stop();
  platform::inuse::unmark(folder + "/mine.mov");
  EXPECT_FALSE(platform::inuse::isMarked(folder + "/mine.mov"));
  EXPECT_EQ(platform::inuse::removeUnmarkedFiles(folder, movies), 2);
  EXPECT_EQ(entries(folder), QStringList({mineOnItsWay, "notes.txt", "sub"}));
  // Its write cut short, the temporary is nobody's.
  ::close(writing);
  EXPECT_EQ(platform::inuse::removeUnmarkedFiles(folder, movies), 1);
  EXPECT_EQ(entries(folder), QStringList({"notes.txt", "sub"}));
}

TEST(FilesInUse, AMarkOfARemovedFileLetsGoARemovalThroughTheMarksAtOnceAndAMissingFileCannotBeMarked) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("played.mov");
  write(path);
  ASSERT_TRUE(platform::inuse::mark(path));
  // The player deletes its movie; a new file under the name is nobody's. Removed past the
  // marks, the file's space stays taken until then.
  ASSERT_TRUE(QFile::remove(path));
  EXPECT_EQ(kavro::testing::removedFilesHeld(dir.path()), QStringList{path + " (deleted)"});
  write(path);
  EXPECT_FALSE(platform::inuse::isMarked(path));
  EXPECT_EQ(kavro::testing::removedFilesHeld(dir.path()), QStringList());
  EXPECT_EQ(platform::inuse::removeUnmarkedFiles(dir.path(), movies), 1);
  EXPECT_FALSE(platform::inuse::mark(path));
  EXPECT_FALSE(platform::inuse::mark(QString()));
  EXPECT_EQ(platform::inuse::removeUnmarkedFiles(QString(), movies), 0);
  EXPECT_EQ(platform::inuse::removeUnmarkedFiles(dir.filePath("missing"), movies), 0);

  // Removed through the marks, it gives its space back at once.
  write(path);
  ASSERT_TRUE(platform::inuse::mark(path));
  EXPECT_TRUE(platform::inuse::remove(path));
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_FALSE(platform::inuse::isMarked(path));
  EXPECT_EQ(kavro::testing::removedFilesHeld(dir.path()), QStringList());
  EXPECT_FALSE(platform::inuse::remove(path)) << "nothing left to remove";
  EXPECT_FALSE(platform::inuse::remove(QString()));
}

// Sweeps and marks racing on one name: a file is either marked and kept, or gone and its
// mark refused; never marked and gone.
TEST(FilesInUse, AMarkRacingASweepEitherKeepsTheFileOrIsRefused) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::atomic<bool> stop{false};
  // A thread whose end the join makes known to thread checkers (Qt's own wait is not).
  std::thread sweeper([&] {
    while (!stop) platform::inuse::removeUnmarkedFiles(dir.path(), movies);
  });
  int kept = 0, refused = 0;
  for (int i = 0; i < 300; ++i) {
    const QString path = dir.filePath(QString("n%1.mov").arg(i));
    write(path);
    if (platform::inuse::mark(path)) {
      ++kept;
      EXPECT_TRUE(QFile::exists(path)) << i;
    } else {
      ++refused;
    }
  }
  stop = true;
  sweeper.join();
  for (int i = 0; i < 300; ++i) {
    const QString path = dir.filePath(QString("n%1.mov").arg(i));
    if (platform::inuse::isMarked(path)) {
      EXPECT_TRUE(QFile::exists(path)) << "marked but swept: " << i;
      platform::inuse::unmark(path);
    }
  }
  EXPECT_EQ(kept + refused, 300);
}

}  // namespace
