#pragma once
// Turns a captured crash (a dump left by the previous run, or a caught error) into one
// stored crash record, keeps the last-crash keys and tells the listeners.
#include <QList>
#include <QMutex>
#include <mutex>
#include <QString>
#include <QStringList>
#include <memory>

#include "crashreporter/records/DxlExpObj.h"

class DxlCrashData;

// What one crash dump may cost to read: its size, and the time its reading may take.
struct DxlDumpLimits {
  qint64 maxBytes = 8 * 1024 * 1024;
  int maxMilliseconds = 10000;
};

class DxlCrashListener {
 public:
  virtual ~DxlCrashListener() = default;
  virtual void onCrashHappened(const std::shared_ptr<DxlExpObj>& exp) = 0;
};

class DxlCrashHandler {
 public:
  static DxlCrashHandler* sharedInstance();
  static void resetForTesting();

  void installHandler();
  void uninstallHandler();
  void registCrashListerner(const std::weak_ptr<DxlCrashListener>& listener);

  using DumpLimits = DxlDumpLimits;
  // Turns every dump the previous runs left in the store's folder into stored crashes;
  // the number stored. A dump is claimed (renamed with its reader's run and thread) while it
  // is read; one whose reading crashed its reader, or that cannot be read within the limits,
  // is set aside under kSetAsideSuffix, kept for a person to look at and never read again.
  // Call it off the main thread: it reads files and symbol tables.
  int processPendingDumps(const DumpLimits& limits = DumpLimits());
  static const QString kSetAsideSuffix;

  bool crashHapped();
  std::shared_ptr<DxlExpObj> saveCrashData();
  std::shared_ptr<DxlExpObj> generateExpUploadObj();
  // The same for a record other than the process's own (a dump read back).
  bool crashHapped(DxlCrashData& data);
  std::shared_ptr<DxlExpObj> saveCrashData(DxlCrashData& data);
  std::shared_ptr<DxlExpObj> generateExpUploadObj(DxlCrashData& data);
  bool persistCrashToFile(std::shared_ptr<DxlExpObj>& exp);
  // Whether the run before this one ended by a crash: the key its crash left (a caught error,
  // a dump read after this run answered), or a dump of an earlier run still to be read. Settled
  // once per run, by the first call, without waiting for the dumps to be read. It may be asked
  // on the main thread: there it writes nothing, and the reset of the key is written on a worker.
  bool isLastCloseByCrash();
  void persistLastCrashNeedReport(bool need);
  bool hasLastCrashNeedReport();
  void persistLastCrashTime(qint64 ms);
  qint64 getLastCrashTime();
  void setExpMergeUpload(bool merge);
  void setExpMergeStrategy(bool merge);
  bool isExpMergeUpload() const;
  std::shared_ptr<DxlExpObj> getCurrExpObj() const;

  // The filters that decide which crashes are stored. Setting one also updates what a crash
  // from now on carries, so a dump is filtered as its run was at the crash.
  void setExcludeShortNames(const QStringList& names);
  void setIncludeShortNames(const QStringList& names);
  QStringList excludeShortNames() const;
  QStringList includeShortNames() const;

  // Text attached to every later crash record ("attachDatas"), cut to kAttachLogLimit
  // characters; null for none. A crash carries the text its own run had attached.
  void setAttachLog(const QString& log);
  QString attachLogText() const;
  static constexpr int kAttachLogLimit = 10240;

  bool enableLastCloseRecord = true;
  // Kept for callers only: Linux has no Mach exception ports to use instead of signals.
  bool userMachHandler = false;

 private:
  DxlCrashHandler() = default;
  mutable std::recursive_mutex mutex_;  // not Qt's: thread checkers see this one
  QList<std::weak_ptr<DxlCrashListener>> listeners_;
  bool mergeUploadSet_ = false, mergeUpload_ = false, mergeStrategy_ = false;
  bool lastCloseComputed_ = false, lastCloseByCrash_ = false;
  // The key's reset is still to be written; the dumps the answer counted.
  bool lastCloseResetUnwritten_ = false;
  QStringList lastCloseDumps_;
  void writeLastCloseReset();
  std::shared_ptr<DxlExpObj> current_;
  QStringList excludeShortNames_, includeShortNames_;
  QString attachLog_;
  QMutex dumpsMutex_;
};
