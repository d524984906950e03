/*
 * Keeps the recording settings in two places. Most go through the standard user defaults, where a
 * setter writes and synchronizes at once, while the file name prefix and the play window title
 * live in the singleton's memory behind a mutex. Apart from the channel, a stored setting is read
 * through one template that checks the value's type and, when nothing is stored, saves the default
 * by calling the matching setter. A first read can therefore write to the store.
 */
#include "flow/ZRRecordSetting.h"

#include "flow/ZRLocalizedStrings.h"

#include <QCoreApplication>
#include <QVariant>
#include <cmath>
#include <mutex>

#include "ZRRecordSDK/ZRRecordSDK.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/UserDefaults.h"

namespace {

platform::UserDefaults* store() { return platform::UserDefaults::standardUserDefaults(); }

// Reached from getters as well as setters, since a getter that finds nothing stored saves its
// default through the setter.
void write(const QVariant& value, const char* key) {
  store()->setObject(value, key);
  store()->synchronize();
}

// Bool is not among the accepted types, so a stored true under a numeric key reads as that key's
// default. Infinity and NaN are turned away too, which keeps them out of durations and time
// scales.
bool isNumber(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
      return std::isfinite(v.toDouble());
    default:
      return false;
  }
}
// Numbers pass as switches because a settings file may hold 0 or 1 instead of a boolean; toBool
// then reads 0 as off and 1 as on.
bool isSwitch(const QVariant& v) { return v.typeId() == QMetaType::Bool || isNumber(v); }
bool isWord(const QVariant& v) { return v.typeId() == QMetaType::QString; }

// The stored value; the default after writing it back when there is none. A value of the
// wrong kind (a word where a number belongs) reads as the default and stays in the file as
// the user wrote it; the store tells the user once.
template <class T, class Setter, class Read>
T storedOrDefault(const char* key, T defaultValue, Setter setter, Read read,
                  bool (*usable)(const QVariant&) = isNumber) {
  const QVariant v = store()->usableObjectForKey(key, usable);
  // The type is checked again before read, so the conversion never sees a value of the wrong kind
  // and cannot turn a word into 0.
  if (v.isValid() && usable(v)) return read(v);
  // Asks whether anything is stored at all, not whether it is usable. That difference is what
  // keeps a mistyped entry from being overwritten by the default.
  if (!store()->persistentObjectForKey(key).isValid()) (ZRRecordSetting::sharedInstance()->*setter)(defaultValue);
  return defaultValue;
}

bool storedBoolOrDefault(const char* key, bool defaultValue, void (ZRRecordSetting::*setter)(bool)) {
  return storedOrDefault<bool>(key, defaultValue, setter, [](const QVariant& v) { return v.toBool(); }, isSwitch);
}

QString storedStringOrDefault(const char* key, const QString& defaultValue,
                              void (ZRRecordSetting::*setter)(const QString&)) {
  return storedOrDefault<QString>(key, defaultValue, setter, [](const QVariant& v) { return v.toString(); }, isWord);
}

// Guards fileNamePrefix_ and playWindowTitle_. It is not recursive, so code that runs while it is
// held must not call the accessors of those two fields.
std::mutex g_memoryMutex;
ZRRecordSetting* g_instance = nullptr;

}  // namespace

ZRRecordSetting* ZRRecordSetting::sharedInstance() {
  static std::once_flag once;
  // The instance is made once, even when several threads ask first, and is never deleted, so
  // pointers to it stay valid until the process ends.
  std::call_once(once, [] { g_instance = new ZRRecordSetting; });
  return g_instance;
}

void ZRRecordSetting::resetForTesting() {
  // Taking the lock before sharedInstance() cannot deadlock, because that method does not use this
  // mutex.
  std::lock_guard lock(g_memoryMutex);
  // clear() leaves a null string, which the getter takes as "not set" and answers with the
  // default. Settings in the user defaults are left as they are.
  sharedInstance()->fileNamePrefix_.clear();
  sharedInstance()->playWindowTitle_.clear();
}

bool ZRRecordSetting::captureMouseClicks() {
  return storedBoolOrDefault(ZRRecordSettingKeyCaptureMouseClick, defaultValueOfCaptureMouseClicks(), &ZRRecordSetting::setCaptureMouseClicks);
}
void ZRRecordSetting::setCaptureMouseClicks(bool value) { write(value, ZRRecordSettingKeyCaptureMouseClick); }

bool ZRRecordSetting::captureAudioInput() {
  return storedBoolOrDefault(ZRRecordSettingKeyCaptureAudioInput, defaultValueOfCaptureAudioInput(), &ZRRecordSetting::setCaptureAudioInput);
}
void ZRRecordSetting::setCaptureAudioInput(bool value) { write(value, ZRRecordSettingKeyCaptureAudioInput); }

