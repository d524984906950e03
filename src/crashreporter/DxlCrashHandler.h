#pragma once
// Turns a captured crash (a dump left by the previous run, or a caught error) into one
// stored crash record, keeps the last-crash keys and tells the listeners.
#include <QList>
#include <QMutex>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <memory>

#include "crashreporter/records/DxlExpObj.h"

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

  // Turns every dump the previous runs left in the store's folder into stored crashes;
  // the number stored.
  int processPendingDumps();

  bool crashHapped();
  std::shared_ptr<DxlExpObj> saveCrashData();
  std::shared_ptr<DxlExpObj> generateExpUploadObj();
  bool persistCrashToFile(std::shared_ptr<DxlExpObj>& exp);
  bool isLastCloseByCrash();
  void persistLastCrashNeedReport(bool need);
  bool hasLastCrashNeedReport();
  void persistLastCrashTime(qint64 ms);
  qint64 getLastCrashTime();
  void setExpMergeUpload(bool merge);
  void setExpMergeStrategy(bool merge);
  bool isExpMergeUpload() const;
  std::shared_ptr<DxlExpObj> getCurrExpObj() const;

  QString attachLog;
  QStringList excludeShortNames;
  bool enableLastCloseRecord = true;
  QStringList includeShortNames;

 private:
  DxlCrashHandler() = default;
  mutable QRecursiveMutex mutex_;
  QList<std::weak_ptr<DxlCrashListener>> listeners_;
  bool mergeUploadSet_ = false, mergeUpload_ = false, mergeStrategy_ = false;
  bool lastCloseComputed_ = false, lastCloseByCrash_ = false;
  std::shared_ptr<DxlExpObj> current_;
};
