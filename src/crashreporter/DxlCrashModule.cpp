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
std::mutex g_singletons;
DxlCrashModule* g_module = nullptr;
DxlStrategyQueryHandler* g_query = nullptr;
std::shared_ptr<DxlCrashUploadHandler> g_upload;
DxlUserInfoUploadHandler* g_userInfo = nullptr;

bool usableUrl(const QString& url) {
  const QUrl u(url);
  return !url.isEmpty() && u.isValid() && (u.scheme() == "http" || u.scheme() == "https");
}

QString today() { return DxlDeviceUtil::getDayTimeStrBy(double(DxlDeviceUtil::nowMs()) / 1000.0); }
}  // namespace

void dxlResetNetworkForTesting() {
  // The objects stay: jobs still queued may hold them. Their state starts over.
  DxlCrashModule::sharedInstance()->resetState();
  DxlStrategyQueryHandler::sharedInstance()->resetState();
  DxlCrashUploadHandler::sharedInstance()->resetState();
  DxlUserInfoUploadHandler::sharedInstance()->resetState();
}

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

void DxlStrategyQueryHandler::resetState() {
  QMutexLocker l(&mutex_);
  querying_ = false;
  lastQueryTime_ = 0;
  queryInterval_ = 86400;
}

void DxlCrashUploadHandler::resetState() {
  QMutexLocker l(&mutex_);
  uploading_ = manual_ = false;
  manualDelegate_.reset();
  canUploadDelegate_.reset();
  idle_.wakeAll();
}

void DxlUserInfoUploadHandler::resetState() {
  QMutexLocker l(&mutex_);
  inProgress_ = firstBuilt_ = false;
  summaryCount_ = 0;
  lastUploadDay_.clear();
}

// ---- module ----

DxlCrashModule* DxlCrashModule::sharedInstance() {
  std::lock_guard l(g_singletons);
  if (!g_module) g_module = new DxlCrashModule;
  return g_module;
}

void DxlCrashModule::resetForTesting() { dxlResetNetworkForTesting(); }

QString DxlCrashModule::defaultSyncUrl() { return DxlLocalStrategy::defaultEndpoint(); }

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

void DxlCrashModule::enableModule() {
  {
    QMutexLocker l(&mutex_);
    if (enabled_) return;
    enabled_ = true;
  }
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
  if (model->resumeTime() == 0) model->setResumeTime(model->startTime());
  platform::dispatch::globalQueue().async([model] {
    model->persistAllKey();
    DxlFilePersistHandler::sharedInstance()->persistAllUserInfoDatas();
  });
}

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
    int digits = 0;
    while (digits < text.size() && text[digits].isDigit()) ++digits;
    const qint64 v = text.left(digits).toLongLong();
    if (v > 0) DxlStrategyQueryHandler::sharedInstance()->setQueryInterval(v < 28800 ? 86400 : v);
  }
  if (s.valueMap()->contains("isMerge"))
    DxlCrashHandler::sharedInstance()->setExpMergeStrategy(s.valueMap()->value("isMerge") == "true");
}
}  // namespace

bool DxlCrashModule::fetchCrashStrategyFormDB() {
  if (strategyInForce()) return false;
  auto s = DxlFilePersistHandler::sharedInstance()->loadCommonStrategyFile();
  if (!s) return false;
  {
    QMutexLocker l(&mutex_);
    if (hasLocalDB_) return false;  // loaded meanwhile by the other launch job, or a reply
    localStrategy_ = s;
    hasLocalDB_ = true;
  }
  // In full, merge mode too: a server that answers the same strategy again changes nothing,
  // and crashes stored before any answer must already be merged.
  applyValueMap(*s);
  return true;
}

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
  }
  applyValueMap(*s);
  dxllog::info(QStringLiteral("<INFO> DXL: sdk got remote strategy, %1").arg(s->debugDescription()));
  DxlFilePersistHandler::sharedInstance()->saveCommonStrategy(s);
  return true;
}

std::shared_ptr<DxlLocalStrategy> DxlCrashModule::strategyInForce() const {
  QMutexLocker l(&mutex_);
  return hasLocalDB_ ? localStrategy_ : nullptr;
}

void DxlCrashModule::setHasSyncServer(bool has) {
  QMutexLocker l(&mutex_);
  hasSyncServer_ = has;
}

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
  if ((enabled_ || !hasLocalDB_) && DxlUserInfoUploadHandler::sharedInstance()->checkNeedUpload())
    DxlUserInfoUploadHandler::sharedInstance()->startUserInfoUpload();
}

