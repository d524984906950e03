/*
 * Switches crash reporting on and off for the process and drives its launch work. enableModule
 * installs the handlers at once and queues setUpJob, which loads the stored strategy, lets
 * checkAndEnable apply its switch, records the launch and starts listening for activations. From
 * then on activations, a timer re-armed for each day and user changes produce summary records and
 * uploads. The flags and the strategy in force are shared under mutex_, which must be recursive,
 * because checkAndEnable, fetchCrashStrategyFormDB and insertUserChangeSm call methods that lock
 * it again. File reads and requests are mostly left to the global queue.
 */
#include "crashreporter/DxlCrashModule.h"

#include <QDeadlineTimer>
#include <QLocale>
#include <QRandomGenerator>
#include <QUrl>
#include <ctime>
#include <mutex>

#include "crashreporter/DxlCrashData.h"
#include "crashreporter/store/DxlFilePersistHandler.h"
#include "crashreporter/util/DxlLog.h"
#include "crashreporter/util/DxlModelBase.h"
#include "crashreporter/DxlSigHandler.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/ServiceConfig.h"

namespace {
std::mutex g_moduleMutex;
DxlCrashModule* g_module = nullptr;

bool usableUrl(const QString& url) {
  const QUrl u(url);
  return !url.isEmpty() && u.isValid() && (u.scheme() == "http" || u.scheme() == "https");
}
}  // namespace

// The module goes first: that removes its observers and voids its daily timer before the state of
// the handlers they use starts over.
void dxlResetNetworkForTesting() {
  // The objects stay: jobs still queued may hold them. Their state starts over.
  DxlCrashModule::sharedInstance()->resetState();
  DxlStrategyQueryHandler::sharedInstance()->resetState();
  DxlCrashUploadHandler::sharedInstance()->resetState();
  DxlUserInfoUploadHandler::sharedInstance()->resetState();
}

// Raising timerGeneration_ instead of zeroing it makes a timer armed before the reset find a
// different number and do nothing. propertiesCollected_ is left alone, so the process properties
// are not collected a second time.
void DxlCrashModule::resetState() {
  unregistObserver();
  QMutexLocker l(&mutex_);
  lastResumeMs_ = 0;
  enabled_ = setUpRan_ = started_ = false;
  userEnabled_ = true;
  hasLocalDB_ = hasSyncServer_ = false;
  localStrategy_.reset();
  ++timerGeneration_;
}

// The instance is created once and not deleted here, which is what lets queued jobs and timers
// capture a bare this.
DxlCrashModule* DxlCrashModule::sharedInstance() {
  std::lock_guard l(g_moduleMutex);
  if (!g_module) g_module = new DxlCrashModule;
  return g_module;
}

void DxlCrashModule::resetForTesting() { dxlResetNetworkForTesting(); }

QString DxlCrashModule::defaultSyncUrl() { return DxlLocalStrategy::defaultEndpoint(); }

// Falls back step by step: a crash takes the strategy's crash address, then its general one, then
// the built-in default. Anything other than a crash skips the first step, and an unusable address
// counts as a missing one.
QString DxlCrashModule::urlFor(bool crash) const {
  auto s = strategyInForce();
  if (s && crash && usableUrl(s->expUrl())) return s->expUrl();
  if (s && usableUrl(s->url())) return s->url();
  return defaultSyncUrl();
}

bool DxlCrashModule::isEnabled() const {
  QMutexLocker l(&mutex_);
  return enabled_;
}

bool DxlCrashModule::isStarted() const {
  QMutexLocker l(&mutex_);
  return started_;
}

