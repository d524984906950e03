/*
 * Keeps crash records, summary records and one strategy in a single folder, and works from copies
 * held in memory. Each crash has its own file; an index keyed by the crash's hash names that file
 * and says whether it was sent. loadAllDatas fills the memory side once, writers call it before
 * they change anything, and an index change is saved by rewriting the whole index file. The query
 * methods mostly answer from what is already loaded, so loading comes first. Public methods take
 * lock_ and call one another while holding it, so it has to be a recursive mutex.
 */
#include "crashreporter/store/DxlFilePersistHandler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <mutex>

#include "crashreporter/util/DxlFileIO.h"
#include "crashreporter/util/DxlLog.h"
#include "crashreporter/util/DxlModelBase.h"
#include "crashreporter/util/DxlPropertyList.h"
#include "crashreporter/util/DxlUtil.h"
#include "platform/foundation/Folders.h"

namespace {
// Guards only the g_store pointer; the store's contents are under its own lock_.
std::mutex g_storeMutex;
DxlFilePersistHandler* g_store = nullptr;
// The index name below starts with this prefix too, so a scan by prefix also meets the index and
// has to exclude it by name when it must survive.
const QString kCrashPrefix = QStringLiteral(".crash_");
const QString kCrashMeta = QStringLiteral(".crash_meta.data");
}  // namespace

// ---- index entry ----

QByteArray DxlCrashMetaData::encodeData() const {
  // These keys are the stored format and setEncodeData looks up the same spellings, "uplaoded"
  // included: changing one here alone makes existing indexes unreadable.
  QVariantMap a;
  dxlarchive::put(a, QStringLiteral("md5"), md5);
  dxlarchive::put(a, QStringLiteral("file"), file);
  dxlarchive::put(a, QStringLiteral("time"), time);
  dxlarchive::putBool(a, QStringLiteral("hasNew"), hasNew);
  dxlarchive::putBool(a, QStringLiteral("uplaoded"), uplaoded);
  return dxlplist::serialize(a);
}

// Returns false, with a log line, when the data is not a map or a take throws. Fields taken before
// the throw keep their new values, so a failed object is partly filled.
bool DxlCrashMetaData::setEncodeData(const QByteArray& data) {
  auto fail = [](const QString& reason) {
    dxllog::error(QStringLiteral("<ERROR> DXL: got %1 in DxlCrashMetaData setEncodeData for %2")
                      .arg(DxlArchiveException::name(), reason));
    return false;
  };
  auto archive = dxlplist::parse(data);
  if (!archive || archive->typeId() != QMetaType::QVariantMap)
    return fail(QStringLiteral("incomprehensible archive"));
  const QVariantMap a = archive->toMap();
  try {
    dxlarchive::take(a, QStringLiteral("md5"), md5);
    dxlarchive::take(a, QStringLiteral("file"), file);
    dxlarchive::take(a, QStringLiteral("time"), time);
    dxlarchive::take(a, QStringLiteral("hasNew"), hasNew);
    dxlarchive::take(a, QStringLiteral("uplaoded"), uplaoded);
  } catch (const DxlArchiveException& e) {
    return fail(QString::fromUtf8(e.what()));
  }
  return true;
}

// ---- store ----

DxlFilePersistHandler* DxlFilePersistHandler::sharedInstance() {
  // The constructor runs under this non-recursive mutex, so nothing it calls may come back to
  // sharedInstance, or the thread would block on itself.
  std::lock_guard l(g_storeMutex);
  if (!g_store) g_store = new DxlFilePersistHandler;
  return g_store;
}

// Pointers handed out earlier by sharedInstance dangle after this; the next call builds a new
// store that loads again from disk.
void DxlFilePersistHandler::resetForTesting() {
  std::lock_guard l(g_storeMutex);
  delete g_store;
  g_store = nullptr;
}

DxlFilePersistHandler::DxlFilePersistHandler() {
  // Folder creation failures are ignored here; the writes that follow report them.
  dxlfile::makePrivateFolder(platform::folders::appData() + QStringLiteral("/.dxl"));
  const QString folder = DxlModelBase::defaultFolder(DxlModelBase::getDefualtAnaModel()->bundleId());
  dxlfile::makePrivateFolder(folder);
  setFolder(folder);
}

