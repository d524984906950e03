// Crash capture end to end: a child process that installed the reporter dies; the next
// launch (this process) turns its dump into one stored crash of that run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

#include "crashreporter/DxlCrashDump.h"
#include "crashreporter/DxlCrashHandler.h"
#include "crashreporter/store/DxlFilePersistHandler.h"
#include "crashreporter/util/DxlFileIO.h"
#include "crashreporter/util/DxlModelBase.h"
#include "crashreporter/DxlSigHandler.h"
#include "crashreporter/DxlThreadStacks.h"
#include "platform/foundation/Folders.h"
#include "support/Sanitizers.h"
#include "support/TestEnvironment.h"

namespace {

class CrashCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    DxlFilePersistHandler::resetForTesting();
    DxlModelBase::resetForTesting();
    DxlCrashHandler::resetForTesting();
    QDir(platform::folders::appData() + "/.dxl").removeRecursively();
  }
  void TearDown() override {
    DxlFilePersistHandler::resetForTesting();
    DxlModelBase::resetForTesting();
    DxlCrashHandler::resetForTesting();
  }

  // Runs the child; its process id. It must end by the signal within 30 seconds. `whileUp`
  // runs once the child said its process id.
  qint64 runChild(const char* mode, bool expectCrash = true, std::function<void(qint64)> whileUp = {}) {
    QProcess child;
    child.setProcessEnvironment(kavro::testing::crashingChildEnvironment());
    child.start(KAVRO_CRASH_CHILD, {mode});
    if (whileUp) {
      EXPECT_TRUE(child.waitForReadyRead(30000));
      whileUp(child.readLine().trimmed().toLongLong());
    }
    EXPECT_TRUE(child.waitForFinished(30000)) << mode << " did not end within 30 s";
    childLog_ = QString::fromUtf8(child.readAllStandardError());
    EXPECT_EQ(child.exitStatus(), expectCrash ? QProcess::CrashExit : QProcess::NormalExit) << childLog_.toStdString();
    childOut_ = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    return childOut_.section('\n', 0, 0).toLongLong();
  }
  // What the last child wrote to standard error and standard output.
  QString childLog_, childOut_;

  // The stored crash of a child whose named thread ran off its stack: that thread's frames.
  void expectOverflowOn(const char* mode, const QString& threadName) {
    runChild(mode);
    auto e = theStoredCrash();
    ASSERT_TRUE(e) << childLog_.toStdString();
    EXPECT_EQ(e->exceptionType(), "SIGSEGV");
    EXPECT_TRUE(e->callStack().contains("kavroCrashChildRecurse")) << e->callStack().toStdString();
    const QString log = crashLog(*e);
    const QRegularExpressionMatch crashed =
        QRegularExpression("Thread (\\d+) Name: " + threadName + "\nThread \\1 Crashed: \n").match(log);
    ASSERT_TRUE(crashed.hasMatch()) << log.toStdString();
    const QString frames = log.mid(crashed.capturedEnd(), log.indexOf("\n\n", crashed.capturedEnd()) - crashed.capturedEnd());
    EXPECT_GE(frames.count("kavroCrashChildRecurse"), 100) << frames.toStdString();
  }

  // Each thread of a crash log: its header line and its frame lines.
  static QList<QStringList> threadsOf(const QString& log) {
    QList<QStringList> threads;
    bool inThread = false;
    for (const QString& line : log.split('\n')) {
      if (QRegularExpression("^Thread \\d+( Crashed)?: $").match(line).hasMatch()) {
        threads.append({line});
        inThread = true;
      } else if (line.isEmpty()) {
        inThread = false;
      } else if (inThread) {
        threads.last().append(line);
      }
    }
    return threads;
  }

  std::shared_ptr<DxlExpObj> theStoredCrash() {
    EXPECT_EQ(DxlCrashHandler::sharedInstance()->processPendingDumps(), 1);
    auto crashes = DxlFilePersistHandler::sharedInstance()->getAllCrashed(10);
    EXPECT_EQ(crashes.size(), 1);
    EXPECT_TRUE(dumps().isEmpty()) << "the dump is gone once stored";
    return crashes.isEmpty() ? nullptr : crashes[0];
  }

  static QStringList dumps() {
    return QDir(DxlFilePersistHandler::sharedInstance()->folderPath())
        .entryList({".raw_crash_*"}, QDir::Files | QDir::Hidden);
  }
  static QString crashLog(const DxlExpObj& e) {
    for (const auto& a : e.attachmentList())
      if (a->fileName() == "crash.log") return QString::fromUtf8(a->data());
    return QString();
  }
};

