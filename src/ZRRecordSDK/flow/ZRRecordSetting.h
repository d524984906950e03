#pragma once
// The library's settings over the host's user-defaults store. A getter that finds nothing
// stored writes the default back before answering (the channel excepted); every setter
// writes the store at once.
#include <QString>
#include <QStringList>

class ZRRecordSetting {
 public:
  static ZRRecordSetting* sharedInstance();

  bool captureMouseClicks();
  void setCaptureMouseClicks(bool value);
  bool captureAudioInput();
  void setCaptureAudioInput(bool value);
  // Kept as a 32-bit float, so a value read back has float precision.
  double maximunRecordTimeInSeconds();
  void setMaximunRecordTimeInSeconds(double value);
  qint32 preferredTimescale();
  void setPreferredTimescale(qint32 value);
  float preferredGIFTimescale();
  void setPreferredGIFTimescale(float value);
  bool highResolution();
  void setHighResolution(bool value);
  QString lastSavePath();
  void setLastSavePath(const QString& value);
  QString fileType();
  // Only a member of fileTypes() is stored.
  void setFileType(const QString& value);
  // "" while none was set; reading stores nothing.
  QString channel() const;
  // Only a string of at least one character is stored.
  void setChannel(const QString& channel);
  bool playSound();
  void setPlaySound(bool value);

  // In memory only.
  QString fileNamePrefix() const;
  void setFileNamePrefix(const QString& value);
  QString playWindowTitle() const;
  void setPlayWindowTitle(const QString& value);

  static QStringList fileTypes() { return {"gif", "mp4", "mov"}; }

  static bool defaultValueOfCaptureMouseClicks() { return true; }
  static bool defaultValueOfCaptureAudioInput() { return true; }
  static double defaultValueOfMaximumRecordTimeInSeconds() { return 120.0; }
  static qint32 defaultValueOfPreferredTimescale() { return 30; }
  static float defaultValueOfGifTimescale() { return 0.2f; }
  static bool defaultValueOfHighResolution() { return true; }
  static bool defaultValueOfPlaySound() { return true; }
  static QString defaultValueOfLastSavePath();
  static QString defaultValueOfFileNamePrefix() { return "Kavro"; }
  static QString defaultValueOfPlayWindowTitle();
  static QString defaultValueOfFileType() { return "mp4"; }
  static QString defaultValueOfChannel() { return QString(); }

  // Forgets the in-memory values (tests).
  static void resetForTesting();

 private:
  ZRRecordSetting() = default;
  QString fileNamePrefix_;
  QString playWindowTitle_;
};
