/*
 * The application's single entry point to crash reporting: it keeps the identity settings,
 * installs the handlers, and passes most other calls on to the crash module, handler, uploader and
 * data record. Identity setters store a value under mutex_ and copy it to the shared model, and
 * installWithAppkey() applies the stored ones again. Installing also queues a background job that
 * sends stored crashes, turns the previous run's dumps into stored crashes and sends those.
 * Reports of caught errors are accepted only while installed.
 */
#include "crashreporter/CrashReporter.h"

#include <QDateTime>
#include <QDebug>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "crashreporter/CaughtError.h"
#include "crashreporter/DxlBlockMonitor.h"
#include "crashreporter/DxlCrashData.h"
#include "crashreporter/DxlCrashHandler.h"
#include "crashreporter/DxlCrashModule.h"
#include "crashreporter/store/DxlFilePersistHandler.h"
#include "crashreporter/util/DxlLog.h"
#include "crashreporter/util/DxlModelBase.h"
#include "crashreporter/DxlSigHandler.h"
#include "crashreporter/util/DxlUtil.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SystemInfo.h"

namespace {

std::mutex g_instanceMutex;
CrashReporter* g_instance = nullptr;
// Atomic because the launch job sets it on a worker while pendingDumpsProcessed() reads it from
// any thread without a lock.
std::atomic<bool> g_pendingDumpsDone{false};
// How long the launch job waits for an upload under way before it sends what the dumps left.
constexpr int kUploadWaitMs = 30000;

void logLine(int minimumLevel, const QString& line) {
  dxllog::write(dxllog::Level(minimumLevel), line);
}

}  // namespace

// Created on first use and kept until resetForTesting(); the lock makes two first callers share
// one object.
CrashReporter* CrashReporter::sharedInstance() {
  std::lock_guard l(g_instanceMutex);
  if (!g_instance) g_instance = new CrashReporter;
  return g_instance;
}

void CrashReporter::resetForTesting() {
  // Waits before taking g_instanceMutex, because the launch job calls sharedInstance() and needs
  // that mutex to finish. It also keeps a job still running from using the deleted instance.
  platform::dispatch::waitForGlobalQueuesForTesting(30000);
  std::lock_guard l(g_instanceMutex);
  delete g_instance;
  g_instance = nullptr;
  dxlLogLevel = 0;
  if (DxlSigHandler::isInstalled()) DxlCrashHandler::sharedInstance()->uninstallHandler();
  DxlBlockMonitor::resetForTesting();
  dxlResetNetworkForTesting();
}

void CrashReporter::enableLog(bool enabled) { dxlLogLevel = enabled ? 5 : 0; }

// An empty channel is ignored, so a channel once set cannot be cleared through here.
void CrashReporter::setChannel(const QString& channel) {
  if (channel.isEmpty()) return;
  QMutexLocker l(&mutex_);
  channel_ = channel;
  DxlModelBase::getDefualtAnaModel()->setChannel(channel);
}

// An empty or unchanged identifier returns early, so only a real change reaches
// insertUserChangeSm(). The inner scope releases mutex_ before that call.
void CrashReporter::setDeviceId(const QString& deviceId) {
  {
    QMutexLocker l(&mutex_);
    if (deviceId.isEmpty() || deviceId == openudid_) return;
    openudid_ = deviceId;
    DxlModelBase::getDefualtAnaModel()->setOpenudid(deviceId);
  }
  DxlCrashModule::sharedInstance()->insertUserChangeSm();
}

void CrashReporter::enableBlockMonitor(bool, bool) {}

void CrashReporter::setEnableSymbolicateInProcess(bool enable) { DxlStackCollector::sharedInstance()->setNeedSymbol(enable); }

void CrashReporter::setUserMachHandler(bool enable) { DxlCrashHandler::sharedInstance()->userMachHandler = enable; }

bool CrashReporter::enableSignalHandlerCheckable(bool enable) { return DxlNSExpHandler::enableSignalHandlerCheck(enable); }

void CrashReporter::reportUnityExceptionWithName(const QString&, const QString&, const QString&) {
  logLine(0, QStringLiteral("The method has not implementated!"));
}