TEST_F(CrashCapture, SegmentationFaultBecomesTheRunsStoredCrash) {
  const qint64 pid = runChild("segv");
  ASSERT_GT(pid, 0);
  auto e = theStoredCrash();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->exceptionType(), "SIGSEGV");
  EXPECT_EQ(e->causedBy(), "SEGV_MAPERR");
  EXPECT_EQ(e->excepitonAddress(), "0x0000000000000010");
  EXPECT_EQ(e->crashType(), "100");
  EXPECT_EQ(e->valueMap()->value("A33"), QString::number(pid));
  EXPECT_EQ(e->valueMap()->value("A34"), "crash_child");
  EXPECT_EQ(e->userId(), "child-user");
  EXPECT_EQ(e->deviceId(), "child-device");
  EXPECT_TRUE(e->callStack().contains("kavroCrashChildSegfault")) << e->callStack().toStdString();
  EXPECT_TRUE(e->callStack().contains(" main + ")) << e->callStack().toStdString();
  EXPECT_EQ(e->appInfo()->processName(), "crash_child");
  EXPECT_EQ(e->appInfo()->processUUID().size(), 32);
  const QString log = crashLog(*e);
  EXPECT_TRUE(log.contains("Exception Type: SIGSEGV\nException Codes: SEGV_MAPERR at 0x0000000000000010\n"));
  EXPECT_TRUE(log.contains(QString("Process: crash_child [%1]").arg(pid)));
  EXPECT_TRUE(log.contains(" Crashed: \n"));
  EXPECT_TRUE(log.contains("crashed with X86_64 Thread State:"));
  EXPECT_TRUE(log.contains("+crash_child")) << "the main executable's image line";
  EXPECT_TRUE(DxlCrashHandler::sharedInstance()->isLastCloseByCrash());
  // The handler said what it caught, and the session's last event is its own.
  EXPECT_TRUE(childLog_.contains("<INFO> DXL: catch a fatal signal: 11 [11, 0, 1]\n")) << childLog_.toStdString();
  ASSERT_TRUE(e->sessionInfo()->events());
  EXPECT_EQ(e->sessionInfo()->events()->value(e->sessionInfo()->events()->size() - 1),
            "sdk handle signal: 11 info(11, 0, 1)");
}

// The start right after a crash knows it from its install on, before its launch has stored
// what the crashed run left; the start after that one does not, though the crash is still
// stored (nothing sent it anywhere).
TEST_F(CrashCapture, OnlyTheRunRightAfterACrashSaysItsLastRunEndedByACrash) {
  runChild("segv");
  runChild("last-close", false);
  EXPECT_EQ(childOut_.section('\n', 1).toStdString(), "last=1 after=1 stored=1") << childLog_.toStdString();
  runChild("last-close", false);
  EXPECT_EQ(childOut_.section('\n', 1).toStdString(), "last=0 after=0 stored=1") << childLog_.toStdString();
}

TEST_F(CrashCapture, UncaughtExceptionIsStoredWithItsTypeAndMessage) {
  const qint64 pid = runChild("throw");
  auto e = theStoredCrash();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->exceptionType(), "std::out_of_range(SIGABRT)");
  EXPECT_TRUE(e->causedBy().contains("vector::_M_range_check")) << e->causedBy().toStdString();
  EXPECT_EQ(e->valueMap()->value("A33"), QString::number(pid));
  EXPECT_TRUE(e->callStack().contains("kavroCrashChildThrow")) << e->callStack().toStdString();
  EXPECT_TRUE(crashLog(*e).contains("Last Exception Backtrace :\n"));
}

