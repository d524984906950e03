// Opening image files on a worker: the main thread goes on while an image decodes, a small
// window says which file is opening, and the result comes back on the main thread.
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <QLabel>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "EditWindowFixture.h"
#include "editwindow/ImageFileOpener.h"
#include "platform/graphics/ImageIO.h"

using edittest::EditWindowTest;

namespace {

// Noise decodes slowly enough (a few tenths of a second) to watch the main thread meanwhile.
QString writeNoisePng(const QString& path, QSize size) {
  QImage pixels(size, QImage::Format_RGB32);
  QRandomGenerator rng(7);
  for (int y = 0; y < size.height(); ++y) {
    auto* row = reinterpret_cast<quint32*>(pixels.scanLine(y));
    for (int x = 0; x < size.width(); ++x) row[x] = 0xff000000u | rng.generate();
  }
  EXPECT_TRUE(platform::imageio::write(platform::Image(pixels), path, platform::BitmapFileType::PNG));
  return path;
}

struct Result {
  bool done = false;
  platform::Image image;
  QString path, error;
  bool onMainThread = false;
};

ImageFileOpener::Done record(Result& r) {
  return [&r](const platform::Image& image, const QString& path, const QString& error) {
    r = {true, image, path, error, QThread::currentThread() == QCoreApplication::instance()->thread()};
  };
}

}  // namespace

TEST_F(EditWindowTest, AnImageDecodesWhileTheMainThreadGoesOn) {
  QTemporaryDir dir;
  const QString big = writeNoisePng(dir.filePath("big.png"), QSize(3000, 3000));
  Result result;
  ImageFileOpener::open({big}, nullptr, record(result));
  EXPECT_FALSE(result.done);
  EXPECT_EQ(ImageFileOpener::openingCount(), 1);
  // Work queued behind the open runs before the decoded image comes back.
  bool ranFirst = false;
  QMetaObject::invokeMethod(qApp, [&] { ranFirst = !result.done; }, Qt::QueuedConnection);

  // A moment later a window says what is opening, without taking the focus.
  EXPECT_EQ(ImageFileOpener::indicator(), nullptr);
  clock.advance(ImageFileOpener::kIndicatorDelay);
  ASSERT_NE(ImageFileOpener::indicator(), nullptr);
  EXPECT_TRUE(ImageFileOpener::indicator()->isVisible());
  EXPECT_TRUE(ImageFileOpener::indicator()->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(ImageFileOpener::indicatorLabel()->text(), QStringLiteral("正在打开“big.png”…"));

  ASSERT_TRUE(QTest::qWaitFor([&] { return result.done; }, 30000));
  EXPECT_TRUE(ranFirst);
  EXPECT_TRUE(result.onMainThread);
  EXPECT_EQ(result.path, big);
  EXPECT_EQ(result.image.pixelSize(), QSize(3000, 3000));
  EXPECT_EQ(result.image.qimage().format(), QImage::Format_RGB32);
  EXPECT_EQ(ImageFileOpener::openingCount(), 0);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(ImageFileOpener::indicator(), nullptr);
}

TEST_F(EditWindowTest, TheFirstFileThatDecodesOpensElseTheLastReasonComesBack) {
  QTemporaryDir dir;
  QFile fake(dir.filePath("fake.png"));
  ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
  fake.write("\x89PNG\r\n\x1a\n and then nothing");
  fake.close();
  QImage red(6, 4, QImage::Format_ARGB32_Premultiplied);
  red.fill(Qt::red);
  const QString good = dir.filePath("red.png");
  ASSERT_TRUE(platform::imageio::write(platform::Image(red), good, platform::BitmapFileType::PNG));

  Result first;
  ImageFileOpener::open({fake.fileName(), good}, nullptr, record(first));
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.done; }, 10000));
  EXPECT_EQ(first.path, good);
  EXPECT_EQ(first.image.pixelSize(), QSize(6, 4));

  Result none;
  ImageFileOpener::open({good + ".gone", fake.fileName()}, nullptr, record(none));
  ASSERT_TRUE(QTest::qWaitFor([&] { return none.done; }, 10000));
  EXPECT_TRUE(none.image.isNull());
  EXPECT_EQ(none.path, fake.fileName());
  EXPECT_TRUE(none.error.contains("fake.png")) << none.error.toStdString();
  // Quick opens never showed the window.
  EXPECT_EQ(ImageFileOpener::indicator(), nullptr);

  // The error box names the file and gives the reason.
  ImageFileOpener::showOpenError(none.path, none.error);
  QPointer<QMessageBox> box;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "kavroOpenFileError" && w->isVisible()) box = qobject_cast<QMessageBox*>(w);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("无法打开“fake.png”。"));
  // The reason in the program's language, with no English from the layers below.
  EXPECT_FALSE(box->informativeText().contains(QRegularExpression("[A-Za-z]"))) << box->informativeText().toStdString();
  // It blocks nothing: no modal window while it shows.
  EXPECT_EQ(box->windowModality(), Qt::NonModal);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // A second bad file while it shows joins the same alert.
  ImageFileOpener::showOpenError(dir.filePath("gone.jpg"), QString("gone.jpg: ") + std::strerror(ENOENT));
  int boxes = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) boxes += w->objectName() == "kavroOpenFileError" && w->isVisible();
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(box->text(), QStringLiteral("无法打开 2 个文件。"));
  EXPECT_TRUE(box->informativeText().contains(QStringLiteral("“gone.jpg”：文件不存在。"))) << box->informativeText().toStdString();
  EXPECT_TRUE(box->informativeText().contains(QStringLiteral("“fake.png”："))) << box->informativeText().toStdString();

  // Return dismisses it.
  box->activateWindow();
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !box || !box->isVisible(); }, 3000));
}

TEST_F(EditWindowTest, NoAnswerReachesAContextThatIsGone) {
  QTemporaryDir dir;
  QImage red(6, 4, QImage::Format_ARGB32_Premultiplied);
  red.fill(Qt::red);
  const QString good = dir.filePath("red.png");
  ASSERT_TRUE(platform::imageio::write(platform::Image(red), good, platform::BitmapFileType::PNG));
  Result result;
  auto context = std::make_unique<QObject>();
  ImageFileOpener::open({good}, context.get(), record(result));
  context.reset();
  ASSERT_TRUE(QTest::qWaitFor([] { return ImageFileOpener::openingCount() == 0; }, 10000));
  EXPECT_FALSE(result.done);
}
