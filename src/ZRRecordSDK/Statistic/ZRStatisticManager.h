#pragma once
// Usage counters of the recording library, kept in the shared user-defaults store under
// their keys. Only the known keys count. Every update is whole: increments and the
// subtraction after an upload never lose a count made meanwhile.
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

class ZRStatisticManager {
 public:
  static ZRStatisticManager* defaultStatisticManager();

  // Adds one to a known counter (a missing or non-number value counts as 0 first) and writes
  // the store; unknown keys are ignored. Safe from any thread.
  void statisticEvent(const QString& key);
  // Writes 0 under every counter key.
  void resetStatistic();
  // Takes the sent counts off the counters (never below 0), so counts made while they were
  // on their way stay.
  void subtractStatistic(const QMap<QString, quint64>& sent);
  // The counter keys, in their fixed order.
  static const QStringList& countKeyArray();

  // The 25 uploaded values by name, in upload order: 24 counters and the channel (16th).
  static const QStringList& propertyNames();
  QVariantList propertyValues() const;
  // The counters as read now, by key.
  QMap<QString, quint64> counterSnapshot() const;
  // One reading of both: the counters by key, and the uploaded values into *values.
  QMap<QString, quint64> readValues(QVariantList* values) const;

  QVariant statValueForKey(const QString& key) const;
  quint64 unsignedIntegerStatValueForKey(const QString& key) const;
  void setStatValue(const QVariant& value, const QString& key);

 private:
  ZRStatisticManager() = default;
};
