// Hostile pack archives: refused whole, nothing written outside the store, and the pack that
// was installed before stays as it was.
#include <unistd.h>

#include <QElapsedTimer>

#include "StickerFixture.h"
#include "platform/foundation/Folders.h"
#include "stickers/PackArchive.h"

namespace stickertest {
namespace {

// An empty result stands for a refused name. Dot parts, doubled slashes and a trailing slash are
// dropped, so ./a//b gives a/b. A name that climbs is refused even where it ends inside: a/..
// would come out as the folder itself.
TEST(PackArchiveNames, OnlyPathsBelowTheFolder) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {{"a.pdf", "a.pdf"},       {"dir/a.pdf", "dir/a.pdf"}, {"./a//b", "a/b"},
               {"dir/", "dir"},          {"../a", ""},               {"a/../../b", ""},
               {"a/..", ""},             {"/etc/passwd", ""},        {"..\\a", ""},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(stickers::safeEntryPath(c.name), c.path) << c.name;
}

using PackArchiveTest = StickerTest;

// One good install comes first; each hostile archive is then served under the same id, so it
// arrives as an update of an installed pack. After each refusal the pack, the data folder, the
// store and the settings are compared with their state before.
TEST_F(PackArchiveTest, HostileArchivesAreRefusedAndKeepThePreviousCopy) {
  serveArchive("pk1", makeZip(packEntries("pk1")));
  ASSERT_TRUE(install("pk1"));
  const auto installed = tree(store() + "/pk1");
  const QString data = platform::folders::appData();
  // Taken after the first install, so what that install created at the top of the data folder is
  // already in the listing.
  const auto dataBefore = QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  const QString absolute = QStringLiteral("/tmp/kavro-sticker-abs-%1.txt").arg(getpid());

  // Low caps let small archives cross each one. The plain pack has 4 entries and stays within all
  // three.
  stickers::ArchiveLimits limits;
  limits.maxEntries = 20;
  limits.maxEntryBytes = 100000;
  limits.maxTotalBytes = 400000;
  manager()->setArchiveLimitsForTesting(limits);

  const auto good = packEntries("pk1");
  // Works on a copy of the good pack, so one case's extra entry does not carry over into the next.
  const auto with = [&](const ZipEntry& extra) {
    auto e = good;
    e << extra;
    return e;
  };
  // 4 + 20 = 24 entries against a cap of 20. One byte each keeps both size caps out of play.
  QList<ZipEntry> many = good;
  for (int i = 0; i < 20; ++i) many << ZipEntry(QStringLiteral("f%1").arg(i), "x");
  // Six times 90000 is 540000 bytes, over the total cap of 400000, while each entry is below
  // 100000 and the count is only 10. Only the running total can refuse this one.
  QList<ZipEntry> heavy = good;
  for (int i = 0; i < 6; ++i) heavy << ZipEntry(QStringLiteral("h%1").arg(i), QByteArray(90000, char('a' + i)));
  auto noPackFile = good;
  // The first entry is the pack's own JSON file; the art that remains is no pack without it.
  noPackFile.removeFirst();
  const struct {
    const char* what;
    QList<ZipEntry> entries;
  } cases[] = {
      {"dot-dot entry", with(ZipEntry("../../evil.txt", "evil"))},
      {"dot-dot inside a path", with(ZipEntry("a/../../../evil.txt", "evil"))},
      {"absolute path", with(ZipEntry(absolute, "evil"))},
      {"link", with(ZipEntry::link("link", "../../.."))},
      {"link then a file through it", with(ZipEntry::link("link", data)) << ZipEntry("link/evil.txt", "evil")},
      {"entry over the cap", with(ZipEntry("big", QByteArray(100001, 'b')))},
      {"too many entries", many},
      {"too many bytes in all", heavy},
      {"no pack file", noPackFile},
  };
  for (const auto& c : cases) {
    const QByteArray zip = makeZip(c.entries);
    // An archive that could not be built would be refused as well, and the case would pass for the
    // wrong reason.
    ASSERT_FALSE(zip.isEmpty()) << c.what;
    serveArchive("pk1", zip);
    EXPECT_FALSE(install("pk1")) << c.what;
    EXPECT_EQ(tree(store() + "/pk1"), installed) << c.what;
    // Catches the file sent through the link, which points at this very folder.
    EXPECT_EQ(QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), dataBefore) << c.what;
    // The lock file stays by design. A staging folder or a downloaded archive left behind would
    // show up here, hidden names included.
    EXPECT_EQ(QDir(store()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({".install-lock", "pk1"}))
        << c.what;
    EXPECT_FALSE(QFileInfo::exists(absolute)) << c.what;
    EXPECT_EQ(Setting::sharedInstance()->stickerIdArray(), QStringList{"pk1"}) << c.what;
  }
  // Within the caps a new copy replaces the old one whole.
  auto second = packEntries("pk1");
  second << ZipEntry("extra.txt", "new");
  serveArchive("pk1", makeZip(second));
  ASSERT_TRUE(install("pk1"));
  auto expected = installed;
  expected.insert("extra.txt", "new");
  // Names only: the contents of the two copies are not compared here.
  EXPECT_EQ(tree(store() + "/pk1").keys(), expected.keys());
  EXPECT_EQ(QDir(store()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList({".install-lock", "pk1"}));
}

// The zip library is loaded with the first archive; where it cannot be, the install fails with
// the reason and nothing is written.
TEST_F(PackArchiveTest, WithoutTheZipLibraryAnInstallFailsWithTheReason) {
  stickers::setZipLibraryForTesting("libzip_removed.so.4");
  serveArchive("pk1", makeZip(packEntries("pk1")));
  QString failure;
  EXPECT_FALSE(install("pk1", nullptr, &failure));
  EXPECT_EQ(failure, "下载失败：本机无法解开贴纸包");
  EXPECT_EQ(QDir(store()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{".install-lock"});
  // none.zip does not exist, yet the reason names the library: loading it comes before opening the
  // archive.
  const QString why = stickers::extractArchive(store() + "/none.zip", store(), {});
  EXPECT_TRUE(why.startsWith("the zip library cannot be loaded")) << why.toStdString();
  EXPECT_TRUE(why.contains("libzip_removed.so.4")) << why.toStdString();
  // The library name is not part of the fixture and would outlast this test. The checks above are
  // all EXPECTs, so this line is reached even when one of them fails.
  stickers::setZipLibraryForTesting("libzip.so.4");
}

// Lowest byte first: 0x0314 in 2 bytes becomes 14 03. Past the eighth byte it appends zeros, as
// shifting a 64-bit value by 64 or more is undefined; that lets one call with 0 fill a run of
// neighbouring fields, such as the 20 bytes of flags to sizes.
void putLe(QByteArray& out, quint64 value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.append(i < 8 ? char((value >> (8 * i)) & 0xff) : '\0');
}

// An archive of `count` empty stored files written byte by byte (libzip takes minutes to write
// 100,000 entries); from 65,535 entries on its end record is the 64-bit one, as zip tools
// write it. `directoryPadding` junk bytes lengthen the directory its end record claims.
QByteArray emptyFilesZip(int count, qint64 directoryPadding = 0) {
  QByteArray local, central;
  // A local header is 30 bytes and a central one 46, each followed by the name; f99999.txt, ten
  // characters, makes 40 and 56.
  local.reserve(qsizetype(count) * 40);
  central.reserve(qsizetype(count) * 56);
  for (int i = 0; i < count; ++i) {
    const QByteArray name = "f" + QByteArray::number(i) + ".txt";
    // Taken before the header is appended. The local part opens the archive, so this is also the
    // offset in the finished file.
    const qint64 offset = local.size();
    putLe(local, 0x04034b50, 4);
    putLe(local, 10, 2);                         // version needed
    // For an empty stored file these zeros are the true values: method 0 is stored, and the CRC-32
    // of no bytes is 0.
    putLe(local, 0, 2 + 2 + 2 + 2 + 4 + 4 + 4);  // flags, method, time, date, crc, sizes
    putLe(local, quint64(name.size()), 2);
    putLe(local, 0, 2);
    local += name;
    putLe(central, 0x02014b50, 4);
    putLe(central, 0x0314, 2);  // made on Unix
    putLe(central, 10, 2);
    putLe(central, 0, 2 + 2 + 2 + 2 + 4 + 4 + 4);
    putLe(central, quint64(name.size()), 2);
    putLe(central, 0, 2 + 2 + 2 + 2);  // extra, comment, disk, internal attributes
    // With Unix as the maker, the upper 16 bits hold the file mode: a regular file, rw-r--r--.
    putLe(central, quint64(0100644) << 16, 4);
    putLe(central, quint64(offset), 4);
    central += name;
  }
  // Added before the size is taken, so the end record counts it: 3 entries of 46 + 6 bytes are
  // 156, and 60000 more give the 60156 in the refusal below.
  central += QByteArray(directoryPadding, '\0');
  QByteArray zip = local + central;
  const quint64 directoryOffset = quint64(local.size()), directorySize = quint64(central.size());
  // 0xffff itself is the marker for "see the 64-bit record", so a count of exactly 65535 already
  // needs that record.
  const bool wide = count >= 0xffff;
  if (wide) {
    // The locator below points back at the start of the 64-bit record, so the position is noted
    // before the first byte of it is added.
    const quint64 end64At = quint64(zip.size());
    putLe(zip, 0x06064b50, 4);
    // The length of what follows this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    putLe(zip, 44, 8);
    putLe(zip, 45, 2);
    putLe(zip, 45, 2);
    putLe(zip, 0, 4 + 4);
    putLe(zip, quint64(count), 8);
    putLe(zip, quint64(count), 8);
    putLe(zip, directorySize, 8);
    putLe(zip, directoryOffset, 8);
    putLe(zip, 0x07064b50, 4);
    putLe(zip, 0, 4);
    putLe(zip, end64At, 8);
    putLe(zip, 1, 4);
  }
  putLe(zip, 0x06054b50, 4);
  putLe(zip, 0, 2 + 2);
  // In the wide form the count, size and offset are all ones, which sends a reader to the 64-bit
  // record for each of them.
  putLe(zip, wide ? 0xffff : quint64(count), 2);
  putLe(zip, wide ? 0xffff : quint64(count), 2);
  putLe(zip, wide ? 0xffffffff : directorySize, 4);
  putLe(zip, wide ? 0xffffffff : directoryOffset, 4);
  putLe(zip, 0, 2);
  return zip;
}

// The end records are judged before the zip library reads a single entry: a hostile directory
// costs milliseconds, not the half minute the library takes to check 100,000 entries.
TEST(PackArchiveDirectory, OverTheLimitsIsRefusedBeforeAnyEntryIsRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  stickers::ArchiveLimits small;
  small.maxEntries = 50;
  // Empty braces mean the default limits, whose entry cap is the 4096 seen in the messages. 51 and
  // 50 entries stand on either side of the lowered cap.
  const struct {
    const char* what;
    int count;
    qint64 padding;
    stickers::ArchiveLimits limits;
    QString refusal;  // empty: unpacked
  } cases[] = {
      {"100,001 entries", 100001, 0, {}, "the archive's central directory lists 100001 entries, more than 4096"},
      {"5,000 entries", 5000, 0, {}, "the archive's central directory lists 5000 entries, more than 4096"},
      {"one over a lower limit", 51, 0, small, "the archive's central directory lists 51 entries, more than 50"},
      {"few entries in a huge directory", 3, 60000, small,
       "the archive's central directory is 60156 bytes, more than 51200"},
      {"at the limit", 50, 0, small, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The count names both the archive and the output folder, so it must differ from case to case;
    // otherwise files of one case would be counted in another.
    const QString zipPath = dir.filePath(QStringLiteral("a%1.zip").arg(c.count));
    QFile f(zipPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.write(emptyFilesZip(c.count, c.padding)) > 0);
    // Closing flushes the bytes to disk before the archive is opened again by its path.
    f.close();
    const QString destination = dir.filePath(QStringLiteral("out%1").arg(c.count));
    ASSERT_TRUE(QDir().mkpath(destination));
    // Started after the archive is built and written, so only the extraction is timed.
    QElapsedTimer timer;
    timer.start();
    const QString why = stickers::extractArchive(zipPath, destination, c.limits);
    const qint64 ms = timer.elapsed();
    EXPECT_EQ(why, c.refusal);
    const QStringList written = QDir(destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (c.refusal.isEmpty()) {
      EXPECT_EQ(written.size(), c.count);
    } else {
      EXPECT_EQ(written, QStringList());
      // A generous guard; the refusal itself takes milliseconds.
      EXPECT_LT(ms, 5000);
    }
  }
}

}  // namespace
}  // namespace stickertest