void CrashReporter::startBlockMonitor() { DxlBlockMonitor::sharedInstance()->start(); }
void CrashReporter::stopBlockMonitor() { DxlBlockMonitor::sharedInstance()->stop(); }
bool CrashReporter::checkBlockDataExistAndReport() { return DxlBlockMonitor::sharedInstance()->checkBlockDataExistAndReport(); }

// Asks a one-element vector for index 2, which at() rejects by throwing.
void CrashReporter::testThrowNSException() {
  logLine(0, QStringLiteral("[Test] sdk will throw an NSRangeException for test"));
  const std::vector<int> one{0};
  // Throws std::out_of_range; nothing catches it, so the run ends through the crash path.
  [[maybe_unused]] volatile int element = one.at(2);
  std::abort();
}

// The exception leaves this method, so a caller that catches it keeps the process running.
void CrashReporter::testThrowCxxError() {
  logLine(0, QStringLiteral("[Test] sdk will throw a c++ error for test"));
  throw std::runtime_error("[Test] c++ error thrown by the crash reporter for test");
}

// Follows the same pattern as setDeviceId(): repeating the current user does nothing, and the
// module is told of a change only after mutex_ is released.
void CrashReporter::setUserId(const QString& userId) {
  {
    QMutexLocker l(&mutex_);
    if (userId.isEmpty() || userId == userid_) return;
    userid_ = userId;
    DxlModelBase::getDefualtAnaModel()->setUserid(userId);
  }
  DxlCrashModule::sharedInstance()->insertUserChangeSm();
}

void CrashReporter::setBundleId(const QString& bundleId) {
  if (bundleId.isEmpty()) return;
  QMutexLocker l(&mutex_);
  bundleId_ = bundleId;
  DxlModelBase::getDefualtAnaModel()->setBundleId(bundleId);
}

// Returns true only for the call that installs. A key that is empty or just spaces is refused
// before the model is touched. True means the module was enabled and the launch job queued, not
// that the old dumps are already processed.
bool CrashReporter::installWithAppkey(const QString& appKey) {
  if (appKey.trimmed().isEmpty()) return false;
  QMutexLocker l(&mutex_);
  DxlModelBase* model = DxlModelBase::getDefualtAnaModel();
  model->setAppId(appKey);
  model->checkVer();
  logLine(0, QStringLiteral("<WORKFLOW>: init sdk[%1] with appid[%2] in the bundle [%3] on the device[%4, %5]")
                 .arg(model->sdkVersion(), appKey, model->bundleId(), model->hardwareModel(), model->osVer()));
  // Stops a second install from enabling the module again or queueing another launch job;
  // uninstall() clears the flag and so allows a new install.
  if (installed_) {
    logLine(3, QStringLiteral("<WARN> DXL: sdk has been initialized"));
    return false;
  }
  installed_ = true;
  appId_ = appKey;
  startTime_ = QDateTime::currentMSecsSinceEpoch();
  // Settings given before the install are handed to the model here. The empty ones are skipped, so
  // they do not overwrite what the model already holds.
  if (!bundleId_.isEmpty()) model->setBundleId(bundleId_);
  if (!channel_.isEmpty()) model->setChannel(channel_);
  if (!userid_.isEmpty()) model->setUserid(userid_);
  if (!openudid_.isEmpty()) model->setOpenudid(openudid_);
  model->setStartTime(startTime_);
  // Before the handlers go in, so the first crash of the run already carries these facts.
  DxlCrashModule::sharedInstance()->initCrashProperties();
  if (DxlCrashModule::defaultSyncUrl().isEmpty())
    logLine(4, QStringLiteral("<INFO> DXL: no crash server is configured, crash reports stay on this machine"));
  DxlProtocolDataRegister::sharedInstance()->registResponseObjectType<DxlLocalStrategy>(DxlCommandStrategy);
  // Settled now, from the key and the dumps waiting: the same answer whenever it is asked,
  // before or after the launch job stores those dumps.
  DxlCrashHandler::sharedInstance()->isLastCloseByCrash();
  DxlCrashModule::sharedInstance()->enableModule();
  // What the previous run left at its crash becomes a stored crash off the main thread (a
  // dump names files whose symbols are read), then the stored crashes are sent. At once: a
  // run that crashes early at every start must still get its previous crash to the server.
  g_pendingDumpsDone = false;
  // The flag is lowered before the job is queued; the other way round, a fast job's true could be
  // overwritten. The job captures nothing and reaches its helpers through their shared instances.
  platform::dispatch::globalQueue().async([] {
    // The saved strategy (merge mode) decides how these crashes are stored, whichever launch
    // job comes first.
    DxlCrashModule::sharedInstance()->fetchCrashStrategyFormDB();
    auto uploader = DxlCrashUploadHandler::sharedInstance();
    // A crash an earlier start already stored goes out before the dumps are read: reading
    // takes a while, and a run that crashes early at every start may not live through it.
    if (CrashReporter::sharedInstance()->expExist()) uploader->doUpload();
    DxlCrashHandler::sharedInstance()->processPendingDumps();
    // Asked again because processing the dumps may have stored new crashes, and the first upload
    // may have left some. The wait lets that first upload end before another is started, and it
    // holds up only this worker, not the caller of the install.
    if (CrashReporter::sharedInstance()->expExist()) {
      uploader->waitUntilIdle(kUploadWaitMs);
      uploader->doUpload();
    }
    // Set on every normal pass through the job, also when there was nothing to send, so it tells
    // that the dumps were gone through and not that an upload succeeded.
    g_pendingDumpsDone = true;
  });
  return true;
}