double ZRRecordSetting::maximunRecordTimeInSeconds() {
  return storedOrDefault<double>(ZRRecordSettingKeyMaximumRecordTimeInSeconds,
                                 defaultValueOfMaximumRecordTimeInSeconds(),
                                 &ZRRecordSetting::setMaximunRecordTimeInSeconds,
                                 [](const QVariant& v) { return double(v.toFloat()); });
}
void ZRRecordSetting::setMaximunRecordTimeInSeconds(double value) {
  // The cast fixes the stored type as Float, one of the types isNumber accepts. The default 120
  // survives exactly, but 120.1 comes back as about 120.099998, so don't compare a value read back
  // with the double that was set.
  write(QVariant::fromValue(float(value)), ZRRecordSettingKeyMaximumRecordTimeInSeconds);
}

qint32 ZRRecordSetting::preferredTimescale() {
  return storedOrDefault<qint32>(ZRRecordSettingKeyRecordTimeScale, defaultValueOfPreferredTimescale(),
                                 &ZRRecordSetting::setPreferredTimescale, [](const QVariant& v) { return v.toInt(); });
}
void ZRRecordSetting::setPreferredTimescale(qint32 value) { write(value, ZRRecordSettingKeyRecordTimeScale); }

float ZRRecordSetting::preferredGIFTimescale() {
  return storedOrDefault<float>(ZRRecordSettingKeyGIFTimeScale, defaultValueOfGifTimescale(),
                                &ZRRecordSetting::setPreferredGIFTimescale, [](const QVariant& v) { return v.toFloat(); });
}
void ZRRecordSetting::setPreferredGIFTimescale(float value) {
  write(QVariant::fromValue(value), ZRRecordSettingKeyGIFTimeScale);
}

bool ZRRecordSetting::highResolution() {
  return storedBoolOrDefault(ZRRecordSettingKeyHighResolution, defaultValueOfHighResolution(), &ZRRecordSetting::setHighResolution);
}
void ZRRecordSetting::setHighResolution(bool value) { write(value, ZRRecordSettingKeyHighResolution); }

bool ZRRecordSetting::playSound() {
  return storedBoolOrDefault(ZRRecordSettingKeyPlaySound, defaultValueOfPlaySound(), &ZRRecordSetting::setPlaySound);
}
void ZRRecordSetting::setPlaySound(bool value) { write(value, ZRRecordSettingKeyPlaySound); }

// The first read stores the downloads folder of that moment, and later reads return that stored
// path even if the downloads folder has since moved.
QString ZRRecordSetting::lastSavePath() {
  return storedStringOrDefault(ZRRecordSettingLastSavePath, defaultValueOfLastSavePath(),
                               &ZRRecordSetting::setLastSavePath);
}
void ZRRecordSetting::setLastSavePath(const QString& value) { write(value, ZRRecordSettingLastSavePath); }

QString ZRRecordSetting::fileType() {
  return storedStringOrDefault(ZRRecordSettingKeySaveFileType, defaultValueOfFileType(), &ZRRecordSetting::setFileType);
}
void ZRRecordSetting::setFileType(const QString& value) {
  // The comparison is case-sensitive: "mp4" is stored, while "MP4" is dropped silently and the
  // earlier choice stays.
  if (!fileTypes().contains(value)) return;
  write(value, ZRRecordSettingKeySaveFileType);
}

QString ZRRecordSetting::channel() const {
  // Bypasses storedOrDefault, so there is no type check and no write-back; a stored number would
  // come back as its text.
  const QVariant v = store()->objectForKey(ZRRecordSettingKeyChannel);
  return v.isValid() ? v.toString() : defaultValueOfChannel();
}

void ZRRecordSetting::setChannel(const QString& channel) {
  // Because an empty string is ignored, a channel once set can be replaced but not cleared through
  // this method.
  if (channel.isEmpty()) return;
  write(channel, ZRRecordSettingKeyChannel);
}

QString ZRRecordSetting::defaultValueOfLastSavePath() { return platform::folders::downloads(); }

QString ZRRecordSetting::defaultValueOfPlayWindowTitle() {
  // The strings table answers the key itself when it has no entry.
  return zrLocalizedString(QStringLiteral("Kavro"));
}

QString ZRRecordSetting::fileNamePrefix() const {
  std::lock_guard lock(g_memoryMutex);
  // The test is isNull, not isEmpty: an empty but non-null prefix set by the host is kept, while
  // setting a null QString brings the default back.
  return fileNamePrefix_.isNull() ? defaultValueOfFileNamePrefix() : fileNamePrefix_;
}
void ZRRecordSetting::setFileNamePrefix(const QString& value) {
  std::lock_guard lock(g_memoryMutex);
  fileNamePrefix_ = value;
}

QString ZRRecordSetting::playWindowTitle() const {
  std::lock_guard lock(g_memoryMutex);
  // The default title is looked up on each call while none is set, and with the mutex held, so the
  // string lookup must not call back into the title or prefix accessors.
  return playWindowTitle_.isNull() ? defaultValueOfPlayWindowTitle() : playWindowTitle_;
}
void ZRRecordSetting::setPlayWindowTitle(const QString& value) {
  std::lock_guard lock(g_memoryMutex);
  playWindowTitle_ = value;
}
