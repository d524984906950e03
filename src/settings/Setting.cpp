/*
 * Reads and writes the preferences in the user-defaults store through one shared object, which
 * registers the default values when it is created. Setters pass through write(), which stores,
 * synchronizes and then posts the change notification; getters ask the store again each time and
 * hand it a check or a range where a damaged value could do harm. Colours travel as small JSON
 * archives, and hot keys as maps with a separate display text. The path analysis and the
 * accessibility check are static helpers that other settings code builds on.
 */
#include "settings/Setting.h"

#include <QDebug>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QStringList>
#include <cmath>
#include <limits>
#include <memory>

#include "Base/Util/ColorHexColorAddition.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/KeyCodes.h"

namespace {

// Keys.
const QString kStringAreaHotKey = QStringLiteral("stringareahotkey");
const QString kStringWindowHotKey = QStringLiteral("stringwindowhotkey");
const QString kStringDeskHotKey = QStringLiteral("stringdeskhotkey");
const QString kStringTimingHotKey = QStringLiteral("stringtiminghotkey");
const QString kStringScrollHotKey = QStringLiteral("stringscrollhotkey");
const QString kStringRecordHotKey = QStringLiteral("stringrecordhotkey");
const QString kAreaHotKey = QStringLiteral("areahotkey");
const QString kWindowHotKey = QStringLiteral("windowhotkey");
const QString kDesktopHotKey = QStringLiteral("desktophotkey");
const QString kTimingHotKey = QStringLiteral("timinghotkey");
const QString kScrollHotKey = QStringLiteral("scrollhotkey");
const QString kRecordHotKey = QStringLiteral("recordhotkey");
const QString kUserguidePopCount = QStringLiteral("userguidepopcount");
const QString kTimeToCapture = QStringLiteral("timetocapture");
const QString kPlaySound = QStringLiteral("playsound");
const QString kInterceptTo1X = QStringLiteral("interceptTo1X");
const QString kSaveImageType = QStringLiteral("saveimagetype");
const QString kAutoStart = QStringLiteral("autostart");
const QString kAutoUpdate = QStringLiteral("autoupdate");
const QString kRetainStatusIcon = QStringLiteral("retainStatusIcon");
const QString kUploadAlertSuppression = QStringLiteral("uploadAlertSuppression");
const QString kHasSavedFile = QStringLiteral("hasSavedFile");
const QString kColorInUsed = QStringLiteral("colorInUsed");
const QString kStrokeWidthInUsed = QStringLiteral("strokeWidthInUsed");
const QString kSavePath = QStringLiteral("savepath");
const QString kSaveType = QStringLiteral("savetype");
const QString kScrollCaptureEnabled = QStringLiteral("scrollcaptureenabled");
const QString kStickerVersion = QStringLiteral("stickerversion");
const QString kStickerIdArray = QStringLiteral("stickeridarray");
const QString kSynchronizedDate = QStringLiteral("synchronizeddate");

constexpr qint64 kControlShift = 0x60000;
const QString kDefaultColor = QStringLiteral("#ff2068");

// Builds a map of the shape isCombo() accepts: both texts are strings, and the key code and flags
// are whole numbers.
QVariantMap combo(const QString& key, qint64 keyCode) {
  return {
      {QStringLiteral("characters"), QString()},
      {QStringLiteral("charactersIgnoringModifiers"), key},
      {QStringLiteral("keyCode"), keyCode},
      {QStringLiteral("modifierFlags"), kControlShift},
  };
}

// Guards the creation and the reset of the shared instance, not the reads and writes of settings.
// Like the two functions below, it holds a local static, which is built on first use and so does
// not depend on the order in which source files are initialized.
QMutex& instanceMutex() {
  static QMutex m;
  return m;
}

std::unique_ptr<Setting>& instance() {
  static std::unique_ptr<Setting> s;
  return s;
}

std::function<bool()>& accessibilityCheck() {
  static std::function<bool()> check;
  return check;
}

// The key code and flags of a combo; false for no hot key or a code that is no key code.
bool comboKey(const QVariantMap& combo, quint16* keyCode, quint64* flags) {
  bool ok = false;
  // The empty map of "no hot key" has no key code; toInt() then reports failure and the function
  // ends at the next line. The outputs are written only when the result is true, so callers must
  // not read them otherwise.
  const int code = combo.value(QStringLiteral("keyCode")).toInt(&ok);
  if (!ok || code < 0 || code > 0xffff) return false;
  *keyCode = quint16(code);
  *flags = combo.value(QStringLiteral("modifierFlags")).toULongLong();
  return true;
}

// A whole number from the file: a JSON number, or a word that spells one.
bool wholeNumber(const QVariant& v, qint64 min, qint64 max) {
  // A QVariant holding true would convert to 1.0 and pass for the number 1.
  if (v.typeId() == QMetaType::Bool) return false;
  bool ok = false;
  const double d = v.typeId() == QMetaType::QString ? v.toString().toDouble(&ok) : v.toDouble(&ok);
  // The comparison with floor() turns away fractions such as 2.5, and also NaN, which equals
  // nothing. Infinity passes that comparison but fails the range. For a key code, 65535 passes and
  // 65536 does not.
  return ok && d == std::floor(d) && d >= double(min) && d <= double(max);
}

// A stored hot key the tray can register: no hot key (an empty map), or a key code and
// modifier flags that are whole numbers, beside the texts of the key.
bool isCombo(const QVariant& v) {
  if (v.typeId() != QMetaType::QVariantMap) return false;
  const QVariantMap m = v.toMap();
  if (m.isEmpty()) return true;
  for (const char* text : {"characters", "charactersIgnoringModifiers"}) {
    const QVariant t = m.value(QLatin1String(text));
    // A missing text is accepted; one that is present must be a string.
    if (t.isValid() && t.typeId() != QMetaType::QString) return false;
  }
  // These two are required: a missing entry does not convert to a number, so a map that is not
  // empty but lacks either of them is no combo.
  return wholeNumber(m.value(QStringLiteral("keyCode")), 0, 0xffff) &&
         wholeNumber(m.value(QStringLiteral("modifierFlags")), 0, std::numeric_limits<quint32>::max());
}

// Splits a path with the root as a component of its own: "/home/user" gives "/", "home", "user".
// Repeated and final slashes add nothing, and a relative path has no "/" in front.
QStringList pathComponents(const QString& path) {
  QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (path.startsWith(QLatin1Char('/'))) parts.prepend(QStringLiteral("/"));
  return parts;
}

}  // namespace

