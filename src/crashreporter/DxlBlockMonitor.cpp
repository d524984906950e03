/*
 * Times how long the main thread's event loop leaves a posted turn unanswered and keeps each long
 * stall as a crash-style record until it is uploaded. start runs watch on a thread of its own,
 * watch hands a finished stall to keepBlock, and checkBlockDataExistAndReport sends the kept list,
 * which finishWithResponse trims and failWithResponse leaves alone. One mutex_ guards the running
 * state, the sending flag and the list; it is not recursive, so watch lets go of it before it
 * calls keepBlock.
 */
#include "crashreporter/DxlBlockMonitor.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <mutex>

#include "crashreporter/DxlCrashModule.h"
#include "crashreporter/util/DxlLog.h"
#include "crashreporter/util/DxlModelBase.h"
#include "crashreporter/util/DxlUtil.h"
#include "platform/foundation/Dispatch.h"

namespace {
std::mutex g_monitorMutex;
DxlBlockMonitor* g_monitor = nullptr;
}  // namespace

DxlBlockMonitor* DxlBlockMonitor::sharedInstance() {
  std::lock_guard l(g_monitorMutex);
  if (!g_monitor) g_monitor = new DxlBlockMonitor;
  return g_monitor;
}

void DxlBlockMonitor::resetForTesting() {
  std::lock_guard l(g_monitorMutex);
  if (!g_monitor) return;
  g_monitor->stop();
  delete g_monitor;
  g_monitor = nullptr;
}

// Destroying a std::thread that is still joinable ends the process, so the thread has to be joined
// first.
DxlBlockMonitor::~DxlBlockMonitor() { stop(); }

void DxlBlockMonitor::start() {
  std::lock_guard l(mutex_);
  if (running_) return;
  running_ = true;
  thread_ = std::thread([this] { watch(); });
  dxllog::info(QStringLiteral("<INFO> DXL: block monitor started"));
}

// The thread is moved out under the lock but joined after it: watch needs mutex_ to leave its wait
// and keepBlock needs it to append, so joining under the lock would hang.
void DxlBlockMonitor::stop() {
  std::thread ending;
  {
    std::lock_guard l(mutex_);
    if (!running_) return;
    running_ = false;
    wake_.notify_all();
    ending = std::move(thread_);
  }
  if (ending.joinable()) ending.join();
  dxllog::info(QStringLiteral("<INFO> DXL: block monitor stopped"));
}

bool DxlBlockMonitor::isRunning() const {
  std::lock_guard l(mutex_);
  return running_;
}

DxlExpList DxlBlockMonitor::blocks() const {
  std::lock_guard l(mutex_);
  return blocks_;
}

// With a turn posted at 1000 ms and unanswered, the poll at 3000 ms sets blocked and logs once; if
// the answer is seen at 5100 ms, a block of 4100 ms is kept. A turn answered before a poll found
// it late is not kept.
void DxlBlockMonitor::watch() {
  // The turn in flight: answered by the main loop, or still waiting since postedAt.
  auto answered = std::make_shared<std::atomic<bool>>(true);
  // Lengths come from this monotonic clock, so setting the system time does not change them; the
  // wall clock gives just the moment a block began.
  QElapsedTimer clock;
  clock.start();
  qint64 postedAt = 0, postedWallMs = 0;
  bool blocked = false;
  std::unique_lock l(mutex_);
  while (running_) {
    const qint64 now = clock.elapsed();
    if (answered->load()) {
      if (blocked) {
        l.unlock();
        keepBlock(postedWallMs, now - postedAt);
        l.lock();
        blocked = false;
      }
      answered->store(false);
      postedAt = now;
      postedWallMs = QDateTime::currentMSecsSinceEpoch();
      // The turn may run after watch has returned, so it shares ownership of the flag instead of
      // pointing at a local.
      platform::dispatch::mainQueue().async([answered] { answered->store(true); });
    } else if (!blocked && now - postedAt >= kThresholdMs) {
      blocked = true;
      dxllog::warn(QStringLiteral("<WARN> DXL: main thread blocked for %1 ms").arg(now - postedAt));
    }
    wake_.wait_for(l, std::chrono::milliseconds(kPollMs));
  }
  if (blocked) {
    l.unlock();
    keepBlock(postedWallMs, clock.elapsed() - postedAt);
  }
}

// Must be called without mutex_ held, since it locks to append. The hash is made of the
// application id, the version and a fixed text, so blocks of one version share it, while each
// record gets its own UUID.
void DxlBlockMonitor::keepBlock(qint64 beganMs, qint64 lastedMs) {
  DxlModelBase* model = DxlModelBase::getDefualtAnaModel();
  auto e = std::make_shared<DxlExpObj>();
  e->setTime(beganMs);
  e->setCashTime(beganMs + model->serverTimeDelta());
  e->setCrashType(QStringLiteral("100"));
  e->setExceptionType(QStringLiteral("MainThreadBlocked"));
  e->setCausedBy(QStringLiteral("the main event loop did not answer for %1 ms").arg(lastedMs));
  e->setHash(DxlEncryptUtil::MD5(model->appId() + model->appVersion() + QStringLiteral("MainThreadBlocked")));
  e->setExpUid(DxlDeviceUtil::generateUUID());
  e->setUserId(model->userid());
  e->setDeviceId(model->openudid());
  e->setValueMap(DxlStringMap{{"A23", model->appVersion()}, {"A34", model->processName()}});
  dxllog::warn(QStringLiteral("<WARN> DXL: main thread was blocked for %1 ms").arg(lastedMs));
  std::lock_guard l(mutex_);
  blocks_.append(e);
}

// One upload at a time: sending_ stays set until a delegate method answers, and a call in between
// returns NO. The payload copies the list, so blocks added during the upload are not part of it.
bool DxlBlockMonitor::checkBlockDataExistAndReport() {
  const QString url = DxlCrashModule::sharedInstance()->urlFor(true);
  auto payload = std::make_shared<DxlExceptionUploadPackage>();
  {
    std::lock_guard l(mutex_);
    if (blocks_.isEmpty() || url.isEmpty() || sending_) return false;
    sending_ = true;
    payload->list = blocks_;
  }
  auto request = DxlNetRequest::initWithUrl(url, DxlRequestPackage::createPackageForBlockData(payload), this);
  request->priority = 2;
  request->checkNetStatus = false;
  request->startAsync();
  return true;
}

// Just the records in the answered request are removed; blocks kept since it was sent wait for the
// next one.
void DxlBlockMonitor::finishWithResponse(const std::shared_ptr<DxlResponsePackage>& response,
                                         const std::shared_ptr<DxlRequestPackage>& request) {
  std::lock_guard l(mutex_);
  sending_ = false;
  auto sent = request ? std::dynamic_pointer_cast<DxlExceptionUploadPackage>(request->sBuffer) : nullptr;
  if (!response || response->result != 0 || !sent) {
    dxllog::error(QStringLiteral("<ERROR> DXL: block data upload refused, kept for a later try"));
    return;
  }
  for (const auto& e : sent->list) blocks_.removeAll(e);
}

void DxlBlockMonitor::failWithResponse(const std::optional<DxlError>& error, const std::shared_ptr<DxlRequestPackage>&) {
  std::lock_guard l(mutex_);
  // Left set, this flag would make each later checkBlockDataExistAndReport return NO.
  sending_ = false;
  dxllog::error(QStringLiteral("<ERROR> DXL: block data upload failed, kept for a later try: %1")
                    .arg(error ? error->description : QStringLiteral("unknown error")));
}
