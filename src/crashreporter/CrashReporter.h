#pragma once
// The crash reporter's entry: configured once at launch, then installed.
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <exception>

#include "crashreporter/util/DxlLog.h"

class CrashReporter {
 public:
  static CrashReporter* sharedInstance();
  static void resetForTesting();

  // YES: the reporter's own log at its highest level (5); NO: off (0).
  void enableLog(bool enabled);
  // nil or "" is ignored.
  void setChannel(const QString& channel);
  // nil, "" or the stored value is ignored; another value replaces the device id.
  void setDeviceId(const QString& deviceId);
  // Block monitoring is not offered; the call is accepted and does nothing.
  void enableBlockMonitor(bool enabled, bool autoReport);
  // As setDeviceId, for the user id.
  void setUserId(const QString& userId);
  // nil or "" is ignored.
  void setBundleId(const QString& bundleId);
  // NO for a key that is blank after trimming white space, and while already installed.
  // Otherwise keeps the key as the application id, records the start time and answers YES.
  bool installWithAppkey(const QString& appKey);

  // Switches capture, the daily mark and the activation checks off; a later install turns
  // them on again.
  void uninstall();
  // The store moves to `folder`; NO when it cannot be used (the old one stays).
  bool resetDBPath(const QString& folder);
  // nil or "" is ignored; another version is checked against the stored one.
  void setBundleVer(const QString& version);
  void setExpMergeUpload(bool merge);
  bool isLastCloseByCrash();
  // Crashes whose stack holds none of the included modules, or one of the excluded, are not
  // kept as the last crash.
  bool setExcludeShortName(const QStringList& names);
  bool setIncludeShortName(const QStringList& names);
  bool setLastCloseByIncludExclued(bool enabled);
  // Text sent along with every later crash; nil is ignored.
  void setAttachLog(const QString& log);
  void addSessionEvent(const QString& event);
  void setUserData(const QString& key, const QString& value);
  void setScene(quint64 scene);
  void addSceneValue(const QString& value, const QString& key);
  QString getCurrentException() const;
  QString getCrashLog() const;
  QString getCrashStack() const;
  QString getCrashType() const;
  bool checkSignalHandler() const;
  bool checkNSExceptionHandler() const;
  void enableNSExceptionReporter(bool enabled);
  void enableSignalErrorReporter(bool enabled);

  // A caught error stored and sent as a crash record; the process goes on. Nothing is kept
  // before installation.
  void reportException(const std::exception& exception, const QString& message);
  void reportError(const QString& name, const QString& reason, const QStringList& callStack,
                   const QString& threadScenes);
  // Only logged.
  void reportError(const QString& error, const QString& log);

  // The previous run ended by a crash, or a crash is stored.
  bool expExist();
  // Starts sending the stored crashes; NO when there are none.
  bool checkAndUpload();
  QString sdkVersion() const;

  bool isInstalled() const;
  // The dumps the previous runs left have been read (or set aside) since the last install.
  bool pendingDumpsProcessed() const;
  QString channel() const;
  QString deviceIdentifier() const;
  QString userId() const;
  QString bundleId() const;
  QString appId() const;
  qint64 startTime() const;  // milliseconds since 1970; 0 before installation

 private:
  CrashReporter() = default;

  mutable QMutex mutex_;
  bool installed_ = false;
  QString channel_, openudid_, userid_, bundleId_, appId_;
  qint64 startTime_ = 0;
};
