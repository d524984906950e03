// Whole-file writes on a full disk and bounded reads of whatever a path names.
#include <gtest/gtest.h>

#include <utility>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/foundation/FileIO.h"
#include "support/SmallDisk.h"

using platform::readRegularFile;
using platform::writeFileAtomically;
using platform::WriteMode;

namespace {

QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Every write, by both roads: a temporary without a name (where the file system has them) and
// a named one (where it has not).
class FileWriteTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { platform::setUnnamedTemporariesForTesting(GetParam()); }
  void TearDown() override { platform::setUnnamedTemporariesForTesting(true); }
};

INSTANTIATE_TEST_SUITE_P(Temporaries, FileWriteTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Unnamed" : "Named"; });

TEST_P(FileWriteTest, AFullDiskKeepsThePreviousFileAndSaysWhy) {
  kavro::testing::SmallDisk disk;
  ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
  const QString path = disk.path() + "/settings.json";
  ASSERT_TRUE(writeFileAtomically(path, "{\"old\": true}\n"));
  disk.fill();
  // Less than a block, the size whose loss used to go unnoticed, and more than the disk holds.
  for (int size : {3600, 200000}) {
    const platform::FileResult r = writeFileAtomically(path, QByteArray(size, 'n'));
    EXPECT_FALSE(r.ok()) << size;
    EXPECT_EQ(r.code, ENOSPC);
    EXPECT_EQ(r.reason, "No space left on device");
    EXPECT_EQ(contents(path), "{\"old\": true}\n");
    EXPECT_EQ(entries(disk.path()), QStringList({"filler", "settings.json"}));
  }
  EXPECT_FALSE(writeFileAtomically(disk.path() + "/new.png", QByteArray(100, 'p'), WriteMode::CreateNew));
  EXPECT_EQ(entries(disk.path()), QStringList({"filler", "settings.json"}));
  disk.drain();
  ASSERT_TRUE(writeFileAtomically(path, QByteArray(3600, 'n')));
  EXPECT_EQ(contents(path), QByteArray(3600, 'n'));
}

// A child writes 50,000 bytes to `path` under a 10,000-byte file-size limit, with SIGXFSZ
// handled as given; it exits 0 when the write failed with the system's own reason. Returns its
// pid (not positive when it could not start) and wait status.
std::pair<pid_t, int> writeInAChildPastAFileSizeLimit(const QString& path, sighandler_t onLimit) {
  const pid_t child = fork();
  if (child == 0) {
    std::signal(SIGXFSZ, onLimit);
    const rlimit limit{10000, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    const platform::FileResult r = writeFileAtomically(path, QByteArray(50000, 'x'));
    _exit(!r.ok() && r.code == EFBIG && r.reason == QString::fromLocal8Bit(std::strerror(EFBIG)) ? 0 : 1);
  }
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) != child) return {-1, 0};
  return {child, status};
}

TEST_P(FileWriteTest, AFileSizeLimitMidwayFailsWithTheSystemsReason) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/capture.png";
  ASSERT_TRUE(writeFileAtomically(path, "before"));
  const auto [child, status] = writeInAChildPastAFileSizeLimit(path, SIG_IGN);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(contents(path), "before");
  EXPECT_EQ(entries(dir.path()), QStringList({"capture.png"}));
}

TEST_P(FileWriteTest, ReplacingKeepsModeAndLinksCreateNewNeverReplaces) {
  QTemporaryDir dir;
  const QString real = dir.path() + "/real.desktop", link = dir.path() + "/link.desktop";
  ASSERT_TRUE(writeFileAtomically(real, "one"));
  ASSERT_EQ(chmod(QFile::encodeName(real).constData(), 0640), 0);
  ASSERT_TRUE(QFile::link(real, link));
  ASSERT_TRUE(writeFileAtomically(link, "two"));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(contents(real), "two");
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(real).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const platform::FileResult taken = writeFileAtomically(real, "three", WriteMode::CreateNew);
  EXPECT_EQ(taken.code, EEXIST);
  EXPECT_EQ(contents(real), "two");
  EXPECT_TRUE(writeFileAtomically(dir.path() + "/fresh", "four", WriteMode::CreateNew));
  EXPECT_EQ(contents(dir.path() + "/fresh"), "four");
  EXPECT_EQ(writeFileAtomically(dir.path(), "x").code, EISDIR);
  EXPECT_EQ(writeFileAtomically(dir.path() + "/no/such/folder/x", "x").code, ENOENT);
  EXPECT_EQ(entries(dir.path()), QStringList({"fresh", "link.desktop", "real.desktop"}));
}

