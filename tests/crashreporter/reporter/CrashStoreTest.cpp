// The crash store: files and index in the reporter's folder, listing, merging states,
// deleting, and the ways a stored crash could otherwise be lost.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <thread>

#include "ReporterFixture.h"

namespace {

class CrashStore : public ReporterTest {
 protected:
  void SetUp() override {
    ReporterTest::SetUp();
    // Noon of a fixed day, local time.
    std::tm tm{};
    // mktime counts years from 1900 and months from 0, so this is 12 December 2025; the -1 lets it
    // work out daylight saving itself. From noon, going back 24 hours lands on the previous
    // calendar day even if the clocks change, and the small steps forward stay clear of midnight.
    tm.tm_year = 2025 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 12;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    now_ = qint64(mktime(&tm)) * 1000;
    DxlDeviceUtil::setClockForTesting([this] { return now_; });
  }

  // The hash is the key under which the store keeps a crash. The expUid is derived from it, so
  // that a crash read back shows which of the saved ones it is.
  static std::shared_ptr<DxlExpObj> crash(const QString& hash, qint64 timeMs) {
    auto e = std::make_shared<DxlExpObj>();
    e->setHash(hash);
    e->setTime(timeMs);
    e->setCashTime(timeMs);
    e->setExpUid("uid-" + hash);
    e->setCrashType("100");
    return e;
  }
  // A fresh process: the store and model are made again over the same files.
  static DxlFilePersistHandler* relaunch() {
    // The reset ends the old store, so a pointer from before the relaunch must not be used again;
    // the tests assign the returned one to s each time.
    DxlFilePersistHandler::resetForTesting();
    DxlModelBase::resetForTesting();
    return DxlFilePersistHandler::sharedInstance();
  }
  static QStringList crashFiles(DxlFilePersistHandler* s) {
    // The names start with a dot, so QDir lists them only with Hidden. The pattern also matches
    // the index, .crash_meta.data: one stored crash gives two files.
    return QDir(s->folderPath()).entryList({".crash_*"}, QDir::Files | QDir::Hidden, QDir::Name);
  }

  qint64 now_ = 0;
  const qint64 day_ = 24 * 3600 * 1000;
};

TEST_F(CrashStore, SavedCrashIsFoundAgainAfterARelaunch) {
  DxlFilePersistHandler* s = DxlFilePersistHandler::sharedInstance();
  EXPECT_EQ(s->folderPath(),
            platform::folders::appData() + "/.dxl/" + platform::appinfo::bundleIdentifier());
  s->loadAllDatas();
  ASSERT_TRUE(s->saveOneCrash(crash("H1", now_)));
  const QString name = ".crash_" + DxlDeviceUtil::getFullTimeFileStrBy(now_ / 1000) + ".data";
  EXPECT_EQ(crashFiles(s), (QStringList{name, ".crash_meta.data"}));
  auto meta = s->metaFor("H1");
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->hasNew);
  EXPECT_FALSE(meta->uplaoded);
  EXPECT_EQ(meta->file, name);
  // The index is a property list dictionary of archived entries.
  EXPECT_EQ(python("import plistlib,sys;d=plistlib.load(open(sys.argv[1],'rb'));"
                   "e=plistlib.loads(d['H1']);print(e['file'],e['hasNew'],e['uplaoded'])",
                   {s->crashMetaFile()}),
            name + " True False");

  s = relaunch();
  s->loadAllDatas();
  EXPECT_TRUE(logged("<INFO> DXL: **DXL File Persist**LOADED 1 crashes"));
  EXPECT_TRUE(s->hasCrash());
  auto back = s->getCrashWithMd5("H1");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->expUid(), "uid-H1");
}

TEST_F(CrashStore, CrashesInOneSecondKeepFilesOfTheirOwn) {
  DxlFilePersistHandler* s = DxlFilePersistHandler::sharedInstance();
  s->loadAllDatas();
  // now_ is a whole second, so 300 and 600 ms later still fall into it, and a name made from the
  // second alone would be the same for the three. The four files expected are three crashes and
  // the index.
  ASSERT_TRUE(s->saveOneCrash(crash("A", now_)));
  ASSERT_TRUE(s->saveOneCrash(crash("B", now_ + 300)));
  ASSERT_TRUE(s->saveOneCrash(crash("C", now_ + 600)));
  EXPECT_EQ(crashFiles(s).size(), 4);
  s = relaunch();
  s->loadAllDatas();
  for (const char* h : {"A", "B", "C"}) {
    auto e = s->getCrashWithMd5(h);
    ASSERT_TRUE(e) << h;
    EXPECT_EQ(e->expUid(), QString("uid-") + h);
  }
}

