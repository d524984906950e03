#include "crashreporter/DxlCrashHandler.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <mutex>

#include "crashreporter/DxlCrashData.h"
#include "crashreporter/DxlCrashDump.h"
#include "crashreporter/util/DxlFileIO.h"
#include "crashreporter/store/DxlFilePersistHandler.h"
#include "crashreporter/util/DxlLog.h"
#include "crashreporter/util/DxlModelBase.h"
#include "crashreporter/DxlSigHandler.h"
#include "crashreporter/util/DxlUtil.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileIO.h"

namespace {
// The attached text of the run a record is about: a dump's own, this run's for a caught error
// (or a record of this run's own making).
QString attachLogOf(const DxlCrashData& data, const QString& current) {
  if (data.caughtError || data.run.values.isEmpty()) return current;
  const QString key = QStringLiteral("attachLog");
  return data.run.values.contains(key) ? data.run.value(key) : QString();
}

// The dumps other runs left in the folder, waiting or taken by a reader that ended while
// reading them, by the names they wait under.
QStringList dumpsOfEarlierRuns(const QString& folder) {
  static const QRegularExpression dump(QStringLiteral("^(\\.raw_crash_.*\\.dump)(\\.reading-.*)?$"));
  const QString own = DxlSigHandler::ownDumpPrefix();
  QStringList names;
  for (const QString& name : QDir(folder).entryList({QStringLiteral(".raw_crash_*.dump"), QStringLiteral(".raw_crash_*.dump.reading-*")},
                                                    QDir::Files | QDir::Hidden)) {
    const QRegularExpressionMatch m = dump.match(name);
    if (m.hasMatch() && !name.startsWith(own)) names.append(m.captured(1));
  }
  return names;
}

std::mutex g_handlerMutex;
DxlCrashHandler* g_handler = nullptr;
const QString kLastReported = QStringLiteral("last_crash_reported");
const QString kLastTime = QStringLiteral("last_crash_time");
}  // namespace

DxlCrashHandler* DxlCrashHandler::sharedInstance() {
  std::lock_guard l(g_handlerMutex);
  if (!g_handler) g_handler = new DxlCrashHandler;
  return g_handler;
}

void DxlCrashHandler::resetForTesting() {
  // A reset of the last-close key may still be on its way to the disk.
  platform::dispatch::waitForGlobalQueuesForTesting(30000);
  std::lock_guard l(g_handlerMutex);
  delete g_handler;
  g_handler = nullptr;
}

void DxlCrashHandler::installHandler() {
  DxlSigHandler::setDumpFolder(DxlFilePersistHandler::sharedInstance()->folderPath());
  DxlSigHandler::install();
  DxlNSExpHandler::install();
}

void DxlCrashHandler::uninstallHandler() {
  DxlNSExpHandler::uninstall();
  DxlSigHandler::uninstall();
}

void DxlCrashHandler::registCrashListerner(const std::weak_ptr<DxlCrashListener>& listener) {
  if (listener.expired()) return;
  QMutexLocker l(&mutex_);
  listeners_.append(listener);
}

const QString DxlCrashHandler::kSetAsideSuffix = dxlfile::kSetAsideSuffix;

