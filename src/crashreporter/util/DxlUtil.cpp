/*
 * Gathers the reporter's static helpers: bundle facts, a file-backed keychain, device and time
 * readings, DES and gzip wrappers and a cached network check. Most are independent calls that read
 * the system afresh. Shared state sits in file-level variables: g_classMutex covers the keychain
 * and network state, g_deviceMutex the replaceable clock and the CPU counters' update. Identifier
 * lookups go to the model's key store first and then to the keychain. Failures come back as null
 * strings, empty optionals or -1.
 */
#include "crashreporter/util/DxlUtil.h"

#include <ifaddrs.h>
#include <link.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zlib.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>
#include <QVariantMap>
#include <cstring>
#include <ctime>
#include <atomic>
#include <mutex>

#include "crashreporter/util/DxlFileIO.h"
#include "crashreporter/util/DxlLog.h"
#include "crashreporter/util/DxlModelBase.h"
#include "crashreporter/util/DxlPropertyList.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/SystemInfo.h"

namespace {

// Recursive because methods that hold it call others that take it again: storeUsername calls
// getPasswordForUsername and deleteItemForUsername, and networkAvaliable calls
// pingReachabilityInternal.
std::recursive_mutex g_classMutex;

QString appInfoString(const char* key) {
  QVariant v = platform::appinfo::value(QString::fromLatin1(key));
  return v.isValid() ? v.toString() : QString();
}

QString keychainPath() { return platform::folders::appData() + QStringLiteral("/keychain.plist"); }

// A missing, oversized or malformed file reads as an empty keychain, not as an error.
QVariantMap loadKeychain() {
  auto data = dxlfile::read(keychainPath(), 1024 * 1024);
  if (!data) return {};
  auto v = dxlplist::parse(*data);
  return v ? v->toMap() : QVariantMap();
}

// Replaces the whole file. Callers hold g_classMutex from loadKeychain to here, otherwise a change
// made by another thread in between would be lost.
bool saveKeychain(const QVariantMap& items) {
  const QString path = keychainPath();
  if (!dxlfile::write(path, dxlplist::serialize(items))) return false;
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return true;
}

// The keychain's own failure for a file it cannot write.
constexpr int kKeychainWriteFailed = -61;

}  // namespace

// ---- errors ----

bool DxlErrorPopulator::populateError(DxlError* error, int code, const QString& description) {
  // A null error is allowed and simply reports false.
  if (!error) return false;
  *error = DxlError{QStringLiteral("DxlErrorDomain"), code,
                    description.isNull() ? QStringLiteral("") : description};
  return true;
}

// ---- bundle ----

QString DxlBundleUtil::getBundleId() { return appInfoString("CFBundleIdentifier"); }
QString DxlBundleUtil::getBundleName() { return appInfoString("CFBundleName"); }
QString DxlBundleUtil::getBundleVersion() { return appInfoString("CFBundleVersion"); }
QString DxlBundleUtil::getBundleShortVer() { return appInfoString("CFBundleShortVersionString"); }

QString DxlBundleUtil::getBundleExe() {
  QString exe = appInfoString("CFBundleExecutable");
  if (!exe.isEmpty()) return exe;
  // Without a bundle entry, the name comes from the file that the running process was started
  // from.
  QString target = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  return target.isEmpty() ? QString() : QFileInfo(target).fileName();
}