// The flag is claimed under the lock, so of two concurrent callers only one installs the handlers.
// They go in before setUpJob has looked at the stored strategy, which covers crashes during setup;
// if that strategy is off, checkAndEnable takes them out again.
void DxlCrashModule::enableModule() {
  {
    QMutexLocker l(&mutex_);
    if (enabled_) return;
    enabled_ = true;
  }
  // Integer division cuts the time to whole seconds: 1234567 ms becomes 1234000.
  DxlModelBase::getDefualtAnaModel()->setStartTime(DxlDeviceUtil::nowMs() / 1000 * 1000);
  DxlCrashHandler* handler = DxlCrashHandler::sharedInstance();
  handler->installHandler();
  dxllog::write(dxllog::Workflow, QStringLiteral("<WORKFLOW>: sdk install signal handler %1, exception handler %2")
                                      .arg(DxlSigHandler::checkHandler() ? "success" : "failed",
                                           DxlNSExpHandler::checkHandler() ? "success" : "failed"));
  handler->registCrashListerner(DxlCrashUploadHandler::sharedInstance());
  initDailySummaryInfoTimer();
  platform::dispatch::globalQueue().async([this] { setUpJob(); });
}

void DxlCrashModule::disableModule() {
  {
    QMutexLocker l(&mutex_);
    if (!enabled_) {
      dxllog::info(QStringLiteral("<INFO> DXL: crash module already uninstalled"));
      return;
    }
    enabled_ = false;
    ++timerGeneration_;  // the pending daily mark is void
  }
  DxlCrashHandler::sharedInstance()->uninstallHandler();
  unregistObserver();
  dxllog::info(QStringLiteral("<INFO> DXL: crash module is disable"));
}

// Runs once until resetState clears setUpRan_; enabling again later queues a job that ends at the
// first check. A strategy that switches the module off ends it early, leaving started_ false and
// no observers registered.
void DxlCrashModule::setUpJob() {
  {
    QMutexLocker l(&mutex_);
    if (setUpRan_) {
      dxllog::warn(QStringLiteral("<WARN> DXL: sdk crash module has been initialized"));
      return;
    }
    setUpRan_ = true;
  }
  initCrashProperties();
  fetchCrashStrategyFormDB();
  if (strategyInForce()) {
    // Queued before the switch is applied, so even a strategy that turns the module off is
    // followed by a query for a newer one.
    if (strategyInForce()->queryEnable())
      platform::dispatch::globalQueue().after(2, [] { DxlStrategyQueryHandler::sharedInstance()->startStrategyQuery(); });
    checkAndEnable();
    if (!isEnabled()) {
      dxllog::warn(QStringLiteral("<WARN> DXL: sdk crash module is disable"));
      return;
    }
    dxllog::info(QStringLiteral("<INFO> DXL: sdk crash module is enable"));
    appDXLStarted();
  } else {
    // With no stored strategy nothing forbids recording, so the launch is recorded and the server
    // is asked at once rather than after two seconds.
    appDXLStarted();
    DxlStrategyQueryHandler::sharedInstance()->startStrategyQuery();
  }
  {
    QMutexLocker l(&mutex_);
    started_ = true;
  }
  registObserver();
  DxlFilePersistHandler* store = DxlFilePersistHandler::sharedInstance();
  store->loadAllDatas();
  store->deleteAllInvalidCrashes();
}

// A token of 0 means not registered. Testing each token keeps a repeated call from adding a second
// observer, which would handle every activation twice.
void DxlCrashModule::registObserver() {
  QMutexLocker l(&mutex_);
  auto* center = platform::NotificationCenter::defaultCenter();
  if (!resumeToken_)
    resumeToken_ = center->addObserver(platform::ApplicationWillBecomeActiveNotification,
                                       [this](const platform::Notification&) { appResumed(); });
  if (!backgroundToken_)
    backgroundToken_ = center->addObserver(platform::ApplicationWillResignActiveNotification,
                                           [this](const platform::Notification&) { appEnterBackground(); });
}

void DxlCrashModule::unregistObserver() {
  QMutexLocker l(&mutex_);
  auto* center = platform::NotificationCenter::defaultCenter();
  if (resumeToken_) center->removeObserver(resumeToken_);
  if (backgroundToken_) center->removeObserver(backgroundToken_);
  resumeToken_ = backgroundToken_ = 0;
}

bool DxlCrashModule::isObserving() const {
  QMutexLocker l(&mutex_);
  return resumeToken_ != 0;
}

