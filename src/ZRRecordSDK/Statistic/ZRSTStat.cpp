/*
 * Describes three statistics records to the serialization layer and turns a plain list of values
 * into keyed entries. Each staticTeskClass pairs name strings with the members of its record, and
 * the top record also names the class of its list's elements. lumhdInstance builds such elements,
 * in the list type that tesk_vProtocols_Function holds.
 */
#include "Statistic/ZRSTStat.h"

#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/TeskClass.h"

const TeskClass& ZRSTStatComm::staticTeskClass() {
  // A static local is initialised once, on the first call, even when several threads arrive
  // together; later calls return the same reference.
  static const TeskClass& cls = TeskClass::defineRecord<ZRSTStatComm, TeskObjectV2>("ZRSTStatComm", "HV.STStatComm", [] {
    using C = ZRSTStatComm;
    return std::vector<TeskFieldDeclaration>{
        teskField("teskv2_p_0_r_sGuid", &C::tesk_sGuid),
        teskField("teskv2_p_1_r_sTGuid", &C::tesk_sTGuid),
        teskField("teskv2_p_2_r_iClientVersion", &C::tesk_iClientVersion),
        teskField("teskv2_p_3_o_sUin", &C::tesk_sUin),
        teskField("teskv2_p_4_r_iSupplyID", &C::tesk_iSupplyID),
        teskField("teskv2_p_5_r_iUniOperCode", &C::tesk_iUniOperCode),
        teskField("teskv2_p_6_r_sOsVersion", &C::tesk_sOsVersion),
        teskField("teskv2_p_7_o_iOsLanguage", &C::tesk_iOsLanguage),
        teskField("teskv2_p_8_o_iOsDigit", &C::tesk_iOsDigit),
        teskField("teskv2_p_9_o_sKernelVersion", &C::tesk_sKernelVersion),
        teskField("teskv2_p_10_o_sGJGuid", &C::tesk_sGJGuid),
        teskField("teskv2_p_11_o_sReserved", &C::tesk_sReserved)};
  });
  return cls;
}

const TeskClass& ZRSTStatProtocol_Function::staticTeskClass() {
  static const TeskClass& cls = TeskClass::defineRecord<ZRSTStatProtocol_Function, TeskObjectV2>(
      "ZRSTStatProtocol_Function", "HV.STStatProtocol_Function", [] {
        using C = ZRSTStatProtocol_Function;
        return std::vector<TeskFieldDeclaration>{
            teskField("teskv2_p_0_r_iProtocol", &C::tesk_iProtocol),
            teskField("teskv2_p_1_r_iKey", &C::tesk_iKey),
            teskField("teskv2_p_2_o_iValueI", &C::tesk_iValueI),
            teskField("teskv2_p_3_o_iValueII", &C::tesk_iValueII),
            teskField("teskv2_p_4_o_iValueIII", &C::tesk_iValueIII),
            teskField("teskv2_p_5_o_sValueI", &C::tesk_sValueI),
            teskField("teskv2_p_6_o_sValueII", &C::tesk_sValueII),
            teskField("teskv2_p_7_o_sValueIII", &C::tesk_sValueIII)};
      });
  return cls;
}

const TeskClass& ZRSTStat::staticTeskClass() {
  static const TeskClass& cls = TeskClass::defineRecord<ZRSTStat, TeskObjectV2>("ZRSTStat", "HV.STStat", [] {
    using C = ZRSTStat;
    // The element class is handed over as a function address, not called here, so building this
    // list does not itself define the entry record.
    return std::vector<TeskFieldDeclaration>{
        teskField("teskv2_p_0_r_stComm", &C::tesk_stComm),
        teskField("teskv2_p_21_o_vProtocols_Function__b0x9i_VOZRSTStatProtocol_Function",
                  &C::tesk_vProtocols_Function, {&ZRSTStatProtocol_Function::staticTeskClass})};
  });
  return cls;
}

QVariantList ZRSTStatProtocol_Function::lumhdInstance(const QVariantList& values) {
  QVariantList entries;
  quint32 key = 1000;
  for (const QVariant& value : values) {
    auto entry = ZRSTStatProtocol_Function::object();
    entry->tesk_iProtocol = 8131;
    // The key advances for every value, whatever its type, so it always tells the position: {5,
    // "abc"} gives 1000 with tesk_iValueI 5, then 1001 with tesk_sValueI "abc".
    entry->tesk_iKey = key++;
    // A value that is neither a number nor a QString still gets its entry, with both value members
    // at their defaults; skipping it would shift the keys after it.
    if (teskIsNumber(value))
      entry->tesk_iValueI = quint32(value.toULongLong());  // the low 32 bits
    else if (value.metaType().id() == QMetaType::QString)
      entry->tesk_sValueI = value.toString();
    entries.append(teskRecordVariant(entry));
  }
  return entries;
}

