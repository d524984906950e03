/*
 * Sends stored crash records to the configured server and, once the server accepts one, deletes it
 * or, in merge mode, may only zero its count. uploadCrashes queues doUpload, which picks a record
 * through getCrashToUpload and hands it to doUploadExps; the answer comes back in
 * finishWithResponse or failWithResponse, and both close with uploadEnded. From the moment
 * doUploadExps sets uploading_ until it is cleared, further uploads are turned away. mutex_ guards
 * that flag, the claims and the delegates, and is not held while the store, a delegate or the
 * request is called.
 */
#include "crashreporter/DxlCrashModule.h"

// The crash upload (530): one stored crash per request, the next one 120 s later.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "crashreporter/DxlCrashData.h"
#include "crashreporter/store/DxlFilePersistHandler.h"
#include "crashreporter/util/DxlLog.h"
#include "crashreporter/util/DxlModelBase.h"
#include "platform/foundation/Dispatch.h"

namespace {
std::mutex g_instanceMutex;
std::shared_ptr<DxlCrashUploadHandler> g_upload;

// A client error about what was sent. Not those about the address, access or pace (a wrong
// path, a proxy asking for credentials, too many requests): the record is not at fault then.
bool refusesTheRecord(int status) {
  // For example 400 or 413 blames the record, while 404 is excepted below and 503 falls outside
  // the range, so in both those cases the record stays stored for another try.
  if (status < 400 || status >= 500) return false;
  for (int notTheRecord : {401, 403, 404, 405, 407, 408, 429})
    if (status == notTheRecord) return false;
  return true;
}
}  // namespace

std::shared_ptr<DxlCrashUploadHandler> DxlCrashUploadHandler::sharedInstance() {
  std::lock_guard l(g_instanceMutex);
  if (!g_upload) g_upload = std::make_shared<DxlCrashUploadHandler>();
  return g_upload;
}

bool DxlCrashUploadHandler::isUploading() const {
  std::lock_guard l(mutex_);
  return uploading_;
}

bool DxlCrashUploadHandler::waitUntilIdle(int ms) {
  std::unique_lock l(mutex_);
  // The condition is tested before any waiting, so 0 (or a negative value, raised to 0) just
  // reports the present state.
  return idle_.wait_for(l, std::chrono::milliseconds(std::max(ms, 0)), [this] { return !uploading_; });
}

bool DxlCrashUploadHandler::uploadCrashes() {
  auto self = sharedInstance();
  // The job holds its own shared_ptr, so the handler outlives the queued work.
  platform::dispatch::globalQueue().async([self] { self->doUpload(); });
  return true;
}

void DxlCrashUploadHandler::setCanUploadDelegate(const std::weak_ptr<DxlCanUploadDelegate>& delegate) {
  std::lock_guard l(mutex_);
  canUploadDelegate_ = delegate;
}

bool DxlCrashUploadHandler::cleanInvalidExp() {
  // Outside merge mode nothing expires, which counts as success, as does an empty list of expired
  // records.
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
  std::unique_lock l(mutex_);
  // Already clear when no server is configured or the upload ended at once. When another upload
  // was under way, doUploadExps refused this record and the wait below is for that other upload.
  if (!uploading_) return;
  dxllog::warn(QStringLiteral(
      "<WARN> DXL: crash less than 1s after start or uploading, it will wait a moment for uploading the crash"));
  // At most five waits of one second. Each wait gives up the lock, without which uploadEnded could
  // not clear the flag.
  for (int k = 1; k <= 5 && uploading_; ++k) {
    dxllog::info(QStringLiteral("<INFO> DXL: waiting %1 sec.").arg(k));
    // Woken as soon as the upload ends.
    idle_.wait_for(l, std::chrono::seconds(1), [this] { return !uploading_; });
  }
}

void DxlCrashUploadHandler::onCrashHappened(const std::shared_ptr<DxlExpObj>&) {
  // Nothing: a stored crash (or caught error) goes out by the normal upload road, at the next
  // launch or the next upload check.
}

