#pragma once
// Facts about the machine and the library's build that the statistics record carries.
#include <QString>
#include <QVariant>
#include <QVariantMap>

class ZRQUIBUtilities {
 public:
  // The machine's platform UUID; null when the machine has no id.
  static QString UUID();
  static QString version();             // the library's short version, e.g. "1.0.0"
  static QString bundleShortVersion();  // dots removed, then the first two characters; "00" for fewer
  static QString buildVersion();
  static QString formattedVersion();    // "version(build)"
  static QVariant supplyID();
  static QString operatingSystem();
  // The short version's first four parts, 16 bits each, from the most significant.
  static quint64 clientVersion();
  // "major.minor.patch" of the running system; missing numbers are 0.
  static QString operatingSystemVersion();
  // The user's first preferred language as a tag; Chinese carries its script ("zh-Hans").
  static QString operatingSystemLanguage();
  static quint16 operatingSystemDigit() { return 64; }

  // The library's information table; tests replace it (an empty map restores it).
  static QVariantMap info();
  static void setInfoForTesting(const QVariantMap& info);
};
