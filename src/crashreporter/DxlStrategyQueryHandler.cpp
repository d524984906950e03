/*
 * Keeps at most one strategy query running and decides when the next is due. checkStrategyQuery
 * applies the gates and calls startStrategyQuery, which marks the query as running and passes this
 * object to the network request. The outcome comes back through finishWithResponse or
 * failWithResponse, and both clear the mark through endQuery when they leave. mutex_ guards the
 * mark, the last query time and the interval, and is held only for short reads and writes, not
 * across calls into other components.
 */
#include "crashreporter/DxlCrashModule.h"

// The strategy query (510, or 540 carrying start summaries) and what its answer changes.
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <mutex>

#include "crashreporter/DxlCrashData.h"
#include "crashreporter/store/DxlFilePersistHandler.h"
#include "crashreporter/util/DxlLog.h"
#include "crashreporter/util/DxlModelBase.h"
#include "platform/foundation/Dispatch.h"

namespace {
std::mutex g_instanceMutex;
DxlStrategyQueryHandler* g_query = nullptr;
}  // namespace

DxlStrategyQueryHandler* DxlStrategyQueryHandler::sharedInstance() {
  std::lock_guard l(g_instanceMutex);
  if (!g_query) g_query = new DxlStrategyQueryHandler;
  return g_query;
}

void DxlStrategyQueryHandler::setQueryInterval(qint64 seconds) {
  QMutexLocker l(&mutex_);
  // Stored unchecked: checkStrategyQuery replaces a value below 28800 when it reads it, so
  // queryInterval() can return a number that is not in effect.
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
  // last_st_time is written only after an accepted answer, so a failed query does not use up the
  // day. A changed version skips this test, though the interval below still applies.
  if (!last.isEmpty() && last == dxlToday() && !m->isVersionChanged()) return;
  double lastTime;
  qint64 interval;
  {
    QMutexLocker l(&mutex_);
    lastTime = lastQueryTime_;
    // An interval of 3600 becomes 86400, while 28800 and 43200 are kept.
    interval = queryInterval_ >= 28800 ? queryInterval_ : 86400;
  }
  // Zero, as resetState leaves it, makes the query due at once. The lock is released by now, which
  // matters because startStrategyQuery takes it again.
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
    // Tested again under the lock that sets it, since two callers can both pass the earlier check.
    // The empty address returns before this, so it cannot leave the mark set with no request to
    // clear it.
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
  const auto settled = qScopeGuard([this] { endQuery(); });
  dxllog::error(error ? QStringLiteral("<ERROR> DXL: DxlStrategyQueryHandler failed with eror %1").arg(error->description)
                      : QStringLiteral("<ERROR> DXL: DxlStrategyQueryHandler failed with unkown eror"));
  failQuery(request);
}

void DxlStrategyQueryHandler::failQuery(const std::shared_ptr<DxlRequestPackage>& request) {
  if (request && request->sBuffer) DxlUserInfoUploadHandler::sharedInstance()->cleanUserInfoData(nullptr);
  // With a strategy in force the next ordinary check is enough; without one a retry is scheduled,
  // and it passes through all the gates again.
  if (DxlCrashModule::sharedInstance()->strategyInForce()) return;
  platform::dispatch::globalQueue().after(60, [] { DxlStrategyQueryHandler::sharedInstance()->checkStrategyQuery(0); });
}

void DxlStrategyQueryHandler::finishWithResponse(const std::shared_ptr<DxlResponsePackage>& response,
                                                 const std::shared_ptr<DxlRequestPackage>& request) {
  // Still querying until the answer is applied: whoever waits for the query to settle must
  // not see the reporter as it was before the answer.
  const auto settled = qScopeGuard([this] { endQuery(); });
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
    // Set only for an accepted answer, so a failure leaves the earlier time standing.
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
  // Written last, once the answer has been applied.
  DxlModelBase::getDefualtAnaModel()->setKey(QStringLiteral("last_st_time"), dxlToday());
}

void DxlStrategyQueryHandler::endQuery() {
  QMutexLocker l(&mutex_);
  querying_ = false;
}

void DxlStrategyQueryHandler::resetState() {
  QMutexLocker l(&mutex_);
  querying_ = false;
  // Lifts the interval wait only: the stored last_st_time stays and can still hold back a query.
  lastQueryTime_ = 0;
  queryInterval_ = 86400;
}