// Builds a UUID-shaped string from the GNU build id in the program's own ELF notes. The first 16
// bytes become 32 upper-case hex digits, grouped 8-4-4-4-12; a 20-byte id loses its last four
// bytes. The result is null when there is no id or it is shorter than 16 bytes.
QString DxlBundleUtil::getKBXCIBuildUUID() {
  struct Found {
    QByteArray id;
  } found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) -> int {
        // The first object is the program itself.
        auto* f = static_cast<Found*>(out);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_NOTE) continue;
          auto* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
          size_t left = ph.p_memsz;
          // Each note is a header, a name and a descriptor. The loop needs room for a whole header
          // before it reads one.
          while (left >= sizeof(ElfW(Nhdr))) {
            auto* n = reinterpret_cast<const ElfW(Nhdr)*>(p);
            // Name and descriptor are padded to four bytes in memory: a length of 18 occupies 20,
            // and 4 stays 4.
            size_t nameLen = (n->n_namesz + 3) & ~size_t(3);
            size_t descLen = (n->n_descsz + 3) & ~size_t(3);
            size_t total = sizeof(ElfW(Nhdr)) + nameLen + descLen;
            // The lengths come from the note itself, so one that runs past the segment ends the
            // scan.
            if (total > left) break;
            // The name's length of 4 counts its closing zero byte, which the comparison includes.
            if (n->n_type == NT_GNU_BUILD_ID && n->n_namesz == 4 &&
                std::memcmp(p + sizeof(ElfW(Nhdr)), "GNU", 4) == 0) {
              // Takes the unpadded length, so that padding bytes do not become part of the id.
              f->id = QByteArray(reinterpret_cast<const char*>(p + sizeof(ElfW(Nhdr)) + nameLen),
                                 int(n->n_descsz));
              return 1;
            }
            p += total;
            left -= total;
          }
        }
        // A nonzero result ends the walk after the first object even without an id; otherwise a
        // library's build id could be taken for the program's.
        return 1;
      },
      &found);
  if (found.id.size() < 16) return QString();
  QString hex = QString::fromLatin1(found.id.left(16).toHex()).toUpper();
  return hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' +
         hex.mid(20, 12);
}

// Tells three empty results apart through error: a null argument, an entry that is not a string
// (kErrorNoPassword), and a name that is simply not there, which returns null with error cleared.
// storeUsername relies on that difference.
QString DxlBundleUtil::getPasswordForUsername(const QString& username, const QString& serviceName,
                                              DxlError* error) {
  auto fail = [&](int code) {
    if (error) *error = DxlError{QStringLiteral("DXLKeychainUtilsErrorDomain"), code, QString()};
    return QString();
  };
  if (username.isNull() || serviceName.isNull()) return fail(kErrorMissingArgument);
  if (error) *error = DxlError{};
  std::lock_guard l(g_classMutex);
  const QVariantMap service = loadKeychain().value(serviceName).toMap();
  if (!service.contains(username)) return QString();
  const QVariant password = service.value(username);
  if (password.typeId() != QMetaType::QString) return fail(kErrorNoPassword);
  return password.toString();
}

// Adds or replaces one entry. It first reads the current one: an equal password, or any password
// when updateExisting is false, counts as success without a write. Otherwise the whole keychain is
// loaded, changed and saved under the one lock.
bool DxlBundleUtil::storeUsername(const QString& username, const QString& password,
                                  const QString& serviceName, bool updateExisting,
                                  DxlError* error) {
  auto fail = [&](int code) {
    if (error) *error = DxlError{QStringLiteral("DXLKeychainUtilsErrorDomain"), code, QString()};
    return false;
  };
  if (username.isNull() || password.isNull() || serviceName.isNull())
    return fail(kErrorMissingArgument);
  std::lock_guard l(g_classMutex);
  DxlError readError;
  QString existing = getPasswordForUsername(username, serviceName, &readError);
  // An entry that holds something other than a string is removed first and then treated as absent,
  // so the new password is stored whatever updateExisting says.
  if (readError.code == kErrorNoPassword) {
    if (!deleteItemForUsername(username, serviceName, &readError)) return fail(readError.code);
    readError = DxlError{};
  }
  if (readError.code != 0) return fail(readError.code);
  if (!existing.isNull() && (existing == password || !updateExisting)) return true;
  // Loaded only now, since the deletion above may have changed the file.
  QVariantMap items = loadKeychain();
  QVariantMap service = items.value(serviceName).toMap();
  service.insert(username, password);
  items.insert(serviceName, service);
  if (!saveKeychain(items)) return fail(kKeychainWriteFailed);
  if (error) *error = DxlError{};
  return true;
}

bool DxlBundleUtil::deleteItemForUsername(const QString& username, const QString& serviceName,
                                          DxlError* error) {
  auto fail = [&](int code) {
    if (error) *error = DxlError{QStringLiteral("DXLKeychainUtilsErrorDomain"), code, QString()};
    return false;
  };
  if (username.isNull() || serviceName.isNull()) return fail(kErrorMissingArgument);
  std::lock_guard l(g_classMutex);
  QVariantMap items = loadKeychain();
  QVariantMap service = items.value(serviceName).toMap();
  if (!service.contains(username)) return fail(kItemNotFound);
  service.remove(username);
  // A service that lost its last entry goes too, so no empty dictionaries stay in the file.
  if (service.isEmpty())
    items.remove(serviceName);
  else
    items.insert(serviceName, service);
  if (!saveKeychain(items)) return fail(kKeychainWriteFailed);
  return true;
}

