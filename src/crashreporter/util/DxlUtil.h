#pragma once
// The reporter's access to the platform: application and device facts, times, the
// keychain, DES and MD5, gzip, error objects and reachability.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

// An error object: domain, code and description.
struct DxlError {
  QString domain;
  int code = 0;
  QString description;
  // The HTTP status of a reply that was no answer (0: none came, or it was 200).
  int httpStatus = 0;
};

namespace DxlErrorPopulator {
// Stores an error of "DxlErrorDomain" in *error; NO without a place for it.
bool populateError(DxlError* error, int code, const QString& description);
}  // namespace DxlErrorPopulator

class DxlBundleUtil {
 public:
  static QString getBundleId();
  static QString getBundleName();
  static QString getBundleVersion();
  static QString getBundleShortVer();
  static QString getBundleExe();
  // The build identifier of the running program (its ELF build id) in UUID form.
  static QString getKBXCIBuildUUID();

  // Keychain items: generic passwords keyed by service and account.
  static QString getPasswordForUsername(const QString& username, const QString& serviceName,
                                        DxlError* error);
  static bool storeUsername(const QString& username, const QString& password,
                            const QString& serviceName, bool updateExisting, DxlError* error);
  static bool deleteItemForUsername(const QString& username, const QString& serviceName,
                                    DxlError* error);

  static QString createOpenUdid();
  static QString getAnaOpenUdid();
  static QString getZunid();

  static constexpr int kErrorMissingArgument = -2000;
  static constexpr int kErrorNoPassword = -1999;
  static constexpr int kItemNotFound = -25300;
};

class DxlDeviceUtil {
 public:
  static QString generateUUID();
  static QString model();
  static float getOSVerFloat();
  static QString getOSVersion();
  static QString get_sys_buildver();
  static qint64 getTimeOfTodayStart();
  static QString getFullTimeFileStrBy(double seconds);
  static QString getFullTimeMsStr();
  static QString getFullTimeStrBy(double seconds);
  static QString getDayTimeStrBy(double seconds);
  static QString getDayTimeStr();
  static qint64 getFreeSpace();
  static qint64 getTotalSpace();
  static qint64 getFreeMemory();
  static qint64 getTotalMemory();
  static QString getCPUArchName();
  static float getCpuUsage();
  // The busy (user + system) and other (idle + nice) ticks getCpuUsage measured up to at its
  // last call, zero before the first. Safe in a signal handler.
  static void previousCpuTicks(quint64* busy, quint64* notBusy);
  static qint64 getFreeSDCard();
  static bool isReet();
  static bool isJailBrokenDevice();
  static QString getProcessName();
  static QString getParentProcessName();
  static qint64 getProcessId();
  static qint64 getParentProcessId();

  // Tests: the clock behind "now" in milliseconds since 1970, and the /proc/stat file read
  // for the CPU counters; empty restores the real ones.
  static void setClockForTesting(std::function<qint64()> nowMs);
  static void setCpuStatFileForTesting(const QString& path);
  static qint64 nowMs();
};

class DxlEncrypt {
 public:
  virtual ~DxlEncrypt() = default;
  virtual std::optional<QByteArray> encrypt(const QByteArray& data, const QString& key) = 0;
  virtual std::optional<QByteArray> decrypt(const QByteArray& data, const QString& key) = 0;
};

class DESDxlEncryptUtil : public DxlEncrypt {
 public:
  std::optional<QByteArray> encrypt(const QByteArray& data, const QString& key) override;
  std::optional<QByteArray> decrypt(const QByteArray& data, const QString& key) override;
};

class DxlEncryptUtil {
 public:
  static constexpr int kEncryptDES = 1;
  // The shared DES object for type 1; null (and a log line) for any other type.
  static DxlEncrypt* getEncrypt(int type);
  static QString MD5(const QString& text);
  // DES-CBC with PKCS#7; key block and initialisation vector are the key's first 8 UTF-8
  // bytes. None for a key shorter than 8 bytes and on any cipher error.
  static std::optional<QByteArray> enCryptDES(const QByteArray& data, const QString& key);
  static std::optional<QByteArray> deCryptDES(const QByteArray& data, const QString& key);
};

class DxlZip {
 public:
  virtual ~DxlZip() = default;
  virtual std::optional<QByteArray> zip(const QByteArray& data) = 0;
  virtual std::optional<QByteArray> unzip(const QByteArray& data) = 0;
};

class GZipDxlZipUtil : public DxlZip {
 public:
  // Inflated data larger than this is refused.
  static constexpr qsizetype kMaxInflatedSize = 64 * 1024 * 1024;
  std::optional<QByteArray> zip(const QByteArray& data) override;
  std::optional<QByteArray> unzip(const QByteArray& data) override;
};

class DxlZipUtil {
 public:
  static constexpr int kZipGzip = 2;
  static DxlZip* getDxlZipUtil(int type);
  // A gzip member with a fixed header around a raw deflate stream.
  static std::optional<QByteArray> gzipCompress(const QByteArray& data);
};

class DxlNetworkUtil {
 public:
  static bool networkAvaliable();
  static void pingReachabilityInternal();
  static QString localWiFiIPAddress();
  static bool activeWLAN() { return true; }
  static bool activeWWAN() { return true; }

  // Tests: the reachability probe and the clock (seconds); empty restores the real ones.
  static void setProbeForTesting(std::function<std::optional<bool>()> probe);
  static void setClockForTesting(std::function<double()> nowSeconds);
  static void resetForTesting();
};
