// The share controller against a local store: names, links, the JPEG sent, and the order and
// number of the reports its delegate gets.
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>

#include "ShareTestSupport.h"
#include "share/ImageShareController.h"
#include "support/QueuedWork.h"

using namespace sharetest;
using kavro::testing::TestHttpServer;

namespace {

// Runs whole shares through one controller against a local HTTP server and compares what the
// delegate heard with what the server received. The fixture points the share entry at the server
// before a test shares anything, and the recorder notes the reports as short words in the order
// they come. Tests turn the event loop until a given number of words is there, then compare the
// exact list. Progress goes to a list of its own, so it does not disturb that count.
class Recorder : public QObject, public ImageShareDelegate {
 public:
  void networkNotAvailavle() override { calls << "offline"; }
  void beginUpload(const QString& url) override {
    calls << "begin";
    begun << url;
  }
  void uploadProgress(float p) override { progress << p; }
  void finishUpload(bool success, const QString& url) override {
    calls << (success ? "success" : "failure");
    finished << url;
  }
  QStringList calls, begun, finished;
  QList<float> progress;
};

platform::Image picture(int w, int h) {
  QImage pixels(w, h, QImage::Format_ARGB32_Premultiplied);
  pixels.fill(QColor(30, 60, 200));
  // Only the top left quarter turns red. At 320 x 200 that is x below 160 and y below 100, so the
  // share test can read (40, 40) as red and (280, 160) as blue, both well away from the colour
  // edge where JPEG blurs.
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) pixels.setPixelColor(x, y, QColor(220, 20, 20));
  return platform::Image(pixels);
}

class ImageShareControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.isRunning());
    server.setFallback([](const TestHttpServer::Seen&) {
      return TestHttpServer::Answer(200, storeReply(0), "application/json");
    });
    // The share host ends in a slash here, yet the expected link has a single slash before
    // "upload", so the tests also cover how the two are joined.
    configure(server.baseUrl(), QStringLiteral("http://share.example.test/"));
    controller.setDelegate(&recorder);
  }
  void TearDown() override {
    server.stop();
    platform::services::setForTesting({});
    ZoloManager::resetSharedInstanceForTesting();
  }
  // Waits for at least n reports, so an extra one does not hang the wait but shows up when the
  // exact list is compared.
  bool waitForCalls(int n) { return spinUntil([&] { return recorder.calls.size() >= n; }); }

  // Members are destroyed in reverse order, so the controller goes before the recorder it reports
  // to.
  TestHttpServer server;
  Recorder recorder;
  ImageShareController controller;
};

TEST_F(ImageShareControllerTest, ShareUploadsTheImageAsJpegUnderARandomNameAndReportsTheLink) {
  controller.uploadImage(picture(320, 200));
  ASSERT_TRUE(waitForCalls(2));
  EXPECT_EQ(recorder.calls, QStringList({"begin", "success"}));
  EXPECT_FALSE(controller.isRunning());

  const QString name = controller.fileName();
  EXPECT_TRUE(QRegularExpression("^[a-z]{32}\\.jpg$").match(name).hasMatch()) << name.toStdString();
  const QString link = "http://share.example.test/upload/index.html?image=" + server.baseUrl() + "/" + name;
  EXPECT_EQ(recorder.begun, QStringList{link});
  EXPECT_EQ(recorder.finished, QStringList{link});
  EXPECT_EQ(controller.shareUrl(), link);

  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_EQ(server.requests().first().path, kUploadPrefix + name);
  const QByteArray jpeg = uploadedFile(server.requests().first());
  ASSERT_TRUE(jpeg.startsWith("\xFF\xD8\xFF"));
  // ImageMagick's reading of the bytes: a 320 x 200 JPEG.
  QProcess identify;
  identify.start("identify", {"-format", "%m %w %h", "-"});
  ASSERT_TRUE(identify.waitForStarted());
  identify.write(jpeg);
  // End of input tells identify that the image it reads from "-" is complete; without it the
  // process would keep waiting.
  identify.closeWriteChannel();
  ASSERT_TRUE(identify.waitForFinished(60000));
  EXPECT_EQ(identify.readAllStandardOutput(), "JPEG 320 200");
  // At the highest quality the colours come back nearly exact.
  QImage back = QImage::fromData(jpeg, "JPEG");
  ASSERT_FALSE(back.isNull());
  const QColor red = back.pixelColor(40, 40), blue = back.pixelColor(280, 160);
  EXPECT_NEAR(red.red(), 220, 6);
  EXPECT_NEAR(red.blue(), 20, 6);
  EXPECT_NEAR(blue.blue(), 200, 6);
  EXPECT_NEAR(blue.red(), 30, 6);

  ASSERT_FALSE(recorder.progress.isEmpty());
  EXPECT_FLOAT_EQ(recorder.progress.last(), 1.0f);
}