double DxlCrashModule::secondsToNextDailyMark(qint64 nowMs, quint32 random) {
  time_t now = time_t(nowMs / 1000);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_hour = 24;
  tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  const double toMidnight = double(mktime(&tm)) - double(nowMs) / 1000.0;
  return toMidnight + double(random % 600) + 1;
}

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
  initDailySummaryInfoTimer();
  if (auto s = creatSummaryInfo(3, DxlDeviceUtil::nowMs() / 1000 * 1000)) {
    DxlFilePersistHandler::sharedInstance()->saveOneData(s);
    checkAndUploadUserInfo();
  }
}

void DxlCrashModule::insertUserChangeSm() {
  QMutexLocker l(&mutex_);
  if (!enabled_ || !started_) return;
  dxllog::info(QStringLiteral("<INFO> DXL: create one summary info for user change"));
  if (auto s = creatSummaryInfo(4, DxlDeviceUtil::nowMs() / 1000 * 1000)) {
    DxlFilePersistHandler::sharedInstance()->saveOneData(s);
    DxlUserInfoUploadHandler::sharedInstance()->startUserInfoUpload();
  }
}

// ---- strategy query ----

DxlStrategyQueryHandler* DxlStrategyQueryHandler::sharedInstance() {
  std::lock_guard l(g_singletons);
  if (!g_query) g_query = new DxlStrategyQueryHandler;
  return g_query;
}

void DxlStrategyQueryHandler::setQueryInterval(qint64 seconds) {
  QMutexLocker l(&mutex_);
  queryInterval_ = seconds;
}

qint64 DxlStrategyQueryHandler::queryInterval() const {
  QMutexLocker l(&mutex_);
  return queryInterval_;
}

bool DxlStrategyQueryHandler::isQuerying() const {
  QMutexLocker l(&mutex_);
  return querying_;
}

void DxlStrategyQueryHandler::checkStrategyQuery(double now) {
  if (isQuerying()) return;
  if (auto s = DxlCrashModule::sharedInstance()->strategyInForce(); s && !s->queryEnable()) {
    dxllog::warn(QStringLiteral("<WARN> DXL: strategy closed query strategy"));
    return;
  }
  DxlModelBase* m = DxlModelBase::getDefualtAnaModel();
  const QString last = m->getKey(QStringLiteral("last_st_time")).toString();
  if (!last.isEmpty() && last == today() && !m->isVersionChanged()) return;
  double lastTime;
  qint64 interval;
  {
    QMutexLocker l(&mutex_);
    lastTime = lastQueryTime_;
    interval = queryInterval_ >= 28800 ? queryInterval_ : 86400;
  }
  if (lastTime == 0) return startStrategyQuery();
  if (now == 0) now = double(DxlDeviceUtil::nowMs()) / 1000.0;
  if (now - lastTime >= double(interval)) startStrategyQuery();
}

void DxlStrategyQueryHandler::startStrategyQuery() {
  // No server to ask: reports stay local, quietly (said once at install).
  const QString url = DxlCrashModule::sharedInstance()->urlFor(false);
  if (url.isEmpty()) return;
  {
    QMutexLocker l(&mutex_);
    if (querying_) return;
    querying_ = true;
  }
  auto package = DxlRequestPackage::initWithData(DxlModelBase::getDefualtAnaModel(), DxlCommandStrategy, nullptr);
  DxlUserInfoUploadHandler* userInfo = DxlUserInfoUploadHandler::sharedInstance();
  if (userInfo->haveUserInfoData())
    if (auto payload = userInfo->getStartUploadData()) {
      package->cmd = DxlCommandStrategyWithUserInfo;
      package->sBuffer = payload;
    }
  DxlNetRequest::initWithUrl(url, package, this)->startAsync();
}

void DxlStrategyQueryHandler::failWithResponse(const std::optional<DxlError>& error,
                                               const std::shared_ptr<DxlRequestPackage>& request) {
  {
    QMutexLocker l(&mutex_);
    querying_ = false;
  }
  dxllog::error(error ? QStringLiteral("<ERROR> DXL: DxlStrategyQueryHandler failed with eror %1").arg(error->description)
                      : QStringLiteral("<ERROR> DXL: DxlStrategyQueryHandler failed with unkown eror"));
  failQuery(request);
}

