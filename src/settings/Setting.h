#pragma once
// The application's preferences and small remembered state, over the process's user-defaults
// store. Nothing is cached: every getter reads the store, every setter writes it and
// synchronizes at once. Main thread.
#include <QColor>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

namespace platform {
class UserDefaults;
}

// What happens to a capture: bits of "savetype".
enum SaveType : unsigned {
  SaveTypeSaveToFile = 1,
  SaveTypeCopyToClipboard = 2,
  SaveTypeOpenEditor = 4,
};

class Setting {
 public:
  // Created on first use; creation registers the defaults.
  static Setting* sharedInstance();
  // Drops the instance (tests); the next sharedInstance() registers the defaults again on
  // the current user-defaults store.
  static void resetSharedInstanceForTesting();

  // Posted after a setter stored a value (userInfo "key": the key written) and after a
  // restore of the defaults ("key" empty).
  static constexpr const char* kDidChangeNotification = "KavroSettingDidChange";

  // Whether scroll capture can work in this process: the accessibility check passes and this
  // is not the store edition.
  static bool isAppAXSupported();
  // The accessibility check behind isAppAXSupported(). The default answers true: the desktop's
  // accessibility bus needs no per-program permission. The capture code installs the real
  // check; an empty function restores the default.
  static void setAccessibilitySupportCheck(std::function<bool()> check);

  // For one of the four standard folders (Pictures, Downloads, Documents, Desktop, with or
  // without a final "/"), its path under the real home and under the process's home. False
  // for any other path; both out-strings are cleared first.
  static bool analysePath(const QString& path, QString* legacyPath, QString* sandboxPath);

  // Display texts of the six hot keys ("⌃⇧A"...); an empty string is stored for a null one.
  QString areaHotKeyString() const;
  void setAreaHotKeyString(const QString& v);
  QString windowHotKeyString() const;
  void setWindowHotKeyString(const QString& v);
  QString desktopHotKeyString() const;
  void setDesktopHotKeyString(const QString& v);
  QString timingHotKeyString() const;
  void setTimingHotKeyString(const QString& v);
  QString scrollHotKeyString() const;
  void setScrollHotKeyString(const QString& v);
  QString recordHotKeyString() const;
  void setRecordHotKeyString(const QString& v);

  // Key combos: "characters", "charactersIgnoringModifiers", "keyCode", "modifierFlags".
  // An empty map means no hot key.
  //
  // How a combo is shown to the user: "Ctrl+Shift+A". Empty for no hot key or a combo whose
  // key code is not a key.
  static QString displayStringForHotKey(const QVariantMap& combo);
  // The glyph form stored beside each combo: "⌃⇧A".
  static QString glyphStringForHotKey(const QVariantMap& combo);
  QVariantMap areaCaptureHotKey() const;
  void setAreaCaptureHotKey(const QVariantMap& v);
  QVariantMap windowCaptureHotKey() const;
  void setWindowCaptureHotKey(const QVariantMap& v);
  QVariantMap desktopCaptureHotKey() const;
  void setDesktopCaptureHotKey(const QVariantMap& v);
  QVariantMap timingCaptureHotKey() const;
  void setTimingCaptureHotKey(const QVariantMap& v);
  QVariantMap scrollCaptureHotKey() const;
  void setScrollCaptureHotKey(const QVariantMap& v);
  QVariantMap recordCaptureHotKey() const;
  void setRecordCaptureHotKey(const QVariantMap& v);

  unsigned userguidePopCount() const;
  void setUserguidePopCount(unsigned v);
  unsigned timeToCapture() const;  // seconds of the timed capture's countdown
  void setTimeToCapture(unsigned v);
  bool isPlaySound() const;
  void setPlaySound(bool v);
  bool isInterceptTo1X() const;
  void setInterceptTo1X(bool v);
  unsigned saveImageType() const;  // bitmap file type: 3 JPEG, 4 PNG...
  void setSaveImageType(unsigned v);
  bool isAutoStart() const;
  void setAutoStart(bool v);
  bool isAutoUpdate() const;
  void setAutoUpdate(bool v);
  bool retainStatusIcon() const;
  void setRetainStatusIcon(bool v);
  bool uploadAlertSuppression() const;
  void setUploadAlertSuppression(bool v);
  bool hasSavedFile() const;
  void setHasSavedFile(bool v);
  QColor colorInUsed() const;
  void setColorInUsed(const QColor& v);
  // Stored in single precision.
  double strokeWidthInUsed() const;
  void setStrokeWidthInUsed(double v);
  // The user's Downloads folder (created when missing), whatever setSavePath() stored.
  QString savePath() const;
  void setSavePath(const QString& v);
  unsigned saveType() const;  // SaveType bits
  void setSaveType(unsigned v);
  // Reading clears a stored true when scroll capture cannot work any more.
  bool isScrollCaptureEnabled();
  // Stores false unless isAppAXSupported().
  void setScrollCaptureEnabled(bool v);

  qint64 version() const;
  void setVersion(qint64 v);
  QStringList stickerIdArray() const;
  void setStickerIdArray(const QStringList& v);
  qint64 synchronizedUnixTimeStamp() const;
  void setSynchronizedUnixTimeStamp(qint64 v);

  // Removes the user's values of the hot keys, their texts, the timer, sound, resolution,
  // file type, save folder, save type, launch at login, status icon, saved-once and scroll
  // capture, so their defaults show again.
  void restoreDefaultSetting();

  bool storeEdition() const;

  // The colour archive stored under "colorInUsed": UTF-8 JSON
  // {"class":"color","space":"srgb","components":[r,g,b,a]} with components from 0 to 1.
  static QByteArray archiveColor(const QColor& color);
  // An invalid colour when the bytes are no colour archive.
  static QColor unarchiveColor(const QByteArray& archive);

 private:
  Setting();
  void registerDefaults();
  platform::UserDefaults* defaults() const;
  void write(const QString& key, const QVariant& value);
};
