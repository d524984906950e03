// Declared records: field tables from declaration names, exact bytes, round trips, and the
// framework's rules for absent, unknown and mismatched fields.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>

#include "SampleRecords.h"
#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/TeskEnumHelper.h"
#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/TeskErrors.h"
#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/TeskInputStream.h"
#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/TeskOutputStream.h"
#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/UniAttribute.h"

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// Records with faulty or unusual declarations.
class Underscored : public TeskObjectV2 {
  TESK_RECORD(Underscored)
 public:
  qint32 tesk_s_Value_I = 0;
  qint32 tesk_other = 0;
};
const TeskClass& Underscored::staticTeskClass() {
  static const TeskClass& cls = TeskClass::defineRecord<Underscored, TeskObjectV2>("Underscored", nullptr, [] {
    return std::vector<TeskFieldDeclaration>{
        teskField("teskv2_p_3_o_s_Value_I", &Underscored::tesk_s_Value_I),
        teskField("teskv2_p_3_r_other", &Underscored::tesk_other),  // same tag: replaces
        teskField("not_a_field", &Underscored::tesk_other)};
  });
  return cls;
}

template <const char* Declaration>
class FaultyInt : public TeskObjectV2 {
 public:
  qint32 tesk_v = 1;
  static const TeskClass& staticTeskClass() {
    static const TeskClass& cls = TeskClass::defineRecord<FaultyInt, TeskObjectV2>(Declaration, nullptr, [] {
      return std::vector<TeskFieldDeclaration>{teskField(Declaration, &FaultyInt::tesk_v)};
    });
    return cls;
  }
  const TeskClass& teskClass() const override { return staticTeskClass(); }
};
constexpr char kTooFewParts[] = "teskv2_p_3_r";
constexpr char kTagTooLarge[] = "teskv2_p_256_r_v";

class Unsigned64 : public TeskObjectV2 {
  TESK_RECORD(Unsigned64)
 public:
  quint64 tesk_big = 1;
};
const TeskClass& Unsigned64::staticTeskClass() {
  static const TeskClass& cls = TeskClass::defineRecord<Unsigned64, TeskObjectV2>("Unsigned64", nullptr, [] {
    return std::vector<TeskFieldDeclaration>{teskField("teskv2_p_0_r_big", &Unsigned64::tesk_big)};
  });
  return cls;
}

// A hand-written record that counts how often it is unpacked.
class Counting : public TeskObject {
  TESK_RECORD(Counting)
 public:
  static int unpacks;
  qint64 value = -1;
  void pack(TeskOutputStream& s) override { s.writeInt(value, 0); }
  void unpack(TeskInputStream& s) override {
    ++unpacks;
    value = s.readInt(0);
  }
};
int Counting::unpacks = 0;
const TeskClass& Counting::staticTeskClass() {
  static const TeskClass& cls = TeskClass::defineRecord<Counting, TeskObject>("Counting");
  return cls;
}

class ColourHelper : public TeskEnumHelper {
 public:
  QString helperName() const override { return QStringLiteral("ColourHelper"); }
  QString etos(qint64 v) const override {
    return v == 1 ? QStringLiteral("Colour_RED") : v == 2 ? QStringLiteral("Colour_GREEN") : QString();
  }
  qint64 stoe(const QString& s) const override {
    return s == QLatin1String("Colour_RED") ? 1 : s == QLatin1String("Colour_GREEN") ? 2 : kNone;
  }
};

