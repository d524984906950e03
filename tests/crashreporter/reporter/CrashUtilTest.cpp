// The reporter's utilities: ciphers and gzip against outside judges, times, device facts,
// reachability, the keychain, and the model with its key store.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>

#include "ReporterFixture.h"
#include "crashreporter/records/DxlLocalStrategy.h"
#include "crashreporter/util/DxlPropertyList.h"

namespace {

using CrashUtil = ReporterTest;
using CrashModel = ReporterTest;

// Feeds the input to an outside program and returns its raw standard output, untrimmed because the
// bytes may be binary. Closing the write channel gives the program its end of input; python's
// read() would otherwise wait until the 30 seconds ran out. A failed start, a timeout or a
// non-zero exit records a test failure and returns an empty array, so the caller runs on.
QByteArray runJudge(const QString& program, const QStringList& args, const QByteArray& input) {
  QProcess p;
  p.start(program, args);
  p.write(input);
  p.closeWriteChannel();
  if (!p.waitForFinished(30000) || p.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
    return QByteArray();
  }
  return p.readAllStandardOutput();
}

TEST_F(CrashUtil, UnsupportedCipherAndCompressorTypesGiveNothing) {
  // The number picks the algorithm: encryption type 1 and compressor type 2 are accepted below,
  // while these two calls get a null pointer and a log line.
  EXPECT_EQ(DxlEncryptUtil::getEncrypt(2), nullptr);
  EXPECT_TRUE(logged("<ERROR> DXL: unsupported enc type"));
  EXPECT_EQ(DxlZipUtil::getDxlZipUtil(1), nullptr);
  EXPECT_TRUE(logged("<ERROR> DXL: unsupported zip type"));
  EXPECT_NE(DxlEncryptUtil::getEncrypt(1), nullptr);
  // Asking again gives the same object, not a new compressor.
  EXPECT_EQ(DxlZipUtil::getDxlZipUtil(2), DxlZipUtil::getDxlZipUtil(2));
}

TEST_F(CrashUtil, DesCbcMatchesOpensslAndUsesTheFirstEightKeyBytes) {
  const QByteArray plain = "crash report payload, not a multiple of eight";
  // The key passed in has 17 characters, but openssl is given only the first eight, in hex, as
  // both key and IV. Equal output therefore shows that the rest of the key is ignored and that the
  // key doubles as the IV. The 45 bytes of text also exercise the padding, which fills them up to
  // 48.
  auto cipher = DxlEncryptUtil::getEncrypt(1)->encrypt(plain, "+!Y%#W&?-and-more");
  ASSERT_TRUE(cipher);
  const QString keyHex = QString::fromLatin1(QByteArray("+!Y%#W&?").toHex());
  // OpenSSL 3 keeps single DES in its legacy provider. Naming a provider stops the default one
  // from loading by itself, so both are listed.
  QByteArray judged = runJudge("openssl",
                               {"enc", "-des-cbc", "-K", keyHex, "-iv", keyHex, "-provider",
                                "legacy", "-provider", "default"},
                               plain);
  EXPECT_EQ(*cipher, judged);
  EXPECT_EQ(DxlEncryptUtil::deCryptDES(*cipher, "+!Y%#W&?"), plain);
  // Five key bytes are fewer than the eight DES needs, and the call gives no value instead of
  // filling the key up.
  EXPECT_FALSE(DxlEncryptUtil::enCryptDES(plain, "short").has_value());
  EXPECT_FALSE(DxlEncryptUtil::deCryptDES("not whole blocks", "+!Y%#W&?").has_value());
}

TEST_F(CrashUtil, Md5IsUpperCaseHex) {
  EXPECT_EQ(DxlEncryptUtil::MD5("abc"), "900150983CD24FB0D6963F7D28E17F72");
}

TEST_F(CrashUtil, GzipAgainstPython) {
  DxlZip* zip = DxlZipUtil::getDxlZipUtil(2);
  QByteArray input;
  // The loop makes 16592 bytes of varied digits, enough that half of the packed stream still
  // inflates to something in the cut-short check below.
  for (int i = 0; i < 2000; ++i) input += QByteArray::number(i * 7919) + ",";
  auto packed = zip->zip(input);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->left(2), QByteArray("\x1F\x8B"));
  EXPECT_EQ(runJudge("python3", {"-c", "import gzip,sys;sys.stdout.buffer.write(gzip.decompress(sys.stdin.buffer.read()))"},
                     *packed),
            input);
  QByteArray fromPython = runJudge(
      "python3", {"-c", "import gzip,sys;sys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read()))"}, input);
  EXPECT_EQ(zip->unzip(fromPython), input);
  // This stream has a zlib header instead of a gzip one; unzip must take either form.
  QByteArray zlibForm = runJudge(
      "python3", {"-c", "import zlib,sys;sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read()))"}, input);
  EXPECT_EQ(zip->unzip(zlibForm), input);
  // Empty input packs to a present but empty result, without any gzip header, whereas unzipping a
  // null array gives no value at all.
  EXPECT_EQ(zip->zip(QByteArray(""))->size(), 0);
  EXPECT_EQ(zip->unzip(*zip->zip("x")), QByteArray("x"));
  EXPECT_FALSE(zip->unzip(QByteArray()).has_value());
  // A stream cut short yields what was inflated; garbage yields nothing.
  auto cut = zip->unzip(packed->left(packed->size() / 2));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(input.startsWith(*cut));
  EXPECT_GT(cut->size(), 0);
  // The two magic bytes are right, but a space (0x20) stands where gzip expects compression method
  // 8.
  EXPECT_FALSE(zip->unzip("\x1F\x8B garbage that is not deflate").has_value());

