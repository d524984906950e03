#pragma once
// The statistics record one upload carries: a header about the machine and the library's
// build, and one key/value entry per uploaded value.
#include <QMap>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/TeskObjectV2.h"

class ZRSTStatComm : public TeskObjectV2 {
  TESK_RECORD(ZRSTStatComm)

 public:
  QString tesk_sGuid = QStringLiteral("");
  QString tesk_sTGuid = QStringLiteral("");
  qint64 tesk_iClientVersion = 0;
  QString tesk_sUin = QStringLiteral("");
  quint32 tesk_iSupplyID = 0;
  qint64 tesk_iUniOperCode = 0;
  QString tesk_sOsVersion = QStringLiteral("");
  quint32 tesk_iOsLanguage = 0;
  quint16 tesk_iOsDigit = 32;
  QString tesk_sKernelVersion = QStringLiteral("");
  QString tesk_sGJGuid = QStringLiteral("");
  QString tesk_sReserved = QStringLiteral("");

  // The header of an upload, filled from this machine.
  static std::shared_ptr<ZRSTStatComm> lumhdInstance();
};

class ZRSTStatProtocol_Function : public TeskObjectV2 {
  TESK_RECORD(ZRSTStatProtocol_Function)

 public:
  quint32 tesk_iProtocol = 0;
  quint32 tesk_iKey = 0;
  quint32 tesk_iValueI = 0;
  quint32 tesk_iValueII = 0;
  quint32 tesk_iValueIII = 0;
  QString tesk_sValueI = QStringLiteral("");
  QString tesk_sValueII = QStringLiteral("");
  QString tesk_sValueIII = QStringLiteral("");

  // One entry per value (numbers as counters, strings as text), keys from 1000 on.
  static QVariantList lumhdInstance(const QVariantList& values);
};

class ZRSTStat : public TeskObjectV2 {
  TESK_RECORD(ZRSTStat)

 public:
  std::shared_ptr<ZRSTStatComm> tesk_stComm = std::make_shared<ZRSTStatComm>();
  std::optional<QVariantList> tesk_vProtocols_Function;

  // The record of the counters as they are now. `sent`, when given, receives the counts the
  // record carries, for taking them off after a successful upload.
  static std::shared_ptr<ZRSTStat> lumhdInstance(QMap<QString, quint64>* sent = nullptr);
};