int DxlCrashHandler::processPendingDumps(const DumpLimits& limits) {
  QMutexLocker serial(&dumpsMutex_);
  // This run's answer counts the dumps before any of them is read.
  isLastCloseByCrash();
  QStringList answered;
  {
    QMutexLocker l(&mutex_);
    answered = lastCloseDumps_;
  }
  DxlFilePersistHandler* store = DxlFilePersistHandler::sharedInstance();
  const QString folder = store->folderPath();
  const QString own = DxlSigHandler::ownDumpPrefix();
  auto setAside = [&](const QString& claimed, const QString& original, const QString& why) {
    dxllog::error(QStringLiteral("<ERROR> DXL: crash dump %1 set aside (%2)").arg(original, why));
    const QString target = original + kSetAsideSuffix;
    QFile::remove(target);
    if (!QFile::rename(claimed, target)) QFile::remove(claimed);
  };
  // A dump being read carries its reader in its name: "<dump>.reading-<run>-<thread>". One
  // left over means that run ended while reading it. When the run's own crash was in that
  // very thread the dump is the likely cause: it is set aside, never read again. Otherwise
  // (another thread crashed, the run quit) it is read now.
  const QRegularExpression claim(QStringLiteral("^(\\.raw_crash_.*\\.dump)\\.reading-(.+)-(\\d+)$"));
  for (const QString& name : QDir(folder).entryList({QStringLiteral(".raw_crash_*.dump.reading-*")},
                                                    QDir::Files | QDir::Hidden)) {
    const QRegularExpressionMatch m = claim.match(name);
    if (!m.hasMatch() || m.captured(2) == own) continue;
    const QString claimed = folder + '/' + name, original = folder + '/' + m.captured(1);
    // A reader that lives holds its dump locked: another program on this home reading it now.
    const std::unique_ptr<dxlfile::FileLock> heldLeftover = dxlfile::FileLock::tryTake(claimed);
    if (!heldLeftover) continue;
    bool readerCrashed = false;
    for (const QString& suffix : {QStringLiteral(".dump"), QStringLiteral("-again.dump")}) {
      const auto head = platform::readRegularFileHead(folder + '/' + m.captured(2) + suffix, 4096);
      if (head && head.data.contains("\ntid " + m.captured(3).toLatin1() + '\n')) readerCrashed = true;
    }
    if (readerCrashed)
      setAside(claimed, original, QStringLiteral("reading it ended its reader"));
    else
      QFile::rename(claimed, original);
  }
  const QString reading = QStringLiteral(".reading-%1-%2").arg(own).arg(qint64(::syscall(SYS_gettid)));
  int stored = 0;
  const QStringList pending = dxlcrashdump::pendingDumps(folder);
  QStringList storedFirst;
  // Whether a dump reads as a whole crash (not cut short), without naming its frames.
  auto whole = [&](const QString& path) {
    auto bytes = dxlfile::read(path, limits.maxBytes);
    DxlCrashData scratch;
    dxlcrashdump::ReadOptions options;
    options.symbols = DxlSymbolSource::none();
    options.deadline = QDeadlineTimer(limits.maxMilliseconds);
    return bytes && dxlcrashdump::read(*bytes, scratch, options) && !scratch.dumpCutShort;
  };
  for (const QString& name : pending) {
    if (name.startsWith(own)) continue;  // this run's own crash, being written
    const QString path = folder + '/' + name;
    // Its writer holds it locked while it lives (another program on this home crashing now),
    // and so does a reader: the lock, taken before the claim's rename and held until the dump
    // has served, keeps two programs starting together from storing one crash twice.
    const std::unique_ptr<dxlfile::FileLock> held = dxlfile::FileLock::tryTake(path);
    if (!held) continue;
    const QString claimed = path + reading;
    if (!QFile::rename(path, claimed)) continue;  // gone, or taken by another reader
    // A run whose handler faulted may have written its crash again: one crash per run. The
    // second dump is the crash when it is whole, the first one (cut short where it faulted)
    // is kept aside; a second one cut short leaves the first to tell.
    const bool isAgain = name.endsWith(QStringLiteral("-again.dump"));
    const QString sibling = isAgain ? name.chopped(11) + QStringLiteral(".dump") : name.chopped(5) + QStringLiteral("-again.dump");
    if (!isAgain && pending.contains(sibling) && whole(folder + '/' + sibling)) {
      setAside(claimed, path, QStringLiteral("its run wrote the crash again"));
      continue;
    }
    if (isAgain && (pending.contains(sibling) || storedFirst.contains(sibling)) && !whole(claimed)) {
      setAside(claimed, path, QStringLiteral("its run's first dump tells the crash"));
      continue;
    }
    QString why;
    auto dump = dxlfile::read(claimed, limits.maxBytes);
    DxlCrashData data;
    dxlcrashdump::ReadOptions options;
    options.deadline = QDeadlineTimer(limits.maxMilliseconds);
    if (!dump) {
      why = QStringLiteral("unreadable or larger than %1 bytes").arg(limits.maxBytes);
    } else if (dxlcrashdump::read(*dump, data, options, &why)) {
      data.run.endAlreadyAnswered = answered.contains(name);
      if (data.dumpCutShort) dxllog::warn(QStringLiteral("<WARN> DXL: crash dump %1 was cut short; stored as far as it goes").arg(name));
      if (crashHapped(data)) ++stored;
      if (!isAgain) storedFirst << name;
      // The crash is in the store now (or was filtered out): the dump has served.
      QFile::remove(claimed);
      continue;
    }
    setAside(claimed, path, why);
  }
  dxlfile::capSetAside(folder);
  return stored;
}