// Derives the three file paths from the folder, so they change together. It takes no lock: the
// constructor has the object to itself, and changeDbPath already holds lock_.
void DxlFilePersistHandler::setFolder(const QString& folder) {
  folderPath_ = folder;
  crashMetaFile_ = folder + '/' + kCrashMeta;
  userinfoFile_ = folder + QStringLiteral("/.user_info.data");
  cmmstrategyFile_ = folder + QStringLiteral("/.new_strategy.data");
}

QString DxlFilePersistHandler::folderPath() const {
  QMutexLocker l(&lock_);
  return folderPath_;
}
QString DxlFilePersistHandler::crashMetaFile() const {
  QMutexLocker l(&lock_);
  return crashMetaFile_;
}
QString DxlFilePersistHandler::userinfoFile() const {
  QMutexLocker l(&lock_);
  return userinfoFile_;
}
QString DxlFilePersistHandler::cmmstrategyFile() const {
  QMutexLocker l(&lock_);
  return cmmstrategyFile_;
}
bool DxlFilePersistHandler::isDataLoaded() const {
  QMutexLocker l(&lock_);
  return dataLoaded_;
}

// Switches the paths only; what is loaded stays in memory, and later writes go to the new folder.
// A null path, or a folder that cannot be created, leaves the old paths in force.
bool DxlFilePersistHandler::changeDbPath(const QString& path) {
  if (path.isNull()) return false;
  QMutexLocker l(&lock_);
  if (!QFileInfo::exists(path)) {
    dxllog::info(QStringLiteral("<INFO> DXL: create dir %1").arg(path));
    if (!dxlfile::makePrivateFolder(path)) {
      dxllog::error(QStringLiteral("<ERROR> DXL: error reset db path"));
      return false;
    }
  }
  setFolder(path);
  dxllog::info(QStringLiteral("<INFO> DXL: **reset default crash data path %1 ").arg(path));
  return true;
}

// Loads at most once per store. The flag is tested again under the lock because another thread may
// have finished loading between the first test and the lock.
void DxlFilePersistHandler::loadAllDatas() {
  if (isDataLoaded()) return;
  QMutexLocker l(&lock_);
  if (dataLoaded_) return;
  // Set first: the calls below write through operations that load on demand.
  dataLoaded_ = true;
  // After a version change nothing is read: the summary file and the crash files are removed and
  // both collections start out empty.
  if (DxlModelBase::getDefualtAnaModel()->isVersionChanged()) {
    dxllog::info(QStringLiteral("<INFO> DXL: clean old version userinfo and crashes"));
    if (QFileInfo::exists(userinfoFile_)) {
      QFile f(userinfoFile_);
      if (!f.remove())
        dxllog::error(QStringLiteral("<ERROR> DXL: clean old version userinfo file failed %1")
                          .arg(f.errorString()));
    }
    deleteAllCrashes();
    return;
  }
  if (auto data = dxlfile::read(userinfoFile_)) {
    if (auto list = dxlplist::parse(*data); list && list->typeId() == QMetaType::QVariantList) {
      for (const QVariant& e : list->toList()) {
        auto summary = std::make_shared<DxlSummaryInfo>();
        summary->setEncodeData(e.toByteArray());
        allUserInfos_.append(summary);
      }
    }
  }
  dxllog::info(QStringLiteral("<INFO> DXL: **DXL File Persist**LOADED %1 userinfos")
                   .arg(allUserInfos_.size()));
  if (auto data = dxlfile::read(crashMetaFile_)) {
    if (auto dict = dxlplist::parse(*data); dict && dict->typeId() == QMetaType::QVariantMap) {
      const QVariantMap m = dict->toMap();
      for (auto it = m.begin(); it != m.end(); ++it) {
        // An index value that is null carries no entry, so its key is dropped.
        if (it->isNull()) continue;
        auto meta = std::make_shared<DxlCrashMetaData>();
        meta->setEncodeData(it->toByteArray());
        allCrashMetas_.insert(it.key(), meta);
      }
    }
  }
  dxllog::info(QStringLiteral("<INFO> DXL: **DXL File Persist**LOADED %1 crashes")
                   .arg(allCrashMetas_.size()));
}

