#pragma once
// The reporter's store: one file per crash, an index of the crashes, the start summaries
// waiting for upload and the last server strategy, all in the reporter's folder.
#include <QList>
#include <QMap>
#include <QMutex>
#include <mutex>
#include <QString>
#include <functional>
#include <memory>

#include "crashreporter/records/DxlExpObj.h"
#include "crashreporter/records/DxlLocalStrategy.h"
#include "crashreporter/records/DxlSummaryInfo.h"
#include "crashreporter/util/DxlFileIO.h"

// One entry of the crash index.
class DxlCrashMetaData {
 public:
  QByteArray encodeData() const;
  bool setEncodeData(const QByteArray& data);

  QString md5;   // the crash's hash: the index key
  QString file;  // the crash file's name in the folder
  qint64 time = 0;
  bool hasNew = false;
  bool uplaoded = false;
};

using DxlExpList = QList<std::shared_ptr<DxlExpObj>>;
using DxlSummaryList = QList<std::shared_ptr<DxlSummaryInfo>>;

class DxlFilePersistHandler {
 public:
  static DxlFilePersistHandler* sharedInstance();
  static void resetForTesting();

  bool changeDbPath(const QString& path);
  void loadAllDatas();
  void loadStrategys();
  std::shared_ptr<DxlLocalStrategy> loadCommonStrategyFile();
  void saveCommonStrategy(const std::shared_ptr<DxlLocalStrategy>& strategy);
  void persistAllCrashMetaDatas();
  bool hasCrash();

  bool saveOneCrash(const std::shared_ptr<DxlExpObj>& exp);
  bool updateOneCrash(const std::shared_ptr<DxlExpObj>& exp);
  bool updateOneCrash(const std::shared_ptr<DxlExpObj>& exp, bool uplaoded);
  std::shared_ptr<DxlExpObj> getCrashWithMd5(const QString& md5);
  std::shared_ptr<DxlExpObj> getByMeta(const std::shared_ptr<DxlCrashMetaData>& meta);
  DxlExpList getAllCrashed(int count);
  DxlExpList getCrashesNeedUpload(int count);
  DxlExpList getCrashesNeedDel();
  std::shared_ptr<DxlExpObj> getLatestCrash();
  bool deleteCrashMeta(const std::shared_ptr<DxlCrashMetaData>& meta);
  bool deleteCrash(const std::shared_ptr<DxlExpObj>& exp);
  bool deleteCrashes(const DxlExpList& exps);
  bool deleteAllCrashes();
  bool deleteAllInvalidCrashes();
  // Claims a stored crash for sending, across the programs that share this home: held until
  // the claim is let go (after the crash is deleted or updated), so that one crash goes out
  // once. Null with `elsewhere` set when another program sends it now, or has sent it already
  // (its file is gone, or the index on disk says it went); null without it for a crash that
  // is not stored (sent as it is).
  std::unique_ptr<dxlfile::HeldLock> claimForSending(const std::shared_ptr<DxlExpObj>& exp, bool* elsewhere);

  // A crash the server refused: its file is kept under the set-aside suffix for a person (a
  // few, for a while) and it is no longer a stored crash, so it is never sent again.
  bool setAsideCrash(const std::shared_ptr<DxlExpObj>& exp);

  // Start and daily summaries wait here for the server; without one they would pile up, so
  // the store keeps the latest kMaxSummaries and drops the oldest.
  static constexpr int kMaxSummaries = 32;
  bool saveOneData(const std::shared_ptr<DxlSummaryInfo>& summary);
  bool deleteDatas(const DxlSummaryList& summaries);
  DxlSummaryList getAllDatas();
  int getCurrSize();
  void persistAllUserInfoDatas();

  QString folderPath() const;
  QString crashMetaFile() const;
  QString userinfoFile() const;
  QString cmmstrategyFile() const;
  // The index entry under a hash (a copy), for inspection.
  std::shared_ptr<DxlCrashMetaData> metaFor(const QString& md5);
  bool isDataLoaded() const;

 private:
  DxlFilePersistHandler();
  void setFolder(const QString& folder);
  QString crashFileName(qint64 cashTime) const;
  std::shared_ptr<DxlExpObj> readCrashFile(const QString& file, bool* unreadable);
  bool removeFile(const QString& path, const char* failureLine);
  void forgetSentElsewhere(const std::shared_ptr<DxlCrashMetaData>& meta);
  std::shared_ptr<DxlCrashMetaData> entryToUpdate(const std::shared_ptr<DxlExpObj>& exp);
  bool removeEntryOf(const std::shared_ptr<DxlExpObj>& exp);
  void removeCrashFiles(const std::function<bool(const QString&)>& chosen, const char* infoLine);
  static std::shared_ptr<DxlCrashMetaData> copy(const std::shared_ptr<DxlCrashMetaData>& m);

  mutable std::recursive_mutex lock_;  // not Qt's: thread checkers see this one
  QString folderPath_, crashMetaFile_, userinfoFile_, cmmstrategyFile_;
  DxlSummaryList allUserInfos_;
  QMap<QString, std::shared_ptr<DxlCrashMetaData>> allCrashMetas_;
  std::shared_ptr<DxlLocalStrategy> commonStrategyData_;
  bool dataLoaded_ = false;
  bool strategyLoaded_ = false;
  bool userInfosChanged_ = false;
};