// A private file is 0600 whatever the umask, and an older, more open one is closed.
TEST_P(FileWriteTest, APrivateFileIsTheUsersAlone) {
  const mode_t old = umask(022);
  QTemporaryDir dir;
  const QString path = dir.path() + "/defaults.json";
  struct stat st {};
  ASSERT_TRUE(writeFileAtomically(path, "one", WriteMode::Replace, platform::FileAccess::Private));
  ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0644), 0);
  ASSERT_TRUE(writeFileAtomically(path, "two", WriteMode::Replace, platform::FileAccess::Private));
  ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(contents(path), "two");
  umask(old);
}

TEST(FileIOTest, ReadsTakeOnlyRegularFilesWithinTheCap) {
  QTemporaryDir dir;
  const QString fifo = dir.path() + "/x.png", big = dir.path() + "/big.png", small = dir.path() + "/small.png";
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // Sparse: a cap checked only after reading would take a gigabyte.
  ASSERT_TRUE(writeFileAtomically(big, ""));
  ASSERT_EQ(truncate(QFile::encodeName(big).constData(), qint64(1) << 30), 0);
  ASSERT_TRUE(writeFileAtomically(small, "tiny"));
  struct Case {
    QString path;
    bool ok;
    QString reason;
  };
  for (const Case& c : {Case{fifo, false, "not a regular file"}, Case{"/dev/zero", false, "not a regular file"},
                        Case{dir.path(), false, "Is a directory"}, Case{dir.path() + "/none", false, "No such file or directory"},
                        Case{big, false, "the file is too large (1073741824 bytes; the limit is 1000)"},
                        Case{small, true, QString()}}) {
    const platform::ReadResult r = readRegularFile(c.path, 1000);
    EXPECT_EQ(r.ok(), c.ok) << c.path.toStdString();
    EXPECT_EQ(r.reason, c.reason) << c.path.toStdString();
    if (!c.ok) {
      EXPECT_TRUE(r.data.isEmpty());
    }
  }
  // The head of a file, whatever its size, and still never of a pipe.
  EXPECT_EQ(platform::readRegularFileHead(big, 8).data, QByteArray(8, '\0'));
  EXPECT_EQ(platform::readRegularFileHead(small, 8).data, "tiny");
  EXPECT_EQ(platform::readRegularFileHead(fifo, 8).reason, "not a regular file");
  EXPECT_EQ(readRegularFile(small, 4).data, "tiny");
  EXPECT_FALSE(readRegularFile(small, 3));
  // Files the kernel reports as empty still give their contents.
  EXPECT_TRUE(readRegularFile("/proc/self/status", 1 << 20).data.startsWith("Name:"));
}