// Tries the file once per store, whatever the outcome. With no file, or one that does not decode,
// commonStrategyData_ stays as it was, and loadCommonStrategyFile returns that, possibly null.
void DxlFilePersistHandler::loadStrategys() {
  QMutexLocker l(&lock_);
  if (strategyLoaded_) return;
  strategyLoaded_ = true;
  if (!QFileInfo::exists(cmmstrategyFile_)) return;
  auto strategy = std::make_shared<DxlLocalStrategy>();
  auto data = dxlfile::read(cmmstrategyFile_);
  // A strategy that does not read is no strategy: its defaults (every switch off) would turn
  // reporting off for good, with nothing left to ask the server for a new one.
  if (!data || !strategy->setEncodeData(*data)) {
    dxllog::error(QStringLiteral("<ERROR> DXL: load dxl strategy failed"));
    return;
  }
  commonStrategyData_ = strategy;
}

std::shared_ptr<DxlLocalStrategy> DxlFilePersistHandler::loadCommonStrategyFile() {
  QMutexLocker l(&lock_);
  loadStrategys();
  return commonStrategyData_;
}

// The new strategy is placed in memory before the file is tried, and failures are only logged. An
// empty archive is not written, so the file then keeps its former content.
void DxlFilePersistHandler::saveCommonStrategy(const std::shared_ptr<DxlLocalStrategy>& strategy) {
  if (!strategy) return;
  QMutexLocker l(&lock_);
  commonStrategyData_ = strategy;
  QByteArray archive = strategy->encodeData();
  if (archive.isEmpty()) {
    dxllog::warn(QStringLiteral("<WARN> DXL: fail to encode common strategy"));
  } else if (dxlfile::write(cmmstrategyFile_, archive)) {
    dxllog::info(QStringLiteral("<INFO> DXL: saved common strategy "));
  } else {
    dxllog::warn(QStringLiteral("<WARN> DXL: fail to save common strategy"));
  }
}

// Rewrites the complete index from memory. An entry that encodes to nothing is left out of the
// file but stays in memory.
void DxlFilePersistHandler::persistAllCrashMetaDatas() {
  QMutexLocker l(&lock_);
  // Writing an index that was never read would drop the crashes stored in it.
  loadAllDatas();
  QVariantMap dict;
  for (auto it = allCrashMetas_.begin(); it != allCrashMetas_.end(); ++it) {
    QByteArray archive = it.value()->encodeData();
    if (!archive.isEmpty()) dict.insert(it.key(), archive);
  }
  dxlfile::write(crashMetaFile_, dxlplist::serialize(dict));
}

// Answers from memory without loading, so it is false until loadAllDatas has run.
bool DxlFilePersistHandler::hasCrash() {
  QMutexLocker l(&lock_);
  return !allCrashMetas_.isEmpty();
}

// Builds ".crash_<stamp>.data", then "-2", "-3" and so on until a name is free. The integer
// division drops the part below a second: 5000 and 5999 both become 5 and so share a stamp. The
// caller holds lock_.
QString DxlFilePersistHandler::crashFileName(qint64 cashTime) const {
  const QString stamp = DxlDeviceUtil::getFullTimeFileStrBy(double(cashTime / 1000));
  // Crashes within one second would share a name: later ones get a counter.
  QString name = kCrashPrefix + stamp + QStringLiteral(".data");
  for (int n = 2;; ++n) {
    // Both places count: a file may lie on disk with no entry naming it, such as one whose entry
    // was replaced, and an entry may name a file that is gone.
    bool taken = QFileInfo::exists(folderPath_ + '/' + name);
    for (const auto& m : allCrashMetas_)
      if (m->file == name) taken = true;
    if (!taken) return name;
    name = kCrashPrefix + stamp + QStringLiteral("-%1.data").arg(n);
  }
}

