// Hostile pack archives: refused whole, nothing written outside the store, and the pack that
// was installed before stays as it was.
#include <unistd.h>

#include "StickerFixture.h"
#include "platform/foundation/Folders.h"
#include "stickers/PackArchive.h"

namespace stickertest {
namespace {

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

TEST_F(PackArchiveTest, HostileArchivesAreRefusedAndKeepThePreviousCopy) {
  serveArchive("pk1", makeZip(packEntries("pk1")));
  ASSERT_TRUE(install("pk1"));
  const auto installed = tree(store() + "/pk1");
  const QString data = platform::folders::appData();
  const auto dataBefore = QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  const QString absolute = QStringLiteral("/tmp/kavro-sticker-abs-%1.txt").arg(getpid());

  stickers::ArchiveLimits limits;
  limits.maxEntries = 20;
  limits.maxEntryBytes = 100000;
  limits.maxTotalBytes = 400000;
  manager()->setArchiveLimitsForTesting(limits);

  const auto good = packEntries("pk1");
  const auto with = [&](const ZipEntry& extra) {
    auto e = good;
    e << extra;
    return e;
  };
  QList<ZipEntry> many = good;
  for (int i = 0; i < 20; ++i) many << ZipEntry(QStringLiteral("f%1").arg(i), "x");
  QList<ZipEntry> heavy = good;
  for (int i = 0; i < 6; ++i) heavy << ZipEntry(QStringLiteral("h%1").arg(i), QByteArray(90000, char('a' + i)));
  auto noPackFile = good;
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
    ASSERT_FALSE(zip.isEmpty()) << c.what;
    serveArchive("pk1", zip);
    EXPECT_FALSE(install("pk1")) << c.what;
    EXPECT_EQ(tree(store() + "/pk1"), installed) << c.what;
    EXPECT_EQ(QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), dataBefore) << c.what;
    EXPECT_EQ(QDir(store()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"pk1"})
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
  EXPECT_EQ(tree(store() + "/pk1").keys(), expected.keys());
  EXPECT_EQ(QDir(store()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"pk1"});
}

// The zip library is loaded with the first archive; where it cannot be, the install fails with
// the reason and nothing is written.
TEST_F(PackArchiveTest, WithoutTheZipLibraryAnInstallFailsWithTheReason) {
  stickers::setZipLibraryForTesting("libzip_removed.so.4");
  serveArchive("pk1", makeZip(packEntries("pk1")));
  QString failure;
  EXPECT_FALSE(install("pk1", nullptr, &failure));
  EXPECT_EQ(failure, "下载失败：本机无法解开贴纸包");
  EXPECT_EQ(QDir(store()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
  const QString why = stickers::extractArchive(store() + "/none.zip", store(), {});
  EXPECT_TRUE(why.startsWith("the zip library cannot be loaded")) << why.toStdString();
  EXPECT_TRUE(why.contains("libzip_removed.so.4")) << why.toStdString();
  stickers::setZipLibraryForTesting("libzip.so.4");
}

}  // namespace
}  // namespace stickertest
