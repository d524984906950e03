// Turning a captured crash into a stored record: filters, merging, the last-crash keys, and
// caught errors.
#include <stdexcept>

#include "ReporterFixture.h"
#include "crashreporter/CaughtError.h"
#include "crashreporter/DxlCrashData.h"
#include "crashreporter/DxlCrashDump.h"
#include "crashreporter/DxlCrashHandler.h"

namespace {

class CrashHandlerTest : public ReporterTest {
 protected:
  void SetUp() override {
    ReporterTest::SetUp();
    DxlCrashHandler::resetForTesting();
    DxlCrashData::resetForTesting();
    DxlFilePersistHandler::sharedInstance()->loadAllDatas();
  }
  void TearDown() override {
    DxlCrashHandler::resetForTesting();
    DxlCrashData::resetForTesting();
    ReporterTest::TearDown();
  }
  // A captured crash whose stack runs through the given modules.
  static void capture(const QStringList& modules, qint64 time = 1765500000000) {
    DxlCrashData* d = DxlCrashData::expData();
    d->clearCrash();
    d->time = time;
    d->type = "SIGSEGV";
    d->error = "SEGV_MAPERR";
    d->address = "0x0000000000000010";
    auto t = std::make_shared<DxlThreadInfo>();
    t->isCrashThread = true;
    for (int i = 0; i < modules.size(); ++i) {
      DxlCrashAddrInfo f;
      f.index = i;
      f.addr = 0x1000 + quint64(i);
      f.moduleName = modules[i];
      f.offset = quint64(i) * 16;
      f.lineStr = "fn + 1";
      t->threadStacks.append(f);
    }
    d->crashThreadInfo = t;
    d->allThreadInfos = {*t};
    d->crashStackShortNames = t->getAllShortNames();
    d->hasCrashStackShortNames = true;
  }
  DxlCrashHandler* handler() { return DxlCrashHandler::sharedInstance(); }
  static int stored() { return int(DxlFilePersistHandler::sharedInstance()->getAllCrashed(100).size()); }
};

TEST_F(CrashHandlerTest, IncludeAndExcludeFiltersMatchSubstringsOfModuleNames) {
  handler()->includeShortNames = {"kav"};
  capture({"libc.so.6", "kavro"});
  EXPECT_TRUE(handler()->crashHapped());
  EXPECT_EQ(log().filter("will log crash").size(), 1);
  capture({"libc.so.6"});
  EXPECT_FALSE(handler()->crashHapped());
  EXPECT_EQ(stored(), 1);
  EXPECT_EQ(handler()->getLastCrashTime(), 1765500000000) << "keys are written before filtering";

  handler()->includeShortNames.clear();
  handler()->excludeShortNames = {"ibc"};
  capture({"kavro", "libc.so.6"});
  EXPECT_FALSE(handler()->crashHapped());
  EXPECT_TRUE(logged("<WARN> DXL: crash stack contains exclude shortname libc.so.6, will not log crash"));
  EXPECT_EQ(stored(), 1);
}

TEST_F(CrashHandlerTest, RecordCarriesTheCrashAndTheAttachedLogCut) {
  handler()->attachLog = QString(10241, 'x');
  capture({"kavro"});
  DxlCrashData::expData()->crashlog = "the log";
  ASSERT_TRUE(handler()->crashHapped());
  auto e = handler()->getCurrExpObj();
  ASSERT_TRUE(e);
  auto back = DxlFilePersistHandler::sharedInstance()->getCrashWithMd5(e->hash());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->valueMap()->value("attachDatas").size(), 10240);
  EXPECT_EQ(back->exceptionType(), "SIGSEGV");
  EXPECT_EQ(back->causedBy(), "SEGV_MAPERR");
  EXPECT_EQ(back->threadName(), "0");
  EXPECT_EQ(back->crashType(), "100");
  EXPECT_EQ(back->attachmentList().size(), 1);
  EXPECT_EQ(back->attachmentList()[0]->fileName(), "crash.log");
  EXPECT_EQ(back->attachmentList()[0]->data(), "the log");
  DxlModelBase* m = DxlModelBase::getDefualtAnaModel();
  EXPECT_EQ(back->hash(), DxlEncryptUtil::MD5(m->appId() + m->appVersion() + "SIGSEGV" + "0"))
      << "identity from the application, the type and the frame offsets";
  auto meta = DxlFilePersistHandler::sharedInstance()->metaFor(e->hash());
  EXPECT_FALSE(meta->hasNew) << "a crash seen once";
}

