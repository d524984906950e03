#include "Statistic/QUIB/QUIB+TESK/RMIModelQUIB/LumQuibEnvironment.h"

#include "Statistic/ZRQUIBUtilities.h"

QString LumQuibEnvironment::vGuid() { return ZRQUIBUtilities::UUID(); }

QString LumQuibEnvironment::vUA() { return vUA3(); }

QString LumQuibEnvironment::vUA3() {
  static const QString ua = userAgent(ZRQUIBUtilities::bundleShortVersion(), ZRQUIBUtilities::buildVersion(),
                                      ZRQUIBUtilities::supplyID().toString(), ZRQUIBUtilities::operatingSystem());
  return ua;
}

QString LumQuibEnvironment::userAgent(const QString& shortVersion, const QString& buildVersion, const QString& supplyID,
                                      const QString& platform) {
  return QString("MACZR%1_GA/%2&WebKit/%3&MAC&NA&NA&%4&9810&%5&V3")
      .arg(shortVersion, shortVersion + buildVersion, QStringLiteral("10"), supplyID, platform);
}