QString DxlBundleUtil::createOpenUdid() {
  std::lock_guard l(g_classMutex);
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Looks in the key store, then in the keychain, and only then makes a new id. The lock is held
// throughout, so two threads cannot each make their own id on a first run.
QString DxlBundleUtil::getAnaOpenUdid() {
  std::lock_guard l(g_classMutex);
  DxlModelBase* model = DxlModelBase::getDefualtAnaModel();
  QString id = model->getKey(QStringLiteral("dxl.openuuid")).toString();
  if (!id.isEmpty()) return id;
  id = getPasswordForUsername(QStringLiteral("dxl.openuuid"), QStringLiteral("dxl.service"), nullptr);
  if (!id.isEmpty()) return id;
  id = createOpenUdid();
  // The keychain write's result is ignored: the id is returned and remembered in memory even if it
  // could not be saved.
  storeUsername(QStringLiteral("dxl.openuuid"), id, QStringLiteral("dxl.service"), true, nullptr);
  // setKey does not write to disk; the id gets there with the store's next write.
  model->setKey(QStringLiteral("dxl.openuuid"), id);
  return id;
}

// Unlike getAnaOpenUdid it makes no id: the result is null when neither place holds one.
QString DxlBundleUtil::getZunid() {
  QString id = DxlModelBase::getDefualtAnaModel()->getKey(QStringLiteral("ana_zunid")).toString();
  if (!id.isEmpty()) return id;
  return getPasswordForUsername(QStringLiteral("dxl.zunid"), QStringLiteral("io.kavro.analytics"),
                                nullptr);
}

// ---- device ----

namespace {

std::mutex g_deviceMutex;
std::function<qint64()> g_clock;
QString g_cpuStatFile = QStringLiteral("/proc/stat");
// Zero means not computed yet.
float g_osVerFloat = 0;
// Lock-free, so that a signal handler can read them.
std::atomic<quint64> g_prevUser{0}, g_prevSystem{0}, g_prevIdle{0}, g_prevNice{0};

// Uses localtime_r because localtime returns a buffer shared by all threads.
std::tm localTm(double seconds) {
  time_t t = time_t(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

QString readProcComm(qint64 pid) {
  auto data = dxlfile::read(QStringLiteral("/proc/%1/comm").arg(pid), 4096);
  if (!data || data->isEmpty()) return QString();
  // The kernel ends the name with a newline, which trimmed() drops.
  return QString::fromUtf8(data->trimmed()).left(16);
}

qint64 freeSpaceAt(const char* path) {
  struct statvfs s;
  if (statvfs(path, &s) != 0) return -1;
  // Counts the blocks open to ordinary users, without those reserved for root, in units of
  // f_frsize.
  return qint64(s.f_frsize) * qint64(s.f_bavail);
}

}  // namespace

// An empty function brings back the system clock.
void DxlDeviceUtil::setClockForTesting(std::function<qint64()> nowMs) {
  std::lock_guard l(g_deviceMutex);
  g_clock = std::move(nowMs);
}

void DxlDeviceUtil::setCpuStatFileForTesting(const QString& path) {
  std::lock_guard l(g_deviceMutex);
  g_cpuStatFile = path.isEmpty() ? QStringLiteral("/proc/stat") : path;
  // Counters from the old file mean nothing against the new one, so the next getCpuUsage starts
  // from zero.
  g_prevUser = g_prevSystem = g_prevIdle = g_prevNice = 0;
}

void DxlDeviceUtil::previousCpuTicks(quint64* busy, quint64* notBusy) {
  *busy = g_prevUser.load() + g_prevSystem.load();
  *notBusy = g_prevIdle.load() + g_prevNice.load();
}

qint64 DxlDeviceUtil::nowMs() {
  // Copied under the lock and called outside it, so a test clock may itself call methods that take
  // g_deviceMutex.
  std::function<qint64()> clock;
  {
    std::lock_guard l(g_deviceMutex);
    clock = g_clock;
  }
  return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

QString DxlDeviceUtil::generateUUID() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString DxlDeviceUtil::model() { return platform::system::architecture(); }

float DxlDeviceUtil::getOSVerFloat() {
  if (g_osVerFloat != 0) return g_osVerFloat;
  std::lock_guard l(g_classMutex);
  // Binary-coded like the version query elsewhere: one hex digit per minor and patch part.
  const QStringList parts = platform::system::osVersion().split('.');
  int major = parts.value(0).toInt(), minor = qMin(parts.value(1).toInt(), 15),
      patch = qMin(parts.value(2).toInt(), 15);
  // Version 6.8.3 gives 1536 + 128 + 3 = 1667. A minor of 17 counts as 15, since 16 would carry
  // over into the major part.
  g_osVerFloat = float(major * 256 + minor * 16 + patch);
  return g_osVerFloat;
}

QString DxlDeviceUtil::getOSVersion() {
  const QStringList parts = platform::system::osVersion().split('.');
  // Missing parts count as 0: version "6.8" with kernel release "6.8.0-45" gives
  // "6.8.0(6.8.0-45)".
  return QString::asprintf("%d.%d.%d(", parts.value(0).toInt(), parts.value(1).toInt(),
                           parts.value(2).toInt()) +
         get_sys_buildver() + ')';
}

QString DxlDeviceUtil::get_sys_buildver() {
  QString release = platform::system::kernelRelease();
  return release.isNull() ? QStringLiteral("") : release;
}

// Local midnight in milliseconds: the current time is split into local fields, its clock part
// cleared and the rest turned back into an epoch time.
qint64 DxlDeviceUtil::getTimeOfTodayStart() {
  std::tm tm = localTm(double(nowMs()) / 1000.0);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // Lets mktime work out whether summer time applied at midnight; on a changeover day it can
  // differ from now, and the result would be an hour off.
  tm.tm_isdst = -1;
  return qint64(mktime(&tm)) * 1000;
}

// Uses dashes only, as in "2024-03-05-07-08-09", so the text has no spaces or colons and sorts by
// time.
QString DxlDeviceUtil::getFullTimeFileStrBy(double seconds) {
  std::tm t = localTm(seconds);
  return QString::asprintf("%d-%02d-%02d-%02d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                           t.tm_hour, t.tm_min, t.tm_sec);
}

QString DxlDeviceUtil::getFullTimeMsStr() {
  qint64 ms = nowMs();
  // Whole seconds go in here; the milliseconds are printed separately from the same reading, so
  // the two cannot disagree.
  std::tm t = localTm(double(ms / 1000));
  long offsetMinutes = t.tm_gmtoff / 60;
  // Turns minutes into the +hhmm form: 330 gives 5 * 100 + 30 = 530, printed "+0530". Division
  // truncates toward zero, so -210 gives -300 - 30 = -330, printed "-0330".
  int hhmm = int(offsetMinutes / 60 * 100 + offsetMinutes % 60);
  return QString::asprintf("%d-%02d-%02d %02d:%02d:%02d.%03d %+05d", t.tm_year + 1900,
                           t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, int(ms % 1000),
                           hhmm);
}

QString DxlDeviceUtil::getFullTimeStrBy(double seconds) {
  std::tm t = localTm(seconds);
  return QString::asprintf("%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                           t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

QString DxlDeviceUtil::getDayTimeStrBy(double seconds) {
  std::tm t = localTm(seconds);
  return QString::asprintf("%d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

QString DxlDeviceUtil::getDayTimeStr() { return getDayTimeStrBy(double(nowMs()) / 1000.0); }

qint64 DxlDeviceUtil::getFreeSpace() { return freeSpaceAt("/"); }

qint64 DxlDeviceUtil::getTotalSpace() {
  struct statvfs s;
  if (statvfs(QFile::encodeName(platform::folders::home()).constData(), &s) != 0) return -1;
  // All blocks of the file system that holds the home folder, free or not.
  return qint64(s.f_frsize) * qint64(s.f_blocks);
}

qint64 DxlDeviceUtil::getFreeMemory() {
  long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  if (pages < 0 || size < 0) return -1;
  // Widened before multiplying, so the product does not overflow where long has 32 bits.
  return qint64(pages) * size;
}

qint64 DxlDeviceUtil::getTotalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  if (pages < 0 || size < 0) return -1;
  return qint64(pages) * size;
}

QString DxlDeviceUtil::getCPUArchName() { return platform::system::architecture(); }

// Gives the busy share in percent since the previous call, or since the counters began on the
// first one. Nice time counts with idle, as in previousCpuTicks. If busy went from 100 to 150 and
// the rest from 900 to 1050, the result is 50 / 200 = 25. It returns -1 when the file cannot be
// used, and the stored counters then stay as they were.
float DxlDeviceUtil::getCpuUsage() {
  QString file;
  {
    std::lock_guard l(g_deviceMutex);
    file = g_cpuStatFile;
  }
  auto data = dxlfile::read(file, 1024 * 1024);
  QList<QByteArray> fields;
  // Only the first line is used, the total over all processors; simplified() folds the double
  // space after "cpu" so that the fields split evenly.
  if (data) fields = data->left(data->indexOf('\n')).simplified().split(' ');
  if (fields.size() < 5 || fields[0] != "cpu") {
    dxllog::write(dxllog::Workflow, QStringLiteral("Failed to fetch vm statistics"));
    return -1;
  }
  // /proc/stat: user nice system idle ...
  quint64 user = fields[1].toULongLong(), nice = fields[2].toULongLong(),
          system = fields[3].toULongLong(), idle = fields[4].toULongLong();
  // Held from reading the old counters until the new ones are stored, so two callers do not mix
  // their intervals.
  std::lock_guard l(g_deviceMutex);
  double busy = double(user + system) - double(g_prevUser.load() + g_prevSystem.load());
  double total = busy + double(idle + nice) - double(g_prevIdle.load() + g_prevNice.load());
  g_prevUser = user;
  g_prevSystem = system;
  g_prevIdle = idle;
  g_prevNice = nice;
  // Two calls within one clock tick see no change; this avoids dividing by zero.
  if (total <= 0) return 0;
  return float(busy / total * 100.0);
}

qint64 DxlDeviceUtil::getFreeSDCard() {
  if (!QFileInfo::exists(QStringLiteral("/User"))) return -1;
  return freeSpaceAt("/User");
}

bool DxlDeviceUtil::isReet() { return isJailBrokenDevice(); }

bool DxlDeviceUtil::isJailBrokenDevice() {
  static const char* const paths[] = {"/Applications/Cydia.app",
                                      "/Library/MobileSubstrate/MobileSubstrate.dylib",
                                      "/bin/bash",
                                      "/usr/sbin/sshd",
                                      "/etc/apt",
                                      "/private/var/lib/apt/",
                                      "/User/Applications/"};
  for (const char* p : paths)
    if (QFileInfo::exists(QString::fromLatin1(p))) return true;
  return false;
}

QString DxlDeviceUtil::getProcessName() { return readProcComm(getpid()); }
QString DxlDeviceUtil::getParentProcessName() { return readProcComm(getppid()); }
qint64 DxlDeviceUtil::getProcessId() { return getpid(); }
qint64 DxlDeviceUtil::getParentProcessId() { return getppid(); }

// ---- ciphers ----

DxlEncrypt* DxlEncryptUtil::getEncrypt(int type) {
  std::lock_guard l(g_classMutex);
  if (type != kEncryptDES) {
    dxllog::error(QStringLiteral("<ERROR> DXL: unsupported enc type"));
    return nullptr;
  }
  // One shared object for the whole process, built on first use; callers must not delete it.
  static DESDxlEncryptUtil des;
  return &des;
}

QString DxlEncryptUtil::MD5(const QString& text) {
  // Hashes the UTF-8 bytes and gives 32 upper-case hex digits; code that compares hashes depends
  // on that case.
  return QString::fromLatin1(platform::crypto::md5(text.toUtf8()).toHex()).toUpper();
}

namespace {
// DES takes exactly eight bytes: "0123456789" uses "01234567". A shorter key is refused instead of
// padded, and the length is counted in UTF-8 bytes, not characters.
std::optional<QByteArray> desKey(const QString& key) {
  QByteArray k = key.toUtf8();
  if (k.size() < 8) return std::nullopt;
  return k.left(8);
}
}  // namespace

std::optional<QByteArray> DxlEncryptUtil::enCryptDES(const QByteArray& data, const QString& key) {
  auto k = desKey(key);
  if (!k) return std::nullopt;
  // The same eight bytes serve as key and initialization vector, so deCryptDES must pass the same
  // pair to get the data back.
  return platform::crypto::encrypt(platform::crypto::Cipher::DES, platform::crypto::Mode::CBC, *k,
                                   *k, data);
}

std::optional<QByteArray> DxlEncryptUtil::deCryptDES(const QByteArray& data, const QString& key) {
  auto k = desKey(key);
  if (!k) return std::nullopt;
  return platform::crypto::decrypt(platform::crypto::Cipher::DES, platform::crypto::Mode::CBC, *k,
                                   *k, data);
}

std::optional<QByteArray> DESDxlEncryptUtil::encrypt(const QByteArray& data, const QString& key) {
  return DxlEncryptUtil::enCryptDES(data, key);
}

std::optional<QByteArray> DESDxlEncryptUtil::decrypt(const QByteArray& data, const QString& key) {
  return DxlEncryptUtil::deCryptDES(data, key);
}

// ---- gzip ----

DxlZip* DxlZipUtil::getDxlZipUtil(int type) {
  std::lock_guard l(g_classMutex);
  if (type != kZipGzip) {
    dxllog::error(QStringLiteral("<ERROR> DXL: unsupported zip type"));
    return nullptr;
  }
  static GZipDxlZipUtil gzip;
  return &gzip;
}

// Compresses into a buffer that grows by half the input size: 1000 bytes start with room for 500
// and gain 500 whenever it is full. Empty input comes back unchanged, and unzip accepts it the
// same way.
std::optional<QByteArray> GZipDxlZipUtil::zip(const QByteArray& data) {
  if (data.isEmpty()) return data;
  z_stream s{};
  // Window bits 31 are 15 for the largest window plus 16, which asks zlib for a gzip header and
  // trailer.
  if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  QByteArray out;
  // A one-byte input would give a growth step of 0: grow by at least a little.
  const qsizetype step = qMax<qsizetype>(data.size() / 2, 64);
  out.resize(step);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  s.avail_in = uInt(data.size());
  int rc;
  do {
    if (qsizetype(s.total_out) >= out.size()) out.resize(out.size() + step);
    // Worked out again on each round, because resize may have moved the buffer.
    s.next_out = reinterpret_cast<Bytef*>(out.data()) + s.total_out;
    s.avail_out = uInt(out.size() - qsizetype(s.total_out));
    // With Z_FINISH, zlib reports Z_OK or Z_BUF_ERROR while it lacks output room and Z_STREAM_END
    // once the trailer is out, so the loop goes on until then or a real error.
    rc = deflate(&s, Z_FINISH);
  } while (rc == Z_OK || rc == Z_BUF_ERROR);
  qsizetype produced = qsizetype(s.total_out);
  // deflateEnd stands first in the condition so that zlib's memory is released on failure too.
  if (deflateEnd(&s) != Z_OK || rc != Z_STREAM_END) return std::nullopt;
  out.truncate(produced);
  return out;
}

// Null input is an error, while empty input is a valid empty result. Corrupt data and output that
// would pass kMaxInflatedSize give none.
std::optional<QByteArray> GZipDxlZipUtil::unzip(const QByteArray& data) {
  if (data.isNull()) return std::nullopt;
  if (data.isEmpty()) return data;
  z_stream s{};
  // Window bits 47 are 15 plus 32, which makes zlib detect a gzip or a zlib header by itself.
  if (inflateInit2(&s, 47) != Z_OK) return std::nullopt;
  const qsizetype step = qMax<qsizetype>(data.size() / 2, 64);
  QByteArray out;
  out.resize(qMin(kMaxInflatedSize, data.size() + step));
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  s.avail_in = uInt(data.size());
  bool ok = true;
  for (;;) {
    if (qsizetype(s.total_out) >= out.size()) {
      // The buffer is full at the cap and the stream has not ended: stop here, so that a small
      // input cannot expand without limit.
      if (out.size() >= kMaxInflatedSize) {
        ok = false;
        break;
      }
      out.resize(qMin(kMaxInflatedSize, out.size() + step));
    }
    s.next_out = reinterpret_cast<Bytef*>(out.data()) + s.total_out;
    s.avail_out = uInt(out.size() - qsizetype(s.total_out));
    int rc = inflate(&s, Z_SYNC_FLUSH);
    if (rc == Z_STREAM_END) break;
    // Nothing went wrong here: the output was full, so the next round makes room. This must come
    // before the check below, which treats the same code as the end of input.
    if (rc == Z_BUF_ERROR && s.avail_out == 0) continue;
    // No progress (the input ended early) keeps what came out; corrupt data gives nothing.
    if (rc == Z_BUF_ERROR) break;
    if (rc != Z_OK) {
      ok = false;
      break;
    }
    // All input is used and there was room to spare, so no more can come; a stream cut short keeps
    // its decoded part.
    if (s.avail_in == 0 && s.avail_out != 0) break;
  }
  qsizetype produced = qsizetype(s.total_out);
  inflateEnd(&s);
  if (!ok) return std::nullopt;
  out.truncate(produced);
  return out;
}

// Assembles a gzip member by hand: fixed header, raw deflate body, then checksum and length.
// Unlike GZipDxlZipUtil::zip, it gives a complete gzip stream for empty input too.
std::optional<QByteArray> DxlZipUtil::gzipCompress(const QByteArray& data) {
  z_stream s{};
  // Negative window bits make zlib leave out its own header and trailer, which are added here.
  if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  // The length is passed because the header contains zero bytes, where a plain C string would end.
  QByteArray out("\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\xFF", 10);
  QByteArray body;
  // deflateBound gives the worst-case size, so a single deflate call can finish without a growing
  // loop.
  body.resize(qsizetype(deflateBound(&s, uLong(data.size()))));
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  s.avail_in = uInt(data.size());
  s.next_out = reinterpret_cast<Bytef*>(body.data());
  s.avail_out = uInt(body.size());
  int rc = deflate(&s, Z_FINISH);
  qsizetype produced = qsizetype(s.total_out);
  deflateEnd(&s);
  if (rc != Z_STREAM_END) return std::nullopt;
  out += body.left(produced);
  // The checksum covers the uncompressed data, as gzip requires.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()));
  // Checksum first, then the input length, both with the low byte first: a length of 1000 (0x3E8)
  // is written E8 03 00 00.
  for (quint32 v : {quint32(crc), quint32(data.size())})
    for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
  return out;
}

// ---- reachability ----

namespace {

// Replaces probeInterfaces when set; an empty result means that the state could not be determined.
std::function<std::optional<bool>()> g_probe;
std::function<double()> g_netClock;
// Zero means never checked, which makes the next call probe at once.
double g_lastCheck = 0;
bool g_networkAvailable = false;

// Reachable when an interface that is up and running, other than loopback, has an IPv4
// address: the link-local probe address then has a way out.
std::optional<bool> probeInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  bool up = false;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_RUNNING))
      continue;
    up = true;
  }
  freeifaddrs(list);
  return up;
}

}  // namespace

// Refreshes g_networkAvailable at most once in 30 seconds. After a check at 100, a call at 130
// returns at once and one at 131 probes again.
void DxlNetworkUtil::pingReachabilityInternal() {
  std::lock_guard l(g_classMutex);
  double now = g_netClock ? g_netClock() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
  if (g_lastCheck != 0 && now - g_lastCheck <= 30) return;
  // Stored before the probe runs, so a failed probe also waits out the 30 seconds, and the
  // previous answer stands meanwhile.
  g_lastCheck = now;
  std::optional<bool> reachable = g_probe ? g_probe() : probeInterfaces();
  if (!reachable) {
    dxllog::error(QStringLiteral("<ERROR> DXL: Error. Could not recover network reachability flags\n"));
    return;
  }
  g_networkAvailable = *reachable;
}

// The answer may be up to 30 seconds old, and it is false until a probe has succeeded.
bool DxlNetworkUtil::networkAvaliable() {
  std::lock_guard l(g_classMutex);
  pingReachabilityInternal();
  return g_networkAvailable;
}

// Looks only at the interface named "en0" and returns a null string when it has no IPv4 address.
// With several addresses, the last one listed wins.
QString DxlNetworkUtil::localWiFiIPAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return QString();
  QString address;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK))
      continue;
    if (std::strcmp(i->ifa_name, "en0") != 0) continue;
    char text[INET_ADDRSTRLEN];
    auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) address = QString::fromLatin1(text);
  }
  freeifaddrs(list);
  return address;
}

void DxlNetworkUtil::setProbeForTesting(std::function<std::optional<bool>()> probe) {
  std::lock_guard l(g_classMutex);
  g_probe = std::move(probe);
}

void DxlNetworkUtil::setClockForTesting(std::function<double()> nowSeconds) {
  std::lock_guard l(g_classMutex);
  g_netClock = std::move(nowSeconds);
}

// Clears the time of the last check along with the answer; otherwise the next test could get the
// cleared state without a probe.
void DxlNetworkUtil::resetForTesting() {
  std::lock_guard l(g_classMutex);
  g_probe = nullptr;
  g_netClock = nullptr;
  g_lastCheck = 0;
  g_networkAvailable = false;
}