Setting* Setting::sharedInstance() {
  // The lock is held through registerDefaults() too, so no other thread gets an instance without
  // its defaults. QMutex is not recursive: calling sharedInstance() from registerDefaults() would
  // deadlock.
  QMutexLocker lock(&instanceMutex());
  auto& s = instance();
  if (!s) {
    s.reset(new Setting());
    s->registerDefaults();
  }
  // The instance stays owned by the static pointer; callers must not delete it, and a pointer kept
  // across resetSharedInstanceForTesting() dangles.
  return s.get();
}

void Setting::resetSharedInstanceForTesting() {
  QMutexLocker lock(&instanceMutex());
  instance().reset();
}

Setting::Setting() = default;

platform::UserDefaults* Setting::defaults() const { return platform::UserDefaults::standardUserDefaults(); }

void Setting::registerDefaults() {
  // The sticker version, the sticker ids and the synchronized date have no entry here, so before
  // their first write their getters return whatever the store answers for a missing key. A default
  // should have the type its setter writes, such as qint64 for the unsigned settings and float for
  // the stroke width.
  defaults()->registerDefaults({
      {kStringAreaHotKey, QStringLiteral("⌃⇧A")},
      {kStringWindowHotKey, QStringLiteral("⌃⇧S")},
      {kStringDeskHotKey, QStringLiteral("⌃⇧D")},
      {kStringTimingHotKey, QStringLiteral("⌃⇧F")},
      {kStringScrollHotKey, QStringLiteral("⌃⇧G")},
      {kStringRecordHotKey, QStringLiteral("⌃⇧R")},
      {kAreaHotKey, combo(QStringLiteral("A"), 0)},
      {kWindowHotKey, combo(QStringLiteral("S"), 1)},
      {kDesktopHotKey, combo(QStringLiteral("D"), 2)},
      {kTimingHotKey, combo(QStringLiteral("F"), 3)},
      {kScrollHotKey, combo(QStringLiteral("G"), 5)},
      {kRecordHotKey, combo(QStringLiteral("R"), 15)},
      {kUserguidePopCount, qint64(0)},
      {kTimeToCapture, qint64(5)},
      {kPlaySound, true},
      {kInterceptTo1X, false},
      {kSaveImageType, qint64(3)},
      {kAutoStart, false},
      {kAutoUpdate, true},
      {kRetainStatusIcon, true},
      {kUploadAlertSuppression, false},
      {kHasSavedFile, false},
      {kColorInUsed, archiveColor(ColorHexColorAddition::hx_colorWithHexString(kDefaultColor))},
      {kStrokeWidthInUsed, 18.0f},
      // The Downloads folder of the home, whatever the shape of the home's path.
      {kSavePath, platform::folders::downloads()},
      {kSaveType, qint64(SaveTypeCopyToClipboard)},
      {kScrollCaptureEnabled, false},
  });
}