TEST_F(CrashCapture, AbortIsStoredWithTheAbortingFrame) {
  const qint64 pid = runChild("abort");
  auto e = theStoredCrash();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->exceptionType(), "SIGABRT");
  EXPECT_EQ(e->causedBy(), "-6") << "a code the table does not know stays a number";
  EXPECT_EQ(e->valueMap()->value("A33"), QString::number(pid));
  EXPECT_TRUE(e->callStack().contains("kavroCrashChildAbort")) << e->callStack().toStdString();
}

TEST_F(CrashCapture, TheReportersOwnTestFailuresEndTheRunThroughTheCrashPath) {
  // The run's locale reaches the record as its country.
  const QByteArray lcAll = qgetenv("LC_ALL");
  qputenv("LC_ALL", "fr_FR.UTF-8");
  struct Case {
    const char* mode;
    const char* type;
    const char* reason;
  };
  for (const Case& c : {Case{"test-ns", "std::out_of_range(SIGABRT)", "(which is 2) >= this->size() (which is 1)"},
                        Case{"test-cxx", "std::runtime_error(SIGABRT)", "[Test] c++ error"}}) {
    SCOPED_TRACE(c.mode);
    runChild(c.mode);
    auto e = theStoredCrash();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->exceptionType(), c.type);
    EXPECT_TRUE(e->causedBy().contains(c.reason)) << e->causedBy().toStdString();
    EXPECT_EQ(e->valueMap()->value("A17"), "FR");
    EXPECT_TRUE(DxlFilePersistHandler::sharedInstance()->deleteCrash(e));
  }
  if (lcAll.isNull())
    qunsetenv("LC_ALL");
  else
    qputenv("LC_ALL", lcAll);
}

TEST_F(CrashCapture, IgnoredBrokenPipeIsNoCrash) {
  runChild("pipe", false);
  EXPECT_TRUE(dumps().isEmpty());
  EXPECT_EQ(DxlCrashHandler::sharedInstance()->processPendingDumps(), 0);
  DxlFilePersistHandler::sharedInstance()->loadAllDatas();
  EXPECT_FALSE(DxlFilePersistHandler::sharedInstance()->hasCrash());
}

// The kernel can run the handler of a thread that ran off its stack only on a stack of its
// own: one registered at the install for a thread that already ran, one a library's new thread
// brings along.
TEST_F(CrashCapture, AStackOverflowOnAThreadThatRanBeforeTheInstallIsStored) {
  expectOverflowOn("overflow-early", "kavro-early");
}

TEST_F(CrashCapture, AStackOverflowOnAThreadALibraryStartedLaterIsStored) {
  expectOverflowOn("overflow-library", "kavro-library");
}

TEST_F(CrashCapture, EveryThreadHasAnAlternateStackOnceTheHandlerIsIn) {
  std::atomic<int> go{0}, before{-1};
  std::thread early([&] {
    while (go.load() == 0) usleep(1000);
    before = dxlstacks::threadHasStack();
  });
  ASSERT_TRUE(DxlSigHandler::install());
  go = 1;
  early.join();
  EXPECT_EQ(before.load(), 1) << "a thread that ran before the install";
  EXPECT_TRUE(dxlstacks::threadHasStack()) << "the installing thread";
  int later = -1;
  std::thread([&] { later = dxlstacks::threadHasStack(); }).join();
  EXPECT_EQ(later, 1) << "a thread started after";
  // (Atomic: Qt's wait hands the thread's end over inside Qt.)
  std::atomic<int> ofQt{-1};
  std::unique_ptr<QThread> qt(QThread::create([&] { ofQt = dxlstacks::threadHasStack(); }));
  qt->start();
  ASSERT_TRUE(qt->wait(30000));
  EXPECT_EQ(ofQt.load(), 1) << "a thread Qt started";
  EXPECT_TRUE(DxlSigHandler::uninstall());
}

