// Turning a captured crash into a stored record: filters, merging, the last-crash keys, and
// caught errors.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ReporterFixture.h"
#include "crashreporter/CaughtError.h"
#include "crashreporter/DxlCrashData.h"
#include "crashreporter/DxlCrashDump.h"
#include "crashreporter/DxlCrashHandler.h"
#include "crashreporter/DxlSigHandler.h"
#include "crashreporter/util/DxlFileIO.h"

namespace {

// Takes crashes from captured data, caught errors and raw dump files through filtering, merging
// and setting aside, and checks the records that end up in the store. The crash data, the handler,
// the store and the model are shared singletons. capture() fills the crash data, crashHapped()
// then makes a record of it, and stored() counts what the store holds. nextRun() drops the
// singletons but keeps their files, which plays a restart of the program. The dump tests write
// .raw_crash_ files into the store's folder and let processPendingDumps() find them.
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
    // Some tests capture more than once, so the previous crash is cleared before the new fields go
    // in.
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
      // Offsets depend on the position alone: 0, 16, 32 and so on. Two captures with equally many
      // modules therefore have the same offsets, which lets the merge test produce a repeat.
      f.offset = quint64(i) * 16;
      f.lineStr = "fn + 1";
      t->threadStacks.append(f);
    }
    d->crashThreadInfo = t;
    d->allThreadInfos = {*t};
    // Taken after the loop has filled the frames; before it the thread would have no names to
    // give.
    d->crashStackShortNames = t->getAllShortNames();
    d->hasCrashStackShortNames = true;
  }
  DxlCrashHandler* handler() { return DxlCrashHandler::sharedInstance(); }
  // The next start of the program: fresh singletons over the same files.
  static void nextRun() {
    DxlCrashHandler::resetForTesting();
    DxlCrashData::resetForTesting();
    DxlFilePersistHandler::resetForTesting();
    DxlModelBase::resetForTesting();
    // The fresh store is loaded at once, as in SetUp(), so that a test sees the records of the run
    // before.
    DxlFilePersistHandler::sharedInstance()->loadAllDatas();
  }
  static int stored() { return int(DxlFilePersistHandler::sharedInstance()->getAllCrashed(100).size()); }
};

TEST_F(CrashHandlerTest, IncludeAndExcludeFiltersMatchSubstringsOfModuleNames) {
  // One matching frame is enough: "kav" is found in kavro, and libc.so.6 matching nothing does no
  // harm. The second capture has only libc.so.6 and is dropped.
  handler()->setIncludeShortNames({"kav"});
  capture({"libc.so.6", "kavro"});
  EXPECT_TRUE(handler()->crashHapped());
  EXPECT_EQ(log().filter("will log crash").size(), 1);
  capture({"libc.so.6"});
  EXPECT_FALSE(handler()->crashHapped());
  EXPECT_EQ(stored(), 1);
  EXPECT_EQ(handler()->getLastCrashTime(), 1765500000000) << "keys are written before filtering";

  // With the include list empty the exclude list decides alone. "ibc" lies inside libc.so.6, and
  // that one frame drops the crash although kavro is on the stack too.
  handler()->setIncludeShortNames({});
  handler()->setExcludeShortNames({"ibc"});
  capture({"kavro", "libc.so.6"});
  EXPECT_FALSE(handler()->crashHapped());
  EXPECT_TRUE(logged("<WARN> DXL: crash stack contains exclude shortname libc.so.6, will not log crash"));
  EXPECT_EQ(stored(), 1);
}

TEST_F(CrashHandlerTest, RecordCarriesTheCrashAndTheAttachedLogCut) {
  // One character more than is kept. The attached log is cut to 10240, not dropped as an overlong
  // session event is.
  handler()->setAttachLog(QString(10241, 'x'));
  capture({"kavro"});
  // Has to follow capture(), which begins by clearing the crash data.
  DxlCrashData::expData()->crashlog = "the log";
  ASSERT_TRUE(handler()->crashHapped());
  auto e = handler()->getCurrExpObj();
  ASSERT_TRUE(e);
  // Fetched from the store by hash instead of taken from the handler, so the record must be found
  // under its own identity.
  auto back = DxlFilePersistHandler::sharedInstance()->getCrashWithMd5(e->hash());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->valueMap()->value("attachDatas").size(), 10240);
  EXPECT_EQ(back->exceptionType(), "SIGSEGV");
  EXPECT_EQ(back->causedBy(), "SEGV_MAPERR");
  // capture() gives the thread no name, and the record then says "0".
  EXPECT_EQ(back->threadName(), "0");
  EXPECT_EQ(back->crashType(), "100");
  EXPECT_EQ(back->attachmentList().size(), 1);
  EXPECT_EQ(back->attachmentList()[0]->fileName(), "crash.log");
  EXPECT_EQ(back->attachmentList()[0]->data(), "the log");
  DxlModelBase* m = DxlModelBase::getDefualtAnaModel();
  // The last "0" is the offset of the only frame, 0 * 16. Neither the time nor the address of the
  // crash is part of the identity.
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
  // The same type and the same frame offset as the first, so the same hash; only the time differs.
  capture({"kavro"}, 2000);
  ASSERT_TRUE(handler()->crashHapped());
  capture({"kavro"}, 3000);
  ASSERT_TRUE(handler()->crashHapped());
  EXPECT_EQ(stored(), 1);
  auto e = DxlFilePersistHandler::sharedInstance()->getCrashWithMd5(hash);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->crashType(), "200");
  // Three crashes count as two repeats: the first one made the record. For the same reason its
  // time, 1000, is missing from the list of times below, which holds 2000 and 3000.
  EXPECT_EQ(e->dcount(), 2);
  QString times;
  for (const auto& a : e->attachmentList())
    if (a->fileName() == "crash_times.log") times = QString::fromUtf8(a->data());
  EXPECT_EQ(times, "2000;3000");
  // The repeats set this flag; a crash seen once leaves it off.
  EXPECT_TRUE(DxlFilePersistHandler::sharedInstance()->metaFor(hash)->hasNew);
  handler()->setExpMergeUpload(false);
  EXPECT_FALSE(handler()->isExpMergeUpload()) << "the facade's setting wins";
}