std::shared_ptr<AllKinds> boundaryRecord() {
  auto r = AllKinds::object();
  r->tesk_c = -128;
  r->tesk_C = 255;
  r->tesk_s = -32768;
  r->tesk_S = 65535;
  r->tesk_i = INT32_MIN;
  r->tesk_I = UINT32_MAX;
  r->tesk_q = INT64_MIN;
  r->tesk_B = true;
  r->tesk_f = -1.25f;
  r->tesk_d = 1e300;
  r->tesk_text = QString(256, QLatin1Char('t'));
  r->tesk_bytes = QByteArray(300, '\x01');
  r->tesk_number = QVariant::fromValue(qint64(INT64_MAX));
  r->tesk_numbers = QVariantList{QVariant::fromValue(qint8(127)), QVariant::fromValue(qint16(128)),
                                 QVariant::fromValue(2.5), QVariant::fromValue(1.5f)};
  r->tesk_blobs = QVariantMap{{QStringLiteral("a"), hex("00")}, {QString(255, QLatin1Char('k')), QByteArray("", 0)}};
  auto entry = SampleStatEntry::object();
  entry->tesk_iKey = 1024;
  entry->tesk_sValueI = QStringLiteral("渠道");
  r->tesk_entriesByName = QVariantMap{{QStringLiteral("one"), QVariantList{teskRecordVariant(entry)}},
                                      {QStringLiteral("none"), QVariantList()}};
  r->tesk_entry = entry;
  r->tesk_nestedLists = QVariantList{QVariantList{QStringLiteral("x"), QStringLiteral("")}, QVariantList()};
  auto child = AllKinds::object();
  child->tesk_q = 7;
  r->tesk_child = child;
  return r;
}

}  // namespace

TEST(TeskRecord, StatisticsShapedRecordBytes) {
  QVariantList values{QVariant::fromValue(quint64(3))};
  for (int i = 1; i < 25; ++i)
    values.append(i == 15 ? QVariant(QStringLiteral("")) : QVariant::fromValue(quint64(0)));
  auto stat = filledSampleStat(values);
  const QByteArray bytes = stat->toData().value();

  ASSERT_TRUE(bytes.startsWith(hex("0A")));  // tag 0 first
  const QByteArray list = hex("F9150019") + hex("0A011FC31103E82003 3C4C560066007600 0B");
  qsizetype at = bytes.indexOf(list);
  ASSERT_GT(at, 0);
  // The list follows the closed header record.
  EXPECT_EQ(bytes[at - 1], '\x0B');
  // A counter of zero is a zero head; the channel entry carries its string.
  EXPECT_TRUE(bytes.contains(hex("0A011FC31103E92C3C4C560066007600 0B")));

  auto back = SampleStat::fromData(bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->tesk_stComm->tesk_sGuid, stat->tesk_stComm->tesk_sGuid);
  EXPECT_EQ(back->tesk_stComm->tesk_iClientVersion, stat->tesk_stComm->tesk_iClientVersion);
  EXPECT_EQ(back->tesk_stComm->tesk_iOsDigit, 64);
  ASSERT_EQ(back->tesk_vProtocols_Function->size(), 25);
  auto first = std::dynamic_pointer_cast<SampleStatEntry>(
      back->tesk_vProtocols_Function->at(0).value<TeskObjectPtr>());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->tesk_iKey, 1000u);
  EXPECT_EQ(first->tesk_iValueI, 3u);
  EXPECT_EQ(back->toData().value(), bytes);
}

TEST(TeskRecord, WhichFieldsAreWritten) {
  auto entry = SampleStatEntry::object();
  entry->tesk_sValueII = QString();  // optional object without value: left out
  // Optional zero scalars are written as zero heads; optional empty strings are written.
  EXPECT_EQ(entry->toData().value(), hex("0C1C2C3C4C5600 7600"));

  auto stat = SampleStat::object();
  stat->tesk_stComm = nullptr;  // required object without value: nothing is handed out
  EXPECT_FALSE(stat->toData().has_value());

  // A record with no fields is zero bytes.
  EXPECT_EQ(TeskObject::object()->toData().value(), QByteArray(""));
  EXPECT_FALSE(TeskObject::object()->toData()->isNull());
}

