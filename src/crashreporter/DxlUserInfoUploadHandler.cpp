/*
 * Builds a package from the stored summaries, sends it, and deletes the sent records once the
 * server answers with result 0. startUserInfoUpload gets the package from getStartUploadData and
 * starts an asynchronous request, whose outcome comes back through failWithResponse or
 * finishWithResponse. inProgress_ admits one upload at a time: building a package sets it and each
 * outcome has to clear it, or later uploads would be refused. mutex_ guards that flag, the record
 * count and the last upload day.
 */
#include "crashreporter/DxlCrashModule.h"

// The user-information upload (520): the start and daily summaries waiting in the store.
#include <QDeadlineTimer>
#include <mutex>

#include "crashreporter/DxlCrashData.h"
#include "crashreporter/store/DxlFilePersistHandler.h"
#include "crashreporter/util/DxlLog.h"
#include "crashreporter/util/DxlModelBase.h"
#include "platform/foundation/Dispatch.h"

namespace {
std::mutex g_instanceMutex;
DxlUserInfoUploadHandler* g_userInfo = nullptr;
}  // namespace

DxlUserInfoUploadHandler* DxlUserInfoUploadHandler::sharedInstance() {
  std::lock_guard l(g_instanceMutex);
  if (!g_userInfo) g_userInfo = new DxlUserInfoUploadHandler;
  return g_userInfo;
}

// Seeds the day from the saved key, so a restart on the same day does not report again.
// sharedInstance runs this with g_instanceMutex held, so nothing called here may ask for
// sharedInstance, which would deadlock.
DxlUserInfoUploadHandler::DxlUserInfoUploadHandler() {
  lastUploadDay_ = DxlModelBase::getDefualtAnaModel()->getKey(QStringLiteral("user_info_uploaed_day")).toString();
}

bool DxlUserInfoUploadHandler::checkNeedUpload() {
  // The module's lock is taken before ours, never under it: the module asks us while it
  // holds its own.
  const auto strategy = DxlCrashModule::sharedInstance()->strategyInForce();
  // Copied out under the lock so that the model and log calls below run without it.
  QString lastDay;
  {
    QMutexLocker l(&mutex_);
    if (inProgress_) return false;
    lastDay = lastUploadDay_;
  }
  // Without a strategy the upload is allowed; only one in force that turns user info off stops it.
  if (strategy && !strategy->userInfoEnable()) {
    dxllog::warn(QStringLiteral("<WARN> DXL: strategy closed userinfo upload"));
    return false;
  }
  // An empty day means no upload is recorded. If the recorded day is today the upload is refused,
  // unless the version has changed, which allows another one on the same day.
  if (!lastDay.isEmpty() && lastDay == dxlToday() &&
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
  // The first package built gets type 1 and later ones type 2. The flag follows building, not
  // sending.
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
  // The caller has set the count to 0, so with three stored records it becomes 3, the number
  // logged on success.
  summaryCount_ += int(p->summaryInfos.size());
  if (summaryCount_ < 1) {
    // No request follows from here, so no callback would clear the flag.
    inProgress_ = false;
    return nullptr;
  }
  return p;
}

void DxlUserInfoUploadHandler::startUserInfoUpload() {
  if (DxlCrashModule::sharedInstance()->urlFor(false).isEmpty()) return;  // no server to send to
  {
    QMutexLocker l(&mutex_);
    // Reset in a scope of its own because getStartUploadData takes mutex_ itself.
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
  // Deletes just the records that were in the package; summaries stored while it was under way
  // stay for the next one.
  DxlFilePersistHandler::sharedInstance()->deleteDatas(p->summaryInfos);
  QMutexLocker l(&mutex_);
  // This is the day the upload finished: one begun before midnight and answered after it counts
  // for the new day.
  lastUploadDay_ = dxlToday();
  DxlModelBase::getDefualtAnaModel()->setKey(QStringLiteral("user_info_uploaed_day"), lastUploadDay_);
  return true;
}

// The flag is already clear during the wait, so another upload may start meanwhile; if it is still
// running when the delay ends, getStartUploadData returns null and this retry does nothing.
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
    // The records are still in the store, so the retry builds its package from them again.
    return restartUpload();
  }
  dxllog::info(QStringLiteral("<INFO> DXL:  UserInfoUploadHandler success finish request with %1 records ").arg(summaryCount_));
  if (request)
    if (auto p = std::dynamic_pointer_cast<DxlUserInfoPackage>(request->sBuffer)) cleanUserInfoData(p);
}

void DxlUserInfoUploadHandler::resetState() {
  QMutexLocker l(&mutex_);
  inProgress_ = firstBuilt_ = false;
  summaryCount_ = 0;
  lastUploadDay_.clear();
}