bool DxlFilePersistHandler::saveOneCrash(const std::shared_ptr<DxlExpObj>& exp) {
  if (!exp) return false;
  QMutexLocker l(&lock_);
  loadAllDatas();
  // One entry per hash: a crash of a stored hash replaces it (its file goes at the next
  // tidy-up). What the replaced record had not sent yet (itself, when never uploaded, and its
  // repeats since) is carried in the new record's count, so no occurrence goes unreported.
  if (auto previous = allCrashMetas_.value(exp->hash())) {
    // With a new count of 0 and an old count of 3, the result is 4 if the old record was never
    // uploaded (3 repeats plus itself) and 3 if it was. When the old file cannot be read its
    // repeats are unknown, so only the unsent record itself is added.
    if (auto old = getByMeta(previous)) exp->setDcount(exp->dcount() + old->dcount() + (previous->uplaoded ? 0 : 1));
    else if (!previous->uplaoded) exp->setDcount(exp->dcount() + 1);
  }
  // A fresh entry rather than a change to the old one: until the new file is written, the map
  // keeps the previous entry, so a failed encode or write leaves the index pointing at the earlier
  // crash.
  auto meta = std::make_shared<DxlCrashMetaData>();
  meta->md5 = exp->hash();
  meta->time = exp->time();
  meta->hasNew = true;
  meta->uplaoded = false;
  meta->file = crashFileName(exp->cashTime());
  QByteArray archive = exp->encodeData();
  if (archive.isEmpty()) {
    dxllog::error(QStringLiteral("<ERROR> DXL: **DXL File Persist**faield to save crash in encoding"));
    return false;
  }
  const QString path = folderPath_ + '/' + meta->file;
  if (!dxlfile::write(path, archive)) {
    dxllog::error(QStringLiteral("<ERROR> DXL: **DXL File Persist**failed sace crash to path %1").arg(path));
    return false;
  }
  // The index is changed only after the crash file exists, so a saved entry does not name a file
  // that was never written.
  allCrashMetas_.insert(exp->hash(), meta);
  persistAllCrashMetaDatas();
  dxllog::info(QStringLiteral("<INFO> DXL: **DXL File Persist**SAVED one crash with uid %1 and md5 %2 to path %3")
                   .arg(exp->expUid(), exp->hash(), path));
  return true;
}

// Returns the map's own object, not a copy, so what the caller assigns shows in the index at once.
// Null means no crash was given or its hash is not stored; updating never creates an entry. The
// caller holds lock_.
std::shared_ptr<DxlCrashMetaData> DxlFilePersistHandler::entryToUpdate(
    const std::shared_ptr<DxlExpObj>& exp) {
  if (!exp) {
    dxllog::error(QStringLiteral("<ERROR> DXL: error update crash for exp is nil"));
    return nullptr;
  }
  loadAllDatas();
  auto meta = allCrashMetas_.value(exp->hash());
  if (!meta) dxllog::error(QStringLiteral("<ERROR> DXL: error update crash for meta is nil"));
  return meta;
}

bool DxlFilePersistHandler::updateOneCrash(const std::shared_ptr<DxlExpObj>& exp) {
  QMutexLocker l(&lock_);
  auto meta = entryToUpdate(exp);
  // Passes the entry's current flag back in, so this form updates the record without changing
  // whether it counts as sent.
  return meta && updateOneCrash(exp, meta->uplaoded);
}

bool DxlFilePersistHandler::updateOneCrash(const std::shared_ptr<DxlExpObj>& exp, bool uplaoded) {
  QMutexLocker l(&lock_);
  auto meta = entryToUpdate(exp);
  if (!meta) return false;
  // A record with a count other than 0 has repeats still to report, which is what
  // getCrashesNeedUpload looks for in entries already uploaded.
  meta->hasNew = exp->dcount() != 0;
  meta->uplaoded = uplaoded;
  meta->time = exp->time();
  meta->md5 = exp->hash();
  if (meta->file.isEmpty()) meta->file = crashFileName(exp->cashTime());
  QByteArray archive = exp->encodeData();
  if (archive.isEmpty()) {
    dxllog::error(QStringLiteral("<ERROR> DXL: **DXL File Persist**failed to Update crash in encoding"));
    return false;
  }
  const QString path = folderPath_ + '/' + meta->file;
  if (!dxlfile::write(path, archive)) {
    dxllog::error(QStringLiteral("<ERROR> DXL: **DXL File Persist**failed Update crash to path %1").arg(path));
    return false;
  }
  allCrashMetas_.insert(exp->hash(), meta);
  persistAllCrashMetaDatas();
  dxllog::info(QStringLiteral("<INFO> DXL: **DXL File Persist**Update one crash with uid %1 md5 %2 to path %3")
                   .arg(exp->expUid(), exp->hash(), path));
  return true;
}

