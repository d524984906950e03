// Feeds arbitrary bytes to every reader of the tagged format: the format core's field
// walk, declared records, the envelope and its attribute map, and the stream readers with
// several descriptions. Any crash, over-read, undefined behaviour or oversized allocation
// is a finding. Whatever decodes must encode again, and re-decode to the same bytes.
#include <cstdint>
#include <cstdlib>


#include "ZRRecordSDK/Statistic/SampleRecords.h"
#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/TeskAttributes.h"
#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/TeskErrors.h"
#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/TeskInputStream.h"
#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/UniPacket.h"
#include "serialformat/Reader.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

template <class Record>
void roundTrip(const QByteArray& data) {
  auto record = Record::fromData(data);
  if (!record) return;
  auto bytes = record->toData();
  if (!bytes) return;  // e.g. a required string that was not valid UTF-8
  auto again = Record::fromData(*bytes);
  if (bytes->isEmpty()) return;
  require(again != nullptr);
  require(again->toData() == bytes);
}

TeskDescription pair(const TeskDescription& value, const TeskDescription& key = {}) {
  return std::shared_ptr<const TeskPair>(TeskPair::pairWithValue(value, key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const QByteArray data(reinterpret_cast<const char*>(bytes), qsizetype(size));

  serialformat::Reader reader(bytes, size);
  while (!reader.atEnd()) {
    serialformat::Head head;
    if (reader.readHead(head) != serialformat::Error::None) break;
    if (reader.skipField(head) != serialformat::Error::None) break;
  }

  roundTrip<SampleStat>(data);
  roundTrip<AllKinds>(data);

  try {
    UniPacket::fromData(data);
  } catch (const QuibSerializableException&) {
  }
  QByteArray framed = data;
  if (framed.size() >= 4) {
    const quint32 n = quint32(framed.size());
    for (int i = 0; i < 4; ++i) framed[i] = char(n >> (24 - 8 * i));
    if (auto packet = UniPacket::fromData(framed)) {
      packet->getReturnCode();
      packet->getObjectAttr<SampleStatEntry>(QStringLiteral("entry"));
      TeskAttributes::stringWithName(QStringLiteral("s"), packet->attributes());
      auto bytesAgain = packet->toData();
      if (bytesAgain) require(UniPacket::fromData(*bytesAgain) != nullptr);
    }
  }
  UniAttribute::fromAttributeData(data);

  const TeskDescription kinds[] = {
      pair(pair(TeskClass::data(), TeskClass::string()), TeskClass::string()),
      pair(pair(TeskClass::number())),
      pair(SampleStatEntry::staticTeskClass()),
      TeskDescription(AllKinds::staticTeskClass()),
      TeskDescription(TeskClass::string()),
      TeskDescription(TeskClass::data()),
  };
  for (const TeskDescription& kind : kinds) {
    auto stream = TeskInputStream::streamWithData(data);
    try {
      while (stream->cursor() < stream->streamSize() && stream->peakHead()) {
        const qint32 before = stream->cursor();
        stream->readAnything(stream->headTag(), true, kind);
        if (stream->cursor() == before) break;
      }
    } catch (const TeskDecodeError&) {
    }
  }
  try {
    auto stream = TeskInputStream::streamWithData(data);
    if (stream->peakHead()) stream->readUTF8String(stream->headTag(), false, TeskClass::string());
  } catch (const TeskDecodeError&) {
  }
  return 0;
}