void DxlStrategyQueryHandler::failQuery(const std::shared_ptr<DxlRequestPackage>& request) {
  if (request && request->sBuffer) DxlUserInfoUploadHandler::sharedInstance()->cleanUserInfoData(nullptr);
  if (DxlCrashModule::sharedInstance()->strategyInForce()) return;
  platform::dispatch::globalQueue().after(60, [] { DxlStrategyQueryHandler::sharedInstance()->checkStrategyQuery(0); });
}

void DxlStrategyQueryHandler::finishWithResponse(const std::shared_ptr<DxlResponsePackage>& response,
                                                 const std::shared_ptr<DxlRequestPackage>& request) {
  {
    QMutexLocker l(&mutex_);
    querying_ = false;
  }
  if (!response) {
    dxllog::error(QStringLiteral("<ERROR> DXL: DxlStrategyQueryHandler failed with nil rsponse"));
    return failQuery(request);
  }
  if (response->result != 0) {
    dxllog::error(QStringLiteral("<ERROR> DXL: StrategyQueryHandler failed with  error result code %1 ").arg(response->result));
    return failQuery(request);
  }
  if (response->payloadRefused) {
    // A strategy that does not decode is no strategy: the reporter stays as it was.
    dxllog::error(QStringLiteral("<ERROR> DXL: DxlStrategyQueryHandler dropped an undecodable strategy"));
    return failQuery(request);
  }
  {
    QMutexLocker l(&mutex_);
    lastQueryTime_ = double(DxlDeviceUtil::nowMs()) / 1000.0;
  }
  DxlCrashModule* module = DxlCrashModule::sharedInstance();
  module->setHasSyncServer(true);
  if (response->cmd == DxlCommandStrategy)
    if (auto s = std::dynamic_pointer_cast<DxlLocalStrategy>(response->sBuffer)) module->processStrategy(s);
  module->checkAndEnable();
  if (request && request->sBuffer) {
    if (auto p = std::dynamic_pointer_cast<DxlUserInfoPackage>(request->sBuffer))
      DxlUserInfoUploadHandler::sharedInstance()->cleanUserInfoData(p);
  } else {
    module->checkAndUploadUserInfo();
  }
  DxlModelBase::getDefualtAnaModel()->setKey(QStringLiteral("last_st_time"), today());
}

// ---- crash upload ----

std::shared_ptr<DxlCrashUploadHandler> DxlCrashUploadHandler::sharedInstance() {
  std::lock_guard l(g_singletons);
  if (!g_upload) g_upload = std::make_shared<DxlCrashUploadHandler>();
  return g_upload;
}

bool DxlCrashUploadHandler::isUploading() const {
  QMutexLocker l(&mutex_);
  return uploading_;
}

bool DxlCrashUploadHandler::uploadCrashes() {
  auto self = sharedInstance();
  platform::dispatch::globalQueue().async([self] { self->doUpload(); });
  return true;
}

void DxlCrashUploadHandler::setCanUploadDelegate(const std::weak_ptr<DxlCanUploadDelegate>& delegate) {
  QMutexLocker l(&mutex_);
  canUploadDelegate_ = delegate;
}

bool DxlCrashUploadHandler::cleanInvalidExp() {
  if (!DxlCrashHandler::sharedInstance()->isExpMergeUpload()) return true;
  DxlFilePersistHandler* store = DxlFilePersistHandler::sharedInstance();
  const DxlExpList old = store->getCrashesNeedDel();
  return old.isEmpty() || store->deleteCrashes(old);
}

bool DxlCrashUploadHandler::expExist() {
  if (DxlCrashHandler::sharedInstance()->isLastCloseByCrash()) return true;
  DxlFilePersistHandler* store = DxlFilePersistHandler::sharedInstance();
  store->loadAllDatas();
  cleanInvalidExp();
  return store->hasCrash();
}

void DxlCrashUploadHandler::checkAndUploadAfterCrash(const std::shared_ptr<DxlExpObj>& exp) {
  dxllog::info(QStringLiteral("<INFO> DXL: start upload crash and wait for 5s"));
  doUploadExps({exp});
  QMutexLocker l(&mutex_);
  if (!uploading_) return;
  dxllog::warn(QStringLiteral(
      "<WARN> DXL: crash less than 1s after start or uploading, it will wait a moment for uploading the crash"));
  for (int k = 1; k <= 5 && uploading_; ++k) {
    dxllog::info(QStringLiteral("<INFO> DXL: waiting %1 sec.").arg(k));
    // Woken as soon as the upload ends.
    QDeadlineTimer second(1000);
    while (uploading_ && idle_.wait(&mutex_, second)) {
    }
  }
}

