#pragma once
// The process's user-defaults store, shared by the application and the recording library.
//
// Values live in memory and in $XDG_CONFIG_HOME/Kavro/defaults.json. Registered defaults
// are answered while the user has stored nothing and are never written. Values keep their
// types across a restart: strings, booleans, integers, doubles, floats, byte arrays, dates,
// lists and maps. Every synchronize replaces the file atomically; a file that cannot be
// read or parsed is moved aside and the store starts from the defaults. A value is written back
// exactly as the file had it until its key is set or removed: one entry the program cannot use
// never costs the user the rest of the file, nor that entry itself.
#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QJsonObject>
#include <QStringList>
#include <functional>

namespace platform {

class UserDefaults {
 public:
  static UserDefaults* standardUserDefaults();
  // Drops the process's store so the next call reads the file again (tests, and a store
  // moved to another config folder).
  static void resetStandardUserDefaults();

  // A store over a file of its own (tests); the file is read at once.
  explicit UserDefaults(const QString& filePath);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  void registerDefaults(const QVariantMap& defaults);
  QVariantMap registeredDefaults() const;

  // The user's value, else the registered default, else an invalid QVariant.
  QVariant objectForKey(const QString& key) const;
  // Only the user's value.
  QVariant persistentObjectForKey(const QString& key) const;
  // An invalid QVariant removes the key.
  void setObject(const QVariant& value, const QString& key);
  void removeObjectForKey(const QString& key);
  QVariantMap dictionaryRepresentation() const;  // user values over registered defaults

  // Typed reads answer the registered default (else 0, false or empty) for a missing key, and
  // also for a user value of a kind they cannot read: a list or map where a number, word or
  // switch belongs, a word that is no number, a switch where a number or word belongs... Such
  // a value is a foreign value: it stays in the file as the user wrote it until its key is set
  // or removed, and it is reported once (see foreignKeys()).
  QString stringForKey(const QString& key) const;
  bool boolForKey(const QString& key) const;
  qint64 integerForKey(const QString& key) const;
  // The same, with a number outside [min, max] read as foreign too (a negative count, say).
  qint64 integerForKey(const QString& key, qint64 min, qint64 max) const;
  double doubleForKey(const QString& key) const;
  float floatForKey(const QString& key) const;
  QByteArray dataForKey(const QString& key) const;
  QVariantMap dictionaryForKey(const QString& key) const;  // empty unless a map is stored
  QVariantList arrayForKey(const QString& key) const;      // empty unless a list is stored
  QStringList stringArrayForKey(const QString& key) const;

  // The user's value when `usable` takes it, otherwise the registered default (the user's
  // value then reported as foreign): for callers whose values have a finer shape than a kind.
  QVariant usableObjectForKey(const QString& key, const std::function<bool(const QVariant&)>& usable) const;
  // Keys whose user value a read found foreign since the file was read, in the order found;
  // a key leaves the list when it is set or removed. Each key found is also posted once on the
  // default centre (userInfo "key"), on the reading thread.
  QStringList foreignKeys() const;
  static constexpr const char* kForeignValueNotification = "KavroUserDefaultsForeignValue";

  void setBool(bool value, const QString& key);
  void setInteger(qint64 value, const QString& key);
  void setDouble(double value, const QString& key);
  void setFloat(float value, const QString& key);

  // Writes the user values to the file as a whole; false (a log line, the reason in
  // lastWriteError()) when the folder or the file cannot be written, and then the previous file
  // is untouched. Values stay in memory either way.
  bool synchronize();
  // The system's reason for the last failed synchronize; empty after a good one.
  QString lastWriteError() const;
  // Posted on the default centre when a synchronize fails for a reason other than the last
  // failure's (so a full disk is reported once, not on every change); userInfo "reason" and
  // "code" (the error number, 0 when there is none).
  static constexpr const char* kWriteFailedNotification = "KavroUserDefaultsWriteFailed";

  // A larger file is not read; it is moved aside like a corrupt one.
  static constexpr qint64 kMaxFileBytes = qint64(16) << 20;

  QString filePath() const { return path_; }
  // Where a corrupt file was moved to by the last load; empty when nothing was moved.
  QString setAsidePath() const;

 private:
  void load();

  mutable QMutex mutex_;
  QString path_;
  QString setAside_;
  QVariantMap values_;
  QJsonObject file_;  // what synchronize() writes: the file as read, with the keys set since
  mutable QStringList foreign_;
  QVariantMap registered_;
  QString writeError_;
  bool readOnly_ = false;  // the file exists but could be neither read nor moved aside
};

}  // namespace platform