bool CrashReporter::pendingDumpsProcessed() const { return g_pendingDumpsDone; }

// Only the module and the flag are turned off; the stored key, user, device and channel stay, so
// the getters still return them and a later install applies the identity settings again.
void CrashReporter::uninstall() {
  QMutexLocker l(&mutex_);
  if (!installed_) {
    logLine(3, QStringLiteral("<WARN> DXL: crash reporter already uninstalled."));
    return;
  }
  logLine(4, QStringLiteral("<INFO> DXL: crash reporter uninstalling..."));
  DxlCrashModule::sharedInstance()->disableModule();
  installed_ = false;
}

// Moves both the model's path and the crash store; the result speaks only for the store.
bool CrashReporter::resetDBPath(const QString& folder) {
  DxlModelBase::getDefualtAnaModel()->resetBundlePath(folder);
  return DxlFilePersistHandler::sharedInstance()->changeDbPath(folder);
}

// The version goes straight to the model and is not kept in this object. checkVer() runs after the
// change so that it sees the new value.
void CrashReporter::setBundleVer(const QString& version) {
  if (version.isEmpty()) return;
  DxlModelBase* model = DxlModelBase::getDefualtAnaModel();
  model->setAppVersion(version);
  model->checkVer();
}

void CrashReporter::setExpMergeUpload(bool merge) { DxlCrashHandler::sharedInstance()->setExpMergeUpload(merge); }

bool CrashReporter::isLastCloseByCrash() { return DxlCrashHandler::sharedInstance()->isLastCloseByCrash(); }

// The true result, here and in the next two setters, is fixed and says nothing about whether the
// names matched anything.
bool CrashReporter::setExcludeShortName(const QStringList& names) {
  DxlCrashHandler::sharedInstance()->setExcludeShortNames(names);
  return true;
}

bool CrashReporter::setIncludeShortName(const QStringList& names) {
  DxlCrashHandler::sharedInstance()->setIncludeShortNames(names);
  return true;
}

bool CrashReporter::setLastCloseByIncludExclued(bool enabled) {
  DxlCrashHandler::sharedInstance()->enableLastCloseRecord = enabled;
  return true;
}

// Only a null string is ignored; an empty but non-null one is passed on.
void CrashReporter::setAttachLog(const QString& log) {
  if (log.isNull()) return;
  DxlCrashHandler::sharedInstance()->setAttachLog(log);
}

