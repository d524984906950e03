// Usage counters in the shared user defaults: which keys count, the uploaded values, and
// whole updates under concurrent use.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Statistic/ZRStatisticManager.h"
#include "ZRRecordSDK/ZRRecordSDK.h"
#include "flow/ZRRecordSetting.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestEnvironment.h"

namespace {

class CountersTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::UserDefaults::resetStandardUserDefaults(); }
  void TearDown() override { platform::UserDefaults::resetStandardUserDefaults(); }
  static ZRStatisticManager* m() { return ZRStatisticManager::defaultStatisticManager(); }
  static QVariant stored(const char* key) {
    return platform::UserDefaults::standardUserDefaults()->persistentObjectForKey(key);
  }
  kavro::testing::IsolatedHome home;
};

TEST_F(CountersTest, OnlyKnownKeysCountExactlyAsWritten) {
  ZRRecordStatEvent("ZR_Record_Cancle_Count");
  ZRRecordStatEvent("ZR_Record_toolbar_Finish_Count");
  ZRRecordStatEvent("ZR_Record_toolbar_Finish_Count");
  for (const char* unknown : {"ZR_Record_Cancel_Count", "ZR_Record_Toolbar_Finish_Count", "zr_record_all_count", ""})
    ZRRecordStatEvent(unknown);
  ZRRecordStatEvent(nullptr);
  EXPECT_EQ(stored("ZR_Record_Cancle_Count").toULongLong(), 1u);
  EXPECT_EQ(stored("ZR_Record_toolbar_Finish_Count").toULongLong(), 2u);
  EXPECT_EQ(platform::UserDefaults::standardUserDefaults()->dictionaryRepresentation().size(), 2);
  // A value of another kind restarts at 1; written through to the file.
  platform::UserDefaults::standardUserDefaults()->setObject("seven", "ZR_Trim_Save_Count");
  m()->statisticEvent("ZR_Trim_Save_Count");
  platform::UserDefaults::resetStandardUserDefaults();
  EXPECT_EQ(m()->unsignedIntegerStatValueForKey("ZR_Trim_Save_Count"), 1u);
  EXPECT_EQ(ZRStatisticManager::countKeyArray().size(), 24);
}

TEST_F(CountersTest, ValuesComeInUploadOrderWithTheChannelSixteenth) {
  ZRRecordSetChannel("KavroApp");
  ZRRecordStatEvent("ZR_Record_All_Count");
  ZRRecordStatEvent("ZR_Normal_Save_Gif_Count");
  m()->setStatValue(QVariant::fromValue<qulonglong>((1ull << 32) + 5), "ZR_Record_Error_Count");
  const QVariantList values = m()->propertyValues();
  ASSERT_EQ(values.size(), 25);
  ASSERT_EQ(ZRStatisticManager::propertyNames().size(), 25);
  EXPECT_EQ(ZRStatisticManager::propertyNames()[15], "value_Channel");
  EXPECT_EQ(values[0].toULongLong(), 1u);
  EXPECT_EQ(values[15].toString(), "KavroApp");
  EXPECT_EQ(values[16].toULongLong(), (1ull << 32) + 5);
  EXPECT_EQ(values[24].toULongLong(), 1u);
  m()->resetStatistic();
  for (const QString& key : ZRStatisticManager::countKeyArray()) {
    EXPECT_TRUE(stored(key.toUtf8()).isValid()) << key.toStdString();
    EXPECT_EQ(stored(key.toUtf8()).toULongLong(), 0u);
  }
  EXPECT_EQ(m()->propertyValues().size(), 25);
  EXPECT_EQ(ZRRecordSetting::sharedInstance()->channel(), "KavroApp");
}

TEST_F(CountersTest, ConcurrentIncrementsAndSubtractionLoseNothing) {
  ZRRecordStatEvent("ZR_Record_All_Count");
  ZRRecordStatEvent("ZR_Record_All_Count");
  const QMap<QString, quint64> sent = m()->counterSnapshot();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) ZRRecordStatEvent("ZR_Record_All_Count");
    });
  m()->subtractStatistic(sent);  // while the others count
  for (auto& t : threads) t.join();
  EXPECT_EQ(m()->unsignedIntegerStatValueForKey("ZR_Record_All_Count"), 400u);
  // Never below zero, whatever was sent.
  m()->subtractStatistic({{"ZR_Record_All_Count", 1000}});
  EXPECT_EQ(m()->unsignedIntegerStatValueForKey("ZR_Record_All_Count"), 0u);
}

}  // namespace