TEST_F(ImageShareControllerTest, ASecondShareWhileTheFirstRunsDoesNothing) {
  controller.uploadImage(picture(64, 64));
  controller.uploadImage(picture(64, 64));
  ASSERT_TRUE(waitForCalls(2));
  // Until the worker queue has answered the second request's reachability test too.
  ASSERT_TRUE(kavro::testing::waitForQueuedWork());
  EXPECT_EQ(recorder.calls, QStringList({"begin", "success"}));
  EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ImageShareControllerTest, EveryUploadHasANewName) {
  controller.uploadImage(picture(16, 16));
  ASSERT_TRUE(waitForCalls(2));
  controller.uploadImage(picture(16, 16));
  // The recorder is not cleared between shares: two reports for the first and two for the second
  // make four.
  ASSERT_TRUE(waitForCalls(4));
  ASSERT_EQ(recorder.begun.size(), 2);
  EXPECT_NE(recorder.begun[0], recorder.begun[1]);
  EXPECT_EQ(recorder.finished, recorder.begun);
  ASSERT_EQ(server.requests().size(), 2);
  EXPECT_NE(server.requests()[0].path, server.requests()[1].path);
}

TEST_F(ImageShareControllerTest, AnImageWithoutPixelsIsIgnored) {
  controller.uploadImage(platform::Image());
  // No report is due, so there is nothing to count up to; the test lets the queued work run out
  // before it looks.
  ASSERT_TRUE(kavro::testing::waitForQueuedWork());
  EXPECT_TRUE(recorder.calls.isEmpty());
  EXPECT_FALSE(controller.isRunning());
}

TEST_F(ImageShareControllerTest, WithoutARouteToTheStoreOnlyTheNetworkReportComes) {
  // Replaces the address set in SetUp while the server keeps running, so its empty request list
  // shows that nothing was sent there.
  configure("http://255.255.255.255:9");
  controller.uploadImage(picture(16, 16));
  ASSERT_TRUE(waitForCalls(1));
  // The network test comes first, also for an image without pixels.
  controller.uploadImage(platform::Image());
  ASSERT_TRUE(waitForCalls(2));
  EXPECT_EQ(recorder.calls, QStringList({"offline", "offline"}));
  EXPECT_FALSE(controller.isRunning());
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ImageShareControllerTest, AFailedUploadReportsFailureWithoutALink) {
  server.setFallback([](const TestHttpServer::Seen&) {
    // The HTTP status is 200, so the refusal lies only in the code of the reply.
    return TestHttpServer::Answer(200, storeReply(-177, "ERROR_CMD_FILE_EXISTS"), "application/json");
  });
  controller.uploadImage(picture(16, 16));
  ASSERT_TRUE(waitForCalls(2));
  EXPECT_EQ(recorder.calls, QStringList({"begin", "failure"}));
  // One empty string, not an empty list: the end is reported, but without a link.
  EXPECT_EQ(recorder.finished, QStringList{QString()});
  EXPECT_FALSE(controller.isRunning());
}

TEST_F(ImageShareControllerTest, AnOlderUploadEndingAfterANewerShareStartedIsNotReported) {
  // The first upload hangs until the server stops; the user closes its window (running ends)
  // and shares again.
  std::atomic_int seen{0};
  server.setFallback([&seen](const TestHttpServer::Seen&) {
    if (seen++ == 0) return TestHttpServer::Answer::hanging();
    return TestHttpServer::Answer(200, storeReply(0), "application/json");
  });
  controller.uploadImage(picture(16, 16));
  ASSERT_TRUE(waitForCalls(1));
  // The second share may start only once the first request has reached the server; otherwise the
  // second could take the hanging answer.
  ASSERT_TRUE(spinUntil([&] { return seen.load() == 1; }));
  controller.setIsRunning(false);
  controller.uploadImage(picture(16, 16));
  ASSERT_TRUE(waitForCalls(3));
  EXPECT_EQ(recorder.calls, QStringList({"begin", "begin", "success"}));
  EXPECT_EQ(recorder.finished, QStringList{recorder.begun[1]});
  // The hanging exchange now ends in an error: it belongs to the closed share.
  server.stop();
  ASSERT_TRUE(kavro::testing::waitForQueuedWork());
  EXPECT_EQ(recorder.calls.size(), 3);
}

}  // namespace
