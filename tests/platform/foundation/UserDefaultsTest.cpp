#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <limits>

#include "platform/foundation/Folders.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

using platform::UserDefaults;

namespace {

class UserDefaultsTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path() const { return dir.path() + "/cfg/defaults.json"; }
};

TEST_F(UserDefaultsTest, TypedValuesSurviveARestart) {
  {
    UserDefaults d(path());
    d.setFloat(2.1f, "float");
    d.setDouble(18.0, "wholeDouble");
    d.setDouble(0.25, "double");
    d.setInteger(-5, "int");
    d.setInteger(std::numeric_limits<qint64>::max(), "maxInt");
    d.setInteger(9007199254740993LL, "pastDoublePrecision");
    d.setFloat(-std::numeric_limits<float>::infinity(), "floatInf");
    d.setObject(QVariant::fromValue<uint>(4000000000u), "uint");
    d.setBool(true, "bool");
    d.setObject(QString("⌃⇧A"), "string");
    d.setObject(QByteArray("\x00\x01\xff", 3), "data");
    d.setObject(QVariantMap{{"keyCode", 0}, {"modifierFlags", 393216}, {"characters", ""}}, "dict");
    d.setObject(QVariantMap{{"@data", "not data"}}, "trickyDict");
    d.setObject(QVariantList{"a", 1, true}, "list");
    d.setObject(QDateTime(QDate(2024, 1, 31), QTime(23, 59, 59), Qt::UTC), "date");
    ASSERT_TRUE(d.synchronize());
  }
  UserDefaults r(path());
  EXPECT_EQ(r.objectForKey("float").typeId(), QMetaType::Float);
  EXPECT_EQ(r.floatForKey("float"), 2.1f);
  EXPECT_EQ(r.doubleForKey("float"), double(2.1f));
  EXPECT_EQ(r.objectForKey("wholeDouble").typeId(), QMetaType::Double);
  EXPECT_EQ(r.objectForKey("double").toDouble(), 0.25);
  EXPECT_EQ(r.integerForKey("int"), -5);
  EXPECT_EQ(r.objectForKey("maxInt").typeId(), QMetaType::LongLong);
  EXPECT_EQ(r.integerForKey("maxInt"), std::numeric_limits<qint64>::max());
  EXPECT_EQ(r.integerForKey("pastDoublePrecision"), 9007199254740993LL);
  EXPECT_EQ(r.objectForKey("floatInf").typeId(), QMetaType::Float);
  EXPECT_EQ(r.floatForKey("floatInf"), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(r.integerForKey("uint"), 4000000000LL);
  EXPECT_EQ(r.objectForKey("bool").typeId(), QMetaType::Bool);
  EXPECT_TRUE(r.boolForKey("bool"));
  EXPECT_EQ(r.stringForKey("string"), QString("⌃⇧A"));
  EXPECT_EQ(r.dataForKey("data"), QByteArray("\x00\x01\xff", 3));
  QVariantMap dict = r.dictionaryForKey("dict");
  EXPECT_EQ(dict.value("keyCode").toInt(), 0);
  EXPECT_EQ(dict.value("modifierFlags").toInt(), 393216);
  EXPECT_EQ(dict.value("characters").toString(), QString(""));
  EXPECT_EQ(r.dictionaryForKey("trickyDict").value("@data").toString(), QString("not data"));
  EXPECT_EQ(r.arrayForKey("list"), (QVariantList{"a", qint64(1), true}));
  EXPECT_EQ(r.objectForKey("date").toDateTime(), QDateTime(QDate(2024, 1, 31), QTime(23, 59, 59), Qt::UTC));
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerButAreNeverWritten) {
  UserDefaults d(path());
  d.registerDefaults({{"savetype", 2}, {"playsound", true}});
  EXPECT_EQ(d.integerForKey("savetype"), 2);
  d.setInteger(1, "savetype");
  EXPECT_EQ(d.integerForKey("savetype"), 1);
  ASSERT_TRUE(d.synchronize());
  QFile f(path());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QVariantMap onDisk = QJsonDocument::fromJson(f.readAll()).object().toVariantMap();
  EXPECT_EQ(onDisk.keys(), QStringList{"savetype"});

  d.removeObjectForKey("savetype");
  EXPECT_EQ(d.integerForKey("savetype"), 2);  // the default shows again
  EXPECT_FALSE(d.persistentObjectForKey("savetype").isValid());
}

TEST_F(UserDefaultsTest, MissingKeysAndWrongKindsReadAsEmpty) {
  UserDefaults d(path());
  d.setObject(QString("text"), "s");
  EXPECT_EQ(d.integerForKey("nothing"), 0);
  EXPECT_FALSE(d.boolForKey("nothing"));
  EXPECT_TRUE(d.stringForKey("nothing").isNull());
  EXPECT_TRUE(d.dictionaryForKey("s").isEmpty());
  EXPECT_TRUE(d.arrayForKey("s").isEmpty());
  EXPECT_TRUE(d.dataForKey("s").isEmpty());
}

// A hand edit of the wrong kind costs only that value: it reads as its default, is reported
// once, and stays in the file exactly as written (a form the store would not write itself
// included) until its key is set.
TEST_F(UserDefaultsTest, ForeignValuesReadAsTheirDefaultAndStayInTheFileUntilSet) {
  QDir().mkpath(QFileInfo(path()).absolutePath());
  const QByteArray written = R"({"n": [1, 2], "b": {"on": 1}, "s": true, "m": 5, "l": "abc", "d": "text",
    "odd": {"@date": "garbage"}, "big": 1e300, "gone": null, "kept": 3, "numberText": " 7 ", "switchText": "no"})";
  QFile f(path());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(written);
  f.close();
  QStringList posted;
  const auto token = platform::NotificationCenter::defaultCenter()->addObserver(
      UserDefaults::kForeignValueNotification,
      [&](const platform::Notification& n) { posted << n.userInfo.value("key").toString(); });

  UserDefaults d(path());
  d.registerDefaults({{"n", 5}, {"b", true}, {"s", "def"}, {"m", QVariantMap{{"k", 1}}}, {"l", QVariantList{1}}});
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(d.integerForKey("n"), 5);
    EXPECT_EQ(d.doubleForKey("n"), 5.0);
    EXPECT_TRUE(d.boolForKey("b"));
    EXPECT_EQ(d.stringForKey("s"), "def");
    EXPECT_EQ(d.dictionaryForKey("m"), (QVariantMap{{"k", 1}}));
    EXPECT_EQ(d.arrayForKey("l"), QVariantList{1});
    EXPECT_TRUE(d.dataForKey("d").isEmpty());  // no default: empty, as before
    // Words that spell a number or a switch still read as one.
    EXPECT_EQ(d.integerForKey("numberText"), 7);
    EXPECT_FALSE(d.boolForKey("switchText"));
  }
  platform::NotificationCenter::defaultCenter()->removeObserver(token);
  const QStringList foreign{"n", "b", "s", "m", "l", "d"};
  EXPECT_EQ(d.foreignKeys(), foreign);
  EXPECT_EQ(posted, foreign);  // once each, however often read

  d.setInteger(4, "kept");
  ASSERT_TRUE(d.synchronize());
  QJsonObject expected = QJsonDocument::fromJson(written).object();
  expected.insert("kept", 4);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QJsonDocument::fromJson(f.readAll()).object(), expected);
  f.close();

  // Set, the key is the caller's again.
  d.setInteger(6, "n");
  d.removeObjectForKey("b");
  EXPECT_EQ(d.foreignKeys(), (QStringList{"s", "m", "l", "d"}));
  ASSERT_TRUE(d.synchronize());
  expected.insert("n", 6);
  expected.remove("b");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QJsonDocument::fromJson(f.readAll()).object(), expected);
}