// Saving a hash that is already stored points its entry to the new file and carries the count
// over: 0 + 1 for the second crash, 1 + 1 for the third. The count stands for unsent earlier
// occurrences, which is why it starts at 0 again once the crash was sent.
TEST_F(CrashStore, RepeatedHashReplacesTheEntry) {
  DxlFilePersistHandler* s = DxlFilePersistHandler::sharedInstance();
  s->loadAllDatas();
  ASSERT_TRUE(s->saveOneCrash(crash("H", now_)));
  auto again = crash("H", now_ + 5000);
  again->setExpUid("again");
  ASSERT_TRUE(s->saveOneCrash(again));
  EXPECT_EQ(again->hash(), "H");
  EXPECT_EQ(s->getAllCrashed(10).size(), 1);
  EXPECT_EQ(crashFiles(s).size(), 3) << "the earlier file stays until the next tidy-up";
  s->deleteAllInvalidCrashes();
  EXPECT_EQ(crashFiles(s).size(), 2);
  EXPECT_EQ(s->getCrashWithMd5("H")->expUid(), "again");
  // The replaced crash was never sent: the kept one counts it, and what it had counted.
  EXPECT_EQ(s->getCrashWithMd5("H")->dcount(), 1);
  auto third = crash("H", now_ + 9000);
  ASSERT_TRUE(s->saveOneCrash(third));
  EXPECT_EQ(s->getCrashWithMd5("H")->dcount(), 2);
  // Once sent (count back to 0), a repeat starts over.
  third->setDcount(0);
  ASSERT_TRUE(s->updateOneCrash(third, true));
  ASSERT_TRUE(s->saveOneCrash(crash("H", now_ + 12000)));
  EXPECT_EQ(s->getCrashWithMd5("H")->dcount(), 0);
}

TEST_F(CrashStore, IndexIsNeverWrittenBeforeItWasRead) {
  DxlFilePersistHandler* s = DxlFilePersistHandler::sharedInstance();
  s->loadAllDatas();
  ASSERT_TRUE(s->saveOneCrash(crash("OLD", now_ - 1000)));
  s = relaunch();
  // A crash stored before anyone loaded the index must not push out the ones in it.
  ASSERT_TRUE(s->saveOneCrash(crash("NEW", now_)));
  // Another relaunch, so that the check reads the index on disk and not the one in memory that the
  // save has just changed.
  s = relaunch();
  s->loadAllDatas();
  EXPECT_TRUE(s->getCrashWithMd5("OLD"));
  EXPECT_TRUE(s->getCrashWithMd5("NEW"));
}

TEST_F(CrashStore, SummariesStoredBeforeLoadingKeepTheStoredOnes) {
  DxlFilePersistHandler* s = DxlFilePersistHandler::sharedInstance();
  s->loadAllDatas();
  s->persistAllUserInfoDatas();
  EXPECT_FALSE(QFile::exists(s->userinfoFile())) << "nothing changed, nothing written";
  auto first = std::make_shared<DxlSummaryInfo>();
  first->setStartType(1);
  first->setSessionId("one");
  // saveOneData changes only the list in memory. The file appears with persistAllUserInfoDatas,
  // which writes nothing when there was no change since the last write: after two calls its log
  // line is there once.
  s->saveOneData(first);
  EXPECT_FALSE(QFile::exists(s->userinfoFile()));
  s->persistAllUserInfoDatas();
  EXPECT_TRUE(logged("<INFO> DXL: Persist userinfo data with count 1"));
  const QDateTime written = QFileInfo(s->userinfoFile()).lastModified();
  s->persistAllUserInfoDatas();
  EXPECT_EQ(log().count("<INFO> DXL: Persist userinfo data with count 1"), 1);

  s = relaunch();
  auto second = std::make_shared<DxlSummaryInfo>();
  second->setSessionId("two");
  s->saveOneData(second);
  s->persistAllUserInfoDatas();
  s = relaunch();
  s->loadAllDatas();
  auto all = s->getAllDatas();
  ASSERT_EQ(all.size(), 2);
  EXPECT_EQ(all[0]->sessionId(), "one");
  EXPECT_EQ(all[1]->sessionId(), "two");
  EXPECT_EQ(python("import plistlib,sys;l=plistlib.load(open(sys.argv[1],'rb'));"
                   "print(len(l),plistlib.loads(l[0])['startType'])",
                   {s->userinfoFile()}),
            "2 1");
  // deleteDatas writes the file itself: no persist call stands between it and the relaunch, and
  // the deletion is still there.
  s->deleteDatas({all[0]});
  EXPECT_EQ(s->getCurrSize(), 1);
  s = relaunch();
  s->loadAllDatas();
  EXPECT_EQ(s->getCurrSize(), 1);
}

