// Opening image files on a worker: the main thread goes on while an image decodes, a small
// window says which file is opening, and the result comes back on the main thread.
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <QLabel>
#include <QClipboard>
#include <QMessageBox>
#include <QMimeData>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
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
  QString path;
  ImageFileOpener::Failure failure = ImageFileOpener::Failure::None;
  bool onMainThread = false;
};

ImageFileOpener::Done record(Result& r) {
  return [&r](const platform::Image& image, const QString& path, ImageFileOpener::Failure failure) {
    r = {true, image, path, failure, QThread::currentThread() == QCoreApplication::instance()->thread()};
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
  EXPECT_EQ(none.failure, ImageFileOpener::Failure::Damaged);
  // Quick opens never showed the window.
  EXPECT_EQ(ImageFileOpener::indicator(), nullptr);

  // The error box names the file and gives the reason.
  ImageFileOpener::showOpenError(none.path, none.failure);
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
  ImageFileOpener::showOpenError(dir.filePath("gone.jpg"), ImageFileOpener::Failure::NoSuchFile);
  int boxes = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) boxes += w->objectName() == "kavroOpenFileError" && w->isVisible();
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(box->text(), QStringLiteral("无法打开 2 个文件。"));
  EXPECT_TRUE(box->informativeText().contains(QStringLiteral("“gone.jpg”：文件不存在。"))) << box->informativeText().toStdString();
  EXPECT_TRUE(box->informativeText().contains(QStringLiteral("“fake.png”："))) << box->informativeText().toStdString();

  // Return dismisses it.
  box->activateWindow();
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !box || !box->isVisible(); }, 10000));
}