void DxlCrashHandler::setExcludeShortNames(const QStringList& names) {
  {
    QMutexLocker l(&mutex_);
    excludeShortNames_ = names;
  }
  if (DxlSigHandler::isInstalled()) DxlSigHandler::refreshContext();
}

void DxlCrashHandler::setIncludeShortNames(const QStringList& names) {
  {
    QMutexLocker l(&mutex_);
    includeShortNames_ = names;
  }
  if (DxlSigHandler::isInstalled()) DxlSigHandler::refreshContext();
}

void DxlCrashHandler::setAttachLog(const QString& log) {
  {
    QMutexLocker l(&mutex_);
    attachLog_ = log.isNull() ? QString() : log.left(kAttachLogLimit);
  }
  if (DxlSigHandler::isInstalled()) DxlSigHandler::refreshContext();
}

QString DxlCrashHandler::attachLogText() const {
  QMutexLocker l(&mutex_);
  return attachLog_;
}

QStringList DxlCrashHandler::excludeShortNames() const {
  QMutexLocker l(&mutex_);
  return excludeShortNames_;
}

QStringList DxlCrashHandler::includeShortNames() const {
  QMutexLocker l(&mutex_);
  return includeShortNames_;
}

bool DxlCrashHandler::crashHapped() { return crashHapped(*DxlCrashData::expData()); }

bool DxlCrashHandler::crashHapped(DxlCrashData& data) {
  std::shared_ptr<DxlExpObj> record = saveCrashData(data);
  bool stored = false;
  if (record) {
    QList<std::weak_ptr<DxlCrashListener>> listeners;
    {
      QMutexLocker l(&mutex_);
      listeners = listeners_;
    }
    dxllog::info(QStringLiteral("<INFO> DXL: notify crash to all crash listerner , count is %1").arg(listeners.size()));
    for (const auto& weak : listeners)
      if (auto listener = weak.lock()) {
        dxllog::info(QStringLiteral("<INFO> DXL: notify crash to crash listerner %1 ,include crash uploader")
                         .arg(QString::fromLatin1(typeid(*listener).name())));
        listener->onCrashHappened(record);
      }
    stored = true;
  }
  DxlFilePersistHandler::sharedInstance()->persistAllUserInfoDatas();
  return stored;
}

std::shared_ptr<DxlExpObj> DxlCrashHandler::saveCrashData() { return saveCrashData(*DxlCrashData::expData()); }

std::shared_ptr<DxlExpObj> DxlCrashHandler::saveCrashData(DxlCrashData& crashData) {
  dxllog::info(QStringLiteral("<INFO> DXL: crash happen and save the crash data"));
  DxlCrashData* data = &crashData;
  if (data->type.isNull()) return nullptr;
  persistLastCrashTime(data->time);
  if (enableLastCloseRecord && !data->run.endAlreadyAnswered) persistLastCrashNeedReport(true);
  // A dump is filtered as its run was at the crash; a caught error as this run is now.
  const bool ofDump = !data->caughtError && data->run.hasFilters;
  const QStringList includeShortNames = ofDump ? data->run.includeShortNames : this->includeShortNames();
  const QStringList excludeShortNames = ofDump ? data->run.excludeShortNames : this->excludeShortNames();
  if (!includeShortNames.isEmpty() && data->hasCrashStackShortNames) {
    bool matched = false;
    for (const QString& include : includeShortNames)
      for (const QString& name : data->crashStackShortNames)
        if (name.contains(include)) {
          dxllog::info(QStringLiteral("<INFO> DXL: crash stack contains include shortname %1, will log crash").arg(name));
          matched = true;
          break;
        }
    if (!matched) return nullptr;
  }
  if (!excludeShortNames.isEmpty() && data->hasCrashStackShortNames)
    for (const QString& name : data->crashStackShortNames)
      for (const QString& exclude : excludeShortNames)
        if (name.contains(exclude)) {
          dxllog::warn(QStringLiteral("<WARN> DXL: crash stack contains exclude shortname %1, will not log crash").arg(name));
          return nullptr;
        }
  std::shared_ptr<DxlExpObj> record = generateExpUploadObj(crashData);
  {
    QMutexLocker l(&mutex_);
    current_ = record;
  }
  persistCrashToFile(record);
  const DxlStringMap user = data->caughtError ? data->userMaps() : data->run.user;
  if (!user.isEmpty()) record->setUserMap(user);
  DxlStringMap values = record->valueMap().value_or(DxlStringMap());
  if (const QString attach = attachLogOf(*data, attachLogText()); !attach.isNull())
    values.insert(QStringLiteral("attachDatas"), attach);
  const DxlStringMap scene = data->caughtError ? data->sceneData() : data->run.scene;
  for (auto it = scene.begin(); it != scene.end(); ++it) values.insert(it.key(), it.value());
  record->setValueMap(values);
  DxlFilePersistHandler::sharedInstance()->updateOneCrash(record);
  dxllog::info(QStringLiteral("<INFO> DXL: success save crash data, will upload when the app started again, now it will crash"));
  return record;
}