void CrashReporter::addSessionEvent(const QString& event) { DxlCrashData::expData()->appendSessionEvent(event); }
void CrashReporter::setUserData(const QString& key, const QString& value) {
  DxlCrashData::expData()->setUserValue(key, value);
}
// The scene number is stored as decimal text, so 42 becomes "42".
void CrashReporter::setScene(quint64 scene) { DxlCrashData::expData()->setScene(QString::number(scene)); }
// Takes the value before the key, the reverse of setUserData(); both are strings, so swapped
// arguments would still compile.
void CrashReporter::addSceneValue(const QString& value, const QString& key) {
  DxlCrashData::expData()->addSceneValue(value, key);
}
// This getter and the next three read the shared crash-time record as it stands at the call. A
// caught error fills it only between the two clearCrash() calls in CaughtError::throwException(),
// so the details are not there to be read once a report has returned.
std::shared_ptr<DxlException> CrashReporter::getCurrentException() const { return DxlCrashData::expData()->exp; }
QString CrashReporter::getCrashLog() const { return DxlCrashData::expData()->crashlog; }
QString CrashReporter::getCrashStack() const { return DxlCrashData::expData()->crashStack(); }
QString CrashReporter::getCrashType() const { return DxlCrashData::expData()->type; }
bool CrashReporter::checkSignalHandler() const { return DxlSigHandler::checkHandler(); }
bool CrashReporter::checkNSExceptionHandler() const { return DxlNSExpHandler::checkHandler(); }
void CrashReporter::enableNSExceptionReporter(bool enabled) { DxlNSExpHandler::enableHandler(enabled); }
void CrashReporter::enableSignalErrorReporter(bool enabled) { DxlSigHandler::enableHandler(enabled); }

// Builds the record from the calling thread's current stack, so calling it close to the catch
// gives the most useful trace. Without an install it logs a line and drops the report.
void CrashReporter::reportException(const std::exception& exception, const QString& message) {
  if (!isInstalled()) {
    logLine(0, QStringLiteral("The sdk has not been initilized"));
    return;
  }
  // A C++ exception carries no stack of its own.
  CaughtError error = CaughtError::errorWithException(exception, message);
  // The last two arguments are null strings that fill the stack places of the message, so both
  // come out blank in the log.
  logLine(4, QStringLiteral("<INFO> DXL: Report an NSException: \n {\n%1 : %2 \nRetrace Stack: \n%3 \nTrace Stack: \n%4 \n}")
                 .arg(error.exceptionType(), error.exceptionReason(), QString(), QString()));
  error.throwException();
}

// The stack lines are joined with newlines into one text. Passing a null threadScenes keeps the
// threads collected from the process, while any other string makes throwException() clear them.
void CrashReporter::reportError(const QString& name, const QString& reason, const QStringList& callStack,
                                const QString& threadScenes) {
  if (!isInstalled()) {
    logLine(0, QStringLiteral("The sdk has not been initilized"));
    return;
  }
  const QString stack = callStack.join('\n');
  logLine(4, QStringLiteral("<INFO> DXL: Report an Error: \n { \n%1 : %2 \nTrace Stack: \n%3  \n}").arg(name, reason, stack));
  CaughtError::errorWithName(name, reason, stack, threadScenes).throwException();
}

// This two-string overload only writes a log line: no CaughtError is made, so nothing is stored or
// uploaded.
void CrashReporter::reportError(const QString& error, const QString& log) {
  if (!isInstalled()) {
    logLine(0, QStringLiteral("The sdk has not been initilized"));
    return;
  }
  logLine(0, QStringLiteral("Report an Error: \n { \n%1 \n %2 \n}").arg(error, log));
}

// With no stored crash the uploader is not asked at all and the answer is false.
bool CrashReporter::checkAndUpload() {
  return expExist() && DxlCrashUploadHandler::sharedInstance()->uploadCrashes();
}

QString CrashReporter::sdkVersion() const { return DxlModelBase::getDefualtAnaModel()->sdkVersion(); }

bool CrashReporter::expExist() { return DxlCrashUploadHandler::sharedInstance()->expExist(); }

// Takes mutex_ only for the read, so the report methods above do not hold it while a record is
// filled. The answer can be outdated as soon as it returns.
bool CrashReporter::isInstalled() const {
  QMutexLocker l(&mutex_);
  return installed_;
}
QString CrashReporter::channel() const {
  QMutexLocker l(&mutex_);
  return channel_;
}
QString CrashReporter::deviceIdentifier() const {
  QMutexLocker l(&mutex_);
  return openudid_;
}
QString CrashReporter::userId() const {
  QMutexLocker l(&mutex_);
  return userid_;
}
QString CrashReporter::bundleId() const {
  QMutexLocker l(&mutex_);
  return bundleId_;
}
QString CrashReporter::appId() const {
  QMutexLocker l(&mutex_);
  return appId_;
}
// Milliseconds since the epoch, taken during the install that succeeded; a refused repeat leaves
// it as it was.
qint64 CrashReporter::startTime() const {
  QMutexLocker l(&mutex_);
  return startTime_;
}
