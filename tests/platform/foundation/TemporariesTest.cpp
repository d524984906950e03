// Temporaries of whole-file writes and the sweep at start: a write killed midway leaves nothing
// (unnamed temporary) or a marked file no process holds, which the sweep removes; a live
// writer's temporary stays, and a file without our mark stays whatever its name says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/foundation/FileIO.h"
#include "platform/foundation/Temporaries.h"
#include "support/EndedProcess.h"
#include "support/FileLockHolder.h"
#include "support/StoppedMidWrite.h"

namespace temporaries = platform::temporaries;

namespace {

QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void put(const QString& path, const QByteArray& bytes = "half") {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(bytes);
}

QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A writer of 50,000 bytes over `path`, stopped midway with its temporary made.
std::unique_ptr<kavro::testing::StoppedMidWrite> stoppedWriter(const QString& path, bool unnamed) {
  return std::make_unique<kavro::testing::StoppedMidWrite>(
      [=] {
        platform::setUnnamedTemporariesForTesting(unnamed);
        platform::writeFileAtomically(path, QByteArray(50000, 'x'));
      },
      10000);
}

TEST(Temporaries, NamesCarryTheMarkAndNothingElseReadsAsOne) {
  const QByteArray name = temporaries::fileName("Kavro 2026.png");
  EXPECT_TRUE(QRegularExpression("^\\.Kavro 2026\\.png\\.kavro-temp-[0-9a-v]{16}\\.tmp$").match(QString(name)).hasMatch())
      << name.constData();
  EXPECT_TRUE(temporaries::isFileName(name));
  EXPECT_NE(temporaries::fileName("a"), temporaries::fileName("a"));
  // A long name is cut between whole characters.
  const QByteArray cut = temporaries::fileName(QString(80, QChar(0x56fe)).toUtf8());
  EXPECT_TRUE(temporaries::isFileName(cut));
  EXPECT_LE(cut.size(), 140);
  EXPECT_FALSE(QString::fromUtf8(cut).contains(QChar::ReplacementCharacter));

  for (const char* other : {".report.2024.final.tmp", ".notes.txt.31337.backup.tmp", ".thesis.2019.v2.tmp",
                            ".clip.mp4.4000000.part1.tmp", ".other-app.desktop.4242.x.tmp", ".x.png.4242.k3j9.tmp",
                            ".kavro-temp-0123456789abcdef.tmp",           // no file name before the mark
                            ".a.kavro-temp-0123456789ABCDEF.tmp",         // not our letters
                            ".a.kavro-temp-0123456789abcdefg.tmp",        // one too many
                            ".a.kavro-temp-0123456789abcdef.tmp.part",    // ends otherwise
                            "a.kavro-temp-0123456789abcdef.tmp", ".a.kavro-temp-0123456789abcdwx.tmp"})
    EXPECT_FALSE(temporaries::isFileName(other)) << other;

  const QByteArray folder = temporaries::folderName("staging-pk-1");
  EXPECT_EQ(temporaries::folderPurpose(folder), "staging-pk-1");
  for (const char* other : {".staging-pk-a1B2c3", ".kavro-temp--0123456789abcdef", "kavro-temp-x-0123456789abcdef",
                            ".kavro-temp-x-0123456789abcdeF", ".kavro-temp-x0123456789abcdef"})
    EXPECT_TRUE(temporaries::folderPurpose(other).isEmpty()) << other;
}

// Killed midway, an unnamed write leaves nothing at all; a named one leaves its marked
// temporary, kept while its writer lives and removed once no process holds it. The lock
// decides, never a number in a name: a temporary naming a running process goes once its writer
// is dead, one naming an ended process stays while its writer lives.
TEST(Temporaries, AKilledWritersTemporaryGoesALiveOnesStays) {
  QTemporaryDir dir;
  const QString running = QString::number(getppid()), ended = QString::number(kavro::testing::endedProcessId());
  const QString killed = dir.path() + "/report." + running, living = dir.path() + "/notes." + ended;
  put(killed, "before");
  put(living, "before");

  {
    const auto unnamed = stoppedWriter(killed, true);
    ASSERT_TRUE(unnamed->isStopped());
    EXPECT_EQ(entries(dir.path()), QStringList({"notes." + ended, "report." + running}));
    unnamed->kill();
  }
  EXPECT_EQ(entries(dir.path()), QStringList({"notes." + ended, "report." + running}));

  const auto dead = stoppedWriter(killed, false), alive = stoppedWriter(living, false);
  ASSERT_TRUE(dead->isStopped());
  ASSERT_TRUE(alive->isStopped());
  dead->kill();
  QStringList names = entries(dir.path());
  ASSERT_EQ(names.size(), 4) << names.join(' ').toStdString();
  for (const QString& name : names.mid(0, 2))
    EXPECT_TRUE(temporaries::isFileName(QFile::encodeName(name))) << name.toStdString();

  EXPECT_EQ(temporaries::removeAbandoned(dir.path()), 1);
  names = entries(dir.path());
  ASSERT_EQ(names.size(), 3) << names.join(' ').toStdString();
  EXPECT_TRUE(names[0].startsWith(".notes." + ended + ".kavro-temp-")) << names[0].toStdString();
  EXPECT_EQ(contents(killed), "before");
  EXPECT_EQ(contents(living), "before");

  alive->kill();
  EXPECT_EQ(temporaries::removeAbandoned(dir.path()), 1);
  EXPECT_EQ(entries(dir.path()), QStringList({"notes." + ended, "report." + running}));
}

// Only marked temporaries of this user that no process holds go, down to the depth asked;
// look-alikes of users and other programs, old-style names whose number names no process,
// folders and links under a marked name all stay.
TEST(Temporaries, TheSweepTakesOnlyOurAbandonedTemporaries) {
  QTemporaryDir dir;
  const QString ended = QString::number(kavro::testing::endedProcessId());
  const QString mark = ".kavro-temp-0123456789abcdef.tmp";
  const struct {
    QString name;
    bool removed;
  } cases[] = {
      {".defaults.json" + mark, true},
      {".a b.png.kavro-temp-vvvvvvvvvvvvvvvv.tmp", true},
      {"sub/.hotkeys.kavro-temp-00000000000000aa.tmp", true},
      {"sub/deeper/.x.kavro-temp-00000000000000ab.tmp", false},  // below the depth asked
      {".held.png" + mark, false},                               // another program writes it
      {".others.png" + mark, false},                             // another user's
      {".report.2024.final.tmp", false},
      {".notes.txt.31337.backup.tmp", false},
      {".thesis.2019.v2.tmp", false},
      {".clip.mp4.4000000.part1.tmp", false},
      {".other-app.desktop." + ended + ".x.tmp", false},
      {".defaults.json." + ended + ".1x2y3z.tmp", false},  // an older writer's naming
      {"defaults.json" + mark, false},
      {"notes.txt", false},
  };
  for (const auto& c : cases) put(dir.filePath(c.name));
  ASSERT_EQ(::chown(QFile::encodeName(dir.filePath(".others.png" + mark)).constData(), 65534, 65534), 0);
  const QString folderName = ".photos" + mark, linkName = ".link" + mark;
  ASSERT_TRUE(QDir(dir.path()).mkdir(folderName));
  ASSERT_TRUE(QFile::link(dir.filePath("notes.txt"), dir.filePath(linkName)));
  // A link to a folder is not searched.
  QTemporaryDir elsewhere;
  put(elsewhere.filePath(".far.kavro-temp-00000000000000ac.tmp"));
  ASSERT_TRUE(QFile::link(elsewhere.path(), dir.filePath("linked")));
  kavro::testing::FileLockHolder other(dir.filePath(".held.png" + mark));
  ASSERT_TRUE(other.isHolding());

  EXPECT_EQ(temporaries::removeAbandoned(dir.path(), 1), 3);
  for (const auto& c : cases) EXPECT_EQ(QFileInfo::exists(dir.filePath(c.name)), !c.removed) << c.name.toStdString();
  EXPECT_TRUE(QFileInfo(dir.filePath(folderName)).isDir());
  EXPECT_TRUE(QFileInfo(dir.filePath(linkName)).isSymLink());
  EXPECT_EQ(entries(elsewhere.path()).size(), 1);
  EXPECT_EQ(temporaries::removeAbandoned(dir.filePath("none")), 0);
  EXPECT_EQ(temporaries::removeAbandoned(QString()), 0);

  other.stop();
  EXPECT_EQ(temporaries::removeAbandoned(dir.path()), 1);
}

// Named writes racing a sweep that runs all the while: every write lands, the sweep never takes
// a temporary on its way, and nothing is left over.
TEST(Temporaries, NamedWritesRacingASweepAllLand) {
  QTemporaryDir dir;
  platform::setUnnamedTemporariesForTesting(false);
  std::atomic<bool> stop{false};
  std::thread sweeper([&] {
    while (!stop) temporaries::removeAbandoned(dir.path());
  });
  int failed = 0;
  for (int i = 0; i < 300; ++i) {
    const QString path = dir.filePath(QString("n%1.png").arg(i % 10));
    if (!platform::writeFileAtomically(path, QByteArray::number(i))) ++failed;
  }
  stop = true;
  sweeper.join();
  platform::setUnnamedTemporariesForTesting(true);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(entries(dir.path()).size(), 10) << entries(dir.path()).join(' ').toStdString();
  EXPECT_EQ(contents(dir.filePath("n9.png")), "299");
}

// A folder of ours goes whole, its links but not what they point to, also when another sweep
// takes some of its files meanwhile.
TEST(Temporaries, ATreeGoesWithoutFollowingLinks) {
  QTemporaryDir dir, outside;
  put(outside.filePath("precious"), "keep");
  const QString tree = temporaries::makeFolder(dir.path(), "staging-pk");
  ASSERT_FALSE(tree.isEmpty());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(tree).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (int i = 0; i < 50; ++i) put(tree + QString("/a/b%1/f%1.pdf").arg(i));
  ASSERT_TRUE(QFile::link(outside.path(), tree + "/a/out"));
  ASSERT_TRUE(QFile::link(outside.filePath("precious"), tree + "/file-link"));
  std::thread other([&] {
    for (int i = 0; i < 50; i += 2) QFile::remove(tree + QString("/a/b%1/f%1.pdf").arg(i));
  });
  EXPECT_TRUE(temporaries::removeTree(tree));
  other.join();
  EXPECT_FALSE(QFileInfo::exists(tree));
  EXPECT_EQ(contents(outside.filePath("precious")), "keep");
  EXPECT_TRUE(temporaries::removeTree(tree)) << "nothing left to remove is no failure";
}

}  // namespace
