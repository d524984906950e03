// Replays the reader's fuzz corpus and a bounded, seeded set of mutations of it through the
// fuzz entry, so every build exercises what the fuzzer found and some of what it might.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <random>

#include "crashreporter/serial/DxlPkg.h"
#include "crashreporter/serial/RequestPacket.h"
#include "support/TestEnvironment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<analyticsvob::Bytes> corpus() {
  std::vector<analyticsvob::Bytes> out;
  QDir dir(kavro::testing::sourceDir() + "/crashreporter/serial/corpus");
  for (const QString& name : dir.entryList(QDir::Files)) {
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::ReadOnly)) continue;
    QByteArray b = f.read(1 << 20);
    out.emplace_back(b.begin(), b.end());
  }
  return out;
}

TEST(CrashSerialFuzzReplay, CorpusAndItsMutationsAreReadSafely) {
  auto seeds = corpus();
  ASSERT_GE(seeds.size(), 3u) << "the corpus folder is missing";
  std::mt19937 rng(31);
  testing::internal::CaptureStdout();
  for (const auto& seed : seeds) {
    LLVMFuzzerTestOneInput(seed.data(), seed.size());
    for (int round = 0; round < 300; ++round) {
      auto m = seed;
      int edits = 1 + int(rng() % 4);
      for (int e = 0; e < edits && !m.empty(); ++e) {
        size_t at = rng() % m.size();
        switch (rng() % 4) {
          case 0: m[at] ^= uint8_t(1u << (rng() % 8)); break;
          case 1: m[at] = uint8_t(rng()); break;
          case 2: m.resize(at); break;
          default: m.insert(m.begin() + long(at), uint8_t(rng())); break;
        }
      }
      LLVMFuzzerTestOneInput(m.data(), m.size());
    }
  }
  testing::internal::GetCapturedStdout();
}

TEST(CrashSerialFuzzReplay, CorpusHoldsAStrategyReplyTheReaderAccepts) {
  // The first seed is a whole reply: envelope, response header and a strategy.
  auto seeds = corpus();
  ASSERT_FALSE(seeds.empty());
  analyticsvob::RequestPacket p;
  p.decode(seeds[0].data(), seeds[0].size());
  dxl::ResponsePkg r;
  p.get("resp", r);
  EXPECT_EQ(r.cmd, 510);
  analyticsvob::TeskInputStream in(r.sBuffer);
  dxl::StrategyPkg s;
  s.readFrom(in);
  EXPECT_EQ(s.valueMap.at("isMerge"), "true");
}

}  // namespace