TEST(TeskRecord, RoundTripOfEveryKindAtItsBoundaries) {
  auto r = boundaryRecord();
  const QByteArray bytes = r->toData().value();
  auto back = AllKinds::fromData(bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->tesk_c, -128);
  EXPECT_EQ(back->tesk_C, 255);
  EXPECT_EQ(back->tesk_s, -32768);
  EXPECT_EQ(back->tesk_S, 65535);
  EXPECT_EQ(back->tesk_i, INT32_MIN);
  EXPECT_EQ(back->tesk_I, UINT32_MAX);
  EXPECT_EQ(back->tesk_q, INT64_MIN);
  EXPECT_TRUE(back->tesk_B);
  EXPECT_EQ(back->tesk_f, -1.25f);
  EXPECT_EQ(back->tesk_d, 1e300);
  EXPECT_EQ(back->tesk_text, r->tesk_text);
  EXPECT_EQ(back->tesk_bytes, r->tesk_bytes);
  EXPECT_EQ(back->tesk_number.toLongLong(), INT64_MAX);
  ASSERT_TRUE(back->tesk_numbers.has_value());
  EXPECT_EQ(back->tesk_numbers->at(0).toInt(), 127);
  EXPECT_EQ(back->tesk_numbers->at(1).toInt(), 128);
  EXPECT_EQ(back->tesk_numbers->at(2).toDouble(), 2.5);
  EXPECT_EQ(back->tesk_numbers->at(3).metaType().id(), QMetaType::Float);
  EXPECT_EQ(back->tesk_blobs, r->tesk_blobs);
  auto listed = back->tesk_entriesByName->value(QStringLiteral("one")).toList();
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(std::dynamic_pointer_cast<SampleStatEntry>(listed[0].value<TeskObjectPtr>())->tesk_sValueI,
            QStringLiteral("渠道"));
  EXPECT_EQ(back->tesk_entriesByName->value(QStringLiteral("none")).toList(), QVariantList());
  ASSERT_NE(back->tesk_entry, nullptr);
  EXPECT_EQ(back->tesk_entry->tesk_iKey, 1024u);
  EXPECT_EQ(back->tesk_nestedLists, r->tesk_nestedLists);
  ASSERT_NE(back->tesk_child, nullptr);
  EXPECT_EQ(back->tesk_child->tesk_q, 7);
  EXPECT_EQ(back->tesk_child->tesk_child, nullptr);
  // Re-encoding gives the same bytes.
  EXPECT_EQ(back->toData().value(), bytes);

  // Archiving goes through the same bytes.
  QByteArray archive;
  {
    QDataStream out(&archive, QIODevice::WriteOnly);
    r->encodeWithCoder(out);
  }
  QDataStream in(archive);
  auto restored = AllKinds::initWithCoder(in);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->toData().value(), bytes);
}

TEST(TeskRecord, IntegersKeepTheirLowBitsAndFloatsLoseTheirFraction) {
  TeskOutputStream s;
  s.writeInt(300, 0);               // into 8-bit c: 300 & 0xFF = 44
  s.writeInt(-1, 1);                // into unsigned 8-bit C: 255
  s.writeInt(0x12345678, 2);        // into 16-bit s: 0x5678
  s.writeInt(70000, 3);             // into unsigned 16-bit S: 4464
  s.writeDouble(3.75, 4);           // into 32-bit i: 3
  s.writeInt((1LL << 32) + 5, 5);   // into unsigned 32-bit I: 5
  s.writeFloat(-2.5f, 6);           // into 64-bit q: -2
  s.writeInt(256, 7);               // into boolean: its low byte is 0
  s.writeInt(3, 8);                 // into float
  s.writeFloat(0.5f, 9);            // into double
  auto r = AllKinds::fromData(s.data());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->tesk_c, 44);
  EXPECT_EQ(r->tesk_C, 255);
  EXPECT_EQ(r->tesk_s, 0x5678);
  EXPECT_EQ(r->tesk_S, 4464);
  EXPECT_EQ(r->tesk_i, 3);
  EXPECT_EQ(r->tesk_I, 5u);
  EXPECT_EQ(r->tesk_q, -2);
  EXPECT_FALSE(r->tesk_B);
  EXPECT_EQ(r->tesk_f, 3.0f);
  EXPECT_EQ(r->tesk_d, 0.5);
  EXPECT_FALSE(r->tesk_numbers.has_value()) << "absent optional fields keep their initial values";
}