  auto member = DxlZipUtil::gzipCompress(input);
  ASSERT_TRUE(member);
  // The header is fixed, with a zero time field, so it does not vary with the moment of packing.
  // The explicit length of 10 is needed because the literal holds zero bytes; without it the array
  // would end after the third byte.
  EXPECT_EQ(member->left(10), QByteArray("\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\xFF", 10));
  EXPECT_EQ(runJudge("python3", {"-c", "import gzip,sys;sys.stdout.buffer.write(gzip.decompress(sys.stdin.buffer.read()))"},
                     *member),
            input);
}

TEST_F(CrashUtil, InflatingBeyondTheCapIsRefused) {
  // Python's bytes(n) is n zero bytes, here one more than the cap. The bound on the packed size
  // below shows that the input itself is small, so the refusal has to come from counting what is
  // inflated.
  QByteArray bomb = runJudge(
      "python3", {"-c", QString("import gzip,sys;sys.stdout.buffer.write(gzip.compress(bytes(%1)))")
                            .arg(GZipDxlZipUtil::kMaxInflatedSize + 1)},
      QByteArray());
  ASSERT_LT(bomb.size(), 200000);
  EXPECT_FALSE(DxlZipUtil::getDxlZipUtil(2)->unzip(bomb).has_value());
}

// Switches the process's time zone for the life of the object and puts the old one back at the
// end. Scopes may nest, since each saves what it found and locals are destroyed in reverse order.
// The environment belongs to the whole process, so other threads see the change too.
class TimeZoneScope {
 public:
  explicit TimeZoneScope(const char* tz) : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", tz);
    // The C library takes up a changed TZ at tzset(); localtime_r is not bound to look at the
    // variable itself.
    tzset();
  }
  ~TimeZoneScope() {
    if (had_)
      qputenv("TZ", old_);
    else
      qunsetenv("TZ");
    tzset();
  }

 private:
  QByteArray old_;
  // Tells an unset TZ from an empty one. They differ: glibc reads an empty TZ as UTC, but an unset
  // one as the system's zone.
  bool had_;
};

