/*
 * Keeps the running application's description, a small key store on disk and the register of
 * response classes. The model is made on first use and fills its properties from the bundle and
 * device helpers. Every key operation first goes through initBundleFile, which loads the store
 * once; later changes stay in memory until something writes the whole store. The store lives
 * outside the model, and the model's recursive lock_ guards it.
 */
#include "crashreporter/util/DxlModelBase.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTimeZone>
#include <atomic>

#include "crashreporter/util/DxlFileIO.h"
#include "crashreporter/util/DxlLog.h"
#include "crashreporter/util/DxlPropertyList.h"
#include "crashreporter/util/DxlUtil.h"
#include "platform/foundation/Folders.h"

namespace {

std::mutex g_modelMutex;
DxlModelBase* g_model = nullptr;

// The key store, shared by every user of the model.
struct KeyStore {
  // Set last, after path and values, because initBundleFile reads it without the lock.
  bool loaded = false;
  // Empty until resetBundlePath or the first load sets it; a path set before the load is kept.
  QString path;
  QVariantMap values;
  bool versionChanged = false;
};
KeyStore* g_store = new KeyStore;

// Atomic because setters on different threads read it without a lock.
std::atomic<void (*)()> g_changeObserver{nullptr};

// Creates path when missing, without creating its parents.
bool makeFolder(const QString& path) { return dxlfile::makePrivateFolder(path); }

// Short version "1.2" with build "34" gives "1.2(34)"; with only one of them, that one stands
// alone.
QString computeAppVersion() {
  QString shortVer = DxlBundleUtil::getBundleShortVer(), build = DxlBundleUtil::getBundleVersion();
  if (!shortVer.isEmpty() && !build.isEmpty()) return shortVer + '(' + build + ')';
  if (!build.isEmpty()) return build;
  if (!shortVer.isEmpty()) return shortVer;
  return QStringLiteral("(null)");
}

}  // namespace

DxlModelBase* DxlModelBase::getDefualtAnaModel() {
  // The acquire load pairs with the release store below, so a caller that skips the mutex still
  // sees a fully built model.
  if (DxlModelBase* m = __atomic_load_n(&g_model, __ATOMIC_ACQUIRE)) return m;
  std::lock_guard l(g_modelMutex);
  if (!g_model) __atomic_store_n(&g_model, new DxlModelBase, __ATOMIC_RELEASE);
  return g_model;
}

void DxlModelBase::resetForTesting() {
  std::lock_guard l(g_modelMutex);
  delete g_model;
  g_model = nullptr;
  *g_store = KeyStore{};
}

void DxlModelBase::setChangeObserver(void (*observer)()) { g_changeObserver.store(observer); }

void DxlModelBase::changed() {
  if (auto observer = g_changeObserver.load()) observer();
}

QString DxlModelBase::defaultFolder(const QString& bundleId) {
  return platform::folders::appData() + QStringLiteral("/.dxl/") + bundleId;
}

// Assigns the fields directly instead of through the setters, so the change observer does not run
// while the model is being built.
DxlModelBase::DxlModelBase() {
  appVersion_ = computeAppVersion();
  bundleId_ = DxlBundleUtil::getBundleId();
  pIdentity_ = DxlBundleUtil::getKBXCIBuildUUID();
  userid_ = QStringLiteral("10000");
  gatewayIP_ = QStringLiteral("unknown");
  osVer_ = QStringLiteral("Linux %1").arg(DxlDeviceUtil::getOSVersion());
  osVerFloat_ = DxlDeviceUtil::getOSVerFloat();
  hardwareModel_ = DxlDeviceUtil::model();
  sdkVersion_ = QStringLiteral("2.1.1");
  // The session id is the number of whole seconds since the start of 2001 in UTC: a start exactly
  // one day after it gives "86400".
  const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
  sessionId_ = QString::asprintf(
      "%.0f", double(DxlDeviceUtil::nowMs() - reference.toMSecsSinceEpoch()) / 1000.0);
}

void DxlModelBase::initBundleFile() {
  if (__atomic_load_n(&g_store->loaded, __ATOMIC_ACQUIRE)) return;
  QMutexLocker l(&lock_);
  if (g_store->loaded) return;
  const QString dxl = platform::folders::appData() + QStringLiteral("/.dxl");
  // The outer folder comes first, since makeFolder does not create parents.
  makeFolder(dxl);
  const QString folder = defaultFolder(bundleId());
  makeFolder(folder);
  if (g_store->path.isEmpty()) g_store->path = folder + QStringLiteral("/.dxlios.plist");
  g_store->values.clear();
  // A file that is missing, over 1 MiB, malformed or not a dictionary leaves the store empty, and
  // it still counts as loaded.
  if (auto data = dxlfile::read(g_store->path, 1024 * 1024)) {
    if (auto v = dxlplist::parse(*data); v && v->typeId() == QMetaType::QVariantMap)
      g_store->values = v->toMap();
  }
  __atomic_store_n(&g_store->loaded, true, __ATOMIC_RELEASE);
}