TEST_F(CrashHandlerTest, LastCloseByCrashIsAnsweredOncePerRun) {
  // Zero and negative times are refused, so the key still reads 0 afterwards.
  handler()->persistLastCrashTime(0);
  handler()->persistLastCrashTime(-5);
  EXPECT_EQ(handler()->getLastCrashTime(), 0);
  handler()->persistLastCrashNeedReport(true);
  // The question uses up the stored key but keeps its answer for the run, so asking again still
  // says yes while the key is already off.
  EXPECT_TRUE(handler()->isLastCloseByCrash());
  EXPECT_FALSE(handler()->hasLastCrashNeedReport()) << "reset at once";
  EXPECT_TRUE(handler()->isLastCloseByCrash());
  // After an update the old keys do not count.
  handler()->persistLastCrashNeedReport(true);
  DxlModelBase::getDefualtAnaModel()->checkVer();
  EXPECT_FALSE(handler()->hasLastCrashNeedReport());
}

// Each case: what the last run left, what this run does around its question, its answer and
// the answer of the run after it.
TEST_F(CrashHandlerTest, OnlyTheRunRightAfterACrashSaysItsLastRunEndedByOne) {
  // The smallest whole dump these cases need: it has a signal and a time, without which it would
  // be refused, and the closing end line.
  const QByteArray dump = "KAVRO-CRASH-DUMP 1\nsignal 11\ncode 1\naddr 0x10\ntime 5\ntid 7\nend\n";
  auto leaveDump = [&] {
    // The folder is asked for at each call, because nextRun() replaces the store between the
    // cases.
    ASSERT_TRUE(dxlfile::write(DxlFilePersistHandler::sharedInstance()->folderPath() + "/.raw_crash_7-7.dump", dump));
  };
  auto ask = [&] { return handler()->isLastCloseByCrash(); };
  auto read = [&] { EXPECT_EQ(handler()->processPendingDumps(), 1); };
  auto caughtError = [] { CaughtError::errorWithException(std::out_of_range("index 3"), "while saving").throwException(); };
  // Stores a version other than the running one and has it checked, so that this run looks like
  // the first after an update.
  auto updated = [] {
    DxlModelBase* model = DxlModelBase::getDefualtAnaModel();
    model->persistKey("ana_ver_hash", "0.9(1)");
    model->checkVer();
  };
  struct Case {
    const char* what;
    std::function<void()> lastRun;
    std::function<bool()> thisRun;
    bool answer, next;
  };
  // The first two cases differ only in whether the dump is read before or after the question, and
  // must give the same answer. In the fifth the dump appears after the question, so this run has
  // already said no and the next run says yes.
  const QList<Case> cases = {
      {"a crash dump, asked before it is read", leaveDump, [&] { bool a = ask(); read(); return a; }, true, false},
      {"a crash dump, read before it is asked", leaveDump, [&] { read(); return ask(); }, true, false},
      {"a caught error", caughtError, ask, true, false},
      {"a crash dump, then an update", leaveDump, [&] { updated(); bool a = ask(); read(); return a; }, false, false},
      {"a crash dump of a run that ended after the question", {}, [&] { bool a = ask(); leaveDump(); read(); return a; },
       false, true},
      {"no crash, a crash stored before", [&] { caughtError(); nextRun(); ask(); }, ask, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nextRun();
    handler()->isLastCloseByCrash();  // the run before the last one, whatever it left
    // The fifth case leaves this empty, and calling an empty std::function throws.
    if (c.lastRun) c.lastRun();
    nextRun();
    EXPECT_EQ(c.thisRun(), c.answer);
    // In the fifth case a crash has been read by now, yet the answer given earlier must stand.
    EXPECT_EQ(ask(), c.answer) << "one answer for the whole run";
    // This run read the dump and its question used up the key, so the next run finds nothing to
    // report. Only a crash read after the question still leaves the key set.
    nextRun();
    EXPECT_EQ(ask(), c.next) << "the run after";
  }
}

TEST_F(CrashHandlerTest, CaughtErrorsAreStoredAndLeaveNothingBehind) {
  // Despite its name the call returns here: it stores the error, with the type of the exception as
  // its name and the message added behind the text of what().
  CaughtError::errorWithException(std::out_of_range("index 3"), "while saving").throwException();
  auto e = handler()->getCurrExpObj();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->exceptionType(), "std::out_of_range");
  EXPECT_EQ(e->causedBy(), "index 3 ***[Message: while saving]");
  EXPECT_EQ(e->excepitonAddress(), "");
  EXPECT_TRUE(e->callStack().contains("CaughtErrorsAreStoredAndLeaveNothingBehind"))
      << e->callStack().toStdString();
  EXPECT_TRUE(e->attachmentList().isEmpty()) << "no crash log for a caught error";

  // An error made from a name keeps the stack text it is given; the thread's own stack does not
  // replace it.
  CaughtError::errorWithName("Mine", "bad state", "frame a\nframe b", "threads").throwException();
  e = handler()->getCurrExpObj();
  EXPECT_EQ(e->exceptionType(), "Mine");
  EXPECT_EQ(e->causedBy(), "bad state");
  EXPECT_EQ(e->callStack(), "frame a\nframe b");
  EXPECT_EQ(stored(), 2);

  // Caught errors pass through the same crash data a real crash uses. Whatever they left there
  // would mix into the next record.
  DxlCrashData* d = DxlCrashData::expData();
  EXPECT_TRUE(d->type.isNull());
  EXPECT_FALSE(d->caughtError);
  EXPECT_FALSE(d->ocThreadInfo);
  CaughtError::errorWithName(QString(), "no name", QString(), QString()).throwException();
  EXPECT_EQ(stored(), 2) << "an error without a name is not stored";
}