// Without a server nothing ever takes the summaries away: each start would add one to a file
// read and written whole at every start.
TEST_F(CrashStore, SummariesKeptWithoutAServerAreCappedOldestFirst) {
  // Eight starts more than the limit. Numbering begins at 0, so start-0 to start-7 go, start-8
  // becomes the oldest and the newest is number kMaxSummaries + 7. The file is held to the same
  // limit as the list.
  const int starts = DxlFilePersistHandler::kMaxSummaries + 8;
  DxlFilePersistHandler* s = DxlFilePersistHandler::sharedInstance();
  for (int i = 0; i < starts; ++i) {
    // The loop never calls loadAllDatas, so saving and persisting have to bring in the stored
    // summaries and apply the limit by themselves.
    s = relaunch();
    auto summary = std::make_shared<DxlSummaryInfo>();
    summary->setStartType(1);
    summary->setSessionId(QString("start-%1").arg(i));
    s->saveOneData(summary);
    s->persistAllUserInfoDatas();
  }
  s = relaunch();
  s->loadAllDatas();
  const auto all = s->getAllDatas();
  ASSERT_EQ(all.size(), DxlFilePersistHandler::kMaxSummaries);
  EXPECT_EQ(all.first()->sessionId(), QString("start-%1").arg(starts - DxlFilePersistHandler::kMaxSummaries));
  EXPECT_EQ(all.last()->sessionId(), QString("start-%1").arg(starts - 1));
  EXPECT_EQ(python("import plistlib,sys;print(len(plistlib.load(open(sys.argv[1],'rb'))))", {s->userinfoFile()}),
            QByteArray::number(DxlFilePersistHandler::kMaxSummaries));
}

TEST_F(CrashStore, MergeModeSelections) {
  DxlFilePersistHandler* s = DxlFilePersistHandler::sharedInstance();
  s->loadAllDatas();
  const qint64 yesterday = now_ - day_;
  // Seen once yesterday and never sent: its crash-time rewrite leaves hasNew NO.
  auto unsent = crash("UNSENT", yesterday);
  ASSERT_TRUE(s->saveOneCrash(unsent));
  ASSERT_TRUE(s->updateOneCrash(unsent));
  // Sent yesterday, no repeats since.
  auto sentOld = crash("SENT_OLD", yesterday);
  ASSERT_TRUE(s->saveOneCrash(sentOld));
  ASSERT_TRUE(s->updateOneCrash(sentOld, true));
  // Sent yesterday, then repeated.
  auto repeated = crash("REPEATED", yesterday);
  repeated->setDcount(2);
  ASSERT_TRUE(s->saveOneCrash(repeated));
  ASSERT_TRUE(s->updateOneCrash(repeated, true));
  // Sent today with repeats.
  auto today = crash("TODAY", now_);
  today->setDcount(1);
  ASSERT_TRUE(s->saveOneCrash(today));
  ASSERT_TRUE(s->updateOneCrash(today, true));

  auto hashes = [](const DxlExpList& l) {
    QStringList h;
    for (const auto& e : l) h << e->hash();
    // Sorted because the order of a selection is not part of what is checked.
    h.sort();
    return h;
  };
  // UNSENT is chosen because it never reached the server, REPEATED because it carries a count of 2
  // and dates from the day before. TODAY has a count too but dates from the current day, so it
  // waits. SENT_OLD was sent and has no repeats to tell of, which leaves it as the one to delete.
  EXPECT_EQ(hashes(s->getCrashesNeedUpload(10)), (QStringList{"REPEATED", "UNSENT"}));
  EXPECT_EQ(s->getCrashesNeedUpload(1).size(), 1);
  EXPECT_TRUE(s->getCrashesNeedUpload(0).isEmpty());
  EXPECT_EQ(hashes(s->getCrashesNeedDel()), (QStringList{"SENT_OLD"}))
      << "a crash that never reached the server is not deleted";
  EXPECT_TRUE(s->deleteCrashes(s->getCrashesNeedDel()));
  EXPECT_FALSE(s->getCrashWithMd5("SENT_OLD"));
  EXPECT_TRUE(s->getCrashWithMd5("UNSENT"));
}

