// The sticker pack manager against a local sticker server: version and list, the push policy,
// pack installs, the side-bar data, image downloads, and hostile names.
#include <QDateTime>
#include <QDirIterator>
#include <thread>

#include "StickerFixture.h"
#include "support/EndedProcess.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Temporaries.h"
#include "stickers/PackStore.h"
#include "stickers/StickerImage.h"
#include "support/FileLockHolder.h"
#include "support/StoppedMidWrite.h"

namespace stickertest {
namespace {

// A null image gives 0, which no qRgb() colour equals since those carry full alpha. A missing
// picture thus fails the comparison instead of reading a pixel that is not there.
QRgb centrePixel(const QVariant& image) {
  const QImage q = image.value<platform::Image>().qimage();
  return q.isNull() ? 0 : q.pixel(q.width() / 2, q.height() / 2);
}

using SPManagerTest = StickerTest;

// List entries that are no objects are dropped, while an object with fields of the wrong type is
// kept and those fields read as empty or 0. Of the four entries published here, two remain.
TEST_F(SPManagerTest, VersionAndListFromTheServerWithWrongTypesIgnored) {
  publish(3, QJsonArray{packObject("a1", 100),
                        QJsonObject{{"productId", 42}, {"name", QJsonArray{}}, {"createTime", "7"}, {"desc", "d"}},
                        "not an object", 17});
  // Server questions run on a worker in these tests, because on the main thread versionOnline()
  // returns 0 without asking.
  EXPECT_EQ(onWorker([&] { return manager()->versionOnline(); }), 3);
  const auto list = onWorker([&] { return manager()->stickerListModelArrayOnLine(); });
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2);
  const StickerListModel& a = list->at(0);
  EXPECT_EQ(a.productId, "a1");
  EXPECT_EQ(a.name, "Pack a1");
  EXPECT_EQ(a.createTime, 100);
  EXPECT_EQ(a.desc, "about a1");
  EXPECT_EQ(a.md5OfPopImage, "popa1");
  EXPECT_EQ(a.md5OfTitleImage, "titlea1");
  EXPECT_EQ(a.md5OfPreviewImage, "previewa1");
  EXPECT_EQ(a.md5OfZip, "zipa1");
  const StickerListModel& b = list->at(1);
  // The number 42 is not turned into the text "42", nor the text "7" below into a time.
  EXPECT_TRUE(b.productId.isEmpty());
  EXPECT_TRUE(b.name.isEmpty());
  EXPECT_EQ(b.createTime, 0);
  EXPECT_EQ(b.desc, "d");
  // The published version becomes part of the list's address.
  EXPECT_EQ(server_.requests().last().path, "/stickers/list/3.json");
}

// A bad version shows in two ways: versionOnline() gives 0, and checkVersionOnline() gives no
// value, so a caller can tell a failed check from a version.
TEST_F(SPManagerTest, UnusableVersionsAndListsReadAsNone) {
  const struct {
    const char* what;
    QByteArray body;
    int status;
  } versions[] = {{"garbage", "{{{", 200},          {"string", "{\"version\": \"3\"}", 200},
                  {"array", "[3]", 200},            {"missing", "{\"v\": 3}", 200},
                  {"error status", "{\"version\": 3}", 500}, {"empty", "", 200},
                  // Outside 1 ... 2^31 - 1, or not whole: a bad reply, not a version.
                  {"largest 64-bit", "{\"version\": 9223372036854775807}", 200},
                  {"1e300", "{\"version\": 1e300}", 200}, {"negative", "{\"version\": -5}", 200},
                  {"fraction", "{\"version\": 3.7}", 200}, {"zero", "{\"version\": 0}", 200},
                  {"2^31", "{\"version\": 2147483648}", 200}};
  for (const auto& v : versions) {
    server_.answer("/stickers/version.json", v.body, v.status);
    EXPECT_EQ(onWorker([&] { return manager()->versionOnline(); }), 0) << v.what;
    EXPECT_FALSE(onWorker([&] { return manager()->checkVersionOnline(); }).has_value()) << v.what;
  }
  // The largest version accepted, 2^31 - 1; one more is refused in the table above.
  server_.answer("/stickers/version.json", "{\"version\": 2147483647}");
  EXPECT_EQ(onWorker([&] { return manager()->versionOnline(); }), 2147483647);
  // No list request below version 1; a list that is no object is none.
  const int before = server_.requests().size();
  EXPECT_FALSE(onWorker([&] { return manager()->stickerListOnLineWithVersion(0); }).has_value());
  EXPECT_FALSE(onWorker([&] { return manager()->stickerListOnLineWithVersion(-5); }).has_value());
  EXPECT_EQ(server_.requests().size(), before);
  server_.answer("/stickers/list/4.json", "[1,2]");
  EXPECT_FALSE(onWorker([&] { return manager()->stickerListOnLineWithVersion(4); }).has_value());
  server_.answer("/stickers/list/5.json", "{\"More\": 5}");
  // An object without a usable list is an empty list, unlike the array before it, which is no list
  // at all.
  EXPECT_EQ(onWorker([&] { return manager()->stickerListOnLineWithVersion(5); })->size(), 0);
  // On the main thread nothing is asked.
  const int asked = server_.requests().size();
  // Called directly, not through onWorker(), so this runs on the main thread.
  EXPECT_EQ(manager()->versionOnline(), 0);
  EXPECT_EQ(server_.requests().size(), asked);
}

// The stored version decides whether the list matters, and the stored stamp which packs in it
// count as new. A pack is offered when it was created after the stamp, is not downloaded and has a
// usable id. The first part follows a failing check until it succeeds; the table then varies the
// packs.
TEST_F(SPManagerTest, PushPolicy) {
  Setting* s = Setting::sharedInstance();
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // A check that fails (no server answer, a bad version, a missing list) records nothing,
  // so a pack published meanwhile is still offered once the server is back.
  s->setVersion(3);
  s->setSynchronizedUnixTimeStamp(100);
  // Nothing has been published yet, so the version request itself fails.
  EXPECT_EQ(onWorker([&] { return manager()->needPushStickers(); }), nullptr);
  server_.answer("/stickers/version.json", "{\"version\": 9223372036854775807}");
  EXPECT_EQ(onWorker([&] { return manager()->needPushStickers(); }), nullptr);
  server_.answer("/stickers/version.json", "{\"version\": 4}");
  EXPECT_EQ(onWorker([&] { return manager()->needPushStickers(); }), nullptr);  // list/4.json is missing
  EXPECT_EQ(s->version(), 3);
  EXPECT_EQ(s->synchronizedUnixTimeStamp(), 100);
  publish(4, QJsonArray{packObject("late", 200)});
  const auto late = onWorker([&] { return manager()->needPushStickers(); });
  // Created at 200, after the stamp of 100 that the three failed checks left alone.
  EXPECT_EQ(late ? late->productId : QString(), "late");
  EXPECT_EQ(s->version(), 4);

  struct Case {
    const char* what;
    QJsonArray packs;
    qint64 stamp;
    QStringList downloaded;
    QString offered;  // empty: nothing
    // True only for the case with two candidates. One candidate, or none, leaves the stamp as it
    // was, although the version moves on.
    bool stampRenewed;
  };
  // Ids compare as text: "9" beats "10" because its first character is greater. A pack created at
  // exactly the stamp, 100 and 100, does not count as new.
  const Case cases[] = {
      {"one candidate, stamp kept", {packObject("p1", 500)}, 100, {}, "p1", false},
      {"greatest id by plain comparison", {packObject("10", 500), packObject("9", 500)}, 100, {}, "9", true},
      {"created at the stamp", {packObject("p1", 100)}, 100, {}, "", false},
      {"already downloaded", {packObject("p1", 500)}, 100, {"p1"}, "", false},
      {"hostile id never offered", {packObject("../x", 500)}, 100, {}, "", false},
  };
  // Each case stores this version and publishes the next one, so the server's is newer every time:
  // 10 stored and 11 published, then 11 and 12.
  qint64 version = 10;
  for (const Case& c : cases) {
    s->setVersion(version);
    s->setSynchronizedUnixTimeStamp(c.stamp);
    if (!c.downloaded.isEmpty()) {
      for (const QString& id : c.downloaded) {
        // An id in the settings whose folder is missing is dropped when the ids are read, so the
        // pack needs a folder to count as downloaded.
        QDir().mkpath(store() + "/" + id);
        QFile f(store() + "/" + id + "/" + id + ".json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
      }
    }
    s->setStickerIdArray(c.downloaded);
    publish(++version, c.packs);
    const auto pack = onWorker([&] { return manager()->needPushStickers(); });
    EXPECT_EQ(pack ? pack->productId : QString(), c.offered) << c.what;
    // The new version is recorded whether or not a pack was offered.
    EXPECT_EQ(s->version(), version) << c.what;
    // The stamp is the clock at the time of the check, so it can only be bounded from below by the
    // time taken at the start.
    if (c.stampRenewed) EXPECT_GE(s->synchronizedUnixTimeStamp(), now) << c.what;
    else EXPECT_EQ(s->synchronizedUnixTimeStamp(), c.stamp) << c.what;
  }
  // A version that is not newer offers nothing and stamps.
  s->setSynchronizedUnixTimeStamp(1);
  // The same version again, with a pack dated 1000 seconds ahead. It would pass the stamp test, so
  // only the unchanged version keeps it from being offered.
  publish(version, QJsonArray{packObject("new", QDateTime::currentSecsSinceEpoch() + 1000)});
  EXPECT_EQ(onWorker([&] { return manager()->needPushStickers(); }), nullptr);
  EXPECT_GE(s->synchronizedUnixTimeStamp(), now);
}

// Follows one pack from the archive to the side bar: install, flattened folder, icons, stickers,
// and at last the loss of its folder.
TEST_F(SPManagerTest, DownloadInstallsAFolderedPackWithProgressAndListsItsStickers) {
  serveArchive("pk1", makeZip(packEntries("pk1", "pack/sub/")));
  QList<float> progress;
  ASSERT_TRUE(install("pk1", &progress));
  // last() needs a list that is not empty, hence the ASSERT.
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_FLOAT_EQ(progress.last(), 1.0f);
  // Flattened: the files at the top, sub gone, the empty folder above it left.
  const auto files = tree(store() + "/pk1");
  EXPECT_EQ(files.keys(), (QStringList{"bluepk1.pdf", "iconpk1.pdf", "pack", "pk1.json", "redpk1.pdf"}));
  EXPECT_FALSE(QFileInfo::exists(store() + "/pk1.zip"));
  EXPECT_EQ(Setting::sharedInstance()->stickerIdArray(), QStringList{"pk1"});
  EXPECT_TRUE(manager()->hasStickersDownloaded("pk1"));
  EXPECT_TRUE(manager()->hasStickersDownloaded(""));
  EXPECT_FALSE(manager()->hasStickersDownloaded("pk2"));

  const QList<QVariantMap> icons = manager()->iconsArrayLocal();
  // The two built-in packs come first and the downloaded one after them. The ASSERT protects the
  // indexing below.
  ASSERT_EQ(icons.size(), 3);
  EXPECT_EQ(icons[0].value("productId"), "0001");
  EXPECT_EQ(icons[1].value("productId"), "0002");
  EXPECT_EQ(icons[2].value("name"), "Pack pk1");
  EXPECT_EQ(centrePixel(icons[2].value("image")), qRgb(0, 255, 0));
  for (const QVariantMap& icon : icons) EXPECT_FALSE(icon.value("image").value<platform::Image>().isNull());
  EXPECT_EQ(manager()->stickerIdArrayAll(), (QStringList{"0001", "0002", "pk1"}));

  const QList<QVariantMap> stickers = manager()->stickersWithProductID("pk1");
  ASSERT_EQ(stickers.size(), 2);
  EXPECT_EQ(stickers[0].value("name"), "red");
  EXPECT_EQ(centrePixel(stickers[0].value("image")), qRgb(255, 0, 0));
  EXPECT_EQ(stickers[1].value("image").value<platform::Image>().size(), QSizeF(64, 64));
  EXPECT_EQ(centrePixel(stickers[1].value("image")), qRgb(0, 0, 255));
  EXPECT_EQ(manager()->stickersWithProductID("0002").size(), 4);
  // Three stickers in 0001, four in 0002 and two in pk1.
  EXPECT_EQ(manager()->allStickers().size(), 3 + 4 + 2);

  // Deleting the folder by hand drops the pack at the next read.
  QDir(store() + "/pk1").removeRecursively();
  // This read also writes the shortened list back, which the next line relies on: it looks at the
  // settings directly.
  EXPECT_TRUE(manager()->stickerIdArrayDefaults().isEmpty());
  EXPECT_TRUE(Setting::sharedInstance()->stickerIdArray().isEmpty());
  EXPECT_EQ(manager()->iconsArrayLocal().size(), 2);
}

TEST_F(SPManagerTest, FourCharacterIdsNeverLookInTheStore) {
  serveArchive("0001", makeZip(packEntries("0001")));
  ASSERT_TRUE(install("0001"));
  // The installed archive holds two stickers, so three shows that the copy in the store was not
  // consulted.
  EXPECT_EQ(manager()->stickersWithProductID("0001").size(), 3);  // the built-in pack's
  EXPECT_EQ(manager()->stickersWithProductID("zzzz").size(), 0);
}

// Every case uses the same id and replaces the answer at the same address. Something left by one
// case, such as a folder or a recorded id, would therefore show in the checks of that case or a
// later one.
TEST_F(SPManagerTest, FailedDownloadsReportAfterTheFactAndRecordNothing) {
  // A 404 and an empty body have messages of their own, other error statuses are quoted by number,
  // and the three bad archives share one message.
  const struct {
    const char* what;
    kavro::testing::TestHttpServer::Answer answer;
    QString failure;
  } cases[] = {{"missing", {404, "no"}, "下载失败：服务器上没有这个贴纸包"},
               {"refused", {503, "busy"}, "下载失败：服务器回答 503"},
               {"empty", {200, ""}, "下载失败：服务器没有发来任何数据"},
               {"not a zip", {200, "garbage bytes"}, "下载失败：贴纸包已损坏或不安全"},
               {"hostile", {200, makeZip({ZipEntry("../escape.json", "{}")})}, "下载失败：贴纸包已损坏或不安全"},
               {"no pack file", {200, makeZip({ZipEntry("other.json", "{}")})}, "下载失败：贴纸包已损坏或不安全"}};
  for (const auto& c : cases) {
    server_.answer("/stickers/item/pk.zip", c.answer);
    QString failure;
    EXPECT_FALSE(install("pk", nullptr, &failure)) << c.what;
    EXPECT_EQ(failure, c.failure) << c.what;
    EXPECT_TRUE(Setting::sharedInstance()->stickerIdArray().isEmpty()) << c.what;
    EXPECT_FALSE(QFileInfo::exists(store() + "/pk")) << c.what;
  }
  // The downloaded archive goes too, even though three of the cases got as far as unpacking it.
  EXPECT_FALSE(QFileInfo::exists(store() + "/pk.zip"));
  // Only the install lock, which stays for good.
  for (const QString& name : QDir(store()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
    if (name != ".install-lock") ADD_FAILURE() << "left in the store: " << name.toStdString();
}

// Creates the parent folders as needed. The file is closed on return, so its bytes are on disk for
// the next step. A failed ASSERT leaves only this helper, not the test that called it.
void write(const QString& path, const QByteArray& bytes = "x") {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(bytes);
}

// QDir::System adds broken links and special files to the listing. The second sort is by plain
// character order, which the indexing and the expected lists below depend on.
QStringList entries(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  names.sort();
  return names;
}

// Everything below the folder, as paths relative to it.
QStringList tree(const QString& folder) {
  QStringList paths;
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) paths << QDir(folder).relativeFilePath(it.next());
  paths.sort();
  return paths;
}

// The names carry the meaning: a prefix, what the entry is for, the pack id and 16 hex digits. Ids
// may hold dashes themselves, as x-y does. The store is filled with leftovers in this form and
// with near misses, swept once, and compared with the exact list of what must remain.
TEST_F(SPManagerTest, LeftoversOfAnInterruptedInstallAreClearedAtStartAndNothingElse) {
  const QString st = store();
  write(st + "/.kavro-temp-staging-pk-0123456789abcdef/pk.json");
  write(st + "/.kavro-temp-staging-x-y-00000000000000ab/deep/er/file.pdf");
  write(st + "/.kavro-temp-old-gone-0000000000000001/gone/gone.json", "only copy");  // cut short mid-swap
  // Here the new copy is already in place, so the set-aside one is deleted. For "gone" above there
  // is no new copy, and the old one must be moved back.
  write(st + "/.kavro-temp-old-kept-0000000000000002/kept/kept.json", "older copy");
  write(st + "/kept/kept.json", "new copy");
  write(st + "/pk.zip");
  write(st + "/.pk.zip.kavro-temp-0123456789abcdef.tmp");
  // Half-written by another program that goes on: kept.
  const QString running = ".pk2.zip.kavro-temp-fedcba9876543210.tmp";
  write(st + "/" + running);
  // The lock on the file is what marks its writer as still running. It has to be held until the
  // sweep is over.
  kavro::testing::FileLockHolder writer(st + "/" + running);
  ASSERT_TRUE(writer.isHolding());
  // Not ours, or not a name we give (now): left alone.
  const QString ended = QString::number(kavro::testing::endedProcessId());
  // The near misses: other naming schemes, one even with the number of a process that has ended, a
  // staging name without the digits, and keep.zip, which is a folder and not an archive.
  const QStringList others = {".staging-pk-a1B2c3", ".old-gone-Q1w2E3", ".pk.zip." + ended + ".3kx9q2.tmp",
                              ".kavro-temp-staging-short", "keep.zip", "mine", "notes.txt"};
  write(st + "/.staging-pk-a1B2c3/pk.json");
  write(st + "/.old-gone-Q1w2E3/gone/gone.json");
  write(st + "/.pk.zip." + ended + ".3kx9q2.tmp");
  write(st + "/.kavro-temp-staging-short/file");
  write(st + "/keep.zip/inside");
  write(st + "/mine/mine.json");
  write(st + "/notes.txt");
  QTemporaryDir outside;
  write(outside.path() + "/precious");
  // A proper staging name, but a link to a folder outside the store. Following it while deleting
  // would destroy the file there; the link itself is left too.
  ASSERT_TRUE(QFile::link(outside.path(), st + "/.kavro-temp-staging-ln-0123456789abcdef"));

  onWorker([&] {
    manager()->removeLeftovers();
    return 0;
  });
  // The lock file was not written above: the sweep creates it.
  QStringList expected = others + QStringList{".install-lock", ".kavro-temp-staging-ln-0123456789abcdef", "gone", "kept", running};
  expected.sort();
  EXPECT_EQ(entries(st), expected);
  // The contents tell the two copies apart: "gone" was restored from the old one, while "kept"
  // still has the new one.
  EXPECT_EQ(platform::readRegularFile(st + "/gone/gone.json", 100).data, "only copy");
  EXPECT_EQ(platform::readRegularFile(st + "/kept/kept.json", 100).data, "new copy");
  EXPECT_TRUE(QFileInfo::exists(outside.path() + "/precious"));
}

// An install cut short by a kill leaves a staging folder, part of the pack and the archive:
// all of it goes at the first next start, whose two sweeps (the pack store's, and the
// half-written files' of all our folders) run at once. While the install runs on (another
// program of the user's, on another display), its files stay.
TEST_F(SPManagerTest, AKilledInstallsStagingGoesAtTheNextStartALiveOnesStays) {
  QList<ZipEntry> pack = packEntries("pk");
  for (int i = 0; i < 40; ++i) pack << ZipEntry(QString("extra%1.pdf").arg(i), QByteArray(100, 'e'));
  // The only entry above 64 KiB, and the last one. The installer therefore stops inside it, with
  // all the others already unpacked.
  pack << ZipEntry("zbig.pdf", QByteArray(200000, 'b'));
  const QByteArray zip = makeZip(pack);
  ASSERT_FALSE(zip.isEmpty());
  ASSERT_TRUE(stickers::zipLibraryError().isEmpty());  // loaded before the fork
  const QString st = store(), data = platform::folders::appData();
  ASSERT_TRUE(QDir().mkpath(st));
  // Both kinds of temporary file are tried, since an unnamed one has no directory entry and a
  // named one leaves something to sweep. Several rounds give the two sweeps at the end more
  // chances to collide.
  for (bool unnamed : {true, false}) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE((unnamed ? "unnamed temporaries, round " : "named temporaries, round ") + std::to_string(round));
      // Written anew for each round, because the sweep that ends a round removes the archive.
      write(st + "/pk.zip", zip);
      // Past 64 KiB into one file the installer stops, within the last entry.
      auto installer = std::make_unique<kavro::testing::StoppedMidWrite>(
          [&] {
            // Set inside the forked installer, so the setting of the test process does not change.
            platform::setUnnamedTemporariesForTesting(unnamed);
            // Held while unpacking, as in a real install. The kill releases it, and from then on
            // the files count as abandoned.
            const stickers::store::InstallLock lock(st, true);
            stickers::store::unpackIntoStore(st, "pk", st + "/pk.zip", stickers::ArchiveLimits());
          },
          64 * 1024);
      ASSERT_TRUE(installer->isStopped());
      // The lock, the archive, and the staging folder with the pack and more (the part written
      // last, when temporaries are named).
      const QStringList top = entries(st), underWay = tree(st);
      ASSERT_EQ(top.size(), 3) << top.join(' ').toStdString();
      EXPECT_TRUE(top[1].startsWith(".kavro-temp-staging-pk-")) << top[1].toStdString();
      // Three entries at the top, 4 files of the pack and 40 extras make 47. A named temporary for
      // zbig.pdf makes 48.
      EXPECT_EQ(underWay.size(), 3 + 4 + 40 + (unnamed ? 0 : 1)) << underWay.join(' ').toStdString();
      // Both sweeps run while the installer is only stopped, not dead, and the tree must come out
      // unchanged.
      onWorker([&] {
        manager()->removeLeftovers();
        return platform::temporaries::removeAbandoned(data, 4);
      });
      EXPECT_EQ(tree(st), underWay) << "an install under way lost its files";

      installer->kill();
      // Both sweeps may go for the same files at once, so each has to cope with entries vanishing
      // under it. The join makes sure both are done before the store is listed.
      std::thread packs([&] { manager()->removeLeftovers(); });
      platform::temporaries::removeAbandoned(data, 4);
      packs.join();
      EXPECT_EQ(entries(st), QStringList({".install-lock"}));
    }
  }
}

// Goes through the ways a name can come in: ids from a caller, ids from the settings, paths to
// delete, digests in a pack file, and digests and addresses for downloads.
TEST_F(SPManagerTest, HostileNamesNeverBecomePathsOrAddresses) {
  // Ids from the caller or the settings.
  for (const QString id : {"../evil", "a/b", "/abs", "..", "x y"}) EXPECT_FALSE(install(id)) << id.toStdString();
  // The ids are rejected before an address is built, so the server saw nothing.
  EXPECT_TRUE(server_.requests().isEmpty());
  QDir().mkpath(store() + "/../victim");
  QFile victim(store() + "/../victim/keep.txt");
  ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
  victim.write("keep");
  victim.close();
  // As a path below the store this id leads to the victim folder, which exists. A mere check for
  // the folder would accept it.
  Setting::sharedInstance()->setStickerIdArray({"../victim"});
  EXPECT_TRUE(manager()->stickerIdArrayDefaults().isEmpty());
  manager()->removeStickerItemWithId("../victim");
  manager()->removeFileWithPath(store() + "/../victim/keep.txt");
  // The store folder itself is refused as well, not just paths that leave it.
  manager()->removeFileWithPath(store());
  EXPECT_TRUE(QFileInfo::exists(store() + "/../victim/keep.txt"));
  EXPECT_TRUE(QFileInfo::exists(store()));

  // Digests in a pack file do not reach outside the pack folder.
  QFile outside(store() + "/secret.pdf");
  ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
  outside.write(makePdf(Qt::red));
  outside.close();
  QList<ZipEntry> entries = packEntries("pk2");
  // Replaces the contents of the pack file, the first entry, and keeps its name.
  entries[0].data = QJsonDocument(QJsonObject{{"name", "P"},
                                              {"productId", "pk2"},
                                              {"iconInfo", QJsonObject{{"md5", "../secret"}}},
                                              {"itemInfo", QJsonArray{QJsonObject{{"name", "s"}, {"md5", "../secret"}}}}})
                        .toJson();
  serveArchive("pk2", makeZip(entries));
  // Bad digests do not make the install fail. The pack is listed, and only the pictures are
  // missing.
  ASSERT_TRUE(install("pk2"));
  const QList<QVariantMap> stickers = manager()->stickersWithProductID("pk2");
  ASSERT_EQ(stickers.size(), 1);
  EXPECT_EQ(stickers[0].value("name"), "s");
  EXPECT_FALSE(stickers[0].contains("image"));
  // Downloaded packs follow the built-in ones, so the last icon is that of pk2.
  EXPECT_FALSE(manager()->iconsArrayLocal().last().contains("image"));

  // Image digests and addresses of other hosts are refused without a request.
  const int before = server_.requests().size();
  // ok starts as true, the opposite of what is expected, so a false can only have come from the
  // callback. The same goes for the second download.
  bool done = false, ok = true;
  manager()->downloadPopImageToDiskWithMd5("../../x", nullptr, [&](bool s, const platform::Image&, const QByteArray&) {
    ok = s;
    done = true;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
  EXPECT_FALSE(ok);
  done = false;
  ok = true;
  // The port is that of the test server but the host is another, and that alone has to be enough
  // for the refusal. The callback is still called, with false.
  manager()->downloadDataWithUrl(QStringLiteral("http://127.0.0.2:%1/stickers/x").arg(server_.port()), {}, nullptr,
                                 [&](bool s, const QByteArray&) {
                                   ok = s;
                                   done = true;
                                 });
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
  EXPECT_FALSE(ok);
  EXPECT_EQ(server_.requests().size(), before);
}

// The three kinds of image share one callback form. Each call must end on the main thread with a
// decoded image, or with false and a null one.
TEST_F(SPManagerTest, DisplayImagesArriveDecodedOnTheMainThread) {
  QFile gif(kavro::testing::sourceDir() + "/stickers/fixtures/pop.gif");
  ASSERT_TRUE(gif.open(QIODevice::ReadOnly));
  const QByteArray gifBytes = gif.readAll();
  server_.answer("/stickers/pop/abc.gif", gifBytes);
  server_.answer("/stickers/preview/abc.pdf", makePdf(Qt::red, QSizeF(120, 80)));
  server_.answer("/stickers/title/abc.pdf", "not an image");
  server_.answer("/stickers/title/empty.pdf", "");
  struct Result {
    bool done = false, ok = false, onMain = false;
    platform::Image image;
    QByteArray data;
  };
  // Takes the download method as a member pointer. qWaitFor() keeps the event loop running,
  // without which a callback meant for the main thread could not arrive.
  const auto fetch = [&](auto call, const QString& md5) {
    Result r;
    (manager()->*call)(md5, nullptr, [&](bool ok, const platform::Image& image, const QByteArray& data) {
      r = {true, ok, platform::dispatch::isMainThread(), image, data};
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return r.done; }, 10000));
    return r;
  };
  const Result pop = fetch(&SPManager::downloadPopImageToDiskWithMd5, "abc");
  EXPECT_TRUE(pop.ok);
  EXPECT_TRUE(pop.onMain);
  EXPECT_EQ(pop.image.pixelSize(), QSize(16, 16));
  // The pop image comes with its original bytes, unchanged, beside the decoded picture.
  EXPECT_EQ(pop.data, gifBytes);
  const Result preview = fetch(&SPManager::downloadPreviewImageToDiskWithMd5, "abc");
  EXPECT_TRUE(preview.ok);
  // Drawn at the size the store shows it (363 points, two pixels a point), whatever its own.
  EXPECT_EQ(preview.image.size(), QSizeF(120, 80));
  // 363 points at two pixels each are 726 across; the page is 120 by 80, so the height is 726 * 80
  // / 120 = 484.
  EXPECT_EQ(preview.image.pixelSize(), QSize(726, 484));
  EXPECT_EQ(preview.image.qimage().pixel(363, 242), qRgb(255, 0, 0));
  // Bytes that are no image, an empty body and an address without an answer all have to end the
  // same way.
  for (const QString md5 : {"abc", "empty", "nothere"}) {
    const Result bad = fetch(&SPManager::downloadTitleImageToDiskWithMd5, md5);
    EXPECT_FALSE(bad.ok) << md5.toStdString();
    EXPECT_TRUE(bad.image.isNull());
  }
}

// The store draws each PDF it downloads on a worker of its own: several at once must each
// come out whole, in its own colour.
TEST(StickerImage, PdfsDrawnOnSeveralThreadsAtOnceComeOutWhole) {
  const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
  std::vector<QByteArray> pdfs;
  for (const QColor& c : colours) pdfs.push_back(makePdf(c, QSizeF(40, 30)));
  // Sized in full before the threads start: 4 threads with 6 drawings each make 24 slots. Each
  // drawing writes only to its own slot, so no lock is needed and nothing is reallocated.
  std::vector<QRgb> seen(std::size(colours) * 6, 0);
  std::vector<QString> errors(seen.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < std::size(colours); ++t)
    threads.emplace_back([&, t] {
      for (size_t n = 0; n < 6; ++n) {
        const size_t k = t * 6 + n;
        // Each thread starts at another colour and moves on by one, so different PDFs are drawn
        // side by side. Thread 1 at n = 2 draws number 3, yellow, into slot 1 * 6 + 2 = 8.
        const platform::Image image = stickers::imageFromData(pdfs[(t + n) % pdfs.size()], stickers::ArtUse::Item, &errors[k]);
        // A drawing that failed or has the wrong size leaves its slot at 0, which matches none of
        // the opaque colours.
        if (image.pixelSize() == QSize(360, 270)) seen[k] = image.qimage().pixel(180, 135);
      }
    });
  for (std::thread& t : threads) t.join();
  for (size_t k = 0; k < seen.size(); ++k) {
    // Undoes the slot formula: slot 8 gives thread 1 and drawing 2, and so the same colour index
    // as above.
    const size_t t = k / 6, n = k % 6;
    EXPECT_EQ(seen[k], colours[(t + n) % pdfs.size()].rgb()) << "drawing " << k << ": " << errors[k].toStdString();
  }
}

// An address that is empty and one that is not a web address come to the same: no server URL, and
// therefore no push, no install and no request.
TEST_F(SPManagerTest, WithoutAServerNothingIsAsked) {
  configure("");
  EXPECT_TRUE(manager()->serverURL().isEmpty());
  EXPECT_EQ(onWorker([&] { return manager()->needPushStickers(); }), nullptr);
  EXPECT_FALSE(install("pk1"));
  configure("file:///etc/");
  EXPECT_TRUE(manager()->serverURL().isEmpty());
  EXPECT_TRUE(server_.requests().isEmpty());
  // The built-in packs are there all the same.
  EXPECT_EQ(manager()->iconsArrayLocal().size(), 2);
}

}  // namespace
}  // namespace stickertest
