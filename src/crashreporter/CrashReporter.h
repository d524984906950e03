#pragma once
// The crash reporter's entry: configured once at launch, then installed.
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include "crashreporter/DxlLog.h"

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

  // The previous run ended by a crash, or a crash is stored.
  bool expExist();

  bool isInstalled() const;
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