// The stack is walked on the thread the error is caught on, and that thread then ends: its
// end must not run a clean-up of the walk's after an instrumented build tore the thread down.
TEST_F(CrashHandlerTest, CaughtErrorsOnThreadsThatEndAreStored) {
  // Errors of three kinds, so that none folds into another.
  const std::vector<std::function<void()>> raise = {
      [] { CaughtError::errorWithException(std::runtime_error("thread"), "its own").throwException(); },
      [] { CaughtError::errorWithException(std::out_of_range("thread"), "its own").throwException(); },
      [] { CaughtError::errorWithException(std::invalid_argument("thread"), "its own").throwException(); },
  };
  for (const auto& r : raise) {
    std::thread caught(r);
    // Joined before the handler is asked, so the thread has ended completely and the current
    // record is the one it made.
    caught.join();
    auto e = handler()->getCurrExpObj();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->causedBy(), "thread ***[Message: its own]");
    EXPECT_FALSE(e->callStack().isEmpty());
  }
  EXPECT_EQ(stored(), 3);
}

// No dump without its signal and time; one cut short after them is the crash as far as it goes.
TEST_F(CrashHandlerTest, DamagedDumpIsDroppedAndOneCutShortIsReadAsFarAsItGoes) {
  DxlCrashData d;
  EXPECT_FALSE(dxlcrashdump::read("garbage", d));
  EXPECT_FALSE(dxlcrashdump::read("KAVRO-CRASH-DUMP 1\nsignal 11\n", d)) << "no time";
  EXPECT_FALSE(dxlcrashdump::read("KAVRO-CRASH-DUMP 1\nsignal 11\ncode 1\naddr 0x0\ntim", d)) << "a time half written";
  // The four cuts are: no end line, half an end line, an end line without its line break, and a
  // maps section never closed, where the word end counts as part of the maps.
  for (const char* cut : {"KAVRO-CRASH-DUMP 1\nsignal 11\ncode 1\naddr 0x0\ntime 5\n",
                          "KAVRO-CRASH-DUMP 1\nsignal 11\ncode 1\naddr 0x0\ntime 5\nen",
                          "KAVRO-CRASH-DUMP 1\nsignal 11\ncode 1\naddr 0x0\ntime 5\nend",
                          "KAVRO-CRASH-DUMP 1\nsignal 11\ncode 1\naddr 0x0\ntime 5\nmaps-begin\nend\n"}) {
    DxlCrashData cutShort;
    ASSERT_TRUE(dxlcrashdump::read(cut, cutShort)) << cut;
    EXPECT_TRUE(cutShort.dumpCutShort) << cut;
    EXPECT_EQ(cutShort.type, "SIGSEGV") << cut;
    EXPECT_TRUE(cutShort.crashlog.contains("Crash Dump: incomplete")) << cut;
  }
  // Read into the object the three failed reads were given; nothing they left may show in the
  // result.
  ASSERT_TRUE(dxlcrashdump::read("KAVRO-CRASH-DUMP 1\nsignal 11\ncode 1\naddr 0x0\ntime 5\nend\n", d));
  EXPECT_FALSE(d.dumpCutShort);
  EXPECT_EQ(d.type, "SIGSEGV");
  // A zero address is written as eighteen zeros, the width of 0x and sixteen digits, without the
  // prefix itself.
  EXPECT_EQ(d.address, "000000000000000000");
  // The dump has no thread lines, so there are no frames to show.
  EXPECT_EQ(d.crashStack(), "empty stack");
}

