#pragma once
// The statistics record in a fixed filling, and a record holding every kind of field.
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/TeskObjectV2.h"
#include "Statistic/ZRSTStat.h"

// The framework's statistics records under the names these tests know them by.
using SampleStatComm = ZRSTStatComm;
using SampleStatEntry = ZRSTStatProtocol_Function;
using SampleStat = ZRSTStat;

// A filled record: a fixed header and one entry per value (numbers as counters, strings as
// text), keys from 1000 on, protocol 8131.
std::shared_ptr<SampleStat> filledSampleStat(const QVariantList& values);

class AllKinds : public TeskObjectV2 {
  TESK_RECORD(AllKinds)

 public:
  qint8 tesk_c = 0;
  quint8 tesk_C = 0;
  qint16 tesk_s = 0;
  quint16 tesk_S = 0;
  qint32 tesk_i = 0;
  quint32 tesk_I = 0;
  qint64 tesk_q = 0;
  bool tesk_B = false;
  float tesk_f = 0;
  double tesk_d = 0;
  QString tesk_text;
  QByteArray tesk_bytes;
  QVariant tesk_number;
  std::optional<QVariantList> tesk_numbers;       // list of numbers
  std::optional<QVariantMap> tesk_blobs;          // string -> byte buffer
  std::optional<QVariantMap> tesk_entriesByName;  // string -> list of entries
  std::shared_ptr<SampleStatEntry> tesk_entry;
  std::optional<QVariantList> tesk_nestedLists;   // list of lists of strings
  std::shared_ptr<AllKinds> tesk_child;           // a record of its own class
};