TEST(TeskRecord, AbsentUnknownAndMismatchedFields) {
  // Missing optional fields keep their initial values.
  TeskOutputStream comm;
  comm.writeString(QStringLiteral("guid"), 0, true);
  comm.writeString(QStringLiteral(""), 1, true);
  comm.writeInt(1, 2);
  comm.writeInt(7, 4);
  comm.writeInt(0, 5);
  comm.writeString(QStringLiteral("12.5.0"), 6, true);
  auto header = SampleStatComm::fromData(comm.data());
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->tesk_iOsDigit, 32);
  EXPECT_EQ(header->tesk_sUin, QStringLiteral(""));
  EXPECT_EQ(header->tesk_iSupplyID, 7u);

  // A missing required field: no record.
  TeskOutputStream noGuid;
  noGuid.writeString(QStringLiteral(""), 1, true);
  EXPECT_EQ(SampleStatComm::fromData(noGuid.data()), nullptr);

  // An undeclared field in front of a declared one hides it.
  auto r = boundaryRecord();
  r->tesk_child = nullptr;
  QByteArray bytes = r->toData().value();
  TeskOutputStream tail;
  tail.writeInt(1, 18);  // unknown
  tail.writeObject(AllKinds::object(), 200, true);
  auto back = AllKinds::fromData(bytes + tail.data());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->tesk_child, nullptr);

  // A value of another kind than the field's: no record.
  TeskOutputStream wrong;
  for (int tag = 0; tag < 10; ++tag) wrong.writeInt(1, tag);
  wrong.writeInt(5, 10);  // the string field holds a number
  EXPECT_EQ(AllKinds::fromData(wrong.data()), nullptr);
  TeskOutputStream mapForList;
  for (int tag = 0; tag < 10; ++tag) mapForList.writeInt(1, tag);
  mapForList.writeDictionary({}, 13, true);  // a map where a list is declared
  EXPECT_EQ(AllKinds::fromData(mapForList.data()), nullptr);

  // No data or empty data gives no record.
  EXPECT_EQ(SampleStat::fromData(QByteArray()), nullptr);
  EXPECT_EQ(SampleStat::fromData(QByteArray("", 0)), nullptr);
}

TEST(TeskRecord, NestedRecordsSteppedOverToTheirOwnEnd) {
  // "0A 0B" gives a fresh instance without unpacking it.
  Counting::unpacks = 0;
  auto fresh = TeskInputStream::streamWithData(hex("0A0B"))->readObject(0, true, Counting::staticTeskClass());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(std::static_pointer_cast<Counting>(fresh)->value, -1);
  EXPECT_EQ(Counting::unpacks, 0);

  // Elements of a list carry fields the reader does not know: each is stepped over up to
  // its own end (nested records, maps, lists, buffers, strings included).
  TeskOutputStream extra;
  extra.writeInt(8131, 0);
  extra.writeInt(1000, 1);
  extra.writeObject(AllKinds::object(), 9, true);
  extra.writeDictionary({{QStringLiteral("k"), QVariantList{QVariant::fromValue(1)}}}, 10, true);
  extra.writeData(hex("0B0B0B"), 11, true);
  extra.writeString(QString(300, QLatin1Char('z')), 12, true);
  extra.writeDouble(1.0, 200);
  QByteArray element = hex("0A") + extra.data() + hex("0B");
  TeskOutputStream s;
  s.writeObject(SampleStatComm::object(), 0, true);
  s.writeTag(21, 9);
  s.writeInt(2, 0);
  QByteArray bytes = s.data() + element + element;
  auto stat = SampleStat::fromData(bytes);
  ASSERT_NE(stat, nullptr);
  ASSERT_EQ(stat->tesk_vProtocols_Function->size(), 2);
  for (const QVariant& v : *stat->tesk_vProtocols_Function) {
    auto e = std::static_pointer_cast<SampleStatEntry>(v.value<TeskObjectPtr>());
    EXPECT_EQ(e->tesk_iProtocol, 8131u);
    EXPECT_EQ(e->tesk_iKey, 1000u);
  }
}

