// Recording settings in the shared user-defaults store: defaults written back on first read,
// the accepted values, float precision of the maximum time.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>

#include "ZRRecordSDK/ZRRecordSDK.h"
#include "flow/ZRRecordSetting.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestEnvironment.h"

namespace {

class SettingTest : public ::testing::Test {
 protected:
  // Both the store and the settings object are singletons, so they are reset before and after each
  // test to keep values from passing between tests.
  void SetUp() override {
    platform::UserDefaults::resetStandardUserDefaults();
    ZRRecordSetting::resetForTesting();
  }
  void TearDown() override {
    ZRRecordSetting::resetForTesting();
    platform::UserDefaults::resetStandardUserDefaults();
  }
  // Reads the store without going through ZRRecordSetting, so looking at a key does not itself
  // trigger the write of its default.
  static QVariant stored(const char* key) {
    return platform::UserDefaults::standardUserDefaults()->persistentObjectForKey(key);
  }
  static ZRRecordSetting* s() { return ZRRecordSetting::sharedInstance(); }
  // As a member it exists before SetUp runs and is destroyed after TearDown, so both resets happen
  // within the isolated home.
  kavro::testing::IsolatedHome home;
};

TEST_F(SettingTest, FirstReadStoresTheDefault) {
  // read is a function and not a value, because the key has to be checked as absent before the
  // first read takes place. storedType is kept apart from expected since the two can differ: the
  // maximum time reads as the double 120.0 but is stored as a float.
  struct Row {
    const char* key;
    std::function<QVariant()> read;
    QVariant expected;
    int storedType;
  };
  const QList<Row> rows{
      {"ZRRecordSettingKeyCaptureMouseClick", [] { return QVariant(s()->captureMouseClicks()); }, true, QMetaType::Bool},
      {"ZRRecordSettingKeyCaptureAudioInput", [] { return QVariant(s()->captureAudioInput()); }, true, QMetaType::Bool},
      {"ZRRecordSettingKeyMaximumRecordTimeInSeconds1", [] { return QVariant(s()->maximunRecordTimeInSeconds()); },
       120.0, QMetaType::Float},
      {"ZRRecordSettingKeyRecordTimeScale", [] { return QVariant(s()->preferredTimescale()); }, 30, QMetaType::Int},
      {"ZRRecordSettingKeyGIFTimeScale", [] { return QVariant(s()->preferredGIFTimescale()); }, 0.2f, QMetaType::Float},
      {"ZRRecordSettingKeyHighResolution", [] { return QVariant(s()->highResolution()); }, true, QMetaType::Bool},
      {"ZRRecordSettingLastSavePath", [] { return QVariant(s()->lastSavePath()); }, platform::folders::downloads(),
       QMetaType::QString},
      {"ZRRecordSettingKeySaveFileType", [] { return QVariant(s()->fileType()); }, "mp4", QMetaType::QString},
      {"ZRRecordSettingKeyPlaySound", [] { return QVariant(s()->playSound()); }, true, QMetaType::Bool},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    // The order of the three checks is the point: the key is absent, the getter answers with the
    // default, and then the key is present with its type.
    EXPECT_FALSE(stored(row.key).isValid());
    EXPECT_EQ(row.read(), row.expected);
    EXPECT_EQ(stored(row.key).typeId(), row.storedType);
  }
  // Shows that the default save path was taken from the isolated home and not from the real user's
  // folders.
  EXPECT_TRUE(platform::folders::downloads().startsWith(home.path()));
  // Written through: a fresh store reads them from the file.
  platform::UserDefaults::resetStandardUserDefaults();
  EXPECT_EQ(stored("ZRRecordSettingKeyRecordTimeScale").toInt(), 30);
  // The channel alone is answered without being stored.
  EXPECT_EQ(s()->channel(), "");
  EXPECT_FALSE(stored("ZRRecordSettingKeyChannel").isValid());
}

TEST_F(SettingTest, StoredValuesAreReadBack) {
  s()->setCaptureMouseClicks(false);
  s()->setPreferredTimescale(60);
  // 90.1 has no exact binary form. Stored as a float and widened again it reads as about
  // 90.0999985, so it equals double(90.1f) but not 90.1.
  s()->setMaximunRecordTimeInSeconds(90.1);
  // Drops the values held in memory, so the reads below can be answered only from what was written
  // to the file.
  platform::UserDefaults::resetStandardUserDefaults();
  EXPECT_FALSE(s()->captureMouseClicks());
  EXPECT_EQ(s()->preferredTimescale(), 60);
  EXPECT_EQ(s()->maximunRecordTimeInSeconds(), double(90.1f));
  EXPECT_NE(s()->maximunRecordTimeInSeconds(), 90.1);
  // A value under the key without the trailing 1 is not seen.
  platform::UserDefaults::standardUserDefaults()->setObject(5.0f, "ZRRecordSettingKeyMaximumRecordTimeInSeconds");
  EXPECT_EQ(s()->maximunRecordTimeInSeconds(), double(90.1f));
  // The constant's value ends in 1 although its name does not, so the raw key used above is a
  // different one.
  EXPECT_STREQ(ZRRecordSettingKeyMaximumRecordTimeInSeconds, "ZRRecordSettingKeyMaximumRecordTimeInSeconds1");
}

TEST_F(SettingTest, FileTypeTakesOnlyTheOfferedTypes) {
  s()->setFileType("gif");
  // Wrong case, an empty string, an unknown type and a leading dot: each is ignored, and the
  // earlier "gif" stays instead of falling back to the default.
  for (const QString& refused : {QString("MP4"), QString(), QString("webm"), QString(".mov")}) s()->setFileType(refused);
  EXPECT_EQ(s()->fileType(), "gif");
  s()->setFileType("mov");
  EXPECT_EQ(s()->fileType(), "mov");
  // Fixes the order of the offered types as well as their names.
  EXPECT_EQ(ZRRecordSetting::fileTypes(), QStringList({"gif", "mp4", "mov"}));
}

TEST_F(SettingTest, InMemoryValuesFallBackToTheirDefaults) {
  EXPECT_EQ(s()->fileNamePrefix(), "Kavro");
  EXPECT_EQ(s()->playWindowTitle(), "卡沃");  // the strings table's text of the key "Kavro"
  s()->setFileNamePrefix("Clip");
  s()->setPlayWindowTitle("Player");
  EXPECT_EQ(s()->fileNamePrefix(), "Clip");
  EXPECT_EQ(s()->playWindowTitle(), "Player");
  // Neither reading the defaults nor setting new values put anything in the store, so these two
  // settings last only as long as the settings object.
  EXPECT_TRUE(platform::UserDefaults::standardUserDefaults()->dictionaryRepresentation().isEmpty());
}

}  // namespace

