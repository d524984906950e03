#pragma once
// The reporter's description of the running application and device, and its key store: a
// small dictionary kept as a property list in the reporter's folder.
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#define DXL_PROPERTY(Type, name, setter) \
 public:                                 \
  Type name() const {                    \
    QMutexLocker l(&propertyMutex_);     \
    return name##_;                      \
  }                                      \
  void setter(const Type& v) {           \
    {                                    \
      QMutexLocker l(&propertyMutex_);   \
      if (name##_ == v) return;          \
      name##_ = v;                       \
    }                                    \
    changed();                           \
  }                                      \
                                         \
 private:                                \
  Type name##_

class DxlModelBase {
 public:
  static DxlModelBase* getDefualtAnaModel();
  // Drops the model, the key store and the version flag.
  static void resetForTesting();

  // The folder of the reporter's files: $XDG_DATA_HOME/Kavro/.dxl/<bundleId>.
  static QString defaultFolder(const QString& bundleId);

  QVariant getKey(const QString& key);
  void setKey(const QString& key, const QVariant& value);
  void persistKey(const QString& key, const QVariant& value);
  void unSetKey(const QString& key);
  void persistAllKey();
  QString getVersionHash();
  void saveVersionHash(const QString& hash);
  void checkVer();
  bool isVersionChanged() const;
  void resetBundlePath(const QString& folder);
  void initBundleFile();
  // Where the key store is written (empty before the first key operation).
  QString storePath() const;

  // Called after any property took a new value, outside the model's locks: the crash
  // handler keeps its copy of the run's values current this way.
  static void setChangeObserver(void (*observer)());

  DXL_PROPERTY(QString, appId, setAppId);
  DXL_PROPERTY(QString, appVersion, setAppVersion);
  DXL_PROPERTY(QString, bundleId, setBundleId);
  DXL_PROPERTY(QString, pIdentity, setPIdentity);
  DXL_PROPERTY(qint32, platformId, setPlatformId) = 4;
  DXL_PROPERTY(qint64, serverTimeDelta, setServerTimeDelta) = 0;
  DXL_PROPERTY(QString, userid, setUserid);
  DXL_PROPERTY(QString, zunid, setZunid);
  DXL_PROPERTY(QString, gatewayIP, setGatewayIP);
  DXL_PROPERTY(QString, osVer, setOsVer);
  DXL_PROPERTY(float, osVerFloat, setOsVerFloat) = 0;
  DXL_PROPERTY(QString, hardwareModel, setHardwareModel);
  DXL_PROPERTY(QString, openudid, setOpenudid);
  DXL_PROPERTY(qint64, lastRecordTime, setLastRecordTime) = 0;
  DXL_PROPERTY(bool, isReet, setIsReet) = false;
  DXL_PROPERTY(QString, country, setCountry);
  DXL_PROPERTY(QString, language, setLanguage);
  DXL_PROPERTY(QString, channel, setChannel);
  DXL_PROPERTY(QString, sdkVersion, setSdkVersion);
  DXL_PROPERTY(qint64, processId, setProcessId) = 0;
  DXL_PROPERTY(QString, processName, setProcessName);
  DXL_PROPERTY(qint64, parentProcId, setParentProcId) = 0;
  DXL_PROPERTY(QString, parentProcName, setParentProcName);
  DXL_PROPERTY(QString, cpuArch, setCpuArch);
  DXL_PROPERTY(qint64, diskSize, setDiskSize) = 0;
  DXL_PROPERTY(qint64, memSize, setMemSize) = 0;
  DXL_PROPERTY(QString, idfv, setIdfv);
  DXL_PROPERTY(qint64, startTime, setStartTime) = 0;
  DXL_PROPERTY(qint64, backGroundTime, setBackGroundTime) = 0;
  DXL_PROPERTY(qint64, resumeTime, setResumeTime) = 0;
  DXL_PROPERTY(QString, sessionId, setSessionId);

 private:
  DxlModelBase();
  void writeStore();
  static void changed();

  mutable QMutex propertyMutex_;
  mutable std::recursive_mutex lock_;  // not Qt's: thread checkers see this one
  QString localVer_;
};

class DxlLocalObjInitWithQuibProtocol;

// Which class decodes the buffer of a response to a command.
class DxlProtocolDataRegister {
 public:
  using Factory = std::function<std::shared_ptr<DxlLocalObjInitWithQuibProtocol>()>;
  static DxlProtocolDataRegister* sharedInstance();
  static void resetForTesting();

  template <class T>
  void registResponseObjectType(qint32 key) {
    static_assert(std::is_base_of_v<DxlLocalObjInitWithQuibProtocol, T>,
                  "a response class decodes itself from a reader");
    registResponseFactory([] { return std::make_shared<T>(); }, key);
  }
  void registResponseFactory(Factory factory, qint32 key);
  // A new object of the class registered for key; null when none is.
  std::shared_ptr<DxlLocalObjInitWithQuibProtocol> getResponseObjectType(qint32 key);

 private:
  std::mutex mutex_;
  std::map<qint32, Factory> types_;
};