void DxlCrashModule::appResumed() {
  QMutexLocker l(&mutex_);
  dxllog::info(QStringLiteral("<INFO> DXL: ######### appResumed "));
  const qint64 now = DxlDeviceUtil::nowMs();
  DxlModelBase* model = DxlModelBase::getDefualtAnaModel();
  model->setResumeTime(now);
  model->setLastRecordTime(now);
  const qint64 since = now - lastResumeMs_;
  lastResumeMs_ = now;
  // The times above are updated on every activation, but the checks need a second since the
  // previous one. Activations at 5000, 5600 and 6500 ms run the checks only for the first, because
  // lastResumeMs_ moves each time. A clock set back gives a negative gap and skips them too.
  if (since < 1000) return;
  // The checks may send requests and read the store: the global queue does that, never the
  // main thread that delivers activations.
  platform::dispatch::globalQueue().async([this, now] {
    checkAndUploadUserInfo();
    DxlSigHandler::checkHandler();
    DxlNSExpHandler::checkHandler();
    DxlStrategyQueryHandler::sharedInstance()->checkStrategyQuery(double(now) / 1000.0);
  });
}

void DxlCrashModule::appEnterBackground() {
  QMutexLocker l(&mutex_);
  dxllog::info(QStringLiteral("<INFO> DXL: ######### appEnterBackground "));
  const qint64 now = DxlDeviceUtil::nowMs();
  DxlModelBase* model = DxlModelBase::getDefualtAnaModel();
  model->setBackGroundTime(now);
  model->setLastRecordTime(now);
  // A run that goes to the background without ever having been activated takes its start time as
  // its resume time, so 0 is not what gets persisted.
  if (model->resumeTime() == 0) model->setResumeTime(model->startTime());
  platform::dispatch::globalQueue().async([model] {
    model->persistAllKey();
    DxlFilePersistHandler::sharedInstance()->persistAllUserInfoDatas();
  });
}

// Brings the module in line with the user's switch and the strategy's; both must be on. The result
// tells whether the state was changed, not whether the module is on: true after switching off,
// false when it was already right. A missing strategy counts as off, so callers need one in force
// first.
bool DxlCrashModule::checkAndEnable() {
  QMutexLocker l(&mutex_);
  const bool strategyOn = localStrategy_ && localStrategy_->enable();
  if (enabled_) {
    if (!userEnabled_ || !strategyOn) {
      disableModule();
      return true;
    }
    return false;
  }
  if (userEnabled_ && strategyOn) {
    enableModule();
    return true;
  }
  return false;
}

namespace {
// The strategy's further settings: the query interval and the crash merge mode.
void applyValueMap(const DxlLocalStrategy& s) {
  if (!s.valueMap()) return;
  if (s.valueMap()->contains("queryInterval")) {
    const QString text = s.valueMap()->value("queryInterval");
    // Only the leading digits count: "90000s" gives 90000, while "abc", "-5" and a number too big
    // for 64 bits give 0 and leave the interval as it was. Values below 28800 are replaced by
    // 86400, so "3600" means 86400, not 28800.
    int digits = 0;
    while (digits < text.size() && text[digits].isDigit()) ++digits;
    const qint64 v = text.left(digits).toLongLong();
    if (v > 0) DxlStrategyQueryHandler::sharedInstance()->setQueryInterval(v < 28800 ? 86400 : v);
  }
  if (s.valueMap()->contains("isMerge"))
    DxlCrashHandler::sharedInstance()->setExpMergeStrategy(s.valueMap()->value("isMerge") == "true");
}
}  // namespace

// The file is read without the lock, so the state has to be checked again once the lock is held.
// Returns true only if this call put the stored strategy in force.
bool DxlCrashModule::fetchCrashStrategyFormDB() {
  if (strategyInForce()) return false;
  auto s = DxlFilePersistHandler::sharedInstance()->loadCommonStrategyFile();
  if (!s) return false;
  QMutexLocker l(&mutex_);
  if (hasLocalDB_) return false;  // loaded meanwhile by the other launch job, or a reply
  localStrategy_ = s;
  hasLocalDB_ = true;
  // In full, merge mode too: a server that answers the same strategy again changes nothing,
  // and crashes stored before any answer must already be merged. Under the lock: the launch
  // job that finds the strategy in force must find its settings in force too.
  applyValueMap(*s);
  return true;
}