// Each way a file fails to open, made for real where a file can show it, gives its reason
// from the reader and its text in the alert.
TEST_F(EditWindowTest, EachReasonAFileDoesNotOpenHasItsText) {
  using F = ImageFileOpener::Failure;
  QTemporaryDir dir;
  auto file = [&](const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  };
  QImage small(20, 20, QImage::Format_RGB32);
  small.fill(Qt::blue);
  const QString png = dir.filePath("small.png");
  ASSERT_TRUE(small.save(png));
  QFile whole(png);
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  const QByteArray pngBytes = whole.readAll();
  const QString fifo = dir.filePath("pipe.png");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString huge = file("huge.png", pngBytes);
  ASSERT_TRUE(QFile::resize(huge, platform::imageio::kMaxFileBytes + 1));  // sparse
  const QString folder = dir.filePath("folder.png");
  QDir().mkpath(folder);
  // A JPEG whose frame says lossless coding, which is not read.
  QByteArray lossless = platform::imageio::encode(platform::Image(small), platform::BitmapFileType::JPEG);
  lossless.replace(QByteArray("\xff\xc0", 2), QByteArray("\xff\xc3", 2));

  const struct {
    const char* what;
    QString path;  // empty: no file shows it here
    F failure;
    const char* text;
  } cases[] = {
      {"missing", dir.filePath("gone.png"), F::NoSuchFile, "文件不存在。"},
      {"no permission", QString(), F::NoPermission, "没有读取这个文件的权限。"},
      {"long name", dir.filePath(QString(300, 'n') + ".png"), F::NameTooLong, "文件名太长。"},
      {"folder", folder, F::IsFolder, "这是一个文件夹，不是图片。"},
      {"pipe", fifo, F::NotRegularFile, "这不是一个普通文件。"},
      {"huge file", huge, F::FileTooLarge, "文件太大，无法打开。"},
      {"too many pixels", png, F::TooManyPixels, "图片太大，无法打开。"},
      {"cut short", file("cut.png", pngBytes.left(pngBytes.size() / 2)), F::Damaged, "图片数据不完整或已损坏。"},
      {"out of memory", QString(), F::OutOfMemory, "内存不足，无法打开这张图片。"},
      {"lossless JPEG", file("lossless.jpg", lossless), F::Unsupported, "不支持这种图片的编码方式。"},
      {"text", file("notes.png", "just some words"), F::NotAnImage, "这个文件不是可以读取的图片。"},
      {"empty", file("empty.png", ""), F::NotAnImage, "这个文件不是可以读取的图片。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.path.isEmpty()) {
      platform::imageio::setDecodedPixelsBudgetForTesting(c.failure == F::TooManyPixels ? 100 : 0);
      Result r;
      ImageFileOpener::open({c.path}, nullptr, record(r));
      ASSERT_TRUE(QTest::qWaitFor([&] { return r.done; }, 10000));
      platform::imageio::setDecodedPixelsBudgetForTesting(0);
      EXPECT_TRUE(r.image.isNull());
      EXPECT_EQ(int(r.failure), int(c.failure));
    }
    EXPECT_EQ(ImageFileOpener::reasonText(c.failure), QString::fromUtf8(c.text));
  }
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

// A picture that cannot be read is told the same way whether it is opened from a file or
// pasted: the same alert and the same reason, a picture too large with its size and the
// limit it is held to.
TEST_F(EditWindowTest, APastedPictureThatIsRefusedGetsTheAlertItsFileGets) {
  using F = ImageFileOpener::Failure;
  const auto alert = []() -> QMessageBox* {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "kavroOpenFileError" && w->isVisible()) return qobject_cast<QMessageBox*>(w);
    return nullptr;
  };
  const struct {
    const char* file;
    const char* type;  // what another program offers it as
    F failure;
    const char* names;  // what the reason must say
  } cases[] = {
      {"png-rgba-16384.png", "image/png", F::Damaged, "图片数据不完整或已损坏。"},
      {"gif-65500.gif", "image/gif", F::TooManyPixels, "65500 × 65500 像素，最多只能打开 268435456 像素"},
      {"tiff-overlap-16384.tif", "image/tiff", F::TooManyPixels, "16384 × 16384 像素"},
      {"j2k-comments-8000.j2k", "image/jp2", F::TooManyPixels, "8000 × 8000 像素"},
  };
  EditWindowController* c = open(edittest::testImage(QSizeF(60, 40)));
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    const QString path = QStringLiteral(KAVRO_HOSTILE_IMAGES "/") + k.file;
    Result r;
    ImageFileOpener::open({path}, nullptr, record(r));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.done; }, 10000));
    EXPECT_EQ(int(r.failure), int(k.failure));
    ImageFileOpener::showOpenError(path, r.failure);
    QPointer<QMessageBox> opened = alert();
    ASSERT_TRUE(opened);
    const QString reason = opened->informativeText();
    EXPECT_TRUE(reason.contains(QString::fromUtf8(k.names))) << reason.toStdString();
    delete opened.data();

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(k.type), f.readAll());
    QGuiApplication::clipboard()->setMimeData(mime);
    c->editView()->panel()->paste();
    QPointer<QMessageBox> pasted = alert();
    ASSERT_TRUE(pasted) << "a refused paste said nothing";
    EXPECT_EQ(pasted->text(), QStringLiteral("无法打开“%1”。").arg(ImageFileOpener::pastedPictureName()));
    EXPECT_EQ(pasted->informativeText(), reason);
    delete pasted.data();
  }
}

// "Too large" says both the picture's size and the limit, whichever limit it meets.
TEST_F(EditWindowTest, TooLargeNamesThePicturesSizeAndTheLimit) {
  platform::imageio::Refusal pixels;
  pixels.width = 20000, pixels.height = 16384, pixels.limitPixels = qint64(1) << 28;
  EXPECT_EQ(ImageFileOpener::reasonText(ImageFileOpener::Failure::TooManyPixels, pixels),
            QStringLiteral("图片太大，无法打开：它有 20000 × 16384 像素，最多只能打开 268435456 像素的图片（如 16384 × 16384）。"));
  platform::imageio::Refusal memory;
  memory.width = 16384, memory.height = 8192, memory.decodeBytes = qint64(1536) << 20, memory.limitBytes = qint64(1280) << 20;
  EXPECT_EQ(ImageFileOpener::reasonText(ImageFileOpener::Failure::TooManyPixels, memory),
            QStringLiteral("图片太大，无法打开：它有 16384 × 8192 像素，解码要 1536 MiB 内存，最多只能用 1280 MiB。"));
  memory.dataBytes = 102;
  EXPECT_TRUE(ImageFileOpener::reasonText(ImageFileOpener::Failure::TooManyPixels, memory)
                  .contains(QStringLiteral("数据却只有 102 字节")));
}