TEST_F(CrashHandlerTest, FrameLineLayout) {
  DxlCrashAddrInfo f;
  f.index = 3;
  f.addr = 0x10;
  f.moduleName = "kavro";
  f.lineStr = "main + 4";
  // The module name is padded to 30 characters: kavro is 5 long and gets 25 blanks.
  EXPECT_EQ(f.getFullStackLine(), "3  kavro" + QString(25, ' ') + " 0x0000000000000010 main + 4");
  f.moduleName = QString(31, 'm');
  // A name longer than the column is kept whole and pushes the address to the right.
  EXPECT_EQ(f.getFullStackLine(), "3  " + QString(31, 'm') + " 0x0000000000000010 main + 4");
  f.moduleName = QString();
  // Without a name the column is 30 blanks, and one space follows the index instead of two.
  EXPECT_EQ(f.getFullStackLine(), "3 " + QString(30, ' ') + " 0x0000000000000010 main + 4");
}

// The path of a large ELF file this process has mapped, with an address range of it.
static bool mappedLibrary(QString* path, quint64* start, quint64* end, QByteArray* offset = nullptr) {
  auto maps = dxlfile::read("/proc/self/maps", 4 * 1024 * 1024);
  if (!maps) return false;
  for (const QByteArray& line : maps->split('\n')) {
    // A line of maps has the address range, permissions, file offset, device, inode and path.
    // simplified() folds the padding before the path, so that the path becomes the sixth field;
    // anonymous mappings have fewer fields and are skipped.
    const QList<QByteArray> f = line.simplified().split(' ');
    if (f.size() < 6 || !f[1].contains('x') || !f[5].contains("libQt6Core")) continue;
    // The range is two hexadecimal numbers joined by a dash, the end being the first address past
    // the mapping.
    const QList<QByteArray> r = f[0].split('-');
    *start = r[0].toULongLong(nullptr, 16);
    *end = r[1].toULongLong(nullptr, 16);
    *path = QString::fromUtf8(f[5]);
    if (offset) *offset = f[2];  // the file offset of this executable mapping
    return true;
  }
  return false;
}

// A 50 KB dump whose ten threads run 240 frames each through one large library: every frame
// is a symbol lookup in that file.
static QByteArray craftedDump(const QString& path, quint64 start, quint64 end, const QByteArray& offset) {
  QByteArray d = "KAVRO-CRASH-DUMP 1\nsignal 11\ncode 1\naddr 0x10\ntime 5\ntid 100\n";
  for (int t = 0; t < 10; ++t) {
    // The threads are numbered 100 to 109, so the tid 100 in the header makes the first of them
    // the crashed one.
    d += "thread " + QByteArray::number(100 + t) + " worker\n";
    // The addresses step through the mapping by 4099 bytes and wrap at its end, so each stays
    // inside it. Thread 1, frame 2 is number 242 and lies 242 * 4099 = 991958 bytes in, if the
    // mapping is that long.
    for (int i = 0; i < 240; ++i)
      d += "stack 0x" + QByteArray::number(start + (quint64(t * 240 + i) * 4099) % (end - start), 16) + '\n';
  }
  // A single line in the form of /proc/self/maps. It ties all the addresses to the one library,
  // with the file offset its mapping starts at.
  d += "maps-begin\n" + QByteArray::number(start, 16) + '-' + QByteArray::number(end, 16) + " r-xp " + offset +
       " 00:00 0 " + path.toUtf8() + "\nmaps-end\nend\n";
  return d;
}

TEST_F(CrashHandlerTest, EachLibraryOfADumpIsReadOnceHoweverManyFramesItHas) {
  QString path;
  quint64 start = 0, end = 0;
  QByteArray offset;
  ASSERT_TRUE(mappedLibrary(&path, &start, &end, &offset));
  const QByteArray dump = craftedDump(path, start, end, offset);
  EXPECT_GE(dump.size(), 40000);
  // The test brings its own symbol source so that it can count the files loaded: one for 2400
  // frames.
  DxlElfSymbols symbols;
  dxlcrashdump::ReadOptions options;
  options.symbols = &symbols;
  DxlCrashData d;
  ASSERT_TRUE(dxlcrashdump::read(dump, d, options));
  EXPECT_EQ(symbols.filesLoaded(), 1);
  ASSERT_EQ(d.allThreadInfos.size(), 10);
  EXPECT_EQ(d.allThreadInfos[3].threadStacks.size(), 240);
  EXPECT_TRUE(d.crashThreadInfo);
  int named = 0;
  // A frame whose text begins with 0x found no symbol. The comparison adds 1 for a named frame,
  // and more than a quarter of the 240 must be named, as not every address falls inside a known
  // function.
  for (const auto& f : d.allThreadInfos[3].threadStacks) named += !f.lineStr.startsWith("0x");
  EXPECT_GT(named, 60) << "frames are named from the library's symbols";
  // Parsed on its own, without reading any file.
  DxlCrashData bare;
  // With this source no library is opened, so the frames keep their bare addresses while the dump
  // itself still reads.
  options.symbols = DxlSymbolSource::none();
  ASSERT_TRUE(dxlcrashdump::read(dump, bare, options));
  EXPECT_TRUE(bare.allThreadInfos[0].threadStacks[1].lineStr.startsWith("0x"));
}