std::shared_ptr<DxlExpObj> DxlCrashHandler::generateExpUploadObj() {
  return generateExpUploadObj(*DxlCrashData::expData());
}

std::shared_ptr<DxlExpObj> DxlCrashHandler::generateExpUploadObj(DxlCrashData& crashData) {
  dxllog::info(QStringLiteral("<INFO> DXL: generate crash object to upload"));
  DxlCrashData* data = &crashData;
  DxlModelBase* model = DxlModelBase::getDefualtAnaModel();
  // A dump carries its run's values; a caught error is of this run.
  const DxlRunFacts& run = data->run;
  auto fact = [&](const char* key, const QString& current) {
    return run.values.contains(QString::fromLatin1(key)) ? run.value(QString::fromLatin1(key)) : current;
  };
  auto number = [&](const char* key, qint64 current) {
    return run.values.contains(QString::fromLatin1(key)) ? run.number(QString::fromLatin1(key)) : current;
  };
  const qint64 delta = number("serverTimeDelta", model->serverTimeDelta());
  auto e = std::make_shared<DxlExpObj>();
  e->setTime(data->time);
  e->setCashTime(delta != 0 ? data->time + delta : data->time);
  e->setCrashType(QStringLiteral("100"));
  e->setExceptionType(data->type);
  e->setExcepitonAddress(data->address);
  QString frameKey = data->ocThreadInfo      ? data->ocThreadInfo->getCurrThreadUUID()
                     : data->crashThreadInfo ? data->crashThreadInfo->getCurrThreadUUID()
                                             : QStringLiteral("err");
  e->setHash(DxlEncryptUtil::MD5(fact("appId", model->appId()) + fact("appVersion", model->appVersion()) +
                                 (data->type.isNull() ? QString() : data->type) + frameKey));
  e->setExpUid(DxlDeviceUtil::generateUUID());
  if (data->crashThreadInfo) e->setThreadName(QString::number(data->crashThreadInfo->threadIndex));
  e->setCallStack(data->crashStack());
  e->setCausedBy(data->error.isNull() ? QStringLiteral("nil") : data->error);
  auto app = std::make_shared<DxlAppInfo>();
  app->setProcessName(data->processName);
  app->setProcessUUID(data->processUUID);
  app->setCpuArchVersion(data->processArch);
  app->setProcessBaseAddr(data->processAddr);
  e->setAppInfo(app);
  e->setAllStacks(DxlStringMap{});
  auto session = std::make_shared<DxlAppSession>();
  session->setSessionId(fact("sessionId", model->sessionId()));
  session->setEvents(data->caughtError ? data->sessionEvents() : run.events);
  e->setSessionInfo(session);
  if (data->hasCrashBinInfos) {
    QList<std::shared_ptr<DxlAppInfo>> list;
    for (const CrashBinInfo& b : data->crashBinInfos) {
      auto info = std::make_shared<DxlAppInfo>();
      info->setProcessName(b.processName);
      info->setProcessUUID(b.processUUID);
      info->setCpuArchVersion(b.processArch);
      info->setProcessBaseAddr(b.processAddr);
      list.append(info);
    }
    e->setAppInfoList(list);
  }
  DxlStringMap v;
  // The machine as the crashed run saw it at the crash; measured now for a caught error (and
  // for a dump too old to tell).
  auto measured = [&](const char* key, auto now) {
    const QString k = QString::fromLatin1(key);
    return QString::asprintf("%f", run.values.contains(k) ? run.value(k).toDouble() : double(now()));
  };
  v.insert("A8", measured("cpuUsage", [] { return DxlDeviceUtil::getCpuUsage(); }));
  v.insert("A9", measured("freeMemory", [] { return DxlDeviceUtil::getFreeMemory(); }));
  v.insert("A11", measured("freeSpace", [] { return DxlDeviceUtil::getFreeSpace(); }));
  v.insert("A10", measured("freeSDCard", [] { return DxlDeviceUtil::getFreeSDCard(); }));
  v.insert("A2", QString::number(number("diskSize", model->diskSize())));
  v.insert("A1", QString::number(number("memSize", model->memSize())));
  v.insert("A5", fact("cpuArch", model->cpuArch()));
  // The root flag of the crashed run; measured now for a caught error or an older dump.
  const bool reet = run.values.contains(QStringLiteral("isReet")) ? run.value(QStringLiteral("isReet")) == QLatin1String("1")
                                                                 : DxlDeviceUtil::isReet();
  v.insert("A13", reet ? "true" : "false");
  v.insert("A24", fact("osVer", model->osVer()));
  v.insert("A23", fact("appVersion", model->appVersion()));
  v.insert("A33", QString::number(number("processId", model->processId())));
  v.insert("A31", QString::number(number("parentProcId", model->parentProcId())));
  v.insert("A34", fact("processName", model->processName()));
  v.insert("A32", fact("parentProcName", model->parentProcName()));
  const qint64 resume = number("resumeTime", model->resumeTime()),
               background = number("backGroundTime", model->backGroundTime());
  v.insert("A36", (resume > background && resume > 0) || background == 0 ? "false" : "true");
  if (QString p = fact("pIdentity", model->pIdentity()); !p.isEmpty()) v.insert("productIdentify", p);
  if (QString z = fact("zunid", model->zunid()); !z.isEmpty()) v.insert("zunid", z);
  if (const QString attach = attachLogOf(*data, attachLogText()); !attach.isNull()) v.insert("attachDatas", attach);
  v.insert("A17", fact("country", model->country()));
  if (QString idfv = fact("idfv", model->idfv()); !idfv.isEmpty()) v.insert("A4", idfv);
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it.value().isNull()) it.value() = QStringLiteral("");
  e->setValueMap(v);
  e->setUserId(fact("userid", model->userid()));
  e->setDeviceId(fact("openudid", model->openudid()));
  QList<std::shared_ptr<DxlExpAttachment>> attachments;
  if (!data->crashlog.isNull()) {
    auto log = std::make_shared<DxlExpAttachment>();
    log->setType(11);
    log->setFileName(QStringLiteral("crash.log"));
    log->setData(data->crashlog.toUtf8());
    attachments.append(log);
  }
  e->setAttachmentList(attachments);
  return e;
}

