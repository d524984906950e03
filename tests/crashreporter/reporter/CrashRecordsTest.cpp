// The reporter's records: their wire bytes, their archives and the strategy's decoding.
#include <QFile>
#include <QTemporaryDir>

#include "ReporterFixture.h"
#include "crashreporter/HexBytes.h"
#include "crashreporter/records/DxlExpObj.h"
#include "crashreporter/records/DxlLocalStrategy.h"
#include "crashreporter/records/DxlSummaryInfo.h"
#include "crashreporter/serial/DxlPkg.h"

using analyticsvob::Bytes;
using analyticsvob::TeskInputStream;
using analyticsvob::TeskOutputStream;

namespace {

std::string hexOf(const Bytes& b) { return hexbytes::text(b); }

template <class Payload>
std::string wireOf(Payload& payload) {
  TeskOutputStream out;
  payload.setDataToBuffer(&out);
  return hexOf(out.bytes());
}

// Records do not write themselves: createQUIBModel fills the wire struct, and the struct writes
// the bytes. Wire appears in no parameter and comes second, so callers have to spell out both
// template arguments.
template <class Record, class Wire>
Bytes recordBytes(const Record& r) {
  Wire w;
  r.createQUIBModel(&w);
  TeskOutputStream out;
  w.writeTo(out);
  return out.bytes();
}

using CrashRecords = ReporterTest;

// A field opens with a head byte: tag in the high four bits, type in the low four. Type 0 is a
// one-byte integer, 1 a two-byte integer, 6 a string with a one-byte length, C a zero with nothing
// after it. So 1004 is tag 1 with the value 4, and 360170 is tag 3 with the string p. An empty
// string is still written, as 2600 for tag 2.
TEST_F(CrashRecords, SummaryWritesEveryFieldWithNarrowedStartType) {
  DxlSummaryInfo s;
  s.setStartType(4);
  s.setProc("p");
  s.setSessionId("s");
  EXPECT_EQ(hexOf(recordBytes<DxlSummaryInfo, dxl::SummaryInfo>(s)), "0C" "1004" "2600" "360170" "460173");
  // The start type goes out as one byte: 257 is 0x101, of which the low byte 01 is left. The start
  // time takes a type that fits its value: 0 was just 0C, 1000 is 0x03E8 in two bytes.
  s.setStartType(257);
  s.setStartTime(1000);
  EXPECT_EQ(hexOf(recordBytes<DxlSummaryInfo, dxl::SummaryInfo>(s)), "0103E8" "1001" "2600" "360170" "460173");
}

TEST_F(CrashRecords, UserInfoPackageIsWrittenWholeWithMapInKeyOrder) {
  DxlUserInfoPackage p;
  p.type = 1;
  EXPECT_EQ(wireOf(p), "0001" "1600" "2600" "390C" "480C");
  // Given in falling order, so that keeping the order of insertion would fail. Keys compare as
  // text, not by number: A13 comes before A2.
  p.valueMap = DxlStringMap{{"A5", "x"}, {"A24", "x"}, {"A23", "x"}, {"A2", "x"}, {"A13", "x"}, {"A1", "x"}};
  auto summary = std::make_shared<DxlSummaryInfo>();
  summary->setStartType(1);
  p.summaryInfos = {summary};
  TeskOutputStream out;
  p.setDataToBuffer(&out);
  Bytes bytes = out.bytes();
  TeskInputStream in(bytes);
  dxl::UserInfoPackage back;
  back.readFrom(in);
  ASSERT_EQ(back.summaryInfos.size(), 1u);
  EXPECT_EQ(back.summaryInfos[0].startType, 1);
  std::string order;
  for (const auto& [k, v] : back.valueMap) order += k + " ";
  EXPECT_EQ(order, "A1 A13 A2 A23 A24 A5 ");
  // The keys also lie in that order in the bytes themselves.
  std::string text(bytes.begin(), bytes.end());
  // 0x16 is the head byte of the map value (tag 1, string). With it the search finds the key A2
  // itself and not the start of A23 or A24.
  EXPECT_LT(text.find("A13"), text.find("A2\x16"));
}

TEST_F(CrashRecords, NullPayloadWriterIsRefusedWithALogLine) {
  DxlUserInfoPackage u;
  u.setDataToBuffer(nullptr);
  DxlExceptionUploadPackage e;
  e.setDataToBuffer(nullptr);
  EXPECT_TRUE(logged("<ERROR> DXL: DxlUserInfoPackage setDataToBuffer meet nil wout"));
  EXPECT_TRUE(logged("<ERROR> DXL: DxlExceptionUploadPackage setDataToBuffer meet nil wout"));
}

// Tags run from 0 to 18 without a gap, even when nothing is set. The nested records at tags 9 and
// 13 open with type A, close with 0B and count their own tags from 0. Types 8 and 9 are map and
// list, followed by their size. A tag above 14 does not fit four bits: they become F and the tag
// follows in its own byte, so F9100C is an empty list at tag 16.
TEST_F(CrashRecords, EmptyCrashWritesAllNineteenFields) {
  DxlExpObj e;
  EXPECT_EQ(hexOf(recordBytes<DxlExpObj, dxl::ExceptionUpload>(e)),
            "0600" "1C" "2600" "3600" "4600" "5600" "6600" "780C" "8600"
            "9A" "0600" "190C" "0B"
            "AC" "B600" "C600"
            "DA" "0600" "1600" "2600" "3600" "4600" "580C" "0B"
            "E90C" "F90F0C" "F9100C" "F8110C" "F8120C");
  DxlExceptionUploadPackage empty;
  EXPECT_EQ(wireOf(empty), "090C");
}

TEST_F(CrashRecords, CrashFieldsReachTheirTags) {
  auto e = std::make_shared<DxlExpObj>();
  e->setCrashType("100");
  e->setCashTime(1765500000123);
  e->setExceptionType("SIGSEGV");
  e->setExcepitonAddress("0x10");
  e->setCallStack("stack");
  e->setCausedBy("nil");
  e->setThreadName("0");
  e->setHash("H");
  e->setDcount(3);
  e->setUserId("u");
  e->setDeviceId("d");
  e->setExpUid("x");
  e->setAllStacks(DxlStringMap{});
  e->setValueMap(DxlStringMap{{"b", "2"}, {"a", "1"}});
  e->setUserMap(DxlStringMap{{"k", "v"}});
  auto app = std::make_shared<DxlAppInfo>();
  app->setProcessName("kavro");
  app->setCpuArchVersion("x86_64");
  app->setProcessUUID("U");
  app->setProcessBaseAddr("0x400000");
  app->setVersion("1.0");
  app->setEndAddress("0x500000");
  // The same object is the crashed process and the entry of the list, so the differences checked
  // below come from the encoding, not from the input.
  e->setAppInfo(app);
  e->setAppInfoList({app});
  auto session = std::make_shared<DxlAppSession>();
  session->setSessionId("S");
  session->setEvents(QStringList{"e1", "e2"});
  e->setSessionInfo(session);
  auto log = std::make_shared<DxlExpAttachment>();
  log->setType(11);
  log->setFileName("crash.log");
  log->setData("text");
  e->setAttachmentList({log});
  DxlExceptionUploadPackage pkg;
  pkg.list = {e};
  TeskOutputStream out;
  pkg.setDataToBuffer(&out);
  Bytes bytes = out.bytes();
  TeskInputStream in(bytes);
  dxl::ExceptionUploadPackage back;
  back.readFrom(in);
  ASSERT_EQ(back.list.size(), 1u);
  const dxl::ExceptionUpload& w = back.list[0];
  EXPECT_EQ(w.crashType, "100");
  EXPECT_EQ(w.cashTime, 1765500000123);
  EXPECT_EQ(w.exceptionType, "SIGSEGV");
  EXPECT_EQ(w.causedBy, "nil");
  EXPECT_EQ(w.excepitonAddress, "0x10");
  EXPECT_EQ(w.threadName, "0");
  EXPECT_EQ(w.callStack, "stack");
  EXPECT_EQ(w.dcount, 3);
  EXPECT_EQ(w.userId, "u");
  EXPECT_EQ(w.deviceId, "d");
  EXPECT_EQ(w.expUid, "x");
  EXPECT_EQ(w.sessionInfo.sessionId, "S");
  EXPECT_EQ(w.sessionInfo.events, (std::vector<std::string>{"e1", "e2"}));
  // The crashed process goes without version and extra values; the list keeps them.
  EXPECT_EQ(w.appInfo.processName, "kavro");
  EXPECT_EQ(w.appInfo.processBaseAddr, "0x400000");
  EXPECT_EQ(w.appInfo.version, "");
  EXPECT_TRUE(w.appInfo.extra.empty());
  ASSERT_EQ(w.appInfoList.size(), 1u);
  EXPECT_EQ(w.appInfoList[0].version, "1.0");
  EXPECT_EQ(w.appInfoList[0].extra, (dxl::StringMap{{"A39", "0x500000"}}));
  EXPECT_TRUE(w.otherInfoList.empty());
  ASSERT_EQ(w.attachmentList.size(), 1u);
  EXPECT_EQ(w.attachmentList[0].type, 11);
  EXPECT_EQ(w.attachmentList[0].fileName, "crash.log");
  EXPECT_EQ(std::string(w.attachmentList[0].data.begin(), w.attachmentList[0].data.end()), "text");
  EXPECT_EQ(w.valueMap, (dxl::StringMap{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(w.userMap, (dxl::StringMap{{"k", "v"}}));
  EXPECT_TRUE(w.allStacks.empty());
}

// Strings, maps, lists and nested records that were not set are left out of the archive, while
// numbers are written even then. The last 0 printed is the value of encLen.
TEST_F(CrashRecords, FreshRecordArchivesOnlyItsScalars) {
  QTemporaryDir dir;
  DxlExpObj e;
  QFile f(dir.filePath("a.plist"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(e.encodeData());
  f.close();
  EXPECT_EQ(python("import plistlib,sys;d=plistlib.load(open(sys.argv[1],'rb'));"
                   "print(' '.join(sorted(d)), d['encLen'])",
                   {f.fileName()}),
            "cashTime dcount encLen md5 time 0");
}

// encodeData archives the current encLen and only then sets it to the length of the result, which
// is not known earlier. So the first archive carries 0 and the second the size of the first.
// Decoding restores the stored number and does not measure its input.
TEST_F(CrashRecords, EncLenCarriesThePreviousArchiveLength) {
  DxlSummaryInfo s;
  QByteArray first = s.encodeData();
  EXPECT_EQ(s.encLen(), first.size());
  QByteArray second = s.encodeData();
  DxlSummaryInfo a, b;
  ASSERT_TRUE(a.setEncodeData(first));
  ASSERT_TRUE(b.setEncodeData(second));
  EXPECT_EQ(a.encLen(), 0);
  EXPECT_EQ(b.encLen(), first.size());
}

TEST_F(CrashRecords, ArchiveRoundTripKeepsNestedRecordsListsAndData) {
  DxlExpObj e;
  e.setCrashType("200");
  e.setCashTime(42);
  e.setTime(41);
  e.setDcount(2);
  e.setValueMap(DxlStringMap{{"A23", "1.0"}});
  auto app = std::make_shared<DxlAppInfo>();
  app->setProcessName("kavro");
  app->setPath("/usr/bin/kavro");
  e.setAppInfo(app);
  e.setAppInfoList({app, app});
  auto att = std::make_shared<DxlExpAttachment>();
  att->setType(11);
  // The length is given because a plain C string would end at the leading zero byte. The bytes are
  // not valid text, so they have to travel as data.
  att->setData(QByteArray("\x00\x01\xFF", 3));
  e.setAttachmentList({att});
  auto session = std::make_shared<DxlAppSession>();
  session->setEvents(QStringList{"x"});
  e.setSessionInfo(session);

  DxlExpObj back;
  ASSERT_TRUE(back.setEncodeData(e.encodeData()));
  EXPECT_EQ(back.crashType(), "200");
  EXPECT_EQ(back.cashTime(), 42);
  EXPECT_EQ(back.time(), 41);
  EXPECT_EQ(back.dcount(), 2);
  EXPECT_EQ(back.valueMap(), (DxlStringMap{{"A23", "1.0"}}));
  ASSERT_TRUE(back.appInfo());
  EXPECT_EQ(back.appInfo()->path(), "/usr/bin/kavro");
  // What was not set comes back as unset: a null string instead of an empty one, and below a map
  // without a value.
  EXPECT_TRUE(back.appInfo()->version().isNull());
  EXPECT_EQ(back.appInfoList().size(), 2);
  ASSERT_EQ(back.attachmentList().size(), 1);
  EXPECT_EQ(back.attachmentList()[0]->data(), QByteArray("\x00\x01\xFF", 3));
  ASSERT_TRUE(back.sessionInfo());
  EXPECT_EQ(back.sessionInfo()->events(), QStringList{"x"});
  EXPECT_TRUE(back.exceptionType().isNull());
  EXPECT_FALSE(back.userMap().has_value());
}

TEST_F(CrashRecords, UnreadableArchivesAreRefusedAndMissingKeysLeaveFields) {
  DxlSummaryInfo s;
  s.setProc("kept");
  EXPECT_FALSE(s.setEncodeData(QByteArray()));
  EXPECT_TRUE(logged("<WARN> DXL: data is nil, can not instance DxlSummaryInfo"));
  EXPECT_EQ(s.proc(), "kept");
  EXPECT_FALSE(s.setEncodeData("not a property list"));
  // A field of the wrong kind is refused; those read before it keep their new values.
  DxlSummaryInfo other;
  other.setUserid("u");
  QByteArray archive = other.encodeData();
  // Puts a string where startType expects a number. The added key z takes over the old value, so
  // keys and values stay paired and the property list still parses; only the wrong kind is left to
  // refuse.
  archive.replace("<key>startType</key>", "<key>startType</key><string>x</string><key>z</key>");
  EXPECT_FALSE(s.setEncodeData(archive));
  const QStringList lines = log();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
    return l.startsWith("<ERROR> DXL: got ") && l.contains("in DxlPersistObject setEncodeData for");
  }));
  // proc was not set in other, so the archive has no key for it. That is no error, but decoding
  // into a used object therefore mixes old and new values.
  DxlSummaryInfo partial;
  partial.setProc("kept");
  ASSERT_TRUE(partial.setEncodeData(other.encodeData()));
  EXPECT_EQ(partial.proc(), "kept");
  EXPECT_EQ(partial.userid(), "u");
}

// ---- strategy ----

Bytes strategyBytes(const std::function<void(TeskOutputStream&)>& write) {
  TeskOutputStream out;
  write(out);
  return out.bytes();
}

TEST_F(CrashRecords, StrategyDecodeCases) {
  dxl::StrategyPkg full;
  full.enable = false;
  full.url = "http://127.0.0.1:1/analytics/dxlsync";
  full.expUrl = "http://127.0.0.1:2/analytics/dxlsync";
  full.keys = {"12345678", "abcdefgh"};
  full.valueMap = {{"isMerge", "true"}};
  struct Case {
    const char* name;
    Bytes bytes;
    bool accepted;
    std::string logLine;
  };
  // In the raw cases 0x00, 0x10 and 0x20 are one-byte integers at tags 0 to 2, the three flags; a
  // value of 2 is accepted. Refused are a missing tag 0, a flag of two bytes (0x01), a string
  // (0x56) where tag 5 expects a struct, and a string at tag 3 that announces 9 bytes when 2 are
  // left. The 10 in that last message is the length of the whole buffer.
  const Case cases[] = {
      {"full", strategyBytes([&](auto& o) { full.writeTo(o); }), true, ""},
      {"flags only", strategyBytes([](auto& o) {
         o.write(true, 0);
         o.write(true, 1);
         o.write(true, 2);
       }),
       true, ""},
      {"flags of value 2", Bytes{0x00, 0x02, 0x10, 0x02, 0x20, 0x02}, true, ""},
      {"no tag 0", Bytes{0x10, 0x01, 0x20, 0x01}, false,
       "<ERROR> DXL: strategy processing occur error: require field not exist, tag: 0."},
      {"wide flag", Bytes{0x01, 0x00, 0x01, 0x10, 0x01, 0x20, 0x01}, false,
       "<ERROR> DXL: strategy processing occur error: read 'Char' type mismatch, tag: 0, get type: 1."},
      {"keys not a record", Bytes{0x00, 0x01, 0x10, 0x01, 0x20, 0x01, 0x56, 0x00}, false,
       "<ERROR> DXL: strategy processing occur error: read 'struct' type mismatch, tag: 5, get type: 6."},
      {"truncated url", Bytes{0x00, 0x01, 0x10, 0x01, 0x20, 0x01, 0x36, 0x09, 'h', 't'}, false,
       "<ERROR> DXL: strategy processing occur error: buffer overflow when peekBuf, over 10."},
  };
  // Holds back anything printed while decoding. gtest allows one capture at a time, so this one
  // has to end before the next begins.
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    DxlLocalStrategy s;
    TeskInputStream in(c.bytes);
    EXPECT_EQ(s.initLocalObjWithQuibBuffer(&in), c.accepted) << c.name;
    // The last two cases carry three good flags of value 1 before the fault, yet enable still
    // reads false: a refused buffer must not leave a half-filled strategy.
    if (!c.accepted) {
      EXPECT_TRUE(logged(QString::fromStdString(c.logLine))) << c.name << " " << log().join("|").toStdString();
      EXPECT_FALSE(s.enable()) << c.name;
      EXPECT_EQ(s.encKey(), DxlLocalStrategy::kDefaultEncKey) << c.name;
      EXPECT_FALSE(s.valueMap().has_value()) << c.name;
    }
  }
  testing::internal::GetCapturedStdout();

  DxlLocalStrategy s;
  Bytes b = cases[0].bytes;
  TeskInputStream in(b);
  ASSERT_TRUE(s.initLocalObjWithQuibBuffer(&in));
  EXPECT_FALSE(s.enable());
  EXPECT_TRUE(s.queryEnable());
  EXPECT_EQ(s.url(), "http://127.0.0.1:1/analytics/dxlsync");
  EXPECT_EQ(s.expUrl(), "http://127.0.0.1:2/analytics/dxlsync");
  EXPECT_EQ(s.encKey(), "12345678");
  EXPECT_EQ(s.encPubKey(), "abcdefgh");
  EXPECT_EQ(s.valueMap(), (DxlStringMap{{"isMerge", "true"}}));
  EXPECT_EQ(s.debugDescription(), "Strategy: Crash Report Enable:NO");

  testing::internal::CaptureStdout();
  DxlLocalStrategy flags;
  Bytes fb = cases[1].bytes;
  TeskInputStream fin(fb);
  ASSERT_TRUE(flags.initLocalObjWithQuibBuffer(&fin));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(flags.enable() && flags.userInfoEnable() && flags.queryEnable());
  // Absent fields come out empty but not null, and an absent key list replaces the default keys
  // with empty strings. The map has a value without entries, whereas after a refused buffer it has
  // none.
  EXPECT_EQ(flags.url(), "");
  EXPECT_FALSE(flags.url().isNull());
  EXPECT_EQ(flags.encKey(), "");
  EXPECT_EQ(flags.encPubKey(), "");
  ASSERT_TRUE(flags.valueMap().has_value());
  EXPECT_TRUE(flags.valueMap()->isEmpty());
}

TEST_F(CrashRecords, StrategyEqualityAndDefaults) {
  platform::services::setForTesting(
      QVariantMap{{"crash", QVariantMap{{"baseUrl", "http://127.0.0.1:9/"}}}});
  DxlLocalStrategy fresh1, fresh2;
  EXPECT_EQ(fresh1.url(), "http://127.0.0.1:9/analytics/dxlsync");
  EXPECT_EQ(fresh1.expUrl(), fresh1.url());
  EXPECT_EQ(fresh1.encKey(), "+!Y%#W&?");
  EXPECT_EQ(fresh1.encPubKey(), "G{#R~N^}");
  EXPECT_TRUE(fresh1.isEqual(&fresh1));
  EXPECT_FALSE(fresh1.isEqual(&fresh2)) << "without value maps only the same object is equal";
  EXPECT_FALSE(fresh1.isEqual(nullptr));

  // A decoded strategy has a value map, if only an empty one, so its contents are compared: two
  // objects from the same bytes are equal until one flag differs.
  Bytes b = strategyBytes([](auto& o) {
    dxl::StrategyPkg p;
    p.url = "http://x";
    p.expUrl = "http://x";
    p.keys = {"12345678", "12345678"};
    p.writeTo(o);
  });
  DxlLocalStrategy a, c;
  TeskInputStream ia(b), ic(b);
  ASSERT_TRUE(a.initLocalObjWithQuibBuffer(&ia));
  ASSERT_TRUE(c.initLocalObjWithQuibBuffer(&ic));
  EXPECT_TRUE(a.isEqual(&c));
  c.setQueryEnable(false);
  EXPECT_FALSE(a.isEqual(&c));

  // Replaces the whole set of services, which leaves no crash entry. The address is then empty
  // rather than a bare path.
  platform::services::setForTesting(QVariantMap{{"other", QVariantMap{}}});
  DxlLocalStrategy unconfigured;
  EXPECT_EQ(unconfigured.url(), "") << "no crash server configured: nowhere to send";
}

TEST_F(CrashRecords, StrategyArchiveRoundTrip) {
  DxlLocalStrategy s;
  s.setEnable(true);
  s.setValueMap(DxlStringMap{{"queryInterval", "600"}});
  DxlLocalStrategy back;
  ASSERT_TRUE(back.setEncodeData(s.encodeData()));
  EXPECT_TRUE(back.enable());
  EXPECT_EQ(back.valueMap(), s.valueMap());
  EXPECT_EQ(back.encKey(), "+!Y%#W&?");
}

}  // namespace