TEST_F(CrashHandlerTest, DumpsThatCannotBeReadAreSetAsideAndTheRestStored) {
  const QString folder = DxlFilePersistHandler::sharedInstance()->folderPath();
  QString lib;
  quint64 start = 0, end = 0;
  ASSERT_TRUE(mappedLibrary(&lib, &start, &end));
  const QByteArray good = "KAVRO-CRASH-DUMP 1\nsignal 11\ncode 1\naddr 0x10\ntime 5\ntid 7\nend\n";
  struct Case {
    const char* name;
    QByteArray bytes;
    bool stored;
  };
  // The fourth dump is the good one with 70 KB behind it, so that only its size speaks against it.
  // In the second the literal is split after \x7f because the E that follows would be taken as
  // another hexadecimal digit.
  const QList<Case> cases = {
      {".raw_crash_1-1.dump", good, true},
      {".raw_crash_2-1.dump", "\x7f" "ELF garbage", false},
      {".raw_crash_3-1.dump", "KAVRO-CRASH-DUMP 1\nsignal 11\n", false},  // cut before its time
      {".raw_crash_4-1.dump", good + QByteArray(70 * 1024, 'x'), false},   // over the size cap
      {".raw_crash_5-1.dump", QByteArray(), false},
  };
  for (const Case& c : cases) ASSERT_TRUE(dxlfile::write(folder + '/' + c.name, c.bytes));
  DxlDumpLimits limits;
  limits.maxBytes = 64 * 1024;
  EXPECT_EQ(handler()->processPendingDumps(limits), 1);
  for (const Case& c : cases) {
    // The original name is gone in either case; the set-aside name exists just for the dumps that
    // were not stored.
    EXPECT_FALSE(QFile::exists(folder + '/' + c.name)) << c.name;
    EXPECT_EQ(QFile::exists(folder + '/' + c.name + DxlCrashHandler::kSetAsideSuffix), !c.stored) << c.name;
  }
  EXPECT_EQ(stored(), 1);

  // The crafted dump, given no time to read: set aside, not read again at the next start.
  const QString crafted = folder + "/.raw_crash_6-1.dump";
  ASSERT_TRUE(dxlfile::write(crafted, craftedDump(lib, start, end, "00000000")));
  // The crafted dump is about 50 KB and so under the 64 KB cap still in force; it is the time
  // limit that refuses it.
  limits.maxMilliseconds = 0;
  EXPECT_EQ(handler()->processPendingDumps(limits), 0);
  EXPECT_TRUE(QFile::exists(crafted + DxlCrashHandler::kSetAsideSuffix));
  // The default limits apply here, yet the dump is not tried again, because its new name takes it
  // out of the pending ones.
  EXPECT_EQ(handler()->processPendingDumps(), 0);
  EXPECT_EQ(stored(), 1);
}

TEST_F(CrashHandlerTest, ADumpWhoseReadingEndedItsReaderIsSetAsideAnyOtherIsReadAgain) {
  const QString folder = DxlFilePersistHandler::sharedInstance()->folderPath();
  const QByteArray good = "KAVRO-CRASH-DUMP 1\nsignal 11\ncode 1\naddr 0x10\ntime 5\ntid 7\nend\n";
  // Run 9-9 was reading dump 1 on thread 42 and crashed in that thread; run 8-8 was reading
  // dump 2 on thread 43 and crashed in thread 44.
  ASSERT_TRUE(dxlfile::write(folder + "/.raw_crash_1-1.dump.reading-.raw_crash_9-9-42", good));
  // The tid equals the 42 at the end of the first reading name: the thread that was reading dump 1
  // is the one that crashed, so dump 1 is held to be the cause.
  ASSERT_TRUE(dxlfile::write(folder + "/.raw_crash_9-9.dump", "KAVRO-CRASH-DUMP 1\nsignal 11\ntime 6\ntid 42\nend\n"));
  ASSERT_TRUE(dxlfile::write(folder + "/.raw_crash_2-1.dump.reading-.raw_crash_8-8-43", good));
  // Thread 44 crashed while thread 43 was reading, so dump 2 is not to blame and gets read again.
  ASSERT_TRUE(dxlfile::write(folder + "/.raw_crash_8-8.dump", "KAVRO-CRASH-DUMP 1\nsignal 11\ntime 7\ntid 44\nend\n"));
  EXPECT_EQ(handler()->processPendingDumps(), 3) << "dump 2 and both runs' own crashes";
  EXPECT_TRUE(QFile::exists(folder + "/.raw_crash_1-1.dump" + DxlCrashHandler::kSetAsideSuffix));
  // The names begin with a dot, and without the Hidden filter the list would be empty whatever is
  // left.
  const QStringList left = QDir(folder).entryList({".raw_crash_*"}, QDir::Files | QDir::Hidden);
  EXPECT_EQ(left, QStringList{".raw_crash_1-1.dump" + DxlCrashHandler::kSetAsideSuffix});
}

