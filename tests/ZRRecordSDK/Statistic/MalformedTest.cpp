// Malformed data: every failure gives no record (or, for a wrong envelope length prefix, the
// named exception), never a crash, an over-read or an allocation the data cannot back.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QFile>

#include "SampleRecords.h"
#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/TeskAttributes.h"
#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/TeskErrors.h"
#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/TeskOutputStream.h"
#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/UniPacket.h"

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

QByteArray statBytes() {
  QVariantList values;
  for (int i = 0; i < 25; ++i) values.append(QVariant::fromValue(quint64(i * 1000)));
  return filledSampleStat(values)->toData().value();
}

// The packet with its prefix set to the data's own length, so only its body is judged.
QByteArray framed(QByteArray bytes) {
  const quint32 n = quint32(bytes.size());
  if (bytes.size() >= 4)
    for (int i = 0; i < 4; ++i) bytes[i] = char(n >> (24 - 8 * i));
  return bytes;
}

// Caps the process's address space a little above what it uses now, for the life of the
// object: a decoder that believed a length in the data would fail to allocate.
class AddressSpaceCap {
 public:
  explicit AddressSpaceCap(long extraMiB) {
    getrlimit(RLIMIT_AS, &old_);
    QFile statm(QStringLiteral("/proc/self/statm"));
    statm.open(QIODevice::ReadOnly);
    const long pages = statm.readAll().split(' ').value(0).toLong();
    rlimit cap = old_;
    cap.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(extraMiB) * 1024 * 1024;
    active_ = pages > 0 && setrlimit(RLIMIT_AS, &cap) == 0;
  }
  ~AddressSpaceCap() { setrlimit(RLIMIT_AS, &old_); }
  bool active() const { return active_; }

 private:
  rlimit old_{};
  bool active_ = false;
};

}  // namespace

TEST(Malformed, EveryTruncationOfARecordFails) {
  const QByteArray full = statBytes();
  ASSERT_NE(SampleStat::fromData(full), nullptr);
  // The header record alone is a complete record (its list is optional).
  const qsizetype headerEnd = full.indexOf(hex("F91500"));
  ASSERT_GT(headerEnd, 0);
  for (qsizetype n = 0; n < full.size(); ++n) {
    auto r = SampleStat::fromData(full.left(n));
    if (n == headerEnd)
      EXPECT_NE(r, nullptr);
    else
      EXPECT_EQ(r, nullptr) << "prefix of " << n << " bytes";
  }
}

TEST(Malformed, EveryTruncationOfAnEnvelopeFails) {
  auto p = UniPacket::packet();
  p->sServantName = QStringLiteral("hvpcstat");
  p->sFuncName = QStringLiteral("stat");
  p->putDataAttr(QStringLiteral("crypt"), statBytes());
  const QByteArray full = p->toData().value();
  for (qsizetype n = 0; n < full.size(); ++n) {
    const QByteArray cut = full.left(n);
    if (n >= 4) {
      EXPECT_THROW(UniPacket::fromData(cut), QuibSerializableException) << n;
    }
    EXPECT_EQ(UniPacket::fromData(framed(cut)), nullptr) << n;
  }
  EXPECT_NE(UniPacket::fromData(full), nullptr);
}