// The order matters: the value is in the store before the notification goes out, so an observer
// that reads the setting back finds the new one. Nothing is compared with the old value, so
// storing an equal value also synchronizes and notifies.
void Setting::write(const QString& key, const QVariant& value) {
  defaults()->setObject(value, key);
  defaults()->synchronize();
  platform::NotificationCenter::defaultCenter()->post(kDidChangeNotification, {}, {{QStringLiteral("key"), key}});
}

// ---- Build and system questions.

bool Setting::isAppAXSupported() {
  // Works on a copy, so a check that installs another check does not destroy the function it is
  // running in.
  const std::function<bool()> check = accessibilityCheck();
  const bool trusted = check ? check() : true;
  // The edition is looked up only after the check has passed. This goes through sharedInstance()
  // and takes its lock, so it must not be called while that lock is held.
  return trusted && !sharedInstance()->storeEdition();
}

void Setting::setAccessibilitySupportCheck(std::function<bool()> check) { accessibilityCheck() = std::move(check); }

bool Setting::storeEdition() const { return platform::appinfo::isStoreEdition(); }

bool Setting::analysePath(const QString& path, QString* legacyPath, QString* sandboxPath) {
  if (legacyPath) legacyPath->clear();
  if (sandboxPath) sandboxPath->clear();
  const QString home = platform::folders::home();
  // The real home is made of the home's first three components ("/", "home", "user").
  const QStringList parts = pathComponents(home);
  QString realHome;
  // A home of "/home/user/app" gives "/home/user". "/root" has only two components, "/" and
  // "root", and leaves realHome empty.
  if (parts.size() >= 3) realHome = QDir::cleanPath(QStringLiteral("/") + parts[1] + QLatin1Char('/') + parts[2]);

  bool inSandbox;
  QString rest;
  // The process's home is tried first because it can lie inside the real home. With a home of
  // "/home/user/app", the path "/home/user/app/Downloads" starts with both; cut after the real
  // home it would leave "/app/Downloads", which is no standard folder.
  if (path.startsWith(home)) {
    inSandbox = true;
    rest = path.mid(home.size());
  } else if (!realHome.isEmpty() && path.startsWith(realHome)) {
    inSandbox = false;
    rest = path.mid(realHome.size());
  } else {
    return false;
  }
  static const QStringList folders = {
      QStringLiteral("/Pictures"),  QStringLiteral("/Pictures/"),  QStringLiteral("/Downloads"),
      QStringLiteral("/Downloads/"), QStringLiteral("/Documents"), QStringLiteral("/Documents/"),
      QStringLiteral("/Desktop"),   QStringLiteral("/Desktop/")};
  // The whole remainder must match, which also makes up for the plain prefix tests above: with a
  // home of "/home/user", the path "/home/user2/Downloads" leaves "2/Downloads" and is refused.
  // Folders inside a standard folder are refused as well.
  if (!folders.contains(rest)) return false;
  if (inSandbox) {
    // Without a real home (a home too short to hold one) the path is its own legacy path.
    if (legacyPath) *legacyPath = realHome.isEmpty() ? path : realHome + rest;
    if (sandboxPath) *sandboxPath = path;
  } else {
    if (legacyPath) *legacyPath = path;
    // The remainder is carried over as it is, so a final "/" in the input is still there in both
    // results.
    if (sandboxPath) *sandboxPath = home + rest;
  }
  return true;
}

