// The channel the library's usage counters are reported under, and the start calls the
// program makes while no recording or statistics service is available.
#include <gtest/gtest.h>

#include "ZRRecordSDK/ZRRecordSDK.h"
#include "flow/ZRRecordManager.h"
#include "flow/ZRRecordSetting.h"
#include "platform/foundation/ServiceConfig.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestEnvironment.h"

namespace {

TEST(ChannelTest, ChannelIsStoredOnlyWhenItHasCharacters) {
  kavro::testing::IsolatedHome home;
  platform::UserDefaults::resetStandardUserDefaults();
  auto* defaults = platform::UserDefaults::standardUserDefaults();
  EXPECT_EQ(ZRRecordSetting::sharedInstance()->channel(), "");
  EXPECT_FALSE(defaults->persistentObjectForKey("ZRRecordSettingKeyChannel").isValid()) << "reading stored a value";
  ZRRecordSetChannel(nullptr);
  ZRRecordSetChannel("");
  EXPECT_FALSE(defaults->persistentObjectForKey("ZRRecordSettingKeyChannel").isValid());
  ZRRecordSetChannel("KavroApp");
  ZRRecordSetChannel("");
  EXPECT_EQ(ZRRecordSetting::sharedInstance()->channel(), "KavroApp");
  // Written through to the file at once.
  platform::UserDefaults::resetStandardUserDefaults();
  EXPECT_EQ(platform::UserDefaults::standardUserDefaults()->stringForKey(ZRRecordSettingKeyChannel), "KavroApp");
  platform::UserDefaults::resetStandardUserDefaults();
}

TEST(ChannelTest, StartsAnswerWithoutDoingHarm) {
  kavro::testing::IsolatedHome home;
  platform::services::setForTesting({});
  const ZRRecordStages none;
  ZRRecordStages::setCurrentForTesting(&none);
  EXPECT_EQ(ZRStartRecord(nullptr), 0);
  ZRRecordStartStat();
  ZRRecordStages::setCurrentForTesting(nullptr);
  ZRRecordManager::resetForTesting();
}

}  // namespace