// Puts a strategy from the server in force, then stores it for the next launch. An empty address
// is allowed, since urlFor falls back for it. True means the strategy is in force, including when
// it equals the current one, in which case nothing is applied or written.
bool DxlCrashModule::processStrategy(const std::shared_ptr<DxlLocalStrategy>& s) {
  if (!s) return false;
  // Addresses the reporter must never follow: another scheme makes the strategy void.
  for (const QString& url : {s->url(), s->expUrl()})
    if (!url.isEmpty() && !usableUrl(url)) {
      dxllog::error(QStringLiteral("<ERROR> DXL: strategy refused for its address %1").arg(url));
      return false;
    }
  {
    QMutexLocker l(&mutex_);
    if (localStrategy_ && s->isEqual(localStrategy_.get())) return true;
    localStrategy_ = s;
    hasLocalDB_ = true;
    applyValueMap(*s);
  }
  dxllog::info(QStringLiteral("<INFO> DXL: sdk got remote strategy, %1").arg(s->debugDescription()));
  DxlFilePersistHandler::sharedInstance()->saveCommonStrategy(s);
  return true;
}

// Hands out a shared pointer, so a caller can go on using the strategy after processStrategy has
// replaced it.
std::shared_ptr<DxlLocalStrategy> DxlCrashModule::strategyInForce() const {
  QMutexLocker l(&mutex_);
  return hasLocalDB_ ? localStrategy_ : nullptr;
}

void DxlCrashModule::setHasSyncServer(bool has) {
  QMutexLocker l(&mutex_);
  hasSyncServer_ = has;
}

// Values that could not be read are not set, so the model keeps what it had. The process name must
// be set before the stack collector is given it, because that call reads it back from the model.
void DxlCrashModule::initCrashProperties() {
  QMutexLocker l(&mutex_);
  if (propertiesCollected_) return;
  propertiesCollected_ = true;
  DxlModelBase* model = DxlModelBase::getDefualtAnaModel();
  if (const qint64 pid = DxlDeviceUtil::getProcessId(); pid > 0) model->setProcessId(pid);
  if (const QString name = DxlDeviceUtil::getProcessName(); !name.isNull()) model->setProcessName(name);
  if (const qint64 ppid = DxlDeviceUtil::getParentProcessId(); ppid > 0) model->setParentProcId(ppid);
  if (const QString name = DxlDeviceUtil::getParentProcessName(); !name.isNull()) model->setParentProcName(name);
  DxlStackCollector::sharedInstance()->setProcName(model->processName());
  model->setCpuArch(DxlDeviceUtil::getCPUArchName());
  model->setDiskSize(qint64(DxlDeviceUtil::getTotalSpace()));
  model->setMemSize(DxlDeviceUtil::getTotalMemory());
  // The locale the user runs under (LC_ALL, LC_MESSAGES, LANG); "C" and POSIX name no country
  // or language.
  const QLocale locale = QLocale::system();
  if (locale.territory() != QLocale::AnyTerritory) model->setCountry(QLocale::territoryToCode(locale.territory()));
  if (locale.language() != QLocale::C && locale.language() != QLocale::AnyLanguage)
    model->setLanguage(QLocale::languageToCode(locale.language()));
  model->setIsReet(DxlDeviceUtil::isReet());
}

// Returns null when the module is off and a strategy or sync server exists; without either, a
// disabled module still gets its record. The callers here pass type 1 for a launch, 3 for the
// daily mark and 4 for a user change.
std::shared_ptr<DxlSummaryInfo> DxlCrashModule::creatSummaryInfo(qint32 type, qint64 ms) {
  {
    QMutexLocker l(&mutex_);
    if (!enabled_ && (hasLocalDB_ || hasSyncServer_)) {
      dxllog::warn(QStringLiteral("<WARN> DXL: server startegy closed Crash module, will not create"));
      return nullptr;
    }
  }
  DxlModelBase* m = DxlModelBase::getDefualtAnaModel();
  const qint64 delta = m->serverTimeDelta();
  auto s = std::make_shared<DxlSummaryInfo>();
  // Shifts the local time to the server's clock: 1000000 ms with a delta of -2000 becomes 998000.
  // The start time is copied from the result, so both carry the same correction.
  s->setTime(delta ? ms + delta : ms);
  s->setStartTime(s->time());
  s->setStartType(type);
  s->setUserid(m->userid());
  s->setProc(m->processName());
  s->setSessionId(m->sessionId());
  return s;
}