// ---- Hot keys and their texts.

#define KAVRO_STRING_SETTING(getter, setter, key)                                        \
  QString Setting::getter() const { return defaults()->stringForKey(key); }              \
  void Setting::setter(const QString& v) { write(key, v.isNull() ? QString("") : v); }

// Only the getter checks the shape, through isCombo(); the setter stores the map it is given.
#define KAVRO_COMBO_SETTING(getter, setter, key)                                                   \
  QVariantMap Setting::getter() const { return defaults()->usableObjectForKey(key, isCombo).toMap(); } \
  void Setting::setter(const QVariantMap& v) { write(key, v); }

// Each line defines one getter and one setter declared in the header. The text and the combo of a
// hot key are separate values under separate keys: setting one does not update the other, so a
// caller that changes a combo has to store its text too.
KAVRO_STRING_SETTING(areaHotKeyString, setAreaHotKeyString, kStringAreaHotKey)
KAVRO_STRING_SETTING(windowHotKeyString, setWindowHotKeyString, kStringWindowHotKey)
KAVRO_STRING_SETTING(desktopHotKeyString, setDesktopHotKeyString, kStringDeskHotKey)
KAVRO_STRING_SETTING(timingHotKeyString, setTimingHotKeyString, kStringTimingHotKey)
KAVRO_STRING_SETTING(scrollHotKeyString, setScrollHotKeyString, kStringScrollHotKey)
KAVRO_STRING_SETTING(recordHotKeyString, setRecordHotKeyString, kStringRecordHotKey)
KAVRO_COMBO_SETTING(areaCaptureHotKey, setAreaCaptureHotKey, kAreaHotKey)
KAVRO_COMBO_SETTING(windowCaptureHotKey, setWindowCaptureHotKey, kWindowHotKey)
KAVRO_COMBO_SETTING(desktopCaptureHotKey, setDesktopCaptureHotKey, kDesktopHotKey)
KAVRO_COMBO_SETTING(timingCaptureHotKey, setTimingCaptureHotKey, kTimingHotKey)
KAVRO_COMBO_SETTING(scrollCaptureHotKey, setScrollCaptureHotKey, kScrollHotKey)
KAVRO_COMBO_SETTING(recordCaptureHotKey, setRecordCaptureHotKey, kRecordHotKey)

QString Setting::displayStringForHotKey(const QVariantMap& combo) {
  // Both are left unset until comboKey() returns true, and the conditional reads them only then.
  quint16 code;
  quint64 flags;
  return comboKey(combo, &code, &flags) ? platform::keyComboLinuxDisplayString(code, flags) : QString();
}

QString Setting::glyphStringForHotKey(const QVariantMap& combo) {
  quint16 code;
  quint64 flags;
  // A code within the 16-bit range can still belong to no key; without the second test its
  // modifiers could be shown with no key behind them.
  if (!comboKey(combo, &code, &flags) || platform::keyDisplayString(code).isEmpty()) return QString();
  return platform::keyComboDisplayString(code, flags);
}

// ---- Plain values.

#define KAVRO_UNSIGNED_SETTING(getter, setter, key)                                         \
  unsigned Setting::getter() const { return unsigned(defaults()->integerForKey(key, 0, std::numeric_limits<unsigned>::max())); } \
  void Setting::setter(unsigned v) { write(key, qint64(v)); }

