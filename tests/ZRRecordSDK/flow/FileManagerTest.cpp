// The recordings folder: time-stamped names that never collide, extensions, clearing, and
// the save name offered to the user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <functional>

#include "ZRRecordSDK/ZRRecordSDK.h"
#include "flow/StringRecord.h"
#include "flow/ZRFileManager.h"
#include "flow/ZRRecordSetting.h"
#include "support/TestEnvironment.h"

namespace {

QDateTime at(int y, int m, int d, int hh, int mm, int ss) { return QDateTime(QDate(y, m, d), QTime(hh, mm, ss)); }

class FileManagerTest : public ::testing::Test {
 protected:
  void TearDown() override { files()->setClockForTesting({}); }
  static ZRFileManager* files() { return ZRFileManager::sharedInstance(); }
  kavro::testing::IsolatedHome home;
};

TEST_F(FileManagerTest, StampUsesWeekYearAndDayOfYear) {
  struct Case {
    QDateTime time;
    const char* stamp;
  };
  for (const Case& c : {Case{at(2026, 2, 1, 14, 5, 9), "202602032140509"},
                        Case{at(2026, 12, 31, 23, 59, 58), "202612365235958"},
                        Case{at(2027, 1, 1, 0, 0, 0), "202601001000000"},  // still week 53 of 2026
                        Case{at(2024, 12, 31, 8, 7, 6), "202512366080706"}}) {  // already week 1 of 2025
    EXPECT_EQ(ZRFileManager::timeStamp(c.time), c.stamp);
  }
}

TEST_F(FileManagerTest, NamesMadeInOneSecondNeverCollide) {
  const QString folder = home.path() + "/.local/share/Kavro/Record";
  ASSERT_FALSE(QFileInfo::exists(folder));
  files()->setClockForTesting([] { return at(2026, 2, 1, 14, 5, 9); });
  const QUrl first = files()->uniqueURLWithExtension(".MOV");
  EXPECT_EQ(first, QUrl::fromLocalFile(folder + "/202602032140509.mov"));
  EXPECT_TRUE(QFileInfo(folder).isDir()) << "the folder is made when missing";
  EXPECT_EQ(files()->uniquePathStringWithExtension("mov"), folder + "/202602032140509-1.mov");
  // A file left from an earlier run takes its name too.
  files()->setClockForTesting([] { return at(2026, 2, 1, 14, 5, 10); });
  QFile left(folder + "/202602032140510.gif");
  ASSERT_TRUE(left.open(QIODevice::WriteOnly));
  left.close();
  EXPECT_EQ(files()->uniquePathStringWithExtension("gif"), folder + "/202602032140510-1.gif");
  EXPECT_EQ(files()->uniquePathStringWithExtension("mp4"), folder + "/202602032140510.mp4");
  EXPECT_EQ(files()->pathStored(), folder);
}

// Screen recordings are private: the folder is the user's alone (0700) and so is every file
// the library makes there (0600), whatever the umask, also in a folder an older run left open.
TEST_F(FileManagerTest, TheFolderAndItsFilesAreTheUsersAloneWhateverTheUmask) {
  const mode_t oldMask = ::umask(022);
  const QString folder = home.path() + "/.local/share/Kavro/Record";
  const auto mode = [](const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
  };
  const struct {
    const char* name;
    std::function<void()> before;
  } cases[] = {
      {"a new folder", [] {}},
      {"a folder an older run made 0755", [&] {
         ASSERT_TRUE(QDir().mkpath(folder));
         ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(home.path() + "/.local/share/Kavro").removeRecursively();
    c.before();
    for (const char* extension : {"mov", "mp4", "gif"}) {
      const QString path = files()->uniquePathStringWithExtension(extension);
      ASSERT_FALSE(path.isEmpty());
      EXPECT_EQ(mode(folder), 0700u) << std::oct << mode(folder);
      ASSERT_TRUE(QFileInfo(path).isFile()) << "the name is taken on disk";
      EXPECT_EQ(QFileInfo(path).size(), 0);
      EXPECT_EQ(mode(path), 0600u) << extension << " " << std::oct << mode(path);
    }
  }
  ::umask(oldMask);
}

TEST_F(FileManagerTest, ExtensionsAreNormalised) {
  const QList<QPair<QString, QString>> cases{{".MP4", "mp4"}, {"MOV", "mov"}, {"gif", "gif"}, {"WebM", "webm"},
                                             {"mp4mov", "mp4"}, {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(ZRFileManager::formattedExtension(in), out) << in.toStdString();
}

// Clearing and the sweep take only files named as the library names them: a user's or another
// program's file in the folder stays, whatever its name looks like.
TEST_F(FileManagerTest, ClearingRemovesTheLibrarysFilesAndNothingElse) {
  EXPECT_TRUE(files()->clearFiles()) << "a missing folder is no failure";
  const QString path = files()->uniquePathStringWithExtension("mov");
  const QString folder = QFileInfo(path).path();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  f.close();
  const QStringList ours{"202600100000000.mov", "202600100000000-2.gif", "202600100000001.mp4"};
  const QStringList others{".report.2024.final.tmp", ".clip.mp4.4000000.part1.tmp", "20260101000000.mov",
                           "2026001000000000.mov", "202600100000000.mov.bak", "202600100000000-0.mov",
                           "holiday.mov", "202600100000000.MOV"};
  for (const QString& name : ours + others) {
    QFile g(folder + "/" + name);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly)) << name.toStdString();
  }
  ASSERT_TRUE(QDir(folder).mkpath("sub/deeper"));
  const auto left = [&] {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
  };
  QStringList kept = others + QStringList{"sub"};
  kept.sort();
  // A sweep leaves the name still handed out.
  EXPECT_EQ(files()->clearUnusedFiles(), 3);
  QStringList keptWhileHandedOut = kept + QStringList{QFileInfo(path).fileName()};
  keptWhileHandedOut.sort();
  EXPECT_EQ(left(), keptWhileHandedOut);
  ZRRecordClearTempFiles();
  EXPECT_EQ(left(), kept);
}

// Names handed out are marked in use: the sweep at the first recording, or another display's
// program sweeping the shared folder, leaves them; what a killed run left goes.
TEST_F(FileManagerTest, HandedOutNamesSurviveSweepsUntilTheirFileGoes) {
  const QString raw = files()->uniquePathStringWithExtension("mov");
  const QString exporting = files()->uniquePathStringWithExtension("gif");
  ASSERT_FALSE(raw.isEmpty());
  ASSERT_FALSE(exporting.isEmpty());
  const QString folder = QFileInfo(raw).path();
  QFile killed(folder + "/202600100000000.mov");
  ASSERT_TRUE(killed.open(QIODevice::WriteOnly));
  killed.close();
  EXPECT_EQ(files()->clearUnusedFiles(), 1);
  EXPECT_TRUE(QFileInfo::exists(raw));
  EXPECT_TRUE(QFileInfo::exists(exporting));
  EXPECT_FALSE(killed.exists());
  // Another process sweeping: flock(1) cannot take the file while the mark holds it.
  EXPECT_EQ(QProcess::execute("flock", {"--exclusive", "--nonblock", raw, "true"}), 1);
  // The player deletes its movie; the mark lets go and a later file of that name is nobody's.
  ASSERT_TRUE(QFile::remove(raw));
  QFile again(raw);
  ASSERT_TRUE(again.open(QIODevice::WriteOnly));
  again.close();
  EXPECT_EQ(files()->clearUnusedFiles(), 1);
  EXPECT_FALSE(QFileInfo::exists(raw));
  EXPECT_TRUE(QFileInfo::exists(exporting));
  ASSERT_TRUE(QFile::remove(exporting));
}

TEST_F(FileManagerTest, SaveNameCarriesPrefixStampAndQuality) {
  ZRRecordSetting::resetForTesting();
  const QDateTime t = at(2026, 2, 1, 14, 5, 9);
  EXPECT_EQ(recordstring::saveFileNameForPath("~/Movies", false, t), "Kavro20260201-140509");
  EXPECT_EQ(recordstring::saveFileNameForPath("/tmp", true, t), "Kavro20260201-140509-HD");
  ZRRecordSetting::sharedInstance()->setFileNamePrefix("Clip");
  EXPECT_EQ(recordstring::saveFileNameForPath("/tmp", false, t), "Clip20260201-140509");
  ZRRecordSetting::resetForTesting();
}

}  // namespace