void DxlCrashUploadHandler::onCrashHappened(const std::shared_ptr<DxlExpObj>&) {
  // Nothing: a stored crash (or caught error) goes out by the normal upload road, at the next
  // launch or the next upload check.
}

bool DxlCrashUploadHandler::doUpload() {
  if (DxlCrashModule::sharedInstance()->urlFor(true).isEmpty()) return false;  // no server: stays stored
  if (isUploading()) {
    dxllog::warn(QStringLiteral("<WARN> DXL: crash is uploading, will not doUpload"));
    return false;
  }
  DxlExpList candidates = getCrashToUpload(2);
  if (candidates.isEmpty()) return false;
  if (candidates.size() > 1)
    platform::dispatch::mainQueue().after(120, [] {
      dxllog::info(QStringLiteral("<INFO> DXL: uplaod left crashes"));
      DxlCrashUploadHandler::sharedInstance()->uploadCrashes();
    });
  return doUploadExps({candidates.first()});
}

DxlExpList DxlCrashUploadHandler::getCrashToUpload(int n) {
  DxlExpList out;
  if (n < 1) return out;
  DxlFilePersistHandler* store = DxlFilePersistHandler::sharedInstance();
  store->loadAllDatas();
  DxlExpList candidates;
  if (DxlCrashHandler::sharedInstance()->isExpMergeUpload()) {
    cleanInvalidExp();
    candidates = store->getCrashesNeedUpload(n);
  } else {
    candidates = store->getAllCrashed(n);
  }
  const QString version = DxlModelBase::getDefualtAnaModel()->appVersion();
  for (const auto& e : candidates) {
    if (e->valueMap() && e->valueMap()->contains("A23") && e->valueMap()->value("A23") != version) {
      dxllog::warn(QStringLiteral("<WARN> DXL: got hsitory crash, will not upload"));
      store->deleteCrash(e);
    } else {
      out.append(e);
    }
  }
  return out;
}

bool DxlCrashUploadHandler::doUploadExps(const DxlExpList& list, const QString& bundleId,
                                         const QString& bundleVer, bool isManual,
                                         const std::weak_ptr<DxlCrashUploadDelegate>& delegate) {
  if (list.isEmpty() || !list.first()) return false;
  const QString url = DxlCrashModule::sharedInstance()->urlFor(true);
  if (url.isEmpty()) return false;  // no server: the crashes stay stored
  {
    QMutexLocker l(&mutex_);
    if (uploading_) {
      dxllog::warn(QStringLiteral("<WARN> DXL: crash is uploading, wait"));
      return false;
    }
    uploading_ = true;
    manual_ = isManual;
    manualDelegate_ = delegate;
  }
  auto payload = std::make_shared<DxlExceptionUploadPackage>();
  payload->list = list;
  auto package = DxlRequestPackage::initWithData(DxlModelBase::getDefualtAnaModel(), DxlCommandCrash, payload);
  if (!bundleId.isNull()) package->bundleId = bundleId;
  if (!bundleVer.isNull()) package->productVersion = bundleVer;
  auto request = DxlNetRequest::initWithUrl(url, package, this);
  request->priority = 2;
  request->checkNetStatus = false;
  request->startAsync();
  return true;
}

bool DxlCrashUploadHandler::doUploadPostProcess(const DxlExpList& list) {
  DxlFilePersistHandler* store = DxlFilePersistHandler::sharedInstance();
  if (!DxlCrashHandler::sharedInstance()->isExpMergeUpload()) return store->deleteCrashes(list);
  bool ok = true;
  const qint64 todayStart = DxlDeviceUtil::getTimeOfTodayStart();
  for (const auto& e : list) {
    if (e->time() < todayStart) {
      ok = store->deleteCrash(e) && ok;
      dxllog::info(QStringLiteral("<INFO> DXL: cleaned exp with count %1").arg(e->dcount()));
    } else {
      e->setDcount(0);
      ok = store->updateOneCrash(e, true) && ok;
      dxllog::info(QStringLiteral("<INFO> DXL: update exp with count to %1").arg(e->dcount()));
    }
  }
  return ok;
}