QVariant DxlModelBase::getKey(const QString& key) {
  initBundleFile();
  QMutexLocker l(&lock_);
  return g_store->values.value(key);
}

// Changes memory only. The value reaches the disk with the next persistKey or persistAllKey, as
// these write the whole store.
void DxlModelBase::setKey(const QString& key, const QVariant& value) {
  initBundleFile();
  QMutexLocker l(&lock_);
  g_store->values.insert(key, value);
}

void DxlModelBase::persistKey(const QString& key, const QVariant& value) {
  initBundleFile();
  QMutexLocker l(&lock_);
  g_store->values.insert(key, value);
  writeStore();
}

void DxlModelBase::unSetKey(const QString& key) {
  initBundleFile();
  QMutexLocker l(&lock_);
  g_store->values.remove(key);
}

void DxlModelBase::persistAllKey() {
  initBundleFile();
  QMutexLocker l(&lock_);
  writeStore();
}

// Call with lock_ held, so that the values do not change while they are serialized.
void DxlModelBase::writeStore() {
  // A failed write leaves the values in memory; nothing more can be done about it.
  dxlfile::write(g_store->path, dxlplist::serialize(g_store->values));
}

QString DxlModelBase::getVersionHash() { return getKey(QStringLiteral("ana_ver_hash")).toString(); }

void DxlModelBase::saveVersionHash(const QString& hash) {
  if (hash.isNull()) return;
  persistKey(QStringLiteral("ana_ver_hash"), hash);
}

// Compares the version saved by an earlier run with the current one. A saved "1.0(5)" against
// "1.1(6)" sets the flag and saves the new version; a first run with nothing saved does the same.
// A second call finds localVer_ equal and returns, but the flag stays set. The lock must be
// recursive, because the key methods called here take it again.
void DxlModelBase::checkVer() {
  QMutexLocker l(&lock_);
  if (localVer_.isNull()) localVer_ = getVersionHash();
  const QString current = appVersion();
  if (!localVer_.isNull() && localVer_ == current) return;
  g_store->versionChanged = true;
  dxllog::warn(QStringLiteral("<WARN> DXL: local version %1 change to the new version %2")
                   .arg(localVer_.isNull() ? QStringLiteral("(null)") : localVer_, current));
  localVer_ = current;
  saveVersionHash(current);
}

bool DxlModelBase::isVersionChanged() const {
  QMutexLocker l(&lock_);
  return g_store->versionChanged;
}

// Redirects later writes of the store. Values are not read again once loaded, so call it before
// the first key operation if they should come from the new folder. If the folder cannot be made,
// the old path stays.
void DxlModelBase::resetBundlePath(const QString& folder) {
  if (folder.isEmpty()) return;
  QMutexLocker l(&lock_);
  if (!QFileInfo::exists(folder)) {
    dxllog::info(QStringLiteral("<INFO> DXL: create dir %1").arg(folder));
    if (!dxlfile::makePrivateFolder(folder)) {
      dxllog::error(QStringLiteral("<ERROR> DXL: error reset bundle path"));
      return;
    }
  }
  g_store->path = folder + QStringLiteral("/.dxlios.plist");
  dxllog::info(QStringLiteral("<INFO> DXL: reset sdk data path %1").arg(folder));
}

QString DxlModelBase::storePath() const {
  QMutexLocker l(&lock_);
  return g_store->path;
}

// ---- register ----

namespace {
std::mutex g_registerMutex;
DxlProtocolDataRegister* g_register = nullptr;
}  // namespace

DxlProtocolDataRegister* DxlProtocolDataRegister::sharedInstance() {
  std::lock_guard l(g_registerMutex);
  if (!g_register) g_register = new DxlProtocolDataRegister;
  return g_register;
}

void DxlProtocolDataRegister::resetForTesting() {
  std::lock_guard l(g_registerMutex);
  delete g_register;
  g_register = nullptr;
}

// A second registration under the same key replaces the first.
void DxlProtocolDataRegister::registResponseFactory(Factory factory, qint32 key) {
  std::lock_guard l(mutex_);
  types_[key] = std::move(factory);
}

std::shared_ptr<DxlLocalObjInitWithQuibProtocol> DxlProtocolDataRegister::getResponseObjectType(
    qint32 key) {
  // Copied so that the factory runs outside the mutex and may itself use the register.
  Factory factory;
  {
    std::lock_guard l(mutex_);
    auto it = types_.find(key);
    if (it == types_.end()) return nullptr;
    factory = it->second;
  }
  return factory();
}