// A strategy file that does not read is no strategy: reporting stays on.
TEST_F(CrashCapture, ADamagedStrategyFileLeavesTheReporterOn) {
  DxlFilePersistHandler* store = DxlFilePersistHandler::sharedInstance();
  ASSERT_TRUE(dxlfile::makePrivateFolder(store->folderPath()));
  ASSERT_TRUE(dxlfile::write(store->cmmstrategyFile(), "garbage\n"));
  runChild("settled-segv");
  EXPECT_TRUE(childOut_.contains("installed=1")) << childOut_.toStdString();
  auto e = theStoredCrash();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->exceptionType(), "SIGSEGV");
}

TEST_F(CrashCapture, TheStoredCrashCarriesTheAttachLogOfTheRunThatCrashed) {
  runChild("attach");
  DxlCrashHandler::sharedInstance()->setAttachLog("attached by the reader");
  auto e = theStoredCrash();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->valueMap()->value("attachDatas"), "attached by the crashed run");
}

TEST_F(CrashCapture, TwoCrashingRunsLeaveTwoCrashes) {
  runChild("segv");
  // Its launch reads the first run's dump on a worker while it dies: whatever it had not
  // stored yet is given back, not lost. (Another crash: one of the same hash would replace it.)
  runChild("abort");
  DxlCrashHandler::sharedInstance()->processPendingDumps();
  EXPECT_TRUE(dumps().isEmpty()) << dumps().join(' ').toStdString();
  EXPECT_EQ(DxlFilePersistHandler::sharedInstance()->getAllCrashed(10).size(), 2);
}

TEST_F(CrashCapture, HandlersInstallOnceAndPutThePreviousActionsBack) {
  struct sigaction before{};
  sigaction(SIGSEGV, nullptr, &before);
  EXPECT_TRUE(DxlSigHandler::install());
  EXPECT_TRUE(DxlSigHandler::checkHandler());
  EXPECT_FALSE(DxlSigHandler::install());
  EXPECT_TRUE(DxlSigHandler::uninstall());
  EXPECT_FALSE(DxlSigHandler::uninstall());
  struct sigaction after{};
  sigaction(SIGSEGV, nullptr, &after);
  EXPECT_EQ(before.sa_handler, after.sa_handler);
  EXPECT_FALSE(DxlSigHandler::checkHandler());
}

TEST_F(CrashCapture, EveryThreadHasItsOwnStackAndEveryModuleItsImage) {
  runChild("threads");
  auto e = theStoredCrash();
  ASSERT_TRUE(e);
  const QString log = crashLog(*e);
  const QList<QStringList> threads = threadsOf(log);
  ASSERT_GE(threads.size(), 4) << log.toStdString();
  QMap<QString, QString> names;
  for (const auto& m : QRegularExpression("Thread (\\d+) Name: (.*)\n").globalMatch(log)) names[m.captured(1)] = m.captured(2);
  int busy = 0, frameless = 0;
  QSet<QString> modules;
  for (const QStringList& t : threads) {
    // A worker of the reporter's own pool that is starting or ending at the fault has every
    // signal blocked for that moment; only the child's own threads are counted.
    const QString name = names.value(QRegularExpression("^Thread (\\d+)").match(t[0]).captured(1));
    if (name == "crash_child" || name == "kavro-deaf") frameless += t.size() == 1;
    if (t.join('\n').contains("kavroCrashChildBusy")) ++busy;
    for (int i = 1; i < t.size(); ++i) {
      const QStringList f = t[i].simplified().split(' ');
      ASSERT_GE(f.size(), 4) << t[i].toStdString();
      // "index module address symbol + offset": every frame lies in a module, and in the
      // program itself (which keeps its symbols) it is named by its function.
      EXPECT_FALSE(f[1].startsWith("0x")) << t[i].toStdString();
      if (f[1] == "crash_child") {
        EXPECT_FALSE(f[3].startsWith("0x")) << t[i].toStdString();
      }
      modules.insert(f[1]);
    }
  }
#if !defined(__SANITIZE_THREAD__)
  // (The thread sanitizer holds a signal sent to a thread until that thread next calls into it,
  // which a thread held for the dump never does: there every other thread has no frames.)
  EXPECT_EQ(busy, 3) << log.toStdString();
  // The thread that takes no signal cannot walk its stack: listed by its name only.
  EXPECT_EQ(frameless, 1) << log.toStdString();
#endif
  EXPECT_TRUE(QRegularExpression("Thread (\\d+) Name: kavro-deaf\nThread \\1: \n\n").match(log).hasMatch())
      << log.toStdString();
  const QString images = log.mid(log.indexOf("Binary Images:\n"));
  for (const QString& m : modules)
    EXPECT_TRUE(images.contains(" " + m + " ") || images.contains("+" + m + " ")) << m.toStdString() << " has no image line\n" << images.toStdString();
}