void DxlCrashUploadHandler::uploadEnded(bool success) {
  std::shared_ptr<DxlCrashUploadDelegate> manual;
  std::shared_ptr<DxlCanUploadDelegate> canUpload;
  {
    QMutexLocker l(&mutex_);
    if (manual_) manual = manualDelegate_.lock();
    canUpload = canUploadDelegate_.lock();
  }
  if (manual) success ? manual->onCrashUploadSucess() : manual->onCrashUploadFailed();
  {
    QMutexLocker l(&mutex_);
    uploading_ = manual_ = false;
    manualDelegate_.reset();
    idle_.wakeAll();
  }
  if (canUpload)
    platform::dispatch::globalQueue().async([canUpload] {
      try {
        canUpload->isUploadAllowed();
      } catch (...) {
        // Whatever the delegate throws stays with it.
      }
    });
}

void DxlCrashUploadHandler::failWithResponse(const std::optional<DxlError>& error,
                                             const std::shared_ptr<DxlRequestPackage>&) {
  dxllog::error(error ? QStringLiteral("<ERROR> DXL: CrashUploadHandler failed with eror %1").arg(error->description)
                      : QStringLiteral("<ERROR> DXL: CrashUploadHandler failed with unkown eror"));
  uploadEnded(false);
}

void DxlCrashUploadHandler::finishWithResponse(const std::shared_ptr<DxlResponsePackage>& response,
                                               const std::shared_ptr<DxlRequestPackage>& request) {
  if (!response) {
    dxllog::error(QStringLiteral("<ERROR> DXL:  CrashUploadHandler failed with nil rsponse"));
    return uploadEnded(false);
  }
  const bool success = response->result == 0;
  if (!success) {
    dxllog::error(QStringLiteral("<ERROR> DXL:  CrashUploadHandler failed with error code"));
  } else if (request) {
    if (auto payload = std::dynamic_pointer_cast<DxlExceptionUploadPackage>(request->sBuffer)) {
      doUploadPostProcess(payload->list);
      int crashes = 0;
      for (const auto& e : payload->list) crashes += e->dcount() ? e->dcount() : 1;
      dxllog::info(QStringLiteral("<INFO> DXL:  CrashUploadHandler SUCC finish crash uploading with %1 records and %2 crashes")
                       .arg(payload->list.size())
                       .arg(crashes));
    }
  }
  // A refusal may still bring the strategy the server wants in force.
  if (response->cmd == DxlCommandStrategy)
    if (auto s = std::dynamic_pointer_cast<DxlLocalStrategy>(response->sBuffer))
      DxlCrashModule::sharedInstance()->processStrategy(s);
  uploadEnded(success);
}

// ---- user information ----

DxlUserInfoUploadHandler* DxlUserInfoUploadHandler::sharedInstance() {
  std::lock_guard l(g_singletons);
  if (!g_userInfo) g_userInfo = new DxlUserInfoUploadHandler;
  return g_userInfo;
}

DxlUserInfoUploadHandler::DxlUserInfoUploadHandler() {
  lastUploadDay_ = DxlModelBase::getDefualtAnaModel()->getKey(QStringLiteral("user_info_uploaed_day")).toString();
}

bool DxlUserInfoUploadHandler::checkNeedUpload() {
  QMutexLocker l(&mutex_);
  if (inProgress_) return false;
  if (auto s = DxlCrashModule::sharedInstance()->strategyInForce(); s && !s->userInfoEnable()) {
    dxllog::warn(QStringLiteral("<WARN> DXL: strategy closed userinfo upload"));
    return false;
  }
  if (!lastUploadDay_.isEmpty() && lastUploadDay_ == today() &&
      !DxlModelBase::getDefualtAnaModel()->isVersionChanged()) {
    dxllog::warn(QStringLiteral("<WARN> DXL: sdk has already report user info today"));
    return false;
  }
  return true;
}

bool DxlUserInfoUploadHandler::haveUserInfoData() {
  return checkNeedUpload() && DxlFilePersistHandler::sharedInstance()->getCurrSize() > 0;
}

