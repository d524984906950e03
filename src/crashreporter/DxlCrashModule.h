#pragma once
// The reporter's coordinator and its three exchanges with the server: the strategy query
// (510, or 540 with start summaries), the crash upload (530) and the user-information
// upload (520). Work runs on the global queue; the daily summary timer on the main queue.
#include <QMutex>
#include <condition_variable>
#include <mutex>
#include <QString>
#include <memory>
#include <vector>

#include "crashreporter/DxlCrashHandler.h"
#include "crashreporter/store/DxlFilePersistHandler.h"
#include "crashreporter/records/DxlLocalStrategy.h"
#include "crashreporter/DxlNetwork.h"
#include "crashreporter/records/DxlSummaryInfo.h"
#include "platform/foundation/NotificationCenter.h"

class DxlCrashModule {
 public:
  static DxlCrashModule* sharedInstance();
  static void resetForTesting();
  void resetState();

  void enableModule();
  void disableModule();
  bool isEnabled() const;
  bool isStarted() const;
  bool checkAndEnable();
  bool fetchCrashStrategyFormDB();
  bool processStrategy(const std::shared_ptr<DxlLocalStrategy>& strategy);
  // The strategy in force, or null.
  std::shared_ptr<DxlLocalStrategy> strategyInForce() const;
  void setHasSyncServer(bool has);
  // The configured server's sync address; empty while none is configured.
  static QString defaultSyncUrl();
  // The address for crash uploads (crash) or every other request.
  QString urlFor(bool crash) const;

  // Fills the model's process, machine and locale facts; once per process.
  void initCrashProperties();
  std::shared_ptr<DxlSummaryInfo> creatSummaryInfo(qint32 type, qint64 ms);
  void appDXLStarted();
  void checkAndUploadUserInfo();
  void insertDailySummaryInfo();
  // A summary for a change of user or device, sent at once; only while on and started.
  void insertUserChangeSm();
  // The program's activation: registered by the set-up job, removed when switched off.
  void registObserver();
  void unregistObserver();
  bool isObserving() const;
  // A new activation at least a second after the last one checks the strategy and the
  // user-information upload.
  void appResumed();
  void appEnterBackground();

  // Seconds from now to 1-600 seconds after the next local midnight.
  static double secondsToNextDailyMark(qint64 nowMs, quint32 random);

 private:
  DxlCrashModule() = default;
  void setUpJob();
  void initDailySummaryInfoTimer();

  mutable std::recursive_mutex mutex_;  // not Qt's: thread checkers see this one
  bool enabled_ = false, setUpRan_ = false, started_ = false, propertiesCollected_ = false;
  bool userEnabled_ = true;
  bool hasLocalDB_ = false, hasSyncServer_ = false;
  std::shared_ptr<DxlLocalStrategy> localStrategy_;
  int timerGeneration_ = 0;
  platform::NotificationCenter::Token resumeToken_ = 0, backgroundToken_ = 0;
  qint64 lastResumeMs_ = 0;
};

class DxlStrategyQueryHandler : public DxlNetRequestDelegate {
 public:
  static DxlStrategyQueryHandler* sharedInstance();
  void resetState();
  void checkStrategyQuery(double nowSeconds);
  void startStrategyQuery();
  void setQueryInterval(qint64 seconds);
  qint64 queryInterval() const;
  bool isQuerying() const;
  void finishWithResponse(const std::shared_ptr<DxlResponsePackage>& response,
                          const std::shared_ptr<DxlRequestPackage>& request) override;
  void failWithResponse(const std::optional<DxlError>& error,
                        const std::shared_ptr<DxlRequestPackage>& request) override;

 private:
  void failQuery(const std::shared_ptr<DxlRequestPackage>& request);
  void endQuery();
  mutable QMutex mutex_;
  bool querying_ = false;
  double lastQueryTime_ = 0;
  qint64 queryInterval_ = 86400;
};

