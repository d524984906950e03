// The statistics record: the header's machine and build facts, and the entries' bytes.
#include <gtest/gtest.h>

#include "Statistic/QUIB/QUIB+TESK/RMIModelQUIB/LumQuibEnvironment.h"
#include "Statistic/ZRQUIBUtilities.h"
#include "Statistic/ZRSTStat.h"
#include "Statistic/ZRStatisticManager.h"
#include "ZRRecordSDK/ZRRecordSDK.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestEnvironment.h"

namespace {

class StatRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::UserDefaults::resetStandardUserDefaults(); }
  void TearDown() override {
    ZRQUIBUtilities::setInfoForTesting({});
    platform::UserDefaults::resetStandardUserDefaults();
  }
  kavro::testing::IsolatedHome home;
};

TEST_F(StatRecordTest, VersionNumbersFromTheShortVersion) {
  struct Case {
    const char* shortVersion;
    quint64 clientVersion;
    const char* bundleShort;
  };
  const Case cases[] = {{"3", 3ull << 48, "00"},
                        {"10.12.1", (10ull << 48) | (12ull << 32) | (1ull << 16), "10"},
                        {"2.1.0", (2ull << 48) | (1ull << 32), "21"},
                        {"1.2.3.4.5", (1ull << 48) | (2ull << 32) | (3ull << 16) | 4, "12"},
                        {"70000.1", (4464ull << 48) | (1ull << 32), "70"},
                        {"", 0, "00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortVersion);
    ZRQUIBUtilities::setInfoForTesting({{"CFBundleShortVersionString", c.shortVersion}});
    EXPECT_EQ(ZRQUIBUtilities::clientVersion(), c.clientVersion);
    EXPECT_EQ(ZRQUIBUtilities::bundleShortVersion(), c.bundleShort);
  }
}

TEST_F(StatRecordTest, UserAgentLayout) {
  EXPECT_EQ(LumQuibEnvironment::userAgent("12", "456", "7", "MacOSX"),
            "MACZR12_GA/12456&WebKit/10&MAC&NA&NA&7&9810&MacOSX&V3");
  // Our own build's string, from the library's information table.
  EXPECT_EQ(LumQuibEnvironment::vUA(), "MACZR10_GA/101&WebKit/10&MAC&NA&NA&0&9810&Linux&V3");
}

TEST_F(StatRecordTest, RecordCarriesEveryValueAsAnEntry) {
  EXPECT_EQ(ZRSTStatComm::object()->tesk_iOsDigit, 32);
  ZRRecordStatEvent("ZR_Record_All_Count");
  ZRRecordStatEvent("ZR_Record_All_Count");
  ZRRecordStatEvent("ZR_Record_All_Count");
  ZRRecordSetChannel("KavroApp");
  ZRStatisticManager::defaultStatisticManager()->setStatValue(QVariant::fromValue<qulonglong>((1ull << 32) + 5),
                                                              "ZR_Record_Error_Count");
  QMap<QString, quint64> sent;
  const auto stat = ZRSTStat::lumhdInstance(&sent);
  EXPECT_EQ(sent.value("ZR_Record_All_Count"), 3u);
  EXPECT_EQ(sent.value("ZR_Record_Error_Count"), (1ull << 32) + 5);
  EXPECT_EQ(stat->tesk_stComm->tesk_iOsDigit, 64);
  EXPECT_EQ(stat->tesk_stComm->tesk_iClientVersion, qint64(1ull << 48));
  EXPECT_TRUE(stat->tesk_stComm->tesk_sOsVersion.contains(QRegularExpression(R"(^\d+\.\d+\.\d+$)")));
  const QByteArray bytes = stat->toData().value();
  const QByteArray listHead = QByteArray::fromHex("F9150019");
  const QByteArray firstEntry = QByteArray::fromHex("0A011FC31103E820033C4C5600660076000B");
  ASSERT_TRUE(bytes.contains(listHead + firstEntry)) << bytes.toHex(' ').toStdString();

  // Decoded back: keys 1000..1024, the channel at 1015, the low 32 bits of a large counter.
  const auto back = ZRSTStat::fromData(bytes);
  ASSERT_TRUE(back && back->tesk_vProtocols_Function);
  const QVariantList entries = *back->tesk_vProtocols_Function;
  ASSERT_EQ(entries.size(), 25);
  for (int i = 0; i < entries.size(); ++i) {
    const auto e = std::static_pointer_cast<ZRSTStatProtocol_Function>(entries[i].value<TeskObjectPtr>());
    EXPECT_EQ(e->tesk_iProtocol, 8131u);
    EXPECT_EQ(e->tesk_iKey, quint32(1000 + i));
    if (i == 15) {
      EXPECT_EQ(e->tesk_sValueI, "KavroApp");
    } else if (i == 16) {
      EXPECT_EQ(e->tesk_iValueI, 5u);
    }
  }
}

}  // namespace