TEST_F(CrashCapture, TheSameCrashHasTheSameHashAndFoldsWhenMerging) {
  DxlCrashHandler::sharedInstance()->setExpMergeUpload(true);
  QStringList hashes;
  for (int run = 0; run < 2; ++run) {
    runChild("segv");
    EXPECT_EQ(DxlCrashHandler::sharedInstance()->processPendingDumps(), 1);
    hashes << DxlCrashHandler::sharedInstance()->getCurrExpObj()->hash();
  }
  EXPECT_EQ(hashes[0], hashes[1]);
  auto crashes = DxlFilePersistHandler::sharedInstance()->getAllCrashed(10);
  ASSERT_EQ(crashes.size(), 1) << "the repeat folds into the first";
  EXPECT_EQ(crashes[0]->dcount(), 1);
  EXPECT_EQ(crashes[0]->crashType(), "200");
}

TEST_F(CrashCapture, ASignalSentByAnotherProcessRecordsItsSender) {
  runChild("wait", true, [](qint64 pid) { ASSERT_EQ(::kill(pid_t(pid), SIGSEGV), 0); });
  auto e = theStoredCrash();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->exceptionType(), "SIGSEGV");
  EXPECT_EQ(e->excepitonAddress(), "000000000000000000") << "no fault address";
  EXPECT_TRUE(crashLog(*e).contains(QString("Sent by: pid %1, uid %2\n").arg(getpid()).arg(getuid())))
      << crashLog(*e).toStdString();
}

TEST_F(CrashCapture, TheContextIsThatOfTheCrashedRunAtItsCrash) {
  struct Case {
    const char* mode;
    const char* inBackground;
    qint64 serverDelta;
  };
  for (const Case& c : {Case{"background", "true", 0}, Case{"resumed", "false", 5400000}}) {
    SCOPED_TRACE(c.mode);
    runChild(c.mode);
    auto e = theStoredCrash();
    ASSERT_TRUE(e);
    const DxlStringMap v = *e->valueMap();
    EXPECT_EQ(v.value("A36"), c.inBackground);
    const QString log = crashLog(*e);
    for (const char* row : {"SDK start time: ", "SDK enter background time: ", "SDK resume time: "})
      EXPECT_TRUE(log.contains(row)) << row << "\n" << log.toStdString();
    EXPECT_EQ(log.contains("SDK server time delta: 5400 s\n"), c.serverDelta != 0) << log.toStdString();
    EXPECT_EQ(e->cashTime(), e->time() + c.serverDelta) << "the crash time in the server's clock";
    // The last record is the last activation change, 50 ms before the crash.
    const QRegularExpressionMatch m = QRegularExpression("last record time delta : (-?\\d+) ms\n").match(log);
    ASSERT_TRUE(m.hasMatch()) << log.toStdString();
    EXPECT_GE(m.captured(1).toLongLong(), 50);
    EXPECT_LT(m.captured(1).toLongLong(), 20000);
    // The machine's facts, read by the dying process.
    EXPECT_GT(v.value("A9").toDouble(), 0);
    EXPECT_GT(v.value("A11").toDouble(), 0);
    EXPECT_EQ(v.value("A10"), "-1.000000") << "no /User volume here";
    EXPECT_GE(v.value("A8").toDouble(), 0);
    EXPECT_LE(v.value("A8").toDouble(), 100);
    DxlFilePersistHandler::sharedInstance()->deleteCrashes(DxlFilePersistHandler::sharedInstance()->getAllCrashed(10));
  }
}