std::shared_ptr<DxlUserInfoPackage> DxlUserInfoUploadHandler::getStartUploadData() {
  QMutexLocker l(&mutex_);
  if (inProgress_) {
    dxllog::warn(QStringLiteral("<WARN> DXL: init userinfo upload  executing, will retrun"));
    return nullptr;
  }
  inProgress_ = true;
  DxlModelBase* m = DxlModelBase::getDefualtAnaModel();
  auto p = std::make_shared<DxlUserInfoPackage>();
  p->proceName = m->processName();
  p->deviceId = m->openudid();
  p->type = firstBuilt_ ? 2 : 1;
  firstBuilt_ = true;
  p->valueMap = DxlStringMap{{"A2", QString::number(m->diskSize())},
                             {"A1", QString::number(m->memSize())},
                             {"A5", m->cpuArch()},
                             {"A13", DxlDeviceUtil::isReet() ? "true" : "false"},
                             {"A24", m->osVer()},
                             {"A23", m->appVersion()}};
  DxlFilePersistHandler* store = DxlFilePersistHandler::sharedInstance();
  store->loadAllDatas();
  p->summaryInfos = store->getAllDatas();
  summaryCount_ += int(p->summaryInfos.size());
  if (summaryCount_ < 1) {
    inProgress_ = false;
    return nullptr;
  }
  return p;
}

void DxlUserInfoUploadHandler::startUserInfoUpload() {
  if (DxlCrashModule::sharedInstance()->urlFor(false).isEmpty()) return;  // no server to send to
  {
    QMutexLocker l(&mutex_);
    summaryCount_ = 0;
  }
  auto payload = getStartUploadData();
  if (!payload) return;
  auto package = DxlRequestPackage::initWithData(DxlModelBase::getDefualtAnaModel(), DxlCommandUserInfo, payload);
  DxlNetRequest::initWithUrl(DxlCrashModule::sharedInstance()->urlFor(false), package, this)->startAsync();
}

bool DxlUserInfoUploadHandler::cleanUserInfoData(const std::shared_ptr<DxlUserInfoPackage>& p) {
  {
    QMutexLocker l(&mutex_);
    inProgress_ = false;
  }
  if (!p || p->summaryInfos.isEmpty()) return false;
  dxllog::info(QStringLiteral("<INFO> DXL: UserInfoUploadHandler clean  %1 records ").arg(p->summaryInfos.size()));
  DxlFilePersistHandler::sharedInstance()->deleteDatas(p->summaryInfos);
  QMutexLocker l(&mutex_);
  lastUploadDay_ = today();
  DxlModelBase::getDefualtAnaModel()->setKey(QStringLiteral("user_info_uploaed_day"), lastUploadDay_);
  return true;
}

void DxlUserInfoUploadHandler::restartUpload() {
  platform::dispatch::globalQueue().after(300, [] {
    dxllog::info(QStringLiteral("<INFO> DXL: restart userinfo upload after 300s"));
    DxlUserInfoUploadHandler::sharedInstance()->startUserInfoUpload();
  });
}

void DxlUserInfoUploadHandler::failWithResponse(const std::optional<DxlError>& error,
                                                const std::shared_ptr<DxlRequestPackage>&) {
  {
    QMutexLocker l(&mutex_);
    inProgress_ = false;
  }
  dxllog::error(error ? QStringLiteral("<ERROR> DXL: DxlUserInfoUploadHandler failed with eror %1").arg(error->description)
                      : QStringLiteral("<ERROR> DXL: DxlUserInfoUploadHandler failed with unkown eror"));
  restartUpload();
}

void DxlUserInfoUploadHandler::finishWithResponse(const std::shared_ptr<DxlResponsePackage>& response,
                                                  const std::shared_ptr<DxlRequestPackage>& request) {
  {
    QMutexLocker l(&mutex_);
    inProgress_ = false;
  }
  if (!response) {
    dxllog::error(QStringLiteral("<ERROR> DXL:  UserInfoUploadHandler failed with nil rsponse"));
    return;
  }
  if (response->result != 0) {
    dxllog::error(QStringLiteral("<ERROR> DXL:  UserInfoUploadHandler failed with  error result code %1 ").arg(response->result));
    return restartUpload();
  }
  dxllog::info(QStringLiteral("<INFO> DXL:  UserInfoUploadHandler success finish request with %1 records ").arg(summaryCount_));
  if (request)
    if (auto p = std::dynamic_pointer_cast<DxlUserInfoPackage>(request->sBuffer)) cleanUserInfoData(p);
}