TEST(Malformed, TableOfBadRecords) {
  // A valid entry is 0A 01 1F C3 11 03 E8 ... 0B inside the list; each case breaks one thing.
  const QByteArray header = SampleStatComm::object()->toData().value();
  const QByteArray head = hex("0A") + header + hex("0B");
  struct Case {
    const char* what;
    QByteArray data;
  } cases[] = {
      {"type 14 head", head + hex("FE15")},
      {"type 15 head inside the header", hex("0A0F0B")},
      {"list of another type", head + hex("F815000C")},
      {"list count past the end", head + hex("F91502 7FFFFFFF 0A0B")},
      {"list count of another tag", head + hex("F915 1001 0A0B")},
      {"element that is not a record", head + hex("F91500010001")},
      {"element record never closed", head + hex("F91500010A0C1C")},
      {"string claiming 4 GiB", hex("0A07FFFFFFF0") + header.mid(2) + hex("0B")},
      {"string longer than the data", hex("0A0610616263")},
      {"data ends inside a two-byte head", hex("0A") + header + hex("F0")},
      {"unknown byte buffer with a bad element head", head.left(head.size() - 1) + hex("FD1E01020B")},
      {"unknown byte buffer claiming 2 GiB", head.left(head.size() - 1) + hex("FD1E00027FFFFFFF0B")},
      {"unknown string claiming 4 GiB", head.left(head.size() - 1) + hex("F71EFFFFFFFF0B")},
      {"unknown map count of another tag", head.left(head.size() - 1) + hex("F81E10010B")},
      {"unknown field of type 15", head.left(head.size() - 1) + hex("FF1E0B")},
      {"unknown fields never closed", head.left(head.size() - 1) + hex("FA1E0A0A0B0B")},
      {"empty data", QByteArray("", 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(SampleStat::fromData(c.data), nullptr) << c.what;
}

TEST(Malformed, TableOfBadEnvelopes) {
  const QByteArray good = framed(hex("00000000 1002 2C 3C 4103E8 5600 6600 7D000002080C 8C 980C A80C"));
  ASSERT_NE(UniPacket::fromData(good), nullptr);
  struct Case {
    const char* what;
    QByteArray data;
  } cases[] = {
      {"version missing", hex("00000000 2C 3C 4103E8 5600 6600 7D000002080C 8C 980C A80C")},
      {"servant name a number", hex("00000000 1002 2C 3C 4103E8 5001 6600 7D000002080C 8C 980C A80C")},
      {"buffer length past the end", hex("00000000 1002 2C 3C 4103E8 5600 6600 7D00027FFFFFFF")},
      {"attribute map count past the end", hex("00000000 1002 2C 3C 4103E8 5600 6600 7D000005 08027FFFFFFF 8C 980C A80C")},
      {"attribute value not a map", hex("00000000 1002 2C 3C 4103E8 5600 6600 7D000008 0800010600 1600 8C 980C A80C")},
      {"attribute key not a string", hex("00000000 1002 2C 3C 4103E8 5600 6600 7D000007 080001000116 00 8C 980C A80C")},
      {"context value a number", hex("00000000 1002 2C 3C 4103E8 5600 6600 7D000002080C 8C 98000106016110 01 A80C")},
      {"status missing", hex("00000000 1002 2C 3C 4103E8 5600 6600 7D000002080C 8C 980C")},
      {"garbage", hex("00000000 FFFFFFFFFFFF")},
  };
  for (const Case& c : cases) EXPECT_EQ(UniPacket::fromData(framed(c.data)), nullptr) << c.what;
}

TEST(Malformed, NestingDeeperThanAnyRecordIsRefused) {
  // A chain of records inside records through AllKinds' own child field.
  auto chain = [](int levels) {
    QByteArray bytes;
    for (int i = 0; i < levels; ++i) bytes += hex("0C1C2C3C4C5C6C7C8C9C FAC8");
    bytes += hex("0C1C2C3C4C5C6C7C8C9C");
    bytes += QByteArray(levels, '\x0B');
    return bytes;
  };
  auto ten = AllKinds::fromData(chain(10));
  ASSERT_NE(ten, nullptr);
  int depth = 0;
  for (auto r = ten; r->tesk_child; r = r->tesk_child) ++depth;
  EXPECT_EQ(depth, 10);
  EXPECT_EQ(AllKinds::fromData(chain(100000)), nullptr);

  // Deep nesting inside fields the reader steps over.
  const QByteArray header = SampleStatComm::object()->toData().value();
  QByteArray deep = hex("0A") + header + hex("FA1E") + QByteArray(100000, '\x0A') + QByteArray(100001, '\x0B') + hex("0B");
  EXPECT_EQ(SampleStat::fromData(deep), nullptr);

  // Nested lists as attribute values.
  QByteArray lists = hex("09000109000109 0001");
  for (int i = 0; i < 100000; ++i) lists += hex("090001");
  auto p = UniPacket::packet();
  p->attributes().setAttrValue(lists, QStringLiteral("deep"), QStringLiteral("list"));
  auto back = UniPacket::fromData(p->toData().value());
  ASSERT_NE(back, nullptr);
  EXPECT_FALSE(TeskAttributes::arrayWithName(QStringLiteral("deep"), back->attributes(),
                                             std::shared_ptr<const TeskPair>(TeskPair::pairWithValue(
                                                 TeskClass::number())))
                   .has_value());
}

TEST(Malformed, LengthsInTheDataNeverDriveAllocations) {
  AddressSpaceCap cap(256);
  ASSERT_TRUE(cap.active());
  const QByteArray header = SampleStatComm::object()->toData().value();
  const QByteArray claims[] = {
      hex("0A07FFFFFFFF") + QByteArray(64, 'a'),                                // string of 4 GiB
      hex("0A") + header + hex("F915027FFFFFFF") + QByteArray(64, '\x0C'),       // 2^31 elements
      hex("0A") + header + hex("FD1E00027FFFFFFF") + QByteArray(64, '\x00'),     // 2 GiB buffer
      hex("0A") + header + hex("F81E027FFFFFFF") + QByteArray(64, '\x0C'),       // 2^31 entries
  };
  for (const QByteArray& bytes : claims) EXPECT_EQ(SampleStat::fromData(bytes), nullptr);
  const QByteArray envelope = framed(hex("00000000 1002 2C 3C 4103E8 5600 6600 7D0002 7FFFFFFF") + QByteArray(64, '\x0C'));
  EXPECT_EQ(UniPacket::fromData(envelope), nullptr);
}