TEST_F(CrashUtil, TimeStringsInTheLocalZone) {
  // POSIX zone strings count westward, so minus 5:30 means 5:30 ahead of UTC. The offset is in the
  // string itself, so no zone database is needed.
  TimeZoneScope tz("IST-5:30");
  // 2026-12-12 00:10:05.250 UTC is 05:40:05 in UTC+5:30.
  const qint64 ms = 1765498205250;
  DxlDeviceUtil::setClockForTesting([ms] { return ms; });
  EXPECT_EQ(DxlDeviceUtil::getFullTimeMsStr(), "2025-12-12 05:40:05.250 +0530");
  // These functions take seconds as a double, so the milliseconds are divided by 1000.0; the
  // fraction does not show in their text.
  EXPECT_EQ(DxlDeviceUtil::getFullTimeFileStrBy(ms / 1000.0), "2025-12-12-05-40-05");
  EXPECT_EQ(DxlDeviceUtil::getFullTimeStrBy(ms / 1000.0), "2025-12-12 05:40:05");
  EXPECT_EQ(DxlDeviceUtil::getDayTimeStrBy(ms / 1000.0), "2025-12-12");
  EXPECT_EQ(DxlDeviceUtil::getDayTimeStr(), "2025-12-12");
  // Local midnight of that day is 18:30 UTC the day before.
  EXPECT_EQ(DxlDeviceUtil::getTimeOfTodayStart(), 1765477800000);
  // The same instant in a second zone must give the new offset, so the first one may not be
  // remembered. This scope ends before the outer one and hands its zone back to it.
  TimeZoneScope west("EST5");
  EXPECT_TRUE(DxlDeviceUtil::getFullTimeMsStr().endsWith("-0500"));
}

TEST_F(CrashUtil, CpuUsageFromTheKernelCounters) {
  QTemporaryDir dir;
  const QString stat = dir.filePath("stat");
  // Opening with WriteOnly empties the file first, and the QFile closes at the end of the lambda,
  // so the next reading sees just this text. A failed ASSERT leaves only the lambda, not the test.
  auto writeStat = [&](const char* line) {
    QFile f(stat);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(line);
  };
  DxlDeviceUtil::setCpuStatFileForTesting(stat);
  writeStat("cpu  100 50 100 750 0 0 0\ncpu0 1 1 1 1\n");
  // The first reading counts from zero. The 50 of nice time is part of the total of 1000 but not
  // of the busy time.
  EXPECT_FLOAT_EQ(DxlDeviceUtil::getCpuUsage(), 20.0f);  // (100+100) / 1000
  // Since then: user +30, system +10, idle +50, nice +10: 40 busy of 100.
  writeStat("cpu  130 60 110 800 0 0 0\n");
  // The usage covers the span since the previous call, so the order of readings matters. Measured
  // from zero it would be 240 of 1100, about 21.8.
  EXPECT_FLOAT_EQ(DxlDeviceUtil::getCpuUsage(), 40.0f);
  writeStat("garbage");
  EXPECT_EQ(DxlDeviceUtil::getCpuUsage(), -1.0f);
  EXPECT_TRUE(logged("Failed to fetch vm statistics"));
  // The fixture's resetAll makes no call for this override, so the test lifts it itself before
  // reading the real counters.
  DxlDeviceUtil::setCpuStatFileForTesting(QString());
  EXPECT_GE(DxlDeviceUtil::getCpuUsage(), 0.0f);
}

TEST_F(CrashUtil, DeviceAndProcessFacts) {
  EXPECT_EQ(DxlDeviceUtil::getFreeSDCard(), -1);
  EXPECT_TRUE(DxlDeviceUtil::isJailBrokenDevice()) << "/bin/bash exists here";
  EXPECT_GT(DxlDeviceUtil::getFreeSpace(), 0);
  EXPECT_GT(DxlDeviceUtil::getTotalSpace(), 0);
  EXPECT_GT(DxlDeviceUtil::getFreeMemory(), 0);
  EXPECT_GE(DxlDeviceUtil::getTotalMemory(), DxlDeviceUtil::getFreeMemory());
  EXPECT_EQ(DxlDeviceUtil::getProcessId(), qint64(getpid()));
  // Linux keeps at most 15 characters of a process name, so a longer program name arrives cut.
  // Renaming the test binary within those characters breaks this check.
  EXPECT_EQ(DxlDeviceUtil::getProcessName(), QString("crashreporter_t"));  // 15 characters
  EXPECT_FALSE(DxlDeviceUtil::getParentProcessName().isEmpty());
  EXPECT_FALSE(DxlDeviceUtil::getCPUArchName().isEmpty());
  QString os = DxlDeviceUtil::getOSVersion();
  EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+\\(.+\\)$").match(os).hasMatch()) << os.toStdString();
  EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")
                  .match(DxlBundleUtil::getKBXCIBuildUUID())
                  .hasMatch())
      << DxlBundleUtil::getKBXCIBuildUUID().toStdString();
  const QString udid = DxlBundleUtil::createOpenUdid();
  EXPECT_EQ(udid.size(), 36);
  EXPECT_EQ(udid, udid.toUpper());
  // Each call makes a new identifier; keeping one is the work of getAnaOpenUdid.
  EXPECT_NE(udid, DxlBundleUtil::createOpenUdid());
}