// Programs that share a home start together: a dump another one is reading (its lock held)
// is neither taken over as a dead reader's nor read a second time.
TEST_F(CrashHandlerTest, ADumpAnotherProgramIsReadingIsLeftToIt) {
  const QString folder = DxlFilePersistHandler::sharedInstance()->folderPath();
  const QByteArray good = "KAVRO-CRASH-DUMP 1\nsignal 11\ncode 1\naddr 0x10\ntime 5\ntid 7\nend\n";
  const QString beingRead = folder + "/.raw_crash_1-1.dump.reading-.raw_crash_9-9-42";
  const QString waiting = folder + "/.raw_crash_2-1.dump";
  ASSERT_TRUE(dxlfile::write(beingRead, good));
  // Another signal than the first dump's gives the crash another type and so another identity,
  // which makes two records of the two dumps.
  ASSERT_TRUE(dxlfile::write(waiting, "KAVRO-CRASH-DUMP 1\nsignal 7\ncode 2\naddr 0x20\ntime 6\ntid 8\nend\n"));
  {
    // The locks are held until the end of this block. Leaving it stands for the other program
    // having gone.
    const auto reader = dxlfile::FileLock::tryTake(beingRead);
    const auto other = dxlfile::FileLock::tryTake(waiting);
    ASSERT_TRUE(reader && other);
    EXPECT_EQ(handler()->processPendingDumps(), 0);
    EXPECT_TRUE(QFile::exists(beingRead));
    EXPECT_TRUE(QFile::exists(waiting));
    EXPECT_EQ(stored(), 0);
  }
  // Their reader gone without finishing: both are read now, once each.
  EXPECT_EQ(handler()->processPendingDumps(), 2);
  EXPECT_EQ(stored(), 2);
  EXPECT_EQ(handler()->processPendingDumps(), 0);
  EXPECT_TRUE(QDir(folder).entryList({".raw_crash_*"}, QDir::Files | QDir::Hidden).isEmpty());
}

// Set-aside files are for a person to look at, not to fill the disk: a few, for a while.
TEST_F(CrashHandlerTest, SetAsideFilesAreCappedInNumberAndAge) {
  const QString folder = DxlFilePersistHandler::sharedInstance()->folderPath();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  auto place = [&](const QString& name, int hours) {
    ASSERT_TRUE(dxlfile::write(folder + '/' + name, "KAVRO-CRASH-DUMP 1\n"));
    QFile f(folder + '/' + name);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // The age is judged by the modification time, which has to be set after the write because
    // writing renews it.
    ASSERT_TRUE(f.setFileTime(now.addSecs(-qint64(hours) * 3600), QFileDevice::FileModificationTime));
  };
  // QDir::Time sorts the newest first, the order both comparisons below rely on.
  auto left = [&] { return QDir(folder).entryList({"*.setaside"}, QDir::Files | QDir::Hidden, QDir::Time); };
  // Fewer than the cap: only the ones past the age go.
  place(".raw_crash_1-1.dump.setaside", 2);
  // A set-aside crash record ages as a dump does. This one, 29 days old, stays, while the next, 31
  // days old, goes.
  place(".crash_20251212120000.data.setaside", 29 * 24);
  place(".raw_crash_2-2.dump.setaside", 31 * 24);
  place(".raw_crash_3-3.dump.setaside", 400 * 24);
  handler()->processPendingDumps();
  EXPECT_EQ(left(), (QStringList{".raw_crash_1-1.dump.setaside", ".crash_20251212120000.data.setaside"}));
  // More than the cap: the newest stay.
  QStringList newest;
  for (int i = 0; i < 10; ++i) {
    place(QString(".raw_crash_%1-%1.dump.setaside").arg(100 + i), 1);
    // Each file is newer than the one before, so putting it in front keeps this list in the order
    // of left().
    newest.prepend(QString(".raw_crash_%1-%1.dump.setaside").arg(100 + i));
    QFile f(folder + '/' + newest.first());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // One second apart, so that the order is definite. All ten are newer than the two files that
    // survived above, which therefore make way too.
    ASSERT_TRUE(f.setFileTime(now.addSecs(-3600 + i), QFileDevice::FileModificationTime));
  }
  handler()->processPendingDumps();
  EXPECT_EQ(left(), newest.mid(0, dxlfile::kMaxSetAside));
}

