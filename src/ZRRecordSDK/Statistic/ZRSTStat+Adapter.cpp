// The records filled from this machine and the usage counters.
#include "Statistic/ZRQUIBUtilities.h"
#include "Statistic/ZRSTStat.h"
#include "Statistic/ZRStatisticManager.h"

std::shared_ptr<ZRSTStatComm> ZRSTStatComm::lumhdInstance() {
  auto comm = ZRSTStatComm::object();
  comm->tesk_sGuid = ZRQUIBUtilities::UUID();
  comm->tesk_sTGuid = QStringLiteral("");
  comm->tesk_iClientVersion = qint64(ZRQUIBUtilities::clientVersion());
  comm->tesk_iSupplyID = quint32(ZRQUIBUtilities::supplyID().toInt());
  comm->tesk_iUniOperCode = 0;
  comm->tesk_sOsVersion = ZRQUIBUtilities::operatingSystemVersion();
  comm->tesk_iOsLanguage = ZRQUIBUtilities::operatingSystemLanguage() == QLatin1String("zh-Hans") ? 1 : 0;
  comm->tesk_iOsDigit = ZRQUIBUtilities::operatingSystemDigit();
  return comm;
}

std::shared_ptr<ZRSTStat> ZRSTStat::lumhdInstance(QMap<QString, quint64>* sent) {
  auto* counters = ZRStatisticManager::defaultStatisticManager();
  auto stat = ZRSTStat::object();
  stat->tesk_stComm = ZRSTStatComm::lumhdInstance();
  // The values and the counts taken off later come from one reading.
  QVariantList values;
  const QMap<QString, quint64> counts = counters->readValues(&values);
  stat->tesk_vProtocols_Function = ZRSTStatProtocol_Function::lumhdInstance(values);
  if (sent) *sent = counts;
  return stat;
}