TEST_F(CrashUtil, ReachabilityIsCheckedAtMostEveryThirtySeconds) {
  int probes = 0;
  double now = 1000;
  DxlNetworkUtil::setClockForTesting([&] { return now; });
  // The first probe answers true, the second false and the third nothing. The calls come at 1000,
  // 1020, 1051 and 1082 seconds; the one at 1020 is answered from memory, so the probe runs three
  // times for four calls.
  DxlNetworkUtil::setProbeForTesting([&]() -> std::optional<bool> {
    ++probes;
    return probes != 3 ? std::optional<bool>(probes == 1) : std::nullopt;
  });
  EXPECT_TRUE(DxlNetworkUtil::networkAvaliable());
  now += 20;
  EXPECT_TRUE(DxlNetworkUtil::networkAvaliable());
  EXPECT_EQ(probes, 1);
  now += 31;
  EXPECT_FALSE(DxlNetworkUtil::networkAvaliable());
  EXPECT_EQ(probes, 2);
  now += 31;
  EXPECT_FALSE(DxlNetworkUtil::networkAvaliable()) << "unreadable flags keep the last answer";
  EXPECT_TRUE(logged("<ERROR> DXL: Error. Could not recover network reachability flags\n"));
}

TEST_F(CrashUtil, ErrorPopulator) {
  EXPECT_FALSE(DxlErrorPopulator::populateError(nullptr, 5, "x"));
  DxlError e;
  EXPECT_TRUE(DxlErrorPopulator::populateError(&e, -7, QString()));
  EXPECT_EQ(e.domain, "DxlErrorDomain");
  EXPECT_EQ(e.code, -7);
  // Qt treats a null QString as equal to "", so this holds whether the null text was kept or
  // replaced.
  EXPECT_EQ(e.description, "");
}

TEST_F(CrashUtil, KeychainItems) {
  DxlError e;
  // A leftover code shows that the look-up resets the error to 0 instead of leaving it alone.
  e.code = 99;
  EXPECT_TRUE(DxlBundleUtil::getPasswordForUsername("acct", "svc", &e).isNull());
  EXPECT_EQ(e.code, 0) << "a missing item is no error";
  EXPECT_TRUE(DxlBundleUtil::getPasswordForUsername(QString(), "svc", &e).isNull());
  EXPECT_EQ(e.code, -2000);
  EXPECT_EQ(e.domain, "DXLKeychainUtilsErrorDomain");

  EXPECT_TRUE(DxlBundleUtil::storeUsername("acct", "secret", "svc", true, &e));
  EXPECT_EQ(DxlBundleUtil::getPasswordForUsername("acct", "svc", &e), "secret");
  const QString file = platform::folders::appData() + "/keychain.plist";
  struct stat before {};
  ASSERT_EQ(stat(QFile::encodeName(file).constData(), &before), 0);
  // The file holds passwords, so only its owner may read or write it.
  EXPECT_EQ(before.st_mode & 0777, 0600u);
  EXPECT_TRUE(DxlBundleUtil::storeUsername("acct", "secret", "svc", true, &e));
  // With false as the fourth argument an existing item keeps its old password, yet the call still
  // reports success.
  EXPECT_TRUE(DxlBundleUtil::storeUsername("acct", "other", "svc", false, &e));
  struct stat after {};
  ASSERT_EQ(stat(QFile::encodeName(file).constData(), &after), 0);
  // An unchanged inode shows that the file was not replaced. The check has force only while the
  // store is saved by replacing the file, because writing in place keeps the inode.
  EXPECT_EQ(before.st_ino, after.st_ino) << "nothing was written";
  EXPECT_EQ(DxlBundleUtil::getPasswordForUsername("acct", "svc", &e), "secret");
  EXPECT_TRUE(DxlBundleUtil::storeUsername("acct", "other", "svc", true, &e));
  EXPECT_EQ(DxlBundleUtil::getPasswordForUsername("acct", "svc", &e), "other");
  EXPECT_TRUE(DxlBundleUtil::deleteItemForUsername("acct", "svc", &e));
  EXPECT_FALSE(DxlBundleUtil::deleteItemForUsername("acct", "svc", &e));
  // Deleting an absent item is an error, unlike looking one up, which leaves the code at 0.
  EXPECT_EQ(e.code, -25300);
}

