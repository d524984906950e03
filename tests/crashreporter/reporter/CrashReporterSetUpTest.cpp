// The reporter's set-up calls at launch: what they keep, what they ignore, and installing once.
#include <gtest/gtest.h>

#include "crashreporter/CrashReporter.h"
#include "crashreporter/util/DxlModelBase.h"

namespace {

// CrashReporter is a singleton, so what one test sets would reach the next. Resetting on both
// sides keeps the order of the tests from mattering.
class CrashReporterSetUpTest : public ::testing::Test {
 protected:
  void SetUp() override { CrashReporter::resetForTesting(); }
  void TearDown() override { CrashReporter::resetForTesting(); }
};

TEST_F(CrashReporterSetUpTest, EmptyValuesAreIgnoredAndOthersKept) {
  CrashReporter* r = CrashReporter::sharedInstance();
  r->setChannel("Release");
  r->setChannel("");
  r->setDeviceId("ABC");
  r->setDeviceId(QString());
  r->setUserId("Kavro");
  r->setUserId("");
  r->setBundleId("io.kavro.Kavro");
  r->setBundleId("");
  r->enableBlockMonitor(false, false);
  EXPECT_EQ(r->channel(), "Release");
  EXPECT_EQ(r->deviceIdentifier(), "ABC");
  EXPECT_EQ(r->userId(), "Kavro");
  EXPECT_EQ(r->bundleId(), "io.kavro.Kavro");
  r->enableLog(true);
  EXPECT_EQ(dxlLogLevel, 5);
  r->enableLog(false);
  EXPECT_EQ(dxlLogLevel, 0);
}

TEST_F(CrashReporterSetUpTest, InstallsOnceAndNeverWithABlankKey) {
  CrashReporter* r = CrashReporter::sharedInstance();
  EXPECT_FALSE(r->installWithAppkey(QString()));
  EXPECT_FALSE(r->installWithAppkey(" \t\n "));
  EXPECT_FALSE(r->isInstalled());
  EXPECT_EQ(r->appId(), "");
  EXPECT_TRUE(r->installWithAppkey(" io.kavro.Kavro"));
  EXPECT_EQ(r->appId(), " io.kavro.Kavro") << "the key is kept untrimmed";
  // Milliseconds: a present-day time in seconds has ten digits and would stay far below this
  // bound. The module's start time is in milliseconds too, but ends in three zeros.
  EXPECT_GT(r->startTime(), 1600000000000);
  EXPECT_EQ(DxlModelBase::getDefualtAnaModel()->startTime() % 1000, 0) << "the module keeps whole seconds";
  EXPECT_FALSE(r->installWithAppkey("io.kavro.Kavro"));
  EXPECT_TRUE(r->isInstalled());
}

}  // namespace

#include <QThread>
#include <stdexcept>

#include "ReporterFixture.h"
#include "crashreporter/DxlCrashData.h"
#include "crashreporter/DxlCrashHandler.h"
#include "crashreporter/DxlCrashModule.h"
#include "crashreporter/DxlSigHandler.h"
#include "platform/foundation/Dispatch.h"

namespace {

// The base fixture is set up first and taken down last, so the singletons are reset while its
// environment still exists. Log level 5 lets the INFO lines through that the tests look for.
class CrashReporterLifecycleTest : public ReporterTest {
 protected:
  void SetUp() override {
    ReporterTest::SetUp();
    CrashReporter::resetForTesting();
    dxlLogLevel = 5;
  }
  void TearDown() override {
    // The reporter's own jobs (set-up, uploads) use the singletons the reset deletes.
    EXPECT_TRUE(platform::dispatch::waitForGlobalQueuesForTesting(30000));
    CrashReporter::resetForTesting();
    ReporterTest::TearDown();
  }
  // hasCrash answers from the index in memory, so the index is loaded before it is asked.
  static bool storeHasCrash() {
    DxlFilePersistHandler::sharedInstance()->loadAllDatas();
    return DxlFilePersistHandler::sharedInstance()->hasCrash();
  }
  // Installing can return before the module has started. This polls up to 400 times at 25 ms,
  // about 10 seconds in all, and asks once more so that a start during the last pause still
  // counts.
  static bool waitForStart() {
    for (int i = 0; i < 400 && !DxlCrashModule::sharedInstance()->isStarted(); ++i) QThread::msleep(25);
    return DxlCrashModule::sharedInstance()->isStarted();
  }
};

TEST_F(CrashReporterLifecycleTest, ReportsNeedAnInstalledReporterAndUninstallSwitchesEverythingOff) {
  CrashReporter* r = CrashReporter::sharedInstance();
  // Before the install a report is dropped with a log line, and nothing reaches the store.
  r->reportError("Mine", "bad state", {"frame a"}, "threads");
  r->reportException(std::out_of_range("index 3"), "while saving");
  EXPECT_FALSE(storeHasCrash());
  EXPECT_TRUE(logged("The sdk has not been initilized"));
  EXPECT_FALSE(r->checkAndUpload());

  ASSERT_TRUE(r->installWithAppkey("io.kavro.test"));
  ASSERT_TRUE(waitForStart());
  // The module outlives the uninstall: the same pointer is used below to see it disabled and then
  // enabled again by the second install.
  DxlCrashModule* module = DxlCrashModule::sharedInstance();
  EXPECT_TRUE(module->isEnabled());
  EXPECT_TRUE(module->isObserving());
  r->reportError("Mine", "bad state", {"frame a", "frame b"}, "threads");
  EXPECT_TRUE(storeHasCrash());
  EXPECT_TRUE(logged("<INFO> DXL: Report an Error: \n { \nMine : bad state \nTrace Stack: \nframe a\nframe b  \n}"));

  r->uninstall();
  EXPECT_FALSE(r->isInstalled());
  EXPECT_FALSE(module->isEnabled());
  EXPECT_FALSE(module->isObserving()) << "activations are no longer followed";
  EXPECT_FALSE(r->checkSignalHandler());
  r->uninstall();
  EXPECT_TRUE(logged("<WARN> DXL: crash reporter already uninstalled."));
  EXPECT_TRUE(r->installWithAppkey("io.kavro.test")) << "a new install after uninstall";
  EXPECT_TRUE(module->isEnabled());
}

TEST_F(CrashReporterLifecycleTest, SwitchesReachWhatTheyTurn) {
  CrashReporter* r = CrashReporter::sharedInstance();
  // These switches work without an install. needSymbol is turned off and then on, so the test
  // holds whichever state it starts in.
  r->setEnableSymbolicateInProcess(false);
  EXPECT_FALSE(DxlStackCollector::sharedInstance()->needSymbol());
  r->setEnableSymbolicateInProcess(true);
  EXPECT_TRUE(DxlStackCollector::sharedInstance()->needSymbol());
  r->setUserMachHandler(true);
  EXPECT_TRUE(DxlCrashHandler::sharedInstance()->userMachHandler);
  // The return value is the state after the call, not whether the call worked, so switching off
  // gives false.
  EXPECT_TRUE(r->enableSignalHandlerCheckable(true));
  EXPECT_TRUE(DxlNSExpHandler::isSignalHandlerCheckEnable());
  EXPECT_FALSE(r->enableSignalHandlerCheckable(false));
  r->reportUnityExceptionWithName("UnityException", "reason", "stack");
  EXPECT_TRUE(logged("The method has not implementated!"));
  EXPECT_FALSE(storeHasCrash()) << "nothing is recorded for it";
  // userMachHandler was turned on in a singleton that later tests share; the reset drops it.
  DxlCrashHandler::resetForTesting();
}

}  // namespace