TEST(TeskRecord, FieldTablesFromDeclarationNames) {
  auto table = Underscored::staticTeskClass().propertyTable();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->size(), 1u);
  const TeskPropertyInfo& row = table->at(3);
  EXPECT_EQ(row.name, QStringLiteral("tesk_other")) << "the later declaration of tag 3 wins";
  EXPECT_EQ(row.flag, 1);

  auto underscored = Underscored::staticTeskClass().declarations()[0];
  EXPECT_EQ(underscored.declaration, QStringLiteral("teskv2_p_3_o_s_Value_I"));
  // The first declaration alone:
  const TeskClass& only = TeskClass::define("UnderscoredOnly", &TeskObjectV2::staticTeskClass(), nullptr,
                                            nullptr, [] {
                                              return std::vector<TeskFieldDeclaration>{teskField(
                                                  "teskv2_p_3_o_s_Value_I", &Underscored::tesk_s_Value_I)};
                                            });
  const TeskPropertyInfo& first = only.propertyTable()->at(3);
  EXPECT_EQ(first.tag, 3);
  EXPECT_EQ(first.flag, 0);
  EXPECT_EQ(first.name, QStringLiteral("tesk_s_Value_I"));
  EXPECT_EQ(first.type, QStringLiteral("i"));

  const TeskPropertyInfo& attrs = UniAttribute::staticTeskClass().propertyTable()->at(0);
  EXPECT_EQ(attrs.name, QStringLiteral("tesk_uniAttributes"));
  EXPECT_EQ(attrs.type, QStringLiteral("@\"NSDictionary\""));
  ASSERT_NE(attrs.ext, nullptr);
  EXPECT_EQ(attrs.ext->description(), QStringLiteral("<NSString, TeskPair>"));
  EXPECT_EQ(attrs.ext->value.pair()->description(), QStringLiteral("<NSString, NSData>"));
  EXPECT_EQ(attrs.description(),
            QStringLiteral("{\n    tag      : 0\n    required : 1\n    name     : tesk_uniAttributes\n"
                           "    type     : @\"NSDictionary\"\n    ext      : <NSString, TeskPair>\n}\n"));
  EXPECT_EQ(TeskPair::pairWithValue(TeskClass::number())->description(), QStringLiteral("<(null), NSNumber>"));

  EXPECT_EQ(SampleStat::staticTeskClass().teskPropertiesWithEncodedTypes(),
            (QMap<QString, QString>{
                {QStringLiteral("teskv2_p_0_r_stComm"), QStringLiteral("@\"ZRSTStatComm\"")},
                {QStringLiteral("teskv2_p_21_o_vProtocols_Function__b0x9i_VOZRSTStatProtocol_Function"),
                 QStringLiteral("@\"NSArray\"")}}));
  EXPECT_EQ(SampleStat::staticTeskClass().teskType(), QStringLiteral("HV.STStat"));
  EXPECT_EQ(SampleStat::object()->teskType(), QStringLiteral("HV.STStat"));
  EXPECT_TRUE(AllKinds::object()->teskType().isNull());
  auto ref = SampleStat::object()->teskRefObject();
  EXPECT_EQ(ref, SampleStat::object()->teskRefObject());
  EXPECT_NE(ref, nullptr);
}