TEST_F(CrashCapture, TheFiltersAppliedAreThoseInForceAtTheCrash) {
  // The child changed its filters after its install; this run's own filters say the opposite.
  DxlCrashHandler* handler = DxlCrashHandler::sharedInstance();
  struct Case {
    const char* mode;
    QStringList relaunchInclude;
    int stored;
  };
  for (const Case& c : {Case{"excluded", {}, 0}, Case{"included", {"not-this-run"}, 1}}) {
    SCOPED_TRACE(c.mode);
    handler->setIncludeShortNames(c.relaunchInclude);
    runChild(c.mode);
    EXPECT_EQ(handler->processPendingDumps(), c.stored);
    EXPECT_TRUE(dumps().isEmpty()) << "a filtered dump has served too";
    EXPECT_EQ(handler->includeShortNames(), c.relaunchInclude) << "this run's filters stay its own";
    EXPECT_TRUE(handler->excludeShortNames().isEmpty());
    DxlFilePersistHandler::sharedInstance()->deleteCrashes(DxlFilePersistHandler::sharedInstance()->getAllCrashed(10));
  }
}

TEST_F(CrashCapture, WithTheCheckOnAnUncaughtExceptionTakesTheSignalsBack) {
  // Another component took the fatal signals: only with the check does the abort after the
  // exception still reach the reporter.
  runChild("overwritten");
  EXPECT_TRUE(dumps().isEmpty());
  EXPECT_EQ(DxlCrashHandler::sharedInstance()->processPendingDumps(), 0);
  runChild("overwritten-checked");
  EXPECT_TRUE(childLog_.contains("<WARN> DXL: reset the signal handler SUCC")) << childLog_.toStdString();
  auto e = theStoredCrash();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->exceptionType(), "std::out_of_range(SIGABRT)");
}