// A copy lands whole (chunk by chunk, so its size is not a memory matter), or not at all: what
// cannot be copied leaves the previous file and no temporary one behind.
TEST_P(FileWriteTest, ACopyLandsWholeOrNotAtAll) {
  QTemporaryDir dir;
  const QString movie = dir.path() + "/movie.mp4", target = dir.path() + "/out.mp4";
  QByteArray bytes(3 * (1 << 20) + 12345, Qt::Uninitialized);
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131) >> 7);
  ASSERT_TRUE(writeFileAtomically(movie, bytes));
  ASSERT_TRUE(platform::copyFileAtomically(movie, target, bytes.size()));
  EXPECT_EQ(contents(target), bytes);
  EXPECT_EQ(contents(movie), bytes);

  ASSERT_TRUE(writeFileAtomically(target, "before"));
  const QString fifo = dir.path() + "/pipe.mp4";
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  struct Case {
    QString source;
    qint64 limit;
    int code;
    QString reason;
  };
  for (const Case& c : {Case{movie, bytes.size() - 1, EFBIG,
                             QString("the file is too large (%1 bytes; the limit is %2)").arg(bytes.size()).arg(bytes.size() - 1)},
                        Case{fifo, 1 << 30, 0, "not a regular file"},
                        Case{dir.path(), 1 << 30, EISDIR, "Is a directory"},
                        Case{dir.path() + "/none.mp4", 1 << 30, ENOENT, "No such file or directory"}}) {
    const platform::FileResult r = platform::copyFileAtomically(c.source, target, c.limit);
    EXPECT_FALSE(r.ok()) << c.source.toStdString();
    EXPECT_EQ(r.code, c.code) << c.source.toStdString();
    EXPECT_EQ(r.reason, c.reason) << c.source.toStdString();
    EXPECT_EQ(contents(target), "before") << c.source.toStdString();
  }
  // No temporary file is left (a pipe is no entry of these).
  EXPECT_EQ(entries(dir.path()), QStringList({"movie.mp4", "out.mp4"}));

  // A full disk midway keeps the previous file too.
  kavro::testing::SmallDisk disk;
  ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
  const QString onDisk = disk.path() + "/out.mp4";
  ASSERT_TRUE(writeFileAtomically(onDisk, "old"));
  disk.fill();
  const platform::FileResult full = platform::copyFileAtomically(movie, onDisk, bytes.size());
  EXPECT_EQ(full.code, ENOSPC);
  EXPECT_EQ(contents(onDisk), "old");
  EXPECT_EQ(entries(disk.path()), QStringList({"filler", "out.mp4"}));
}

// A gated copy is whole beside its target when its gate is asked, takes the name only if the
// gate runs the naming (on whichever thread), and otherwise leaves the previous file and nothing
// else. A new file on the unnamed road waits with no name at all.
TEST_P(FileWriteTest, AGatedCopyTakesItsNameOnlyThroughItsGate) {
  QTemporaryDir dir;
  const QString source = dir.path() + "/movie.mp4", target = dir.path() + "/out.mp4";
  const QByteArray bytes(2 * (1 << 20) + 77, 'm');
  ASSERT_TRUE(writeFileAtomically(source, bytes));
  ASSERT_TRUE(writeFileAtomically(target, "before"));
  const auto pending = [&] {
    QStringList hidden;
    for (const QString& name : entries(dir.path()))
      if (name.startsWith('.')) hidden << name;
    return hidden;
  };

  int asked = 0;
  const platform::FileResult declined = platform::copyFileAtomically(
      source, target, bytes.size(), WriteMode::Replace, platform::FileAccess::Shared,
      [&](const std::function<int()>&) { ++asked; });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(declined.code, ECANCELED);
  EXPECT_EQ(contents(target), "before");
  EXPECT_EQ(entries(dir.path()), QStringList({"movie.mp4", "out.mp4"}));

  for (const WriteMode mode : {WriteMode::Replace, WriteMode::CreateNew}) {
    const QString name = mode == WriteMode::Replace ? target : dir.path() + "/new.mp4";
    QStringList waiting;
    QByteArray before;
    const platform::FileResult named = platform::copyFileAtomically(
        source, name, bytes.size(), mode, platform::FileAccess::Shared,
        [&](const std::function<int()>& takeName) {
          waiting = pending();
          if (waiting.size() == 1) before = contents(dir.path() + "/" + waiting.first());
          int result = -1;
          std::thread other([&] { result = takeName(); });
          other.join();
          EXPECT_EQ(result, 0);
        });
    ASSERT_TRUE(named) << named.reason.toStdString();
    const bool unnamed = mode == WriteMode::CreateNew && GetParam();
    ASSERT_EQ(waiting.size(), unnamed ? 0 : 1);
    if (!unnamed) EXPECT_EQ(before, bytes) << "the file waits whole for its name";
    EXPECT_EQ(contents(name), bytes);
    EXPECT_TRUE(pending().isEmpty());
  }
}

TEST(FileIOTest, LongPathsAreShortenedInTheMiddle) {
  const QString path = "/home/someone/" + QString(5000, 'a') + "/shot.png";
  const QString shown = platform::elidedPath(path);
  EXPECT_LE(shown.size(), 120);
  EXPECT_TRUE(shown.startsWith("/home/someone/"));
  EXPECT_TRUE(shown.endsWith("/shot.png"));
  EXPECT_EQ(platform::elidedPath("/tmp/x.png"), "/tmp/x.png");
}

}  // namespace
