#include "SampleRecords.h"

std::shared_ptr<SampleStat> filledSampleStat(const QVariantList& values) {
  auto stat = SampleStat::object();
  stat->tesk_stComm->tesk_sGuid = QStringLiteral("4C4C4544-0035-3010-8048-B7C04F4A4B32");
  stat->tesk_stComm->tesk_iClientVersion = (qint64(1) << 48) | (qint64(2) << 32);
  stat->tesk_stComm->tesk_iSupplyID = 7;
  stat->tesk_stComm->tesk_sOsVersion = QStringLiteral("12.5.0");
  stat->tesk_stComm->tesk_iOsDigit = 64;
  stat->tesk_vProtocols_Function = ZRSTStatProtocol_Function::lumhdInstance(values);
  return stat;
}

const TeskClass& AllKinds::staticTeskClass() {
  static const TeskClass& cls = TeskClass::defineRecord<AllKinds, TeskObjectV2>("AllKinds", nullptr, [] {
    using C = AllKinds;
    return std::vector<TeskFieldDeclaration>{
        teskField("teskv2_p_0_r_c", &C::tesk_c),
        teskField("teskv2_p_1_r_C", &C::tesk_C),
        teskField("teskv2_p_2_r_s", &C::tesk_s),
        teskField("teskv2_p_3_r_S", &C::tesk_S),
        teskField("teskv2_p_4_r_i", &C::tesk_i),
        teskField("teskv2_p_5_r_I", &C::tesk_I),
        teskField("teskv2_p_6_r_q", &C::tesk_q),
        teskField("teskv2_p_7_r_B", &C::tesk_B),
        teskField("teskv2_p_8_r_f", &C::tesk_f),
        teskField("teskv2_p_9_r_d", &C::tesk_d),
        teskField("teskv2_p_10_o_text", &C::tesk_text),
        teskField("teskv2_p_11_o_bytes", &C::tesk_bytes),
        teskField("teskv2_p_12_o_number", &C::tesk_number),
        teskField("teskv2_p_13_o_numbers__b0x9i_VONSNumber", &C::tesk_numbers),
        teskField("teskv2_p_14_o_blobs__b0x9i_M09ONSStringONSData", &C::tesk_blobs),
        teskField("teskv2_p_15_o_entriesByName__b0x9i_M09ONSStringVOZRSTStatProtocol_Function",
                  &C::tesk_entriesByName, {&SampleStatEntry::staticTeskClass}),
        teskField("teskv2_p_16_o_entry", &C::tesk_entry),
        teskField("teskv2_p_17_o_nestedLists__b0x9i_VVONSString", &C::tesk_nestedLists),
        teskField("teskv2_p_200_o_child", &C::tesk_child)};
  });
  return cls;
}