TEST_F(CrashCapture, SignalsInARowLeaveOneWholeCrash) {
  // Later signals arrive while the first one's dump is being written, on this thread or others.
  const QList<QList<int>> sequences = {{SIGSEGV, SIGSEGV, SIGSEGV, SIGSEGV},
                                       {SIGSEGV, SIGABRT, SIGBUS},
                                       {SIGABRT, SIGBUS, SIGSEGV, SIGABRT, SIGBUS, SIGSEGV}};
  const QMap<int, QString> names = {{SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"}};
  for (const QList<int>& sequence : sequences) {
    QStringList sent;
    for (int sig : sequence) sent << names.value(sig);
    SCOPED_TRACE(sent.join(' ').toStdString());
    runChild("wait", true, [&](qint64 pid) {
      for (int sig : sequence) ASSERT_EQ(::kill(pid_t(pid), sig), 0);
    });
    EXPECT_EQ(DxlCrashHandler::sharedInstance()->processPendingDumps(), 1) << childLog_.toStdString();
    EXPECT_TRUE(dumps().isEmpty()) << "nothing set aside: " << dumps().join(' ').toStdString();
    auto e = DxlCrashHandler::sharedInstance()->getCurrExpObj();
    ASSERT_TRUE(e);
    EXPECT_TRUE(names.values().contains(e->exceptionType())) << e->exceptionType().toStdString();
  }
}

// A dump cut short (its handler faulted again, its run was killed while it wrote) is the
// crash as far as it goes; only one without its signal and time is no crash and set aside.
TEST_F(CrashCapture, ADumpCutShortIsStoredAsFarAsItGoes) {
  runChild("segv");
  const QString folder = DxlFilePersistHandler::sharedInstance()->folderPath();
  ASSERT_EQ(dumps().size(), 1);
  const QString original = folder + '/' + dumps()[0];
  auto whole = dxlfile::read(original, 4 * 1024 * 1024);
  ASSERT_TRUE(whole);
  ASSERT_TRUE(QFile::remove(original));
  const QByteArray& d = *whole;
  // The parts in the order they are written: header, context, registers, the crashed
  // thread's frames, images, the machine, the other threads, the end.
  const QList<QByteArray> order = {"\ntime ", "\ncontext-begin\n", "\nreg rip ", "\nframe ", "\nmaps-begin\n",
                                   "\nfact.freeMemory ", "\nthread ", "\nend\n"};
  for (int i = 1; i < order.size(); ++i) ASSERT_GT(d.indexOf(order[i]), d.indexOf(order[i - 1])) << order[i].data();
  const qsizetype mapsEnd = d.indexOf("maps-end\n");
  // The other threads' stacks are there only when they answered the sampling in time (a loaded
  // machine may leave them out): the cut falls in a stack line, else in a thread's line.
  const qsizetype threads = d.indexOf("\nthread "), stack = d.indexOf("\nstack ", threads);
  const qsizetype inThreads = (stack > 0 ? stack : threads) + 10;
  struct Cut {
    const char* where;
    qsizetype at;
    bool stored;
    bool named;  // its frames have names: the images were written
  };
  const QList<Cut> cuts = {{"before its time", d.indexOf("\ntime "), false, false},
                           {"in its header's last line", d.indexOf("\nentry ") + 4, true, false},
                           {"in its context", d.indexOf("context-begin\n") + 20, true, false},
                           {"in its crashed thread's frames", d.indexOf("\nframe ") + 10, true, false},
                           {"in its module map", d.lastIndexOf('\n', (d.indexOf("maps-begin\n") + mapsEnd) / 2) + 1, true, false},
                           {"in its threads", inThreads, true, true},
                           {"before its end line", d.size() - 4, true, true},
                           {"before the end line's newline", d.size() - 1, true, true}};
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.where);
    ASSERT_GT(c.at, 0);
    const QString path = folder + "/.raw_crash_cut-1.dump";
    ASSERT_TRUE(dxlfile::write(path, d.left(c.at)));
    EXPECT_EQ(DxlCrashHandler::sharedInstance()->processPendingDumps(), c.stored ? 1 : 0);
    EXPECT_TRUE(dumps().isEmpty() || (!c.stored && QFile::remove(path + DxlCrashHandler::kSetAsideSuffix)))
        << dumps().join(' ').toStdString();
    if (!c.stored) continue;
    auto e = DxlCrashHandler::sharedInstance()->getCurrExpObj();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->exceptionType(), "SIGSEGV");
    EXPECT_TRUE(crashLog(*e).contains("Crash Dump: incomplete")) << crashLog(*e).toStdString();
    if (c.named) EXPECT_TRUE(e->callStack().contains("kavroCrashChildSegfault")) << e->callStack().toStdString();
  }
  // A dump a live writer holds locked is left alone until it is let go.
  const QString held = folder + "/.raw_crash_held-1.dump";
  ASSERT_TRUE(dxlfile::write(held, d.left(d.indexOf("\nthread "))));
  {
    const int writer = ::open(QFile::encodeName(held).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    EXPECT_EQ(DxlCrashHandler::sharedInstance()->processPendingDumps(), 0);
    EXPECT_TRUE(QFileInfo::exists(held));
    ::close(writer);
  }
  EXPECT_EQ(DxlCrashHandler::sharedInstance()->processPendingDumps(), 1);
  ASSERT_TRUE(dxlfile::write(original, d));
  EXPECT_EQ(DxlCrashHandler::sharedInstance()->processPendingDumps(), 1) << "the whole dump is the crash";
  EXPECT_FALSE(crashLog(*DxlCrashHandler::sharedInstance()->getCurrExpObj()).contains("Crash Dump: incomplete"));
}

}  // namespace