#define KAVRO_BOOL_SETTING(getter, setter, key)                                 \
  bool Setting::getter() const { return defaults()->boolForKey(key); }          \
  void Setting::setter(bool v) { write(key, v); }

// The getters pass the range of unsigned to the store because the cast would otherwise wrap: -1
// would read as 4294967295. The setters widen to qint64, which holds every unsigned value.
KAVRO_UNSIGNED_SETTING(userguidePopCount, setUserguidePopCount, kUserguidePopCount)
KAVRO_UNSIGNED_SETTING(timeToCapture, setTimeToCapture, kTimeToCapture)
KAVRO_UNSIGNED_SETTING(saveImageType, setSaveImageType, kSaveImageType)
KAVRO_UNSIGNED_SETTING(saveType, setSaveType, kSaveType)
KAVRO_BOOL_SETTING(isPlaySound, setPlaySound, kPlaySound)
KAVRO_BOOL_SETTING(isInterceptTo1X, setInterceptTo1X, kInterceptTo1X)
KAVRO_BOOL_SETTING(isAutoStart, setAutoStart, kAutoStart)
KAVRO_BOOL_SETTING(isAutoUpdate, setAutoUpdate, kAutoUpdate)
KAVRO_BOOL_SETTING(retainStatusIcon, setRetainStatusIcon, kRetainStatusIcon)
KAVRO_BOOL_SETTING(uploadAlertSuppression, setUploadAlertSuppression, kUploadAlertSuppression)
KAVRO_BOOL_SETTING(hasSavedFile, setHasSavedFile, kHasSavedFile)

#undef KAVRO_STRING_SETTING
#undef KAVRO_COMBO_SETTING
#undef KAVRO_UNSIGNED_SETTING
#undef KAVRO_BOOL_SETTING

QColor Setting::colorInUsed() const {
  // A damaged archive must not cost the user the editor: it reads as the default colour.
  const QVariant stored = defaults()->usableObjectForKey(kColorInUsed, [](const QVariant& v) {
    // Decodes the whole archive instead of testing only the type, so bytes that are no colour
    // count as unusable here.
    return v.typeId() == QMetaType::QByteArray && unarchiveColor(v.toByteArray()).isValid();
  });
  if (!stored.isValid()) return {};
  const QColor c = unarchiveColor(stored.toByteArray());
  return c.isValid() ? c : ColorHexColorAddition::hx_colorWithHexString(kDefaultColor);
}

void Setting::setColorInUsed(const QColor& v) {
  // No colour removes the user's value.
  write(kColorInUsed, v.isValid() ? QVariant(archiveColor(v)) : QVariant());
}

double Setting::strokeWidthInUsed() const { return double(defaults()->floatForKey(kStrokeWidthInUsed)); }
// The narrowing shows when the value is read back: 18 returns exactly, but 0.1 returns as about
// 0.1000000015. Don't compare the result with a double for equality.
void Setting::setStrokeWidthInUsed(double v) { write(kStrokeWidthInUsed, float(v)); }

QString Setting::savePath() const {
  const QString downloads = platform::folders::downloads();
  if (!downloads.isEmpty()) return downloads;
  // The Downloads folder cannot be created: the home is the next best place.
  qWarning() << "Setting: the Downloads folder cannot be created; saving to the home folder";
  return platform::folders::home();
}

void Setting::setSavePath(const QString& v) { write(kSavePath, v); }

// Not const, since reading can write. When a stored true is no longer supported, the first call
// writes false and notifies; the next call finds a stored false and writes nothing, so repeated
// reads cause no repeated notifications.
bool Setting::isScrollCaptureEnabled() {
  // Read first, so a value that is no switch is found (and reads as NO) whatever the check says.
  const bool stored = defaults()->boolForKey(kScrollCaptureEnabled);
  if (stored && isAppAXSupported()) return true;
  // Menus ask often: write NO only where the user's value reads as YES, or there is none. A
  // foreign value reads as NO and stays in the file as the user wrote it.
  if (stored || !defaults()->persistentObjectForKey(kScrollCaptureEnabled).isValid()) setScrollCaptureEnabled(false);
  return false;
}

