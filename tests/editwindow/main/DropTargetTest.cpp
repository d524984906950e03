// The drop target: which drags it takes, which file a drop opens, and that a drop reports
// success only when it opened something.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest/QTest>

#include "editwindow/ImageDragView.h"
#include "platform/graphics/ImageIO.h"

namespace {

struct RecordingDelegate : QObject, ImageDragDelegate {
  QList<QPair<platform::Image, QString>> opened;
  void onImageDraggingEnd(const platform::Image& image, const QString& name) override { opened << qMakePair(image, name); }
};

QString writeImage(const QString& path, QColor colour, platform::BitmapFileType type = platform::BitmapFileType::PNG) {
  QImage pixels(8, 6, QImage::Format_ARGB32_Premultiplied);
  pixels.fill(colour);
  EXPECT_TRUE(platform::imageio::write(platform::Image(pixels), path, type));
  return path;
}

QString writeText(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a picture\n");
  return path;
}

std::unique_ptr<QMimeData> filesData(const QStringList& paths) {
  auto data = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
  data->setUrls(urls);
  return data;
}

// Drags the data onto the view and drops it there, as the window system's drag does: the
// drop goes to the widget that accepted the entry. True when the view accepted the drop.
bool drop(QWidget& view, const QMimeData* data) {
  const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
  QDragEnterEvent enter(QPoint(20, 20), actions, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &enter);
  QDropEvent event(QPointF(20, 20), actions, data, Qt::LeftButton, Qt::NoModifier);
  event.ignore();
  QCoreApplication::sendEvent(&view, &event);
  return event.isAccepted();
}

}  // namespace

TEST(DropTarget, TakesImageFilesThatAllowCopying) {
  QTemporaryDir dir;
  const QString png = writeImage(dir.filePath("shot.PNG"), Qt::red);
  const QString text = writeText(dir.filePath("notes.txt"));
  const QString pdf = dir.filePath("doc.pdf");
  writeText(pdf);
  EXPECT_TRUE(ImageDragView::canAcceptDrag(filesData({png}).get(), Qt::CopyAction));
  EXPECT_FALSE(ImageDragView::canAcceptDrag(filesData({png}).get(), Qt::MoveAction));
  EXPECT_FALSE(ImageDragView::canAcceptDrag(filesData({text}).get(), Qt::CopyAction));
  EXPECT_FALSE(ImageDragView::canAcceptDrag(filesData({pdf, png}).get(), Qt::CopyAction));
  EXPECT_TRUE(ImageDragView::canAcceptDrag(filesData({text, png}).get(), Qt::CopyAction));
  QMimeData imageOnly;
  imageOnly.setImageData(QImage(4, 4, QImage::Format_RGB32));
  EXPECT_TRUE(ImageDragView::canAcceptDrag(&imageOnly, Qt::CopyAction));
  EXPECT_FALSE(ImageDragView::canAcceptDrag(nullptr, Qt::CopyAction));
}

TEST(DropTarget, OpensTheFirstImageFileWithItsOwnName) {
  QTemporaryDir dir;
  const QString text = writeText(dir.filePath("notes.txt"));
  const QString red = writeImage(dir.filePath("red.png"), Qt::red);
  const QString blue = writeImage(dir.filePath("blue.jpg"), Qt::blue, platform::BitmapFileType::JPEG);
  // A text file named like a picture is not one.
  const QString fake = writeText(dir.filePath("fake.png"));
  ImageDragView view(QRectF(0, 0, 200, 100));
  RecordingDelegate delegate;
  view.setDelegate(&delegate);

  auto data = filesData({text, fake, red, blue});
  EXPECT_TRUE(drop(view, data.get()));
  // Decoded on a worker: the image arrives after the drop.
  EXPECT_TRUE(delegate.opened.isEmpty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.opened.isEmpty(); }, 10000));
  ASSERT_EQ(delegate.opened.size(), 1);
  EXPECT_EQ(delegate.opened[0].second, "red.png");
  EXPECT_EQ(delegate.opened[0].first.pixelSize(), QSize(8, 6));
  EXPECT_EQ(delegate.opened[0].first.qimage().pixelColor(3, 3), QColor(Qt::red));
}

TEST(DropTarget, ADropThatOpensNothingIsRefused) {
  QTemporaryDir dir;
  ImageDragView view(QRectF(0, 0, 200, 100));
  RecordingDelegate delegate;
  view.setDelegate(&delegate);

  auto text = filesData({writeText(dir.filePath("notes.txt"))});
  EXPECT_FALSE(drop(view, text.get()));
  QMimeData imageWithoutFile;
  imageWithoutFile.setImageData(QImage(4, 4, QImage::Format_RGB32));
  EXPECT_FALSE(drop(view, &imageWithoutFile));
  auto missing = filesData({dir.filePath("gone.png")});
  EXPECT_FALSE(drop(view, missing.get()));
  EXPECT_TRUE(delegate.opened.isEmpty());

  // Without a delegate nothing can open.
  view.setDelegate(nullptr);
  auto image = filesData({writeImage(dir.filePath("red.png"), Qt::red)});
  EXPECT_FALSE(drop(view, image.get()));
}

TEST(DropTarget, PressesFallThroughToTheCanvas) {
  ImageDragView view(QRectF(0, 0, 200, 100));
  EXPECT_EQ(view.hitTest(QPointF(50, 50)), nullptr);
  EXPECT_TRUE(view.acceptDrops());
}
