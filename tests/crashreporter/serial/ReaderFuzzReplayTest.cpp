// The reader's fuzz corpus (tests/fuzz/crashreporter_reader, replayed by fuzz.crashreporter_reader)
// starts from real replies: its first seed is one the reader accepts whole.
#include <gtest/gtest.h>

#include <QFile>

#include "crashreporter/serial/DxlPkg.h"
#include "crashreporter/serial/RequestPacket.h"
#include "support/TestEnvironment.h"

namespace {

TEST(CrashSerialFuzzCorpus, FirstSeedIsAStrategyReplyTheReaderAccepts) {
  QFile f(kavro::testing::sourceDir() + "/fuzz/crashreporter_reader/corpus/0-strategy-reply");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the corpus seed is missing";
  const QByteArray b = f.read(1 << 20);
  const analyticsvob::Bytes seed(b.begin(), b.end());
  analyticsvob::RequestPacket p;
  p.decode(seed.data(), seed.size());
  dxl::ResponsePkg r;
  p.get("resp", r);
  EXPECT_EQ(r.cmd, 510);
  analyticsvob::TeskInputStream in(r.sBuffer);
  dxl::StrategyPkg s;
  s.readFrom(in);
  EXPECT_EQ(s.valueMap.at("isMerge"), "true");
}

}  // namespace