TEST_F(UserDefaultsTest, CorruptFileIsMovedAsideAndStoreStartsFromDefaults) {
  QDir().mkpath(QFileInfo(path()).absolutePath());
  for (const QByteArray& bad : {QByteArray("{\"savetype\": 1,"), QByteArray("[1,2]"), QByteArray("\xff\xfe garbage")}) {
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bad);
    f.close();

    UserDefaults d(path());
    d.registerDefaults({{"savetype", 2}});
    EXPECT_EQ(d.integerForKey("savetype"), 2);
    ASSERT_FALSE(d.setAsidePath().isEmpty());
    QFile aside(d.setAsidePath());
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), bad);  // the user's bytes are kept, untouched
    EXPECT_FALSE(QFile::exists(path()));
    aside.remove();
  }
}

TEST_F(UserDefaultsTest, NullValuesInTheFileLeaveTheDefaultsShowing) {
  QDir().mkpath(QFileInfo(path()).absolutePath());
  QFile f(path());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("{\"savetype\": null, \"playsound\": false}");
  f.close();
  UserDefaults d(path());
  d.registerDefaults({{"savetype", 2}, {"playsound", true}});
  EXPECT_EQ(d.integerForKey("savetype"), 2);
  EXPECT_FALSE(d.boolForKey("playsound"));
}

TEST_F(UserDefaultsTest, SynchronizeReplacesTheFileAtomically) {
  UserDefaults d(path());
  d.setInteger(1, "a");
  ASSERT_TRUE(d.synchronize());
  d.setInteger(2, "a");
  ASSERT_TRUE(d.synchronize());
  // No temporary files are left beside it, and it parses.
  QStringList files = QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files);
  EXPECT_EQ(files, QStringList{"defaults.json"});
  EXPECT_EQ(UserDefaults(path()).integerForKey("a"), 2);
}

TEST_F(UserDefaultsTest, UnwritableFolderFailsCleanlyAndKeepsValues) {
  // A file where the folder should be: the folder cannot be created, whoever we are.
  QFile blocker(dir.path() + "/cfg");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  UserDefaults d(path());
  d.setInteger(7, "a");
  EXPECT_FALSE(d.synchronize());
  EXPECT_EQ(d.integerForKey("a"), 7);
}

TEST(StandardUserDefaults, LivesInTheConfigFolderAndCanBeReset) {
  UserDefaults::resetStandardUserDefaults();
  UserDefaults* d = UserDefaults::standardUserDefaults();
  EXPECT_EQ(d->filePath(), platform::folders::config() + "/defaults.json");
  d->setInteger(3, "x");
  ASSERT_TRUE(d->synchronize());
  UserDefaults::resetStandardUserDefaults();
  EXPECT_EQ(UserDefaults::standardUserDefaults()->integerForKey("x"), 3);
  QFile::remove(UserDefaults::standardUserDefaults()->filePath());
  UserDefaults::resetStandardUserDefaults();
}

}  // namespace