// A hand-edited file with values of the wrong kind: each reads as its default, the file keeps
// what the user wrote, and the store reports the keys.
TEST_F(SettingTest, ValuesOfTheWrongKindReadAsTheDefaultAndStayInTheFile) {
  // The folder is created by hand, as the file must exist before the store first reads it.
  QDir().mkpath(home.path() + "/.config/Kavro");
  QFile file(home.path() + "/.config/Kavro/defaults.json");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Four kinds of mismatch: text for a number, a list for a number, an object for a switch, and a
  // number for text. The list holds 30, which is also the default, so the check further down that
  // the stored value is still a list is what shows it was left alone.
  file.write(R"({"ZRRecordSettingKeyMaximumRecordTimeInSeconds1": "long",
                 "ZRRecordSettingKeyRecordTimeScale": [30],
                 "ZRRecordSettingKeyCaptureMouseClick": {"on": false},
                 "ZRRecordSettingKeySaveFileType": 4})");
  file.close();
  // Discards the store opened in SetUp, so that the next access loads the file just written.
  platform::UserDefaults::resetStandardUserDefaults();
  EXPECT_EQ(s()->maximunRecordTimeInSeconds(), 120.0);
  EXPECT_EQ(s()->preferredTimescale(), 30);
  EXPECT_TRUE(s()->captureMouseClicks());
  EXPECT_EQ(s()->fileType(), "mp4");
  // A missing key gets its default written back on first read, but a key with an unusable value is
  // left as it is, even after the getters above have answered with defaults.
  EXPECT_EQ(stored("ZRRecordSettingKeyMaximumRecordTimeInSeconds1"), QVariant("long"));
  EXPECT_EQ(stored("ZRRecordSettingKeyRecordTimeScale").toList(), QVariantList{30});
  EXPECT_EQ(stored("ZRRecordSettingKeySaveFileType").toInt(), 4);
  // Each of the four mismatched keys is reported once.
  EXPECT_EQ(platform::UserDefaults::standardUserDefaults()->foreignKeys().size(), 4);
}
