#pragma once
// The crash-time record: what one crash (or caught error) was, with its threads, frames and
// loaded images, and the crash log text made from it. A fatal signal leaves a raw dump;
// the next launch reads it back into this record (DxlCrashDump).
#include <QList>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "crashreporter/records/DxlLocalObject.h"

// printf's "%#018llx" (C's rule: zero has no "0x").
QString dxlHex18(quint64 value);

class CaughtError;

struct DxlCrashAddrInfo {
  qint32 index = 0;
  quint64 addr = 0;
  QString moduleName;
  QString lineStr;
  quint64 offset = 0;
  QString getFullStackLine() const;
  // "index module address symbol", for the thread texts of a crash handled twice.
  QString description() const;
};

struct DxlThreadInfo {
  qint32 threadIndex = 0;
  QString threadName;
  QList<DxlCrashAddrInfo> threadStacks;
  bool isCrashThread = false;
  QStringList getAllShortNames() const;
  QString getCurrThreadUUID() const;
  QString getCurrThreadStackLines() const;
  QString description() const;
  // The thread with its frames; empty for a thread without frames.
  QString debugDescription() const;
};

struct DxlMachImageInfo {
  QString name;   // full path
  QString sname;  // last path component
  quint64 base = 0;
  quint64 size = 0;
  QString uuid;  // 32 lower-case hex digits
  QString cpu;
  QString description() const;
  QString debugDescription() const;
};

// The exception a crash or report is about: an uncaught exception, a caught one, or an error
// of the application's own.
struct DxlException {
  QString name;  // the exception's type, or "CaughtError"
  QString reason;
  // The return addresses it was thrown through (this process's, or the crashed run's).
  QList<quint64> callStackReturnAddresses;
  // The application's own error, when the report is one.
  std::shared_ptr<const CaughtError> caughtError;
};

// Frames by address, so that each address is looked up (and its symbol read) once.
class DxlFrameCache {
 public:
  std::optional<DxlCrashAddrInfo> find(quint64 addr) const;
  void insert(const DxlCrashAddrInfo& frame);
  int size() const;

 private:
  mutable QMutex mutex_;
  QHash<quint64, DxlCrashAddrInfo> frames_;
};

// How frames get their symbol texts, and this process's frames looked up so far.
class DxlStackCollector {
 public:
  static DxlStackCollector* sharedInstance();
  static void resetForTesting();

  // The program's own name: with symbols off, its frames stay unnamed while the libraries'
  // frames are still named.
  QString procName() const;
  void setProcName(const QString& name);
  bool needSymbol() const;
  void setNeedSymbol(bool need);
  // Whether a frame in the image named sname gets a symbol text.
  static bool wantsSymbol(const QString& procName, bool needSymbol, const QString& sname);

  // This process's frames, for the life of the process.
  DxlFrameCache& frameCache() { return frameCache_; }

 private:
  mutable QMutex mutex_;
  QString procName_;
  bool needSymbol_ = true;
  DxlFrameCache frameCache_;
};

struct CrashBinInfo {
  QString processName, processUUID, processArch, processAddr;
};

// Values of the crashed run, kept in the dump, that the record and log are built from.
struct DxlRunFacts {
  QMap<QString, QString> values;  // model values by property name
  QStringList events;
  DxlStringMap user, scene;
  // The crash filters in force at the crash; a dump from before they were kept has none.
  bool hasFilters = false;
  QStringList includeShortNames, excludeShortNames;
  // The reading run already counted this run's crash in its own isLastCloseByCrash answer:
  // storing it must not make the run after the reader say so again.
  bool endAlreadyAnswered = false;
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
  // The dump ended part-way (its handler faulted again, or the run was killed while it wrote):
  // what it holds is the crash, as far as it goes.
  bool dumpCutShort = false;
  QString lastExceptionInfo;
  bool caughtError = false;
  std::shared_ptr<DxlException> exp;
  QList<DxlMachImageInfo> images;
  DxlRunFacts run;  // the crashed run's model values

 private:
  void prepareContext();
  mutable QMutex mutex_;
  QStringList sessionEvents_;
  DxlStringMap userMaps_;
  DxlStringMap sceneData_;
};
