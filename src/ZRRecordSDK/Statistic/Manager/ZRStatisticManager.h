#pragma once
// Usage counters of the recording library, kept in the shared user-defaults store under
// their keys. Only the known keys count.
#include <QString>
#include <QStringList>
#include <QVariant>

class ZRStatisticManager {
 public:
  static ZRStatisticManager* defaultStatisticManager();

  // Adds one to a known counter (a missing or non-number value counts as 0 first) and writes
  // the store; unknown keys are ignored. Safe from any thread.
  void statisticEvent(const QString& key);
  // The known counter keys, in their fixed order.
  static const QStringList& countKeyArray();

  QVariant statValueForKey(const QString& key) const;
  quint64 unsignedIntegerStatValueForKey(const QString& key) const;
  void setStatValue(const QVariant& value, const QString& key);

 private:
  ZRStatisticManager() = default;
};