void DxlCrashModule::appDXLStarted() {
  {
    QMutexLocker l(&mutex_);
    if (!enabled_ && hasLocalDB_) return;
  }
  if (!DxlUserInfoUploadHandler::sharedInstance()->checkNeedUpload()) return;
  if (auto s = creatSummaryInfo(1, DxlModelBase::getDefualtAnaModel()->startTime()))
    DxlFilePersistHandler::sharedInstance()->saveOneData(s);
}

void DxlCrashModule::checkAndUploadUserInfo() {
  QMutexLocker l(&mutex_);
  // Being disabled counts only once a strategy is in force; before that, uploads go ahead.
  if ((enabled_ || !hasLocalDB_) && DxlUserInfoUploadHandler::sharedInstance()->checkNeedUpload())
    DxlUserInfoUploadHandler::sharedInstance()->startUserInfoUpload();
}

// Seconds until a moment 1 to 600 seconds after the next local midnight. At 23:59:30.500 with
// random 1205, midnight is 29.5 s away, 1205 % 600 adds 5 and the fixed second makes 35.5. The
// added second keeps the mark inside the new day.
double DxlCrashModule::secondsToNextDailyMark(qint64 nowMs, quint32 random) {
  time_t now = time_t(nowMs / 1000);
  std::tm tm{};
  localtime_r(&now, &tm);
  // mktime turns hour 24 into 00:00 of the next day, across month ends too. With tm_isdst at -1 it
  // works out daylight saving for that midnight itself, so days of 23 or 25 hours come out right.
  tm.tm_hour = 24;
  tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  const double toMidnight = double(mktime(&tm)) - double(nowMs) / 1000.0;
  return toMidnight + double(random % 600) + 1;
}

// Each call takes a new generation, which voids the timer armed before it, so at most one daily
// timer is live. The main queue only waits and checks; the record is made on the global queue.
void DxlCrashModule::initDailySummaryInfoTimer() {
  int generation;
  {
    QMutexLocker l(&mutex_);
    generation = ++timerGeneration_;
  }
  const double wait = secondsToNextDailyMark(DxlDeviceUtil::nowMs(), QRandomGenerator::global()->generate());
  platform::dispatch::mainQueue().after(wait, [this, generation] {
    {
      QMutexLocker l(&mutex_);
      if (generation != timerGeneration_ || !enabled_) return;
    }
    platform::dispatch::globalQueue().async([this] { insertDailySummaryInfo(); });
  });
}

void DxlCrashModule::insertDailySummaryInfo() {
  dxllog::info(QStringLiteral("<INFO> DXL: create user info for daily using"));
  // Re-armed before the record is made, so a day whose record is refused does not end the daily
  // chain.
  initDailySummaryInfoTimer();
  if (auto s = creatSummaryInfo(3, DxlDeviceUtil::nowMs() / 1000 * 1000)) {
    DxlFilePersistHandler::sharedInstance()->saveOneData(s);
    checkAndUploadUserInfo();
  }
}

// Does nothing until setUpJob has set started_. The upload is started without asking
// checkNeedUpload, unlike the launch and daily paths.
void DxlCrashModule::insertUserChangeSm() {
  QMutexLocker l(&mutex_);
  if (!enabled_ || !started_) return;
  dxllog::info(QStringLiteral("<INFO> DXL: create one summary info for user change"));
  if (auto s = creatSummaryInfo(4, DxlDeviceUtil::nowMs() / 1000 * 1000)) {
    DxlFilePersistHandler::sharedInstance()->saveOneData(s);
    DxlUserInfoUploadHandler::sharedInstance()->startUserInfoUpload();
  }
}