bool DxlCrashUploadHandler::doUpload() {
  if (DxlCrashModule::sharedInstance()->urlFor(true).isEmpty()) return false;  // no server: stays stored
  // Only an early way out: another thread may still start an upload after this check, so
  // doUploadExps tests the flag again under the lock.
  if (isUploading()) {
    dxllog::warn(QStringLiteral("<WARN> DXL: crash is uploading, will not doUpload"));
    return false;
  }
  // Two are asked for although one is sent: the second only shows that more are left. With two
  // candidates the first goes now and the timer looks at the store again after 120 s, whatever
  // became of the first.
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
    // A record made by another app version is deleted instead of sent; one without a value map or
    // without this key passes. The result can therefore be shorter than n.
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
  // Checked before the flag is set, so this return has nothing to undo.
  if (url.isEmpty()) return false;  // no server: the crashes stay stored
  {
    std::lock_guard l(mutex_);
    if (uploading_) {
      dxllog::warn(QStringLiteral("<WARN> DXL: crash is uploading, wait"));
      return false;
    }
    // Tested and set under one lock, so of two threads arriving together only one goes on. From
    // here each way out must lead to uploadEnded, or later uploads stay blocked.
    uploading_ = true;
    manual_ = isManual;
    manualDelegate_ = delegate;
  }
  // Each stored crash goes out once, however many programs share this home.
  DxlExpList sending;
  std::vector<std::unique_ptr<dxlfile::HeldLock>> claims;
  bool elsewhere = false;
  for (const auto& e : list) {
    auto claim = DxlFilePersistHandler::sharedInstance()->claimForSending(e, &elsewhere);
    if (elsewhere) {
      dxllog::info(QStringLiteral("<INFO> DXL: crash %1 is sent by another program").arg(e ? e->hash() : QString()));
      // Looked at again shortly: gone from the store once it went, or ours to send if that
      // program's upload failed.
      platform::dispatch::mainQueue().after(2, [] { DxlCrashUploadHandler::sharedInstance()->uploadCrashes(); });
      continue;
    }
    // No claim and not elsewhere does not hold a record back: it is sent without one.
    if (claim) claims.push_back(std::move(claim));
    sending.append(e);
  }
  {
    std::lock_guard l(mutex_);
    // Stored before the request starts, because uploadEnded, which may follow at any time after
    // that, is what lets the claims go.
    claims_ = std::move(claims);
  }
  if (sending.isEmpty()) {
    // All records are with other programs: this clears the flag, wakes waiters and gives a manual
    // delegate its failure notice.
    uploadEnded(false);
    return false;
  }
  auto payload = std::make_shared<DxlExceptionUploadPackage>();
  payload->list = sending;
  auto package = DxlRequestPackage::initWithData(DxlModelBase::getDefualtAnaModel(), DxlCommandCrash, payload);
  // Tests for null, not empty, so an empty but non-null string also replaces the header's value.
  if (!bundleId.isNull()) package->bundleId = bundleId;
  if (!bundleVer.isNull()) package->productVersion = bundleVer;
  auto request = DxlNetRequest::initWithUrl(url, package, this);
  request->priority = 2;
  request->checkNetStatus = false;
  // The true returned below means only that the request was started; its outcome arrives through
  // the two response methods.
  request->startAsync();
  return true;
}

bool DxlCrashUploadHandler::doUploadPostProcess(const DxlExpList& list) {
  DxlFilePersistHandler* store = DxlFilePersistHandler::sharedInstance();
  if (!DxlCrashHandler::sharedInstance()->isExpMergeUpload()) return store->deleteCrashes(list);
  bool ok = true;
  const qint64 todayStart = DxlDeviceUtil::getTimeOfTodayStart();
  for (const auto& e : list) {
    // In merge mode, a record from 23:50 yesterday is deleted, while one from 09:00 today with a
    // count of 3 stays stored with a count of 0.
    if (e->time() < todayStart) {
      // The store call stands before ok, so one failure does not keep the remaining records from
      // being handled; the update below does the same.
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
    std::lock_guard l(mutex_);
    if (manual_) manual = manualDelegate_.lock();
    canUpload = canUploadDelegate_.lock();
  }
  // Called without the lock, so the delegate may query this handler without deadlock. The flag is
  // still set then, so an upload started from inside the notice is refused.
  if (manual) success ? manual->onCrashUploadSucess() : manual->onCrashUploadFailed();
  {
    std::lock_guard l(mutex_);
    uploading_ = manual_ = false;
    manualDelegate_.reset();
    claims_.clear();
    idle_.notify_all();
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
                                             const std::shared_ptr<DxlRequestPackage>& request) {
  dxllog::error(error ? QStringLiteral("<ERROR> DXL: CrashUploadHandler failed with eror %1").arg(error->description)
                      : QStringLiteral("<ERROR> DXL: CrashUploadHandler failed with unkown eror"));
  // A record the server refuses would be sent again at every start, and the records behind
  // it never: it is set aside, and the others go out at once.
  bool setAside = false;
  // Needs an HTTP status that blames the record; with no error or no request, nothing is set aside
  // and the records stay as they are.
  if (error && refusesTheRecord(error->httpStatus) && request)
    if (auto payload = std::dynamic_pointer_cast<DxlExceptionUploadPackage>(request->sBuffer))
      for (const auto& e : payload->list) setAside = DxlFilePersistHandler::sharedInstance()->setAsideCrash(e) || setAside;
  // Must come before uploadCrashes, since doUpload gives up while the flag is set. The new round
  // starts only if a record was really set aside; otherwise the same one could be sent and refused
  // over and over.
  uploadEnded(false);
  if (setAside) uploadCrashes();
}

void DxlCrashUploadHandler::finishWithResponse(const std::shared_ptr<DxlResponsePackage>& response,
                                               const std::shared_ptr<DxlRequestPackage>& request) {
  if (!response) {
    dxllog::error(QStringLiteral("<ERROR> DXL:  CrashUploadHandler failed with nil rsponse"));
    return uploadEnded(false);
  }
  // Only a result of 0 reaches the post-processing; after any other result the records stay in the
  // store.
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

void DxlCrashUploadHandler::resetState() {
  // Forgets an upload under way without any notice to the delegates, but still wakes threads
  // waiting for it to end.
  std::lock_guard l(mutex_);
  uploading_ = manual_ = false;
  manualDelegate_.reset();
  canUploadDelegate_.reset();
  claims_.clear();
  idle_.notify_all();
}