// Has three outcomes: the record; null with unreadable false, when the name is empty or the file
// is absent; null with unreadable true, when the file is there but cannot be read or decoded.
// Callers rely on the difference to delete damaged files but merely forget missing ones.
std::shared_ptr<DxlExpObj> DxlFilePersistHandler::readCrashFile(const QString& file,
                                                                 bool* unreadable) {
  *unreadable = false;
  const QString path = folderPath_ + '/' + file;
  if (file.isEmpty() || !QFileInfo::exists(path)) return nullptr;
  auto data = dxlfile::read(path);
  auto exp = std::make_shared<DxlExpObj>();
  if (!data || !exp->setEncodeData(*data)) {
    *unreadable = true;
    return nullptr;
  }
  return exp;
}

std::shared_ptr<DxlExpObj> DxlFilePersistHandler::getByMeta(
    const std::shared_ptr<DxlCrashMetaData>& meta) {
  if (!meta) return nullptr;
  bool unreadable;
  return readCrashFile(meta->file, &unreadable);
}

// Looks only in the loaded index. A file that exists but does not decode is deleted together with
// its entry, so it is not tried again.
std::shared_ptr<DxlExpObj> DxlFilePersistHandler::getCrashWithMd5(const QString& md5) {
  if (md5.isNull()) return nullptr;
  QMutexLocker l(&lock_);
  auto meta = allCrashMetas_.value(md5);
  if (!meta) return nullptr;
  bool unreadable;
  auto exp = readCrashFile(meta->file, &unreadable);
  if (unreadable) deleteCrashMeta(meta);
  return exp;
}

DxlExpList DxlFilePersistHandler::getAllCrashed(int count) {
  DxlExpList out;
  if (count <= 0) return out;
  QMutexLocker l(&lock_);
  // Walks a copy of the values because deleteCrashMeta and forgetSentElsewhere remove entries from
  // the map during the loop.
  const auto metas = allCrashMetas_.values();
  for (const auto& meta : metas) {
    if (out.size() >= count) break;
    bool unreadable;
    if (auto exp = readCrashFile(meta->file, &unreadable))
      out.append(exp);
    else if (unreadable)
      deleteCrashMeta(meta);
    else
      forgetSentElsewhere(meta);
  }
  return out;
}

DxlExpList DxlFilePersistHandler::getCrashesNeedUpload(int count) {
  DxlExpList out;
  if (count < 1) return out;
  QMutexLocker l(&lock_);
  const qint64 todayStart = DxlDeviceUtil::getTimeOfTodayStart();
  const auto metas = allCrashMetas_.values();
  for (const auto& meta : metas) {
    if (out.size() >= count) break;
    // A crash never uploaded is due at once; one already uploaded is due again only when it has
    // repeats and its time lies before today. With today starting at 1000, an uploaded entry with
    // repeats is due at time 900, but at 1100 it waits for a later day.
    bool due = !meta->uplaoded || (meta->time < todayStart && meta->hasNew);
    if (!due) continue;
    if (auto exp = getByMeta(meta)) out.append(exp);
    else forgetSentElsewhere(meta);
  }
  return out;
}

