// Crash capture end to end: a child process that installed the reporter dies; the next
// launch (this process) turns its dump into one stored crash of that run.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include "crashreporter/DxlCrashHandler.h"
#include "crashreporter/store/DxlFilePersistHandler.h"
#include "crashreporter/util/DxlModelBase.h"
#include "crashreporter/DxlSigHandler.h"
#include "platform/foundation/Folders.h"
#include "support/TestEnvironment.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class CrashCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << "sanitizers own the fatal signals";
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

  // Runs the child; its process id. It must end by the signal within 5 seconds.
  qint64 runChild(const char* mode, bool expectCrash = true) {
    QProcess child;
    child.start(KAVRO_CRASH_CHILD, {mode});
    EXPECT_TRUE(child.waitForFinished(5000)) << mode << " did not end within 5 s";
    EXPECT_EQ(child.exitStatus(), expectCrash ? QProcess::CrashExit : QProcess::NormalExit)
        << child.readAllStandardError().toStdString();
    return child.readAllStandardOutput().trimmed().toLongLong();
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

TEST_F(CrashCapture, IgnoredBrokenPipeIsNoCrash) {
  runChild("pipe", false);
  EXPECT_TRUE(dumps().isEmpty());
  EXPECT_EQ(DxlCrashHandler::sharedInstance()->processPendingDumps(), 0);
  DxlFilePersistHandler::sharedInstance()->loadAllDatas();
  EXPECT_FALSE(DxlFilePersistHandler::sharedInstance()->hasCrash());
}

TEST_F(CrashCapture, TwoCrashingRunsLeaveTwoCrashes) {
  runChild("segv");
  runChild("segv");  // its launch stores the first run's crash
  EXPECT_EQ(DxlCrashHandler::sharedInstance()->processPendingDumps(), 1);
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

}  // namespace