bool DxlCrashHandler::persistCrashToFile(std::shared_ptr<DxlExpObj>& exp) {
  DxlFilePersistHandler* store = DxlFilePersistHandler::sharedInstance();
  if (isExpMergeUpload()) {
    if (auto old = store->getCrashWithMd5(exp->hash())) {
      old->setExpUid(exp->expUid());
      QList<std::shared_ptr<DxlExpAttachment>> list = old->attachmentList();
      auto times = std::find_if(list.begin(), list.end(), [](const auto& a) {
        return a && a->fileName() == QStringLiteral("crash_times.log");
      });
      if (times != list.end()) {
        (*times)->setData(QStringLiteral("%1;%2").arg(QString::fromUtf8((*times)->data())).arg(exp->cashTime()).toUtf8());
        dxllog::info(QStringLiteral("<INFO> DXL: udpate creash times attch "));
      } else {
        auto a = std::make_shared<DxlExpAttachment>();
        a->setFileName(QStringLiteral("crash_times.log"));
        a->setType(11);
        a->setData(QByteArray::number(exp->cashTime()));
        list.append(a);
        old->setAttachmentList(list);
        dxllog::info(QStringLiteral("<INFO> DXL: create creash times attch "));
      }
      const QString newType = exp->crashType();
      old->setCrashType(newType == "104" || newType == "204" ? QStringLiteral("204") : QStringLiteral("200"));
      old->setDcount(old->dcount() + 1);
      exp = old;
      dxllog::info(QStringLiteral("<INFO> DXL: merge save one crash with %1 attaches ").arg(old->attachmentList().size()));
      return store->updateOneCrash(old);
    }
  }
  dxllog::info(QStringLiteral("<INFO> DXL: save one crash"));
  return store->saveOneCrash(exp);
}