TEST(TeskRecord, ElementKindTexts) {
  struct Case {
    const char* ext;
    bool valid;
  } cases[] = {
      {"M09ONSStringONSData", true},
      {"M09ONSStringM09ONSStringONSData", true},
      {"VOZRSTStatProtocol_Function", true},
      {"VVONSNumber", true},
      {"ONSString", false},          // not a container
      {"XONSString", false},         // unknown form
      {"M9ONSStringONSData", false},  // one digit
      {"M50ONSStringONSData", false}, // key longer than the text
      {"VONoSuchClass", false},
      {"V", false},
      {"", false},
  };
  SampleStatEntry::staticTeskClass();
  for (const Case& c : cases)
    EXPECT_EQ(TeskClass::pairFromExtStr(QString::fromLatin1(c.ext)) != nullptr, c.valid) << c.ext;
  QString longExt = QStringLiteral("V");
  while (longExt.size() < 120) longExt += QLatin1Char('V');
  EXPECT_NE(TeskClass::pairFromExtStr(longExt + QStringLiteral("ONSData")), nullptr);  // 127
  EXPECT_EQ(TeskClass::pairFromExtStr(longExt + QStringLiteral("VONSData")), nullptr);  // 128
}

TEST(TeskRecord, FaultyDeclarationsMakeTheClassUnusable) {
  auto check = [](const TeskClass& cls, TeskObjectPtr record, const char* what) {
    EXPECT_EQ(cls.propertyTable(), nullptr) << what;
    EXPECT_FALSE(record->toData().has_value()) << what;
    EXPECT_EQ(TeskObject::fromData(hex("0001"), cls), nullptr) << what;
  };
  check(FaultyInt<kTooFewParts>::staticTeskClass(), std::make_shared<FaultyInt<kTooFewParts>>(),
        "fewer than five parts");
  check(FaultyInt<kTagTooLarge>::staticTeskClass(), std::make_shared<FaultyInt<kTagTooLarge>>(),
        "tag above 255");
  check(Unsigned64::staticTeskClass(), Unsigned64::object(), "unsigned 64-bit field");
}

TEST(TeskRecord, DescriptionIndentsNestedRecords) {
  auto stat = SampleStat::object();
  stat->tesk_stComm->tesk_sGuid = QStringLiteral("G");
  const QString text = stat->description();
  EXPECT_TRUE(text.startsWith(QStringLiteral("\r{\r    teskv2_p_0_r_stComm: \r    {\r")));
  EXPECT_TRUE(text.contains(QStringLiteral("\r        teskv2_p_0_r_sGuid: G\r")));
  EXPECT_TRUE(text.contains(QStringLiteral("        teskv2_p_8_o_iOsDigit: 32\r")));
  EXPECT_TRUE(text.contains(QStringLiteral("    teskv2_p_21_o_vProtocols_Function__b0x9i_VOZRSTStatProtocol_Function: (null)\r")));
  EXPECT_TRUE(text.endsWith(QStringLiteral("\r}\r")));
  EXPECT_EQ(stat->description(), text) << "the indentation level returns to zero";
}

TEST(TeskRecord, SelfReferenceIsRefusedNotOverflowed) {
  auto r = AllKinds::object();
  r->tesk_child = r;
  EXPECT_FALSE(r->toData().has_value());
  r->tesk_child = nullptr;
}

TEST(TeskEnumHelper, NamesAndValues) {
  ColourHelper h;
  EXPECT_EQ(h.eto_s(1), QStringLiteral("RED"));
  EXPECT_TRUE(h.eto_s(9).isNull());
  EXPECT_EQ(h._stoe(QStringLiteral("GREEN")), 2);
  EXPECT_EQ(h._stoe(QStringLiteral("BLUE")), TeskEnumHelper::kNone);
  EXPECT_TRUE(TeskEnumHelper::isTeskEnumStringEqual(QStringLiteral("ab"), QStringLiteral("ab")));
  EXPECT_FALSE(TeskEnumHelper::isTeskEnumStringEqual(QStringLiteral("ab"), QStringLiteral("ba")));
  EXPECT_FALSE(TeskEnumHelper::isTeskEnumStringEqual(QStringLiteral("ab"), QStringLiteral("abc")));
}