TEST_F(CrashHandlerTest, MergeModeFoldsARepeatIntoTheStoredRecord) {
  handler()->setExpMergeStrategy(true);
  capture({"kavro"}, 1000);
  ASSERT_TRUE(handler()->crashHapped());
  const QString hash = handler()->getCurrExpObj()->hash();
  capture({"kavro"}, 2000);
  ASSERT_TRUE(handler()->crashHapped());
  capture({"kavro"}, 3000);
  ASSERT_TRUE(handler()->crashHapped());
  EXPECT_EQ(stored(), 1);
  auto e = DxlFilePersistHandler::sharedInstance()->getCrashWithMd5(hash);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->crashType(), "200");
  EXPECT_EQ(e->dcount(), 2);
  QString times;
  for (const auto& a : e->attachmentList())
    if (a->fileName() == "crash_times.log") times = QString::fromUtf8(a->data());
  EXPECT_EQ(times, "2000;3000");
  EXPECT_TRUE(DxlFilePersistHandler::sharedInstance()->metaFor(hash)->hasNew);
  handler()->setExpMergeUpload(false);
  EXPECT_FALSE(handler()->isExpMergeUpload()) << "the facade's setting wins";
}

TEST_F(CrashHandlerTest, LastCloseByCrashIsAnsweredOncePerRun) {
  handler()->persistLastCrashTime(0);
  handler()->persistLastCrashTime(-5);
  EXPECT_EQ(handler()->getLastCrashTime(), 0);
  handler()->persistLastCrashNeedReport(true);
  EXPECT_TRUE(handler()->isLastCloseByCrash());
  EXPECT_FALSE(handler()->hasLastCrashNeedReport()) << "reset at once";
  EXPECT_TRUE(handler()->isLastCloseByCrash());
  // After an update the old keys do not count.
  handler()->persistLastCrashNeedReport(true);
  DxlModelBase::getDefualtAnaModel()->checkVer();
  EXPECT_FALSE(handler()->hasLastCrashNeedReport());
}

TEST_F(CrashHandlerTest, CaughtErrorsAreStoredAndLeaveNothingBehind) {
  CaughtError::errorWithException(std::out_of_range("index 3"), "while saving").throwException();
  auto e = handler()->getCurrExpObj();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->exceptionType(), "std::out_of_range");
  EXPECT_EQ(e->causedBy(), "index 3 ***[Message: while saving]");
  EXPECT_EQ(e->excepitonAddress(), "");
  EXPECT_TRUE(e->callStack().contains("CaughtErrorsAreStoredAndLeaveNothingBehind"))
      << e->callStack().toStdString();
  EXPECT_TRUE(e->attachmentList().isEmpty()) << "no crash log for a caught error";

  CaughtError::errorWithName("Mine", "bad state", "frame a\nframe b", "threads").throwException();
  e = handler()->getCurrExpObj();
  EXPECT_EQ(e->exceptionType(), "Mine");
  EXPECT_EQ(e->causedBy(), "bad state");
  EXPECT_EQ(e->callStack(), "frame a\nframe b");
  EXPECT_EQ(stored(), 2);

  DxlCrashData* d = DxlCrashData::expData();
  EXPECT_TRUE(d->type.isNull());
  EXPECT_FALSE(d->caughtError);
  EXPECT_FALSE(d->ocThreadInfo);
  CaughtError::errorWithName(QString(), "no name", QString(), QString()).throwException();
  EXPECT_EQ(stored(), 2) << "an error without a name is not stored";
}

TEST_F(CrashHandlerTest, DamagedDumpIsDroppedWithoutAStoredCrash) {
  DxlCrashData d;
  EXPECT_FALSE(dxlcrashdump::read("garbage", d));
  EXPECT_FALSE(dxlcrashdump::read("KAVRO-CRASH-DUMP 1\nsignal 11\n", d)) << "no time";
  EXPECT_TRUE(dxlcrashdump::read("KAVRO-CRASH-DUMP 1\nsignal 11\ncode 1\naddr 0x0\ntime 5\n", d))
      << "a dump cut short still tells what it has";
  EXPECT_EQ(d.type, "SIGSEGV");
  EXPECT_EQ(d.address, "000000000000000000");
  EXPECT_EQ(d.crashStack(), "empty stack");
}

TEST_F(CrashHandlerTest, FrameLineLayout) {
  DxlCrashAddrInfo f;
  f.index = 3;
  f.addr = 0x10;
  f.moduleName = "kavro";
  f.lineStr = "main + 4";
  EXPECT_EQ(f.getFullStackLine(), "3  kavro" + QString(25, ' ') + " 0x0000000000000010 main + 4");
  f.moduleName = QString(31, 'm');
  EXPECT_EQ(f.getFullStackLine(), "3  " + QString(31, 'm') + " 0x0000000000000010 main + 4");
  f.moduleName = QString();
  EXPECT_EQ(f.getFullStackLine(), "3 " + QString(30, ' ') + " 0x0000000000000010 main + 4");
}

}  // namespace