TEST_F(CrashUtil, OpenDeviceIdComesFromKeyStoreThenKeychainElseIsMade) {
  QString made = DxlBundleUtil::getAnaOpenUdid();
  EXPECT_EQ(made.size(), 36);
  // The new identifier goes into the keychain and into the key store's memory, but not into the
  // key store's file, which is why the reset below loses that copy.
  EXPECT_EQ(DxlModelBase::getDefualtAnaModel()->getKey("dxl.openuuid").toString(), made);
  EXPECT_EQ(DxlBundleUtil::getPasswordForUsername("dxl.openuuid", "dxl.service", nullptr), made);
  // A new run without the key store file finds it in the keychain, and does not copy it.
  DxlModelBase::resetForTesting();
  EXPECT_EQ(DxlBundleUtil::getAnaOpenUdid(), made);
  EXPECT_FALSE(DxlModelBase::getDefualtAnaModel()->getKey("dxl.openuuid").isValid());
  // Both places now hold an identifier, and the key store's wins.
  DxlModelBase::getDefualtAnaModel()->setKey("dxl.openuuid", "FROM-STORE");
  EXPECT_EQ(DxlBundleUtil::getAnaOpenUdid(), "FROM-STORE");
}

// ---- model and key store ----

TEST_F(CrashModel, FirstLaunchCountsAsAVersionChangeAndStoresTheVersion) {
  platform::appinfo::setValueForTesting("CFBundleShortVersionString", "1.2");
  platform::appinfo::setValueForTesting("CFBundleVersion", "34");
  DxlModelBase* m = DxlModelBase::getDefualtAnaModel();
  EXPECT_EQ(m->appVersion(), "1.2(34)");
  EXPECT_EQ(m->userid(), "10000");
  EXPECT_EQ(m->platformId(), 4);
  EXPECT_EQ(m->sdkVersion(), "2.1.1");
  EXPECT_EQ(m->gatewayIP(), "unknown");
  EXPECT_FALSE(m->isVersionChanged());
  // With no stored version to compare, checkVer logs the old one as (null) and raises the flag,
  // which stays false until this call.
  m->checkVer();
  EXPECT_TRUE(m->isVersionChanged());
  EXPECT_TRUE(logged("<WARN> DXL: local version (null) change to the new version 1.2(34)"));
  const QString store = m->storePath();
  EXPECT_EQ(store, DxlModelBase::defaultFolder(m->bundleId()) + "/.dxlios.plist");
  // Python reads the file directly, with no persist call before it, so checkVer itself must have
  // written the version.
  EXPECT_EQ(python("import plistlib,sys;print(plistlib.load(open(sys.argv[1],'rb'))['ana_ver_hash'])",
                   {store}),
            "1.2(34)");

  // The reset stands for a new run: only what is in the file survives, and m has to be fetched
  // again.
  DxlModelBase::resetForTesting();
  m = DxlModelBase::getDefualtAnaModel();
  m->checkVer();
  EXPECT_FALSE(m->isVersionChanged()) << "the same version again";
  platform::appinfo::setValueForTesting("CFBundleVersion", "35");
  DxlModelBase::resetForTesting();
  m = DxlModelBase::getDefualtAnaModel();
  m->checkVer();
  EXPECT_TRUE(m->isVersionChanged());
}

TEST_F(CrashModel, VersionTextFromWhatTheApplicationHas) {
  struct Case {
    QVariant shortVer, build;
    const char* expected;
  } cases[] = {{"1.2", "34", "1.2(34)"}, {"", "34", "34"}, {"1.2", "", "1.2"}, {"", "", "(null)"}};
  for (const Case& c : cases) {
    platform::appinfo::setValueForTesting("CFBundleShortVersionString", c.shortVer);
    platform::appinfo::setValueForTesting("CFBundleVersion", c.build);
    // Each case needs a new model, fetched after its values are set.
    DxlModelBase::resetForTesting();
    EXPECT_EQ(DxlModelBase::getDefualtAnaModel()->appVersion(), c.expected);
  }
}

