// The crash-time record's run data (session events, scene) and the texts of its frames,
// threads and images.
#include "ReporterFixture.h"
#include "crashreporter/CaughtError.h"
#include "crashreporter/DxlCrashData.h"
#include "crashreporter/DxlCrashHandler.h"

namespace {

// Checks what the crash data keeps of a run's session events and scene values, how frames, threads
// and images turn into text, and that the stack collector looks up the same frames just once. The
// tests work on process-wide singletons, so the fixture resets the crash data, the collector and
// the handler both before and after a test, inside the base fixture's own set-up and tear-down.
// Values are read back through the same singletons, and refusals through the log the base fixture
// offers.
class CrashDataTest : public ReporterTest {
 protected:
  void SetUp() override {
    ReporterTest::SetUp();
    DxlCrashData::resetForTesting();
    DxlStackCollector::resetForTesting();
    DxlCrashHandler::resetForTesting();
  }
  void TearDown() override {
    DxlCrashData::resetForTesting();
    DxlStackCollector::resetForTesting();
    DxlCrashHandler::resetForTesting();
    ReporterTest::TearDown();
  }
};

TEST_F(CrashDataTest, SessionEventsKeepTheLatestHundredOfAtMost200Characters) {
  DxlCrashData* d = DxlCrashData::expData();
  // One character over the limit. Neither this nor the null string is kept, and the long one is
  // dropped whole instead of being cut.
  d->appendSessionEvent(QString(201, 'x'));
  d->appendSessionEvent(QString());
  EXPECT_TRUE(d->sessionEvents().isEmpty());
  d->appendSessionEvent(QString(200, 'y'));
  for (int i = 1; i <= 100; ++i) d->appendSessionEvent(QString::number(i));
  const QStringList events = d->sessionEvents();
  ASSERT_EQ(events.size(), 100);
  EXPECT_EQ(events.first(), "1") << "the 101st accepted event pushed out the first";
  EXPECT_EQ(events.last(), "100");
}

TEST_F(CrashDataTest, SceneValuesAreCheckedBeforeTheyAreKept) {
  DxlCrashData* d = DxlCrashData::expData();
  d->addSceneValue("v", "bad-key");
  EXPECT_TRUE(d->sceneData().isEmpty());
  EXPECT_TRUE(log().isEmpty()) << "a key of other characters is dropped without a word";
  d->addSceneValue("v", QString(51, 'k'));
  EXPECT_TRUE(logged("<WARN> DXL: string out of limit length for [" + QString(51, 'k') + ": v@]"));
  // The scene itself shares the map with the values, under C01, so it and the 14 keys k0 to k13
  // make 15, the limit.
  d->setScene("7");
  for (int i = 0; i < 14; ++i) d->addSceneValue("v", "k" + QString::number(i));
  EXPECT_EQ(d->sceneData().size(), 15);
  d->addSceneValue("v", "one");
  EXPECT_TRUE(logged("<WARN> DXL: scene key-value data size[15] out of limit count [15]"));
  EXPECT_FALSE(d->sceneData().contains("C03_one"));
  // A full scene keeps the values it holds too.
  d->addSceneValue("changed", "k0");
  // The new key "one" and the change to k0 were each refused with a line of their own.
  EXPECT_EQ(log().filter("out of limit count").size(), 2);
  EXPECT_EQ(d->sceneData().value("C03_k0"), "v");
  EXPECT_EQ(d->sceneData().value("C01"), "7");
}

TEST_F(CrashDataTest, FrameThreadAndImageTexts) {
  DxlThreadInfo t;
  t.threadIndex = 2;
  t.threadName = "worker";
  EXPECT_EQ(t.debugDescription(), "") << "a thread without frames";
  DxlCrashAddrInfo f;
  f.index = 1;
  f.addr = 4096;
  f.moduleName = "kavro";
  f.lineStr = "main + 4";
  t.threadStacks = {f};
  // This form gives the address in decimal, unlike getFullStackLine(), which writes it in
  // hexadecimal.
  EXPECT_EQ(f.description(), "1  kavro" + QString(32, ' ') + " 4096 main + 4");
  EXPECT_EQ(t.description(), "Thread 2 name: worker");
  EXPECT_EQ(t.debugDescription(), "\nThread 2 name: worker\nThread 2:\n" + f.description());
  DxlMachImageInfo img;
  img.base = 4096;
  img.size = 16;
  img.sname = "kavro";
  img.name = "/usr/bin/kavro";
  img.cpu = "x86_64";
  img.uuid = QString(32, 'a');
  // The second number is the end of the image, 4096 + 16 = 4112.
  EXPECT_EQ(img.description(), "4096 - 4112 kavro x86_64 <" + QString(32, 'a') + "> /usr/bin/kavro");
  EXPECT_EQ(img.debugDescription(), "Image Info: [" + img.description() + "]");
}

// Reports from one place, twice: the second finds every frame looked up already.
TEST_F(CrashDataTest, ThisProcessesFramesAreLookedUpOnce) {
  DxlStackCollector* collector = DxlStackCollector::sharedInstance();
  int afterFirst = 0;
  for (int i = 0; i < 2; ++i) {
    // Both rounds must raise from this same line, or the second would bring new return addresses
    // into the cache.
    CaughtError::errorWithException(std::runtime_error("again"), QString()).throwException();
    if (i == 0) afterFirst = collector->frameCache().size();
  }
  // Without this an empty cache would pass the comparison below.
  EXPECT_GT(afterFirst, 2);
  EXPECT_EQ(collector->frameCache().size(), afterFirst);
  auto e = DxlCrashHandler::sharedInstance()->getCurrExpObj();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->callStack().startsWith("0  ")) << "positions are the report's own" << e->callStack().toStdString();
  EXPECT_TRUE(e->callStack().contains("ThisProcessesFramesAreLookedUpOnce")) << e->callStack().toStdString();
}

}  // namespace