TEST_F(CrashStore, UpdateNeedsAStoredEntry) {
  DxlFilePersistHandler* s = DxlFilePersistHandler::sharedInstance();
  s->loadAllDatas();
  EXPECT_FALSE(s->updateOneCrash(nullptr));
  EXPECT_TRUE(logged("<ERROR> DXL: error update crash for exp is nil"));
  // An update does not create an entry for an unknown hash. Deleting an unknown crash or an empty
  // list counts as a failure too.
  EXPECT_FALSE(s->updateOneCrash(crash("NOPE", now_), true));
  EXPECT_TRUE(logged("<ERROR> DXL: error update crash for meta is nil"));
  EXPECT_FALSE(s->deleteCrash(crash("NOPE", now_)));
  EXPECT_TRUE(logged("<ERROR> DXL: faield delete crash with hash NOPE"));
  EXPECT_FALSE(s->deleteCrashes({}));
  EXPECT_TRUE(logged("<ERROR> DXL: faield delete crashes with nil exps"));
}

TEST_F(CrashStore, ListingAndMissingOrDamagedFiles) {
  DxlFilePersistHandler* s = DxlFilePersistHandler::sharedInstance();
  s->loadAllDatas();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(s->saveOneCrash(crash(QString("C%1").arg(i), now_ + i * 1000)));
  EXPECT_EQ(s->getAllCrashed(2).size(), 2);
  // 0 means none, not "no limit".
  EXPECT_TRUE(s->getAllCrashed(0).isEmpty());
  EXPECT_EQ(s->getLatestCrash()->hash(), "C4");

  // A file removed by hand: the entry stays, nothing is read for it.
  QFile::remove(s->folderPath() + "/" + s->metaFor("C0")->file);
  EXPECT_FALSE(s->getCrashWithMd5("C0"));
  EXPECT_TRUE(s->metaFor("C0"));
  EXPECT_EQ(s->getAllCrashed(10).size(), 4);

  // A damaged file: skipped by the merge selections, dropped by the other reads.
  const QString damaged = s->folderPath() + "/" + s->metaFor("C1")->file;
  QFile f(damaged);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("<plist><dict><key>x</key></plist>");
  f.close();
  // The order counts: getByMeta only returns null for a damaged file, while getCrashWithMd5 also
  // removes the entry and the file, after which there would be nothing left to try.
  EXPECT_FALSE(s->getByMeta(s->metaFor("C1")));
  EXPECT_TRUE(s->metaFor("C1"));
  EXPECT_FALSE(s->getCrashWithMd5("C1"));
  EXPECT_FALSE(s->metaFor("C1"));
  EXPECT_FALSE(QFile::exists(damaged));

  // Everything named ".crash_" goes, the index file too; the index in memory stays.
  s->deleteAllCrashes();
  EXPECT_TRUE(crashFiles(s).isEmpty());
  EXPECT_TRUE(s->hasCrash());
}

