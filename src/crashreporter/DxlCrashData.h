#pragma once
// The crash-time record: what one crash (or caught error) was, with its threads, frames and
// loaded images, and the crash log text made from it. A fatal signal leaves a raw dump;
// the next launch reads it back into this record (DxlCrashDump).
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <memory>

#include "crashreporter/records/DxlLocalObject.h"

// printf's "%#018llx" (C's rule: zero has no "0x").
QString dxlHex18(quint64 value);

struct DxlCrashAddrInfo {
  qint32 index = 0;
  quint64 addr = 0;
  QString moduleName;
  QString lineStr;
  quint64 offset = 0;
  QString getFullStackLine() const;
};

struct DxlThreadInfo {
  qint32 threadIndex = 0;
  QString threadName;
  QList<DxlCrashAddrInfo> threadStacks;
  bool isCrashThread = false;
  QStringList getAllShortNames() const;
  QString getCurrThreadUUID() const;
  QString getCurrThreadStackLines() const;
};

struct DxlMachImageInfo {
  QString name;   // full path
  QString sname;  // last path component
  quint64 base = 0;
  quint64 size = 0;
  QString uuid;  // 32 lower-case hex digits
  QString cpu;
};

struct CrashBinInfo {
  QString processName, processUUID, processArch, processAddr;
};

// Values of the crashed run, kept in the dump, that the record and log are built from.
struct DxlRunFacts {
  QMap<QString, QString> values;  // model values by property name
  QStringList events;
  DxlStringMap user, scene;
  QString value(const QString& key) const { return values.value(key); }
  qint64 number(const QString& key) const { return values.value(key).toLongLong(); }
};

class DxlCrashData {
 public:
  static DxlCrashData* expData();
  static void resetForTesting();

  // Scene, events and user values recorded during the run.
  void appendSessionEvent(const QString& event);
  void setUserValue(const QString& key, const QString& value);
  void setScene(const QString& scene);
  void setSdkScene(const QString& scene);
  void addSceneValue(const QString& value, const QString& key);
  void addSdkSceneValue(const QString& value, const QString& key);
  QStringList sessionEvents() const;
  DxlStringMap userMaps() const;
  DxlStringMap sceneData() const;

  // Forgets what one crash or report filled in, keeping the run's events and values.
  void clearCrash();
  QString crashStack() const;

  qint64 time = 0;
  QString type, error, address;
  QString processName, processUUID, processArch, processAddr;
  QList<CrashBinInfo> crashBinInfos;
  bool hasCrashBinInfos = false;
  QStringList crashStackShortNames;
  bool hasCrashStackShortNames = false;
  QStringList allStackShortNames;
  QString crashlog;
  QString handler;
  QList<DxlThreadInfo> allThreadInfos;
  std::shared_ptr<DxlThreadInfo> crashThreadInfo;
  std::shared_ptr<DxlThreadInfo> ocThreadInfo;
  QString registerDatas;
  bool crashOnceMore = false;
  QString lastExceptionInfo;
  bool caughtError = false;
  QString caughtErrorStack;  // a caught error's own call-stack text
  QList<DxlMachImageInfo> images;
  DxlRunFacts run;  // the crashed run's model values

 private:
  void prepareContext();
  mutable QMutex mutex_;
  QStringList sessionEvents_;
  DxlStringMap userMaps_;
  DxlStringMap sceneData_;
};