// Only collects the candidates: uploaded, without new repeats and from before today. Deleting them
// is left to the caller, and records whose file cannot be read are skipped.
DxlExpList DxlFilePersistHandler::getCrashesNeedDel() {
  DxlExpList out;
  QMutexLocker l(&lock_);
  const qint64 todayStart = DxlDeviceUtil::getTimeOfTodayStart();
  for (const auto& meta : allCrashMetas_) {
    // A crash that never reached the server is kept until it does: expiring it would drop a
    // report the upload has not even tried yet (a crash from before midnight sent by the
    // next launch's follow-up). One entry per hash and the wipe at each new version keep
    // the store bounded.
    if (meta->hasNew || !meta->uplaoded || meta->time >= todayStart) continue;
    if (auto exp = getByMeta(meta)) out.append(exp);
  }
  return out;
}

std::shared_ptr<DxlExpObj> DxlFilePersistHandler::getLatestCrash() {
  QMutexLocker l(&lock_);
  std::shared_ptr<DxlCrashMetaData> latest;
  // Entries without a positive time are ignored, and on equal times the first one met is kept.
  for (const auto& meta : allCrashMetas_)
    if (meta->time > 0 && (!latest || meta->time > latest->time)) latest = meta;
  if (!latest) return nullptr;
  bool unreadable;
  auto exp = readCrashFile(latest->file, &unreadable);
  if (unreadable) deleteCrashMeta(latest);
  return exp;
}

// A file that is already absent counts as removed. The failure line needs a %1, which receives the
// system's error text.
bool DxlFilePersistHandler::removeFile(const QString& path, const char* failureLine) {
  if (!QFileInfo::exists(path)) return true;
  QFile f(path);
  if (f.remove()) return true;
  dxllog::error(QString::fromLatin1(failureLine).arg(f.errorString()));
  return false;
}

// Drops the entry and saves the index before touching the file. The result speaks for the file
// alone: an entry with no file name gives false even though it was removed.
bool DxlFilePersistHandler::deleteCrashMeta(const std::shared_ptr<DxlCrashMetaData>& meta) {
  if (!meta) return false;
  QMutexLocker l(&lock_);
  loadAllDatas();
  if (allCrashMetas_.contains(meta->md5)) {
    allCrashMetas_.remove(meta->md5);
    persistAllCrashMetaDatas();
  }
  if (meta->file.isEmpty()) return false;
  return removeFile(folderPath_ + '/' + meta->file,
                    "<ERROR> DXL: remove crash file when delete meta failed %1");
}

// Changes the index in memory only, so that deleteCrashes can remove many entries and save once;
// the caller holds lock_, has loaded the data and persists afterwards. A file that cannot be
// removed is logged and its entry still goes, which leaves the file for deleteAllInvalidCrashes.
bool DxlFilePersistHandler::removeEntryOf(const std::shared_ptr<DxlExpObj>& exp) {
  auto meta = allCrashMetas_.value(exp->hash());
  if (!meta) {
    dxllog::error(QStringLiteral("<ERROR> DXL: faield delete crash with hash %1").arg(exp->hash()));
    return false;
  }
  if (!meta->file.isEmpty())
    removeFile(folderPath_ + '/' + meta->file, "<ERROR> DXL: remove crash file failed %1");
  allCrashMetas_.remove(exp->hash());
  return true;
}

bool DxlFilePersistHandler::deleteCrash(const std::shared_ptr<DxlExpObj>& exp) {
  if (!exp) {
    dxllog::error(QStringLiteral("<ERROR> DXL: faield delete crash with nil exp"));
    return false;
  }
  QMutexLocker l(&lock_);
  loadAllDatas();
  if (!removeEntryOf(exp)) return false;
  persistAllCrashMetaDatas();
  return true;
}

// Null items and crashes not in the index are passed over; the result is false only for an empty
// list.
bool DxlFilePersistHandler::deleteCrashes(const DxlExpList& exps) {
  if (exps.isEmpty()) {
    dxllog::error(QStringLiteral("<ERROR> DXL: faield delete crashes with nil exps"));
    return false;
  }
  QMutexLocker l(&lock_);
  loadAllDatas();
  for (const auto& exp : exps)
    if (exp) removeEntryOf(exp);
  persistAllCrashMetaDatas();
  return true;
}

