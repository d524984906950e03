// Encode and decode throughput of a statistics-sized record (a header and 25 key/value
// entries), alone and as a whole upload: record, DES, envelope; and the reply check.
#include <benchmark/benchmark.h>

#include "support/BenchMain.h"

#include "SampleRecords.h"
#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/TeskAttributes.h"
#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/UniPacket.h"
#include "Statistic/QUIB/common/CCCrypt/DataCCCrypt.h"

namespace {

// Times three stages of the same work on one fixed record: encoding it, decoding it, and wrapping
// its encrypted bytes in a packet. A fourth benchmark decodes a small reply packet and reads its
// return code. Inputs are built before each timed loop, and BENCHMARK registers each function for
// main to run.
std::shared_ptr<SampleStat> statRecord() {
  QVariantList values;
  // Entry 15 is the one string; the others are numbers from 1 (i = 0) to 889 (i = 24).
  for (int i = 0; i < 25; ++i)
    values.append(i == 15 ? QVariant(QStringLiteral("appstore"))
                          : QVariant::fromValue(quint64(i * 37 + 1)));
  return filledSampleStat(values);
}

// Latin-1 maps each of the eight bytes to one character, so bytes above 0x7f survive as single
// characters.
const QString kKey = QString::fromLatin1(QByteArray::fromHex("a4193fd2076bce58"));

QByteArray upload(SampleStat& record) {
  auto packet = UniPacket::packet();
  packet->sServantName = QStringLiteral("hvpcstat");
  packet->sFuncName = QStringLiteral("stat");
  // The record is encoded first, then encrypted, and the result must be in the packet before the
  // packet itself is encoded.
  packet->putDataAttr(QStringLiteral("crypt"), DataCCCrypt::Lum_desWithKey(*record.toData(), kKey));
  return *packet->toData();
}

void BM_EncodeStatRecord(benchmark::State& state) {
  auto record = statRecord();
  size_t bytes = 0;
  for (auto _ : state) {
    auto data = record->toData();
    bytes += size_t(data->size());
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(int64_t(bytes));
  state.SetItemsProcessed(state.iterations());
  // Encoded once more after the loop, so reading the size adds nothing to the measured time.
  state.counters["record_bytes"] = double(record->toData()->size());
}
BENCHMARK(BM_EncodeStatRecord);

void BM_DecodeStatRecord(benchmark::State& state) {
  // A copy rather than a reference, because the temporary record and its encoded result are gone
  // after this statement.
  const QByteArray data = *statRecord()->toData();
  for (auto _ : state) {
    auto record = SampleStat::fromData(data);
    if (!record) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeStatRecord);

void BM_EncodeUpload(benchmark::State& state) {
  auto record = statRecord();
  size_t bytes = 0;
  for (auto _ : state) {
    // Each pass repeats the record's encoding too, so this time includes what BM_EncodeStatRecord
    // measures alone.
    QByteArray data = upload(*record);
    bytes += size_t(data.size());
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(int64_t(bytes));
  state.SetItemsProcessed(state.iterations());
  state.counters["envelope_bytes"] = double(upload(*record).size());
}
BENCHMARK(BM_EncodeUpload);

void BM_DecodeReply(benchmark::State& state) {
  auto reply = UniPacket::packet();
  reply->sServantName = QStringLiteral("hvpcstat");
  reply->sFuncName = QStringLiteral("stat");
  TeskAttributes::setInt(0, reply->attributes(), QStringLiteral(""));
  const QByteArray data = *reply->toData();
  for (auto _ : state) {
    auto packet = UniPacket::fromData(data);
    // Using the return code as the sink keeps the compiler from dropping the lookup.
    benchmark::DoNotOptimize(packet->getReturnCode());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeReply);

}  // namespace

int main(int argc, char** argv) { return kavro::bench::runBenchmarks(argc, argv); }