TEST_F(CrashHandlerTest, EverythingWrittenIsPrivateWhateverTheUmask) {
  // A umask of 0 takes no permission away, so the modes found below are those the code asked for.
  // It holds for the whole process and is put back before the checks.
  const mode_t previous = ::umask(0);
  // The store and the model start afresh and the folder is removed, so that everything is created
  // under this umask; what existed before would have kept its old mode.
  DxlFilePersistHandler::resetForTesting();
  DxlModelBase::resetForTesting();
  const QString dxl = platform::folders::appData() + "/.dxl";
  QDir(dxl).removeRecursively();
  DxlModelBase::getDefualtAnaModel()->persistKey("probe", true);
  capture({"kavro"});
  EXPECT_TRUE(handler()->crashHapped());
  DxlSigHandler::setDumpFolder(DxlFilePersistHandler::sharedInstance()->folderPath());
  ::umask(previous);
  int files = 0;
  QDirIterator it(dxl, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  struct stat st{};
  // The iterator gives the entries below the folder but not the folder itself, which is checked
  // here on its own.
  ASSERT_EQ(::stat(QFile::encodeName(dxl).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << dxl.toStdString();
  while (it.hasNext()) {
    const QString p = it.next();
    ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &st), 0);
    // The mask drops the file type and keeps the set-id and sticky bits, so none of those may be
    // set either.
    EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << p.toStdString();
    files += S_ISREG(st.st_mode);
  }
  // Keeps the loop above from passing because it found nothing.
  EXPECT_GE(files, 2) << "the key store and the crash at least";
}

TEST_F(CrashHandlerTest, AStoredDumpTellsItsRunAndMachineNotThoseOfTheReader) {
  // The reader's root flag, as measured and as its model holds it; the crashed run's is the
  // other one.
  const bool readerReet = DxlDeviceUtil::isReet();
  // The dump below carries the opposite value, so the record can be right only if it takes the
  // flag from the dump, whichever user runs the test.
  DxlModelBase::getDefualtAnaModel()->setIsReet(readerReet);
  // A run that went to the background after its last resume, told a server time an hour
  // behind, on a machine with its own facts at the crash.
  QByteArray dump =
      "KAVRO-CRASH-DUMP 1\nsignal 11\ncode 1\naddr 0x10\ntime 1765500060000\ntid 7\n"
      "fact.cpuBusy 50\nfact.cpuTotal 200\nfact.freeMemory 123456\nfact.freeSpace 789\nfact.freeSDCard -1\n"
      "context-begin\nstartTime\t1765500000000\nresumeTime\t1765500010000\nbackGroundTime\t1765500020000\n"
      "lastRecordTime\t1765500020000\nserverTimeDelta\t-3600000\nsessionId\trun-7\n"
      "isReet\t" + QByteArray(readerReet ? "0" : "1") + "\nattachLog\tthe crashed run's\\nlog\n";
  // One event more than is kept: e0 to e100 are 101, so e0 falls out and e1 comes first.
  for (int i = 0; i < 101; ++i) dump += "event\te" + QByteArray::number(i) + '\n';
  dump += "context-end\nend\n";
  ASSERT_TRUE(dxlfile::write(DxlFilePersistHandler::sharedInstance()->folderPath() + "/.raw_crash_7-7.dump", dump));
  // The reader runs unprivileged with a log of its own.
  handler()->setAttachLog("the reader's log");
  ASSERT_EQ(handler()->processPendingDumps(), 1);
  auto e = handler()->getCurrExpObj();
  ASSERT_TRUE(e);
  const DxlStringMap v = *e->valueMap();
  // The load is worked out from the dump's two counters: 50 busy of 200 in total is 25 percent.
  EXPECT_EQ(v.value("A8"), "25.000000");
  EXPECT_EQ(v.value("A9"), "123456.000000");
  EXPECT_EQ(v.value("A11"), "789.000000");
  EXPECT_EQ(v.value("A10"), "-1.000000");
  EXPECT_EQ(v.value("A36"), "true");
  EXPECT_EQ(v.value("A13"), readerReet ? "false" : "true") << "the crashed run's root flag";
  // The dump holds one entry on a line, so the line break inside the log is written as a backslash
  // and an n, and turned back on reading.
  EXPECT_EQ(v.value("attachDatas"), "the crashed run's\nlog");
  // The crash time is moved to the server's clock by adding the run's own difference, here minus
  // one hour.
  EXPECT_EQ(e->cashTime(), 1765500060000 - 3600000);
  EXPECT_EQ(e->sessionInfo()->sessionId(), "run-7");
  const QStringList events = e->sessionInfo()->events().value_or(QStringList());
  ASSERT_EQ(events.size(), 100) << "the latest hundred";
  EXPECT_EQ(events.first(), "e1");
  EXPECT_EQ(events.last(), "e100");
  const QString log = QString::fromUtf8(e->attachmentList().value(0)->data());
  // The last record was at 1765500020000 and the crash at 1765500060000, 40000 ms later. Both are
  // times of the device, so the server's difference plays no part.
  EXPECT_TRUE(log.contains("SDK server time delta: -3600 s\nlast record time delta : 40000 ms\n")) << log.toStdString();
  // The times in the dump are milliseconds, but the text is made from seconds, hence the three
  // digits fewer.
  EXPECT_TRUE(log.contains("SDK enter background time: " +
                           DxlDeviceUtil::getFullTimeStrBy(1765500020) + "\nSDK resume time: " +
                           DxlDeviceUtil::getFullTimeStrBy(1765500010) + "\n")) << log.toStdString();
}

TEST_F(CrashHandlerTest, ADumpsFramesAreNamedAsItsRunChose) {
  QString lib;
  quint64 start = 0, end = 0;
  QByteArray offset;
  ASSERT_TRUE(mappedLibrary(&lib, &start, &end, &offset));
  const QString module = QFileInfo(lib).fileName();
  // Inside a function of the library.
  const QByteArray inLib = "0x" + QByteArray::number(quint64(reinterpret_cast<quintptr>(&qVersion)) + 2, 16);
  struct Case {
    const char* context;
    bool named;
  };
  // Symbols off: the program's own frames (procName) stay unnamed, other modules' are named.
  for (const Case& c : {Case{"", true}, Case{"needSymbol\t0\nprocName\t%M\n", false},
                        Case{"needSymbol\t0\nprocName\tother\n", true}, Case{"needSymbol\t0\n", false},
                        Case{"needSymbol\t1\nprocName\t%M\n", true}}) {
    SCOPED_TRACE(c.context);
    // %M stands for the library's file name, which makes the library pass for the program itself.
    // With symbols off and no procName given, the frame stays unnamed as well.
    const QByteArray context = QByteArray(c.context).replace("%M", module.toUtf8());
    const QByteArray dump = "KAVRO-CRASH-DUMP 1\nsignal 11\ncode 1\naddr 0x10\ntime 5\ntid 7\nentry 2\n"
                            "exctype std::logic_error\nexcwhat broken\nexcframe " + inLib + "\n"
                            "thread 7 main\nstack " + inLib + "\nstack 0x10\nstack " + inLib + "\n"
                            "context-begin\n" + context + "context-end\n"
                            "maps-begin\n" + QByteArray::number(start, 16) + '-' + QByteArray::number(end, 16) +
                            " r-xp " + offset + " 00:00 0 " + lib.toUtf8() + "\nmaps-end\nend\n";
    DxlCrashData d;
    ASSERT_TRUE(dxlcrashdump::read(dump, d));
    ASSERT_EQ(d.allThreadInfos.size(), 1);
    const auto& frames = d.allThreadInfos[0].threadStacks;
    ASSERT_EQ(frames.size(), 2) << "an address in no image gives no frame";
    EXPECT_EQ(frames[1].index, 2) << "its position stays used";
    EXPECT_EQ(frames[0].moduleName, module);
    EXPECT_EQ(!frames[0].lineStr.startsWith("0x"), c.named) << frames[0].lineStr.toStdString();
    ASSERT_TRUE(d.exp);
    EXPECT_EQ(d.exp->name, "std::logic_error");
    EXPECT_EQ(d.exp->reason, "broken");
    // The exception's own frame is kept apart from the two frames of the thread's stack.
    EXPECT_EQ(d.exp->callStackReturnAddresses.size(), 1);
    ASSERT_TRUE(d.ocThreadInfo);
    // Handled twice: the log shows what the first handling gathered, the frames of each thread.
    EXPECT_TRUE(d.crashlog.contains("Last Exception :\nException Type: std::logic_error(SIGSEGV)\n"
                                    "Exception Codes: broken at 0x0000000000000010\nHighlighted Thread: 0\n"
                                    "\nThread 0 name: main\nThread 0:\n0  " + module))
        << d.crashlog.toStdString();
  }
}

TEST_F(CrashHandlerTest, ARunThatWroteItsCrashTwiceIsStoredOnce) {
  const QString folder = DxlFilePersistHandler::sharedInstance()->folderPath();
  // The first entry faulted while writing (cut short); the second wrote the crash again.
  ASSERT_TRUE(dxlfile::write(folder + "/.raw_crash_5-5.dump", "KAVRO-CRASH-DUMP 1\nsignal 11\ncode 1\ntime 5\ntid 7\n"));
  ASSERT_TRUE(dxlfile::write(folder + "/.raw_crash_5-5-again.dump",
                             "KAVRO-CRASH-DUMP 1\nsignal 7\ncode 2\ntime 6\ntid 7\nentry 2\nend\n"));
  EXPECT_EQ(handler()->processPendingDumps(), 1);
  auto e = handler()->getCurrExpObj();
  ASSERT_TRUE(e);
  // Signal 7, which only the second dump has, so this shows which of the two was stored.
  EXPECT_EQ(e->exceptionType(), "SIGBUS");
  EXPECT_TRUE(QString::fromUtf8(e->attachmentList().value(0)->data()).contains("Last Exception :\n"));
  EXPECT_TRUE(QFile::exists(folder + "/.raw_crash_5-5.dump" + DxlCrashHandler::kSetAsideSuffix));
  EXPECT_EQ(stored(), 1);
}

TEST_F(CrashHandlerTest, AWholeDumpIsStoredWhenItsSecondDumpIsNot) {
  const QString folder = DxlFilePersistHandler::sharedInstance()->folderPath();
  // The run ended while its second entry wrote (another signal, the watchdog): the first
  // dump is the crash.
  const QByteArray first = "KAVRO-CRASH-DUMP 1\nsignal 11\ncode 1\ntime 5\ntid 7\nend\n";
  int run = 10;
  // The second dump is empty, stops before its thread, or stops within its end line. None of them
  // is whole, so the first dump wins each time, and its signal 11 shows in the record.
  for (const QByteArray& again : {QByteArray(), QByteArray("KAVRO-CRASH-DUMP 1\nsignal 7\ncode 2\ntime 6\n"),
                                  QByteArray("KAVRO-CRASH-DUMP 1\nsignal 7\ncode 2\ntime 6\ntid 7\nentry 2\nen")}) {
    SCOPED_TRACE(again.constData());
    // A new number in each round, so that a file set aside in one cannot satisfy the checks of the
    // next.
    const QString base = folder + QStringLiteral("/.raw_crash_%1-1").arg(++run);
    ASSERT_TRUE(dxlfile::write(base + ".dump", first));
    ASSERT_TRUE(dxlfile::write(base + "-again.dump", again));
    EXPECT_EQ(handler()->processPendingDumps(), 1);
    auto e = handler()->getCurrExpObj();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->exceptionType(), "SIGSEGV");
    // The first dump was read and stored, so it leaves no set-aside file; only the unfinished
    // second one does.
    EXPECT_FALSE(QFile::exists(base + ".dump" + DxlCrashHandler::kSetAsideSuffix));
    EXPECT_TRUE(QFile::exists(base + "-again.dump" + DxlCrashHandler::kSetAsideSuffix));
  }
}

}  // namespace