// Compares the entry object itself, so a newer entry stored under the same hash is left alone. The
// removal is in memory and reaches the disk with the next index write.
void DxlFilePersistHandler::forgetSentElsewhere(const std::shared_ptr<DxlCrashMetaData>& meta) {
  // Its file went with another program's upload (files are only ever replaced whole): this
  // index no longer holds it either.
  if (!meta->file.isEmpty() && !QFileInfo::exists(folderPath_ + '/' + meta->file) &&
      allCrashMetas_.value(meta->md5) == meta)
    allCrashMetas_.remove(meta->md5);
}

// Gives the caller a lock to hold while it sends this crash. Null with elsewhere false means there
// is nothing to claim (no crash, no entry or no file name); null with elsewhere true means the
// lock was not obtained or the crash has already gone. The order matters: the checks on disk come
// after the claim, so a program that sent the crash and then let go is still noticed.
std::unique_ptr<dxlfile::HeldLock> DxlFilePersistHandler::claimForSending(const std::shared_ptr<DxlExpObj>& exp,
                                                                          bool* elsewhere) {
  *elsewhere = false;
  if (!exp) return nullptr;
  QMutexLocker l(&lock_);
  loadAllDatas();
  const auto meta = allCrashMetas_.value(exp->hash());
  if (!meta || meta->file.isEmpty()) return nullptr;
  // Not a name the store's tidy-ups take for a crash file of theirs.
  auto claim = dxlfile::HeldLock::tryTake(folderPath_ + QStringLiteral("/.sending") + meta->file);
  *elsewhere = true;
  if (!claim) return nullptr;
  // Claimed, but maybe only after another program sent it: it deleted the file, or (merging)
  // wrote down in the index that it went.
  if (!QFileInfo::exists(folderPath_ + '/' + meta->file)) {
    forgetSentElsewhere(meta);
    return nullptr;
  }
  // Reads the index from disk because the copy in memory does not show what another program wrote
  // since loading.
  if (auto data = dxlfile::read(crashMetaFile_))
    if (auto dict = dxlplist::parse(*data); dict && dict->typeId() == QMetaType::QVariantMap) {
      DxlCrashMetaData onDisk;
      const QVariant entry = dict->toMap().value(exp->hash());
      // The file names must agree: the same hash with another file is a different occurrence,
      // whose upload says nothing about this one.
      if (!entry.isNull() && onDisk.setEncodeData(entry.toByteArray()) && onDisk.file == meta->file &&
          onDisk.uplaoded && !meta->uplaoded) {
        // Takes over the other program's result, so that the next index write from here does not
        // mark the crash as unsent again.
        meta->uplaoded = true;
        meta->hasNew = onDisk.hasNew;
        return nullptr;
      }
    }
  *elsewhere = false;
  return claim;
}

// Takes a crash out of the index but keeps its file under another suffix, which removeCrashFiles
// skips, so later clean-ups leave it in place.
bool DxlFilePersistHandler::setAsideCrash(const std::shared_ptr<DxlExpObj>& exp) {
  if (!exp) return false;
  QMutexLocker l(&lock_);
  loadAllDatas();
  auto meta = allCrashMetas_.value(exp->hash());
  if (!meta) return false;
  if (!meta->file.isEmpty()) {
    const QString path = folderPath_ + '/' + meta->file;
    // QFile::rename does not overwrite, so an earlier set-aside file of the same name has to go
    // first. If the rename still fails, the crash file is deleted instead.
    QFile::remove(path + dxlfile::kSetAsideSuffix);
    if (!QFile::rename(path, path + dxlfile::kSetAsideSuffix))
      removeFile(path, "<ERROR> DXL: remove crash file failed %1");
  }
  allCrashMetas_.remove(exp->hash());
  persistAllCrashMetaDatas();
  dxllog::warn(QStringLiteral("<WARN> DXL: crash %1 refused by the server, set aside as %2%3")
                   .arg(exp->hash(), meta->file, dxlfile::kSetAsideSuffix));
  dxlfile::capSetAside(folderPath_);
  return true;
}