bool DxlCrashHandler::isLastCloseByCrash() {
  bool writeOnWorker = false, answer = false;
  {
    QMutexLocker l(&mutex_);
    if (!lastCloseComputed_) {
      lastCloseComputed_ = true;
      DxlModelBase* model = DxlModelBase::getDefualtAnaModel();
      const bool keySet = hasLastCrashNeedReport();
      // A run that died by a signal could not write the key: its dump, still to be read, says
      // it. Every dump there now is answered for here, counted or not (after an update, whose
      // earlier crashes do not count), so that storing it later leaves the key alone.
      lastCloseDumps_ = dumpsOfEarlierRuns(DxlFilePersistHandler::sharedInstance()->folderPath());
      lastCloseByCrash_ = keySet || (enableLastCloseRecord && !model->isVersionChanged() && !lastCloseDumps_.isEmpty());
      if (keySet) {
        model->setKey(kLastReported, false);
        lastCloseResetUnwritten_ = true;
      }
    }
    if (lastCloseResetUnwritten_) {
      if (platform::dispatch::isMainThread())
        writeOnWorker = true;
      else
        writeLastCloseReset();
    }
    answer = lastCloseByCrash_;
  }
  if (writeOnWorker)
    platform::dispatch::globalQueue().async([] { DxlCrashHandler::sharedInstance()->writeLastCloseReset(); });
  return answer;
}

void DxlCrashHandler::writeLastCloseReset() {
  QMutexLocker l(&mutex_);
  if (!lastCloseResetUnwritten_) return;
  lastCloseResetUnwritten_ = false;
  // The whole store as it is now: a caught error since may have set the key again.
  DxlModelBase::getDefualtAnaModel()->persistAllKey();
}

void DxlCrashHandler::persistLastCrashNeedReport(bool need) {
  DxlModelBase::getDefualtAnaModel()->persistKey(kLastReported, need);
}

bool DxlCrashHandler::hasLastCrashNeedReport() {
  DxlModelBase* m = DxlModelBase::getDefualtAnaModel();
  if (m->isVersionChanged()) {
    m->unSetKey(kLastReported);
    return false;
  }
  QVariant v = m->getKey(kLastReported);
  return (v.typeId() == QMetaType::Bool || v.typeId() == QMetaType::LongLong) && v.toBool();
}

void DxlCrashHandler::persistLastCrashTime(qint64 ms) {
  if (ms <= 0) return;
  DxlModelBase::getDefualtAnaModel()->persistKey(kLastTime, ms);
}

qint64 DxlCrashHandler::getLastCrashTime() {
  DxlModelBase* m = DxlModelBase::getDefualtAnaModel();
  if (m->isVersionChanged()) {
    m->unSetKey(kLastTime);
    return 0;
  }
  return m->getKey(kLastTime).toLongLong();
}

void DxlCrashHandler::setExpMergeUpload(bool merge) {
  QMutexLocker l(&mutex_);
  mergeUploadSet_ = true;
  mergeUpload_ = merge;
}

void DxlCrashHandler::setExpMergeStrategy(bool merge) {
  QMutexLocker l(&mutex_);
  mergeStrategy_ = merge;
}

bool DxlCrashHandler::isExpMergeUpload() const {
  QMutexLocker l(&mutex_);
  return mergeUploadSet_ ? mergeUpload_ : mergeStrategy_;
}

std::shared_ptr<DxlExpObj> DxlCrashHandler::getCurrExpObj() const {
  QMutexLocker l(&mutex_);
  return current_;
}