// A request for true that is not supported still writes false and posts the change, so an observer
// such as a check box can go back to the real state.
void Setting::setScrollCaptureEnabled(bool v) { write(kScrollCaptureEnabled, isAppAXSupported() ? v : false); }

qint64 Setting::version() const { return defaults()->integerForKey(kStickerVersion); }
void Setting::setVersion(qint64 v) { write(kStickerVersion, v); }

QStringList Setting::stickerIdArray() const { return defaults()->stringArrayForKey(kStickerIdArray); }
void Setting::setStickerIdArray(const QStringList& v) { write(kStickerIdArray, QVariant(v)); }

qint64 Setting::synchronizedUnixTimeStamp() const { return defaults()->integerForKey(kSynchronizedDate); }
void Setting::setSynchronizedUnixTimeStamp(qint64 v) { write(kSynchronizedDate, v); }

void Setting::restoreDefaultSetting() {
  // A new setting is restored only if its key is added here. Left out on purpose or not, the guide
  // count, automatic update, upload alert, colour, stroke width and sticker values keep what the
  // user has.
  static const QStringList keys = {
      kAreaHotKey,     kStringAreaHotKey,     kWindowHotKey,  kStringWindowHotKey, kDesktopHotKey,
      kStringDeskHotKey, kTimingHotKey,       kStringTimingHotKey, kScrollHotKey,  kStringScrollHotKey,
      kRecordHotKey,   kStringRecordHotKey,   kTimeToCapture, kPlaySound,          kInterceptTo1X,
      kSaveImageType,  kSavePath,             kSaveType,      kAutoStart,          kRetainStatusIcon,
      kHasSavedFile,   kScrollCaptureEnabled};
  // Goes around write() so that the batch is synchronized and announced once. Observers that
  // filter by key must take the empty key to mean that many values may have changed.
  for (const QString& key : keys) defaults()->removeObjectForKey(key);
  defaults()->synchronize();
  platform::NotificationCenter::defaultCenter()->post(kDidChangeNotification, {}, {{QStringLiteral("key"), QString()}});
}

// ---- The colour archive.

QByteArray Setting::archiveColor(const QColor& color) {
  if (!color.isValid()) return {};
  // The components are read as RGB, so a colour given as HSV or CMYK is converted first. "#ff2068"
  // gives 1, 32/255 (about 0.125), 104/255 (about 0.408) and an alpha of 1. unarchiveColor()
  // requires the same class, space and component order, so the two must change together.
  const QColor c = color.toRgb();
  QJsonObject o{{QStringLiteral("class"), QStringLiteral("color")},
                {QStringLiteral("space"), QStringLiteral("srgb")},
                {QStringLiteral("components"),
                 QJsonArray{double(c.redF()), double(c.greenF()), double(c.blueF()), double(c.alphaF())}}};
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QColor Setting::unarchiveColor(const QByteArray& archive) {
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(archive, &err);
  // Empty input is a parse error in Qt, so the empty archive of an invalid colour turns back into
  // an invalid colour.
  if (err.error != QJsonParseError::NoError || !doc.isObject()) return {};
  const QJsonObject o = doc.object();
  if (o.value(QStringLiteral("class")).toString() != QLatin1String("color") ||
      o.value(QStringLiteral("space")).toString() != QLatin1String("srgb"))
    return {};
  const QJsonArray comps = o.value(QStringLiteral("components")).toArray();
  if (comps.size() != 4) return {};
  float v[4];
  for (int i = 0; i < 4; ++i) {
    if (!comps[i].isDouble()) return {};
    const double d = comps[i].toDouble();
    // Keeps the colour in the ordinary range; from a component such as 1.5, QColor could build an
    // extended RGB colour.
    if (!(d >= 0.0 && d <= 1.0)) return {};
    v[i] = float(d);
  }
  return QColor::fromRgbF(v[0], v[1], v[2], v[3]);
}