TEST_F(CrashStore, AnApplicationUpdateWipesSummariesAndCrashes) {
  platform::appinfo::setValueForTesting("CFBundleVersion", "1");
  // The first check has no earlier version to compare with and leaves 1 recorded for the launches
  // that follow. In each launch of this test checkVer comes before loadAllDatas, so the version is
  // settled by the time the store is loaded.
  DxlModelBase::getDefualtAnaModel()->checkVer();
  DxlFilePersistHandler* s = DxlFilePersistHandler::sharedInstance();
  s->loadAllDatas();
  ASSERT_TRUE(s->saveOneCrash(crash("H", now_)));
  s->saveOneData(std::make_shared<DxlSummaryInfo>());
  s->persistAllUserInfoDatas();

  s = relaunch();
  DxlModelBase::getDefualtAnaModel()->checkVer();
  s->loadAllDatas();
  EXPECT_TRUE(s->hasCrash()) << "same version: kept";

  platform::appinfo::setValueForTesting("CFBundleVersion", "2");
  s = relaunch();
  DxlModelBase::getDefualtAnaModel()->checkVer();
  s->loadAllDatas();
  EXPECT_TRUE(logged("<INFO> DXL: clean old version userinfo and crashes"));
  EXPECT_FALSE(s->hasCrash());
  EXPECT_EQ(s->getCurrSize(), 0);
  EXPECT_TRUE(crashFiles(s).isEmpty());
  EXPECT_FALSE(QFile::exists(s->userinfoFile()));
}

TEST_F(CrashStore, StrategySurvivesARelaunch) {
  DxlFilePersistHandler* s = DxlFilePersistHandler::sharedInstance();
  // No file yet gives null, not a strategy filled with defaults.
  EXPECT_FALSE(s->loadCommonStrategyFile());
  auto strategy = std::make_shared<DxlLocalStrategy>();
  strategy->setEnable(true);
  strategy->setValueMap(DxlStringMap{{"isMerge", "true"}});
  s->saveCommonStrategy(strategy);
  EXPECT_TRUE(logged("<INFO> DXL: saved common strategy "));
  s = relaunch();
  auto back = s->loadCommonStrategyFile();
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->enable());
  EXPECT_EQ(back->valueMap(), strategy->valueMap());

  QFile f(s->cmmstrategyFile());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("damaged");
  f.close();
  // A damaged file counts as no strategy at all, never as one whose switches are all off.
  s = relaunch();
  EXPECT_FALSE(s->loadCommonStrategyFile());
  EXPECT_TRUE(logged("<ERROR> DXL: load dxl strategy failed"));
}

TEST_F(CrashStore, MovingTheStoreChangesWhereFilesGo) {
  DxlFilePersistHandler* s = DxlFilePersistHandler::sharedInstance();
  EXPECT_FALSE(s->changeDbPath(QString()));
  const QString folder = home_.path() + "/moved";
  // The new folder need not exist, but its parent must, as the refusal below shows. Moving before
  // loadAllDatas makes the store read its index from the new place.
  EXPECT_TRUE(s->changeDbPath(folder));
  s->loadAllDatas();
  ASSERT_TRUE(s->saveOneCrash(crash("H", now_)));
  EXPECT_TRUE(QFile::exists(folder + "/.crash_meta.data"));
  EXPECT_FALSE(s->changeDbPath(home_.path() + "/no/such/parent"));
  EXPECT_TRUE(logged("<ERROR> DXL: error reset db path"));
}

TEST_F(CrashStore, ConcurrentSavesLoseNoCrash) {
  DxlFilePersistHandler* s = DxlFilePersistHandler::sharedInstance();
  std::vector<std::thread> threads;
  // Threads 1 and 3 save SAME, ten times in total; threads 0 and 2 save ten different hashes,
  // which makes 11 entries. With the clock standing still the 20 saves compete for one file name
  // and must still get separate files: with the index that is 21. No load precedes the threads, so
  // the first reading of the index happens amid the concurrent saves as well.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) s->saveOneCrash(crash(t % 2 ? "SAME" : QString("T%1-%2").arg(t).arg(i), now_));
    });
  for (auto& t : threads) t.join();
  // One entry per hash ("SAME" ten times over), and every write a file of its own.
  EXPECT_EQ(s->getAllCrashed(100).size(), 11);
  s = relaunch();
  s->loadAllDatas();
  EXPECT_EQ(s->getAllCrashed(100).size(), 11);
  EXPECT_EQ(crashFiles(s).size(), 21);
}

}  // namespace