void DxlFilePersistHandler::removeCrashFiles(const std::function<bool(const QString&)>& chosen,
                                             const char* infoLine) {
  // The crash files start with a dot, which hides them on Unix; without QDir::Hidden the listing
  // would miss them.
  const QStringList names = QDir(folderPath_).entryList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : names) {
    if (!name.startsWith(kCrashPrefix) || name.endsWith(dxlfile::kSetAsideSuffix) || !chosen(name)) continue;
    const QString path = folderPath_ + '/' + name;
    dxllog::info(QString::fromLatin1(infoLine).arg(path));
    QFile f(path);
    if (!f.remove())
      dxllog::error(QStringLiteral("<ERROR> DXL: clean crash file %1 failed %2").arg(path, f.errorString()));
  }
}

// Choosing every name takes the index file along, since it shares the prefix; set-aside files
// stay.
bool DxlFilePersistHandler::deleteAllCrashes() {
  QMutexLocker l(&lock_);
  removeCrashFiles([](const QString&) { return true; }, "<INFO> DXL: delete crash file %1");
  return true;
}

// Removes crash files that no entry names, such as the old file of a replaced crash. The index
// must be loaded before this call: with an empty map every crash file counts as unnamed.
bool DxlFilePersistHandler::deleteAllInvalidCrashes() {
  QMutexLocker l(&lock_);
  QSet<QString> named;
  for (const auto& meta : allCrashMetas_) named.insert(meta->file);
  removeCrashFiles([&](const QString& name) { return name != kCrashMeta && !named.contains(name); },
                   "<INFO> DXL: delete invalid crash file %1");
  return true;
}

// Keeps at most kMaxSummaries, dropping the oldest first. Nothing is written here; the changed
// flag makes the next persistAllUserInfoDatas do it.
bool DxlFilePersistHandler::saveOneData(const std::shared_ptr<DxlSummaryInfo>& summary) {
  if (!summary) return true;
  QMutexLocker l(&lock_);
  loadAllDatas();
  allUserInfos_.append(summary);
  while (allUserInfos_.size() > kMaxSummaries) allUserInfos_.removeFirst();
  userInfosChanged_ = true;
  return true;
}

bool DxlFilePersistHandler::deleteDatas(const DxlSummaryList& summaries) {
  QMutexLocker l(&lock_);
  loadAllDatas();
  // Shared pointers compare by address, so the caller has to pass the objects it got from
  // getAllDatas; an equal summary decoded separately would not match.
  for (const auto& s : summaries) allUserInfos_.removeAll(s);
  userInfosChanged_ = true;
  persistAllUserInfoDatas();
  return true;
}

// The returned list is a copy, but its items are the store's own objects.
DxlSummaryList DxlFilePersistHandler::getAllDatas() {
  QMutexLocker l(&lock_);
  return allUserInfos_;
}

int DxlFilePersistHandler::getCurrSize() {
  QMutexLocker l(&lock_);
  return int(allUserInfos_.size());
}

void DxlFilePersistHandler::persistAllUserInfoDatas() {
  QMutexLocker l(&lock_);
  // Without a change since the last save there is nothing to write, and the file is left
  // untouched.
  if (!userInfosChanged_) return;
  loadAllDatas();
  QVariantList archives;
  for (const auto& s : allUserInfos_) {
    QByteArray a = s->encodeData();
    if (!a.isEmpty()) archives.append(a);
  }
  dxlfile::write(userinfoFile_, dxlplist::serialize(archives));
  dxllog::info(QStringLiteral("<INFO> DXL: Persist userinfo data with count %1").arg(archives.size()));
  userInfosChanged_ = false;
}

std::shared_ptr<DxlCrashMetaData> DxlFilePersistHandler::copy(
    const std::shared_ptr<DxlCrashMetaData>& m) {
  return m ? std::make_shared<DxlCrashMetaData>(*m) : nullptr;
}

// Hands out a copy so the caller cannot alter the index entry outside the lock; an unknown hash
// gives null.
std::shared_ptr<DxlCrashMetaData> DxlFilePersistHandler::metaFor(const QString& md5) {
  QMutexLocker l(&lock_);
  return copy(allCrashMetas_.value(md5));
}
