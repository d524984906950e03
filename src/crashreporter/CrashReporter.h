#pragma once
// The crash reporter's entry: configured once at launch, then installed.
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <exception>
#include <memory>

#include "crashreporter/util/DxlLog.h"

struct DxlException;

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
  // Accepted and does nothing: the application switches block monitoring off with it, and
  // the watchdog runs only between startBlockMonitor and stopBlockMonitor.
  void enableBlockMonitor(bool enabled, bool autoReport);
  // As setDeviceId, for the user id.
  void setUserId(const QString& userId);
  // nil or "" is ignored.
  void setBundleId(const QString& bundleId);
  // Whether frames of the program's own image get symbol names when a crash is read
  // (default YES); other libraries' frames always do.
  void setEnableSymbolicateInProcess(bool enable);
  // Kept for callers of the original interface: Linux has no Mach exception ports, and the
  // fatal signals are caught whatever the value.
  void setUserMachHandler(bool enable);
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
  // The exception of the crash or report being handled; null outside one (each report
  // leaves the crash-time record clean).
  std::shared_ptr<DxlException> getCurrentException() const;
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

  // YES: an uncaught exception first puts the reporter's own signal handlers back, so a
  // handler that replaced them cannot swallow the abort that follows. Answers the setting.
  bool enableSignalHandlerCheckable(bool enable);
  // Not offered: only logged.
  void reportUnityExceptionWithName(const QString& name, const QString& reason, const QString& stack);
  // The main-loop watchdog (DxlBlockMonitor): blocks of two seconds or more are kept and
  // sent on request; YES when kept blocks went to the server.
  void startBlockMonitor();
  void stopBlockMonitor();
  bool checkBlockDataExistAndReport();
  // For trying the reporter out: each ends the process through the crash path (an uncaught
  // std::out_of_range, an uncaught C++ error).
  [[noreturn]] void testThrowNSException();
  [[noreturn]] void testThrowCxxError();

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