TEST_F(CrashModel, KeysLiveInMemoryUntilWritten) {
  DxlModelBase* m = DxlModelBase::getDefualtAnaModel();
  m->setKey("last_st_time", "2025-12-12");
  DxlModelBase::resetForTesting();
  m = DxlModelBase::getDefualtAnaModel();
  EXPECT_FALSE(m->getKey("last_st_time").isValid());
  m->setKey("last_st_time", "2025-12-12");
  // persistKey writes the whole store, so last_st_time, set only in memory, reaches the file with
  // it.
  m->persistKey("last_crash_time", qint64(1765500000000));
  DxlModelBase::resetForTesting();
  m = DxlModelBase::getDefualtAnaModel();
  EXPECT_EQ(m->getKey("last_st_time").toString(), "2025-12-12");
  EXPECT_EQ(m->getKey("last_crash_time").toLongLong(), 1765500000000);
  m->unSetKey("last_crash_time");
  EXPECT_FALSE(m->getKey("last_crash_time").isValid());
  DxlModelBase::resetForTesting();
  EXPECT_TRUE(DxlModelBase::getDefualtAnaModel()->getKey("last_crash_time").isValid())
      << "an unset key stays in the file until the next write";
  // The reload brought the key back from the file, so it has to be unset again before the write
  // that drops it for good.
  DxlModelBase::getDefualtAnaModel()->unSetKey("last_crash_time");
  DxlModelBase::getDefualtAnaModel()->persistAllKey();
  DxlModelBase::resetForTesting();
  EXPECT_FALSE(DxlModelBase::getDefualtAnaModel()->getKey("last_crash_time").isValid());
}

TEST_F(CrashModel, DamagedStoreFileGivesAnEmptyStore) {
  DxlModelBase* m = DxlModelBase::getDefualtAnaModel();
  m->persistKey("k", "v");
  const QString path = m->storePath();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The key has no value and the elements are never closed, so the file does not parse as a
  // property list.
  f.write("<plist><dict><key>k</key>");
  // Closing flushes the text to disk, so the reload finds it.
  f.close();
  DxlModelBase::resetForTesting();
  EXPECT_FALSE(DxlModelBase::getDefualtAnaModel()->getKey("k").isValid());
}

TEST_F(CrashModel, StoreMovesToAnotherFolderAtTheNextWrite) {
  DxlModelBase* m = DxlModelBase::getDefualtAnaModel();
  m->persistKey("k", "v");
  QTemporaryDir dir;
  const QString folder = dir.filePath("elsewhere");
  m->resetBundlePath(folder);
  EXPECT_TRUE(logged("<INFO> DXL: create dir " + folder));
  EXPECT_TRUE(logged("<INFO> DXL: reset sdk data path " + folder));
  // Changing the folder creates the directory but moves no data; the file appears there at the
  // next persist.
  EXPECT_FALSE(QFile::exists(folder + "/.dxlios.plist"));
  m->persistAllKey();
  EXPECT_TRUE(QFile::exists(folder + "/.dxlios.plist"));
  // Only the last folder level is created: "elsewhere" had an existing parent, while this path
  // lacks two levels above its last.
  m->resetBundlePath(dir.filePath("no/such/parent"));
  EXPECT_TRUE(logged("<ERROR> DXL: error reset bundle path"));
}

TEST_F(CrashModel, ResponseRegisterKeepsTheLastRegistration) {
  auto* r = DxlProtocolDataRegister::sharedInstance();
  EXPECT_EQ(r->getResponseObjectType(510), nullptr);
  int made = 0;
  r->registResponseObjectType<DxlLocalStrategy>(510);
  // The second registration for 510 replaces the first. A count of one after the look-up shows
  // that registering alone does not run the factory.
  r->registResponseFactory(
      [&] {
        ++made;
        return std::make_shared<DxlLocalStrategy>();
      },
      510);
  EXPECT_NE(std::dynamic_pointer_cast<DxlLocalStrategy>(r->getResponseObjectType(510)), nullptr);
  EXPECT_EQ(made, 1);
}

}  // namespace