// Notices of a crash upload started by hand (the manual flag); both optional.
class DxlCrashUploadDelegate {
 public:
  virtual ~DxlCrashUploadDelegate() = default;
  virtual void onCrashUploadSucess() {}
  virtual void onCrashUploadFailed() {}
};

// Told on the global queue each time a crash upload ends; its answer is not used.
class DxlCanUploadDelegate {
 public:
  virtual ~DxlCanUploadDelegate() = default;
  virtual bool isUploadAllowed() { return true; }
};

class DxlCrashUploadHandler : public DxlNetRequestDelegate, public DxlCrashListener {
 public:
  static std::shared_ptr<DxlCrashUploadHandler> sharedInstance();
  void resetState();
  // Starts an upload on the global queue; YES once it is submitted.
  bool uploadCrashes();
  bool doUpload();
  DxlExpList getCrashToUpload(int n);
  // A non-null bundle id or version replaces the header's; a manual upload tells its
  // delegate how it ended.
  bool doUploadExps(const DxlExpList& list, const QString& bundleId = QString(),
                    const QString& bundleVer = QString(), bool isManual = false,
                    const std::weak_ptr<DxlCrashUploadDelegate>& delegate = {});
  bool doUploadPostProcess(const DxlExpList& list);
  // Sends one record and waits up to five seconds for the upload to end.
  void checkAndUploadAfterCrash(const std::shared_ptr<DxlExpObj>& exp);
  void setCanUploadDelegate(const std::weak_ptr<DxlCanUploadDelegate>& delegate);
  bool isUploading() const;
  // Waits until no upload is under way, at most ms; whether none is.
  bool waitUntilIdle(int ms);
  // The last run ended by a crash, or a crash is stored (merge mode drops expired ones first).
  bool expExist();
  bool cleanInvalidExp();
  void onCrashHappened(const std::shared_ptr<DxlExpObj>& exp) override;
  void finishWithResponse(const std::shared_ptr<DxlResponsePackage>& response,
                          const std::shared_ptr<DxlRequestPackage>& request) override;
  void failWithResponse(const std::optional<DxlError>& error,
                        const std::shared_ptr<DxlRequestPackage>& request) override;

 private:
  // The manual notice, the flag cleared (waking a waiting sender), the upload-allowed notice.
  void uploadEnded(bool success);
  // Not Qt's lock and wait: Qt's wait hands the lock back inside Qt, out of a thread
  // checker's sight.
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  bool uploading_ = false;
  bool manual_ = false;
  // The stored crashes being sent, claimed from the other programs on this home until the
  // upload has ended.
  std::vector<std::unique_ptr<dxlfile::HeldLock>> claims_;
  std::weak_ptr<DxlCrashUploadDelegate> manualDelegate_;
  std::weak_ptr<DxlCanUploadDelegate> canUploadDelegate_;
};

class DxlUserInfoUploadHandler : public DxlNetRequestDelegate {
 public:
  static DxlUserInfoUploadHandler* sharedInstance();
  void resetState();
  bool checkNeedUpload();
  bool haveUserInfoData();
  std::shared_ptr<DxlUserInfoPackage> getStartUploadData();
  void startUserInfoUpload();
  bool cleanUserInfoData(const std::shared_ptr<DxlUserInfoPackage>& package);
  void finishWithResponse(const std::shared_ptr<DxlResponsePackage>& response,
                          const std::shared_ptr<DxlRequestPackage>& request) override;
  void failWithResponse(const std::optional<DxlError>& error,
                        const std::shared_ptr<DxlRequestPackage>& request) override;

 private:
  DxlUserInfoUploadHandler();
  void restartUpload();
  mutable QMutex mutex_;
  bool inProgress_ = false, firstBuilt_ = false;
  int summaryCount_ = 0;
  QString lastUploadDay_;
};

// The day's text the reporter keys its once-a-day exchanges by (local time).
inline QString dxlToday() { return DxlDeviceUtil::getDayTimeStrBy(double(DxlDeviceUtil::nowMs()) / 1000.0); }

// Tests: the network side starts over (its objects stay, queued jobs may hold them).
void dxlResetNetworkForTesting();
