// The edit window on the test display: a rectangle drawn with the pointer through the X server
// and saved through the dialog by typing, the copy read back by another program, and drops.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QThread>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QAbstractNativeEventFilter>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <xcb/xcb.h>

#include "editor/canvas/EditView.h"
#include "editor/canvas/EditablePanel.h"
#include "editwindow/EditWindowController.h"
#include "editwindow/widgets/AlertWindowController.h"
#include "platform/graphics/ImageIO.h"
#include "platform/ui/Application.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Screen.h"
#include "settings/Setting.h"
#include "support/FreshSettings.h"
#include "support/ImageCompare.h"
#include "support/X11Driving.h"
#include "support/X11TestWindow.h"
#include "EditWindowX11Fixture.h"

using kavro::testing::differingPixels;
using kavro::testing::waitUntil;
using kavro::testing::xdotool;

namespace {

// Blue with a red lower-left quarter (y up), at `scale` pixels per point.
platform::Image picture(const QSizeF& points, double scale) {
  QImage pixels((points * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
  pixels.fill(QColor(0, 0, 255));
  for (int y = pixels.height() * 3 / 4; y < pixels.height(); ++y)
    for (int x = 0; x < pixels.width() / 4; ++x) pixels.setPixelColor(x, y, QColor(255, 0, 0));
  return platform::Image(pixels, points);
}

using edittest::onScreen;
using edittest::xy;

class EditWindowX11Test : public edittest::EditWindowX11Fixture {};

}  // namespace

TEST_F(EditWindowX11Test, ARectangleDrawnWithThePointerIsSavedThroughTheDialog) {
  Setting::sharedInstance()->setSaveImageType(4);
  EditWindowController* c = open(picture(QSizeF(400, 300), 2.0));
  c->onGraphTypeChanged(0);  // the tool strip's rectangle
  c->onColorChanged(QColor(0, 255, 0));
  c->onWeightChanged(6);

  EditView* view = c->editView();
  const QPoint from = onScreen(view, QPointF(100, 100));
  const QPoint mid = onScreen(view, QPointF(200, 150));
  const QPoint to = onScreen(view, QPointF(300, 200));
  xdotool(QStringLiteral("mousemove %1").arg(xy(from)).split(' '));
  ASSERT_TRUE(waitUntil([&] { return QCursor::pos() == from; }));
  xdotool(QStringLiteral("mousedown 1 mousemove %1 mousemove %2 mouseup 1").arg(xy(mid), xy(to)).split(' '));
  ASSERT_TRUE(waitUntil([&] { return view->panel()->itemArray().size() == 1; }));

  // The dialog opens in the save folder, belongs to the edit window, and takes a typed name.
  c->save();
  QFileDialog* dialog = c->savePanel();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(waitUntil([&] { return dialog->isVisible() && dialog->isActiveWindow(); }));
  EXPECT_EQ(dialog->parentWidget(), c->window());
  EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(Setting::sharedInstance()->savePath()).canonicalPath());
  const QString folder = home() + "/Pictures";
  ASSERT_TRUE(QDir().mkpath(folder));
  xdotool({"key", "ctrl+a"});
  xdotool({"type", "--delay", "5", folder + "/drawn"});
  xdotool({"key", "Return"});
  const QString path = folder + "/drawn.png";
  // The title changes when the save reports, just after the file is complete.
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(path) && !c->savePanel() && c->savesInFlight() == 0; }, 10000));

  const QImage saved = platform::imageio::read(path).qimage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(saved.size(), QSize(800, 600));
  EXPECT_EQ(differingPixels(saved, c->editView()->generateCutEditImage().qimage()), 0);
  // The outline runs through (200..600, 200..400) in the file's pixels (y down, 2 per point),
  // 12 pixels wide; inside and outside it the picture is as it was.
  const QRgb green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255), red = qRgb(255, 0, 0);
  EXPECT_EQ(saved.pixel(200, 300), green);
  EXPECT_EQ(saved.pixel(600, 300), green);
  EXPECT_EQ(saved.pixel(400, 200), green);
  EXPECT_EQ(saved.pixel(400, 400), green);
  EXPECT_EQ(saved.pixel(400, 300), blue);
  EXPECT_EQ(saved.pixel(150, 300), blue);
  EXPECT_EQ(saved.pixel(650, 300), blue);
  EXPECT_EQ(saved.pixel(50, 550), red);
  EXPECT_EQ(c->window()->title(), "drawn.png");
}

TEST_F(EditWindowX11Test, AnotherProgramPastesThePngOfTheRender) {
  EditWindowController* c = open(picture(QSizeF(150, 100), 2.0), "copy.png");
  c->saveToClipboard();
  QByteArray bytes;
  ASSERT_NO_FATAL_FAILURE(kavro::testing::pasteWithXclip("image/png", &bytes));
  ASSERT_TRUE(bytes.startsWith("\x89PNG\r\n\x1a\n"));
  const QImage pasted = QImage::fromData(bytes, "PNG");
  EXPECT_EQ(pasted.size(), QSize(300, 200));
  EXPECT_EQ(differingPixels(pasted, c->editView()->generateCutEditImage().qimage(), true), 0);
}

TEST_F(EditWindowX11Test, DroppedImageFilesOpenAndOtherFilesDoNot) {
  EditWindowController* c = open(picture(QSizeF(200, 100), 1.0), "before.png");
  const QString dir = home();
  const QString png = dir + "/dropped.png";
  QImage green(64, 48, QImage::Format_RGB32);
  green.fill(QColor(0, 200, 0));
  ASSERT_TRUE(platform::imageio::write(platform::Image(green), png, platform::BitmapFileType::PNG));
  const QString text = dir + "/readme.txt";
  {
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("words\n");
  }
  auto dropFiles = [&](const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    const QPointF at(100, 100);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(c->dragView(), &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QCoreApplication::sendEvent(c->dragView(), &drop);
    return drop.isAccepted();
  };

  EXPECT_FALSE(dropFiles({text}));
  EXPECT_EQ(c->window()->title(), "before.png");
  EXPECT_EQ(c->editView()->size(), QSizeF(200, 100));

  EXPECT_TRUE(dropFiles({text, png}));
  // Decoded on a worker: the picture arrives a moment after the drop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return c->window()->title() == "dropped.png"; }, 10000));
  EXPECT_EQ(c->editView()->size(), QSizeF(64, 48));
  EXPECT_EQ(differingPixels(c->editView()->generateCutEditImage().qimage(), green), 0);
}

namespace {

// What the screen shows of a window of ours between its map and its first paint: read when Qt
// hears of the map, before the main thread gets to the window's expose.
class FirstSight : public QAbstractNativeEventFilter {
 public:
  explicit FirstSight(const QWidget* window) : window_(window) { qApp->installNativeEventFilter(this); }
  ~FirstSight() override { qApp->removeNativeEventFilter(this); }
  bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY || !seen_.isNull()) return false;
    const xcb_window_t id = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window;
    if (id != xcb_window_t(window_->internalWinId())) return false;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // Once the window manager's frame is mapped as well: what the user sees. Without running
    // our event loop, which would paint.
    QDeadlineTimer deadline(5000);
    // Read again until it works: the image of a window the manager is still placing can be
    // refused for a moment (not viewable yet, or partly off the screen).
    for (; seen_.isNull() && !deadline.hasExpired(); QThread::msleep(2)) {
      auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
      const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
      free(a);
      if (!shown) continue;
      auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
      if (auto* image = g ? xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, g->width, g->height, ~0u), nullptr)
                          : nullptr) {
        if (xcb_get_image_data_length(image) >= g->width * g->height * 4)
          seen_ = QImage(xcb_get_image_data(image), g->width, g->height, QImage::Format_RGB32).copy();
        free(image);
      }
      free(g);
    }
    xcb_disconnect(c);
    return false;
  }
  QImage seen() const { return seen_; }

 private:
  const QWidget* window_;
  QImage seen_;
};

}  // namespace

TEST_F(EditWindowX11Test, TheWindowIsNeverBlackBeforeItsFirstPaint) {
  // Under where the window opens, so that the desktop showing through is not black either.
  const uint32_t colors[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00};
  kavro::testing::X11TestWindow below(QRect(300, 150, 1320, 780), colors);
  ASSERT_TRUE(below.waitManaged());
  EditWindowController* c = EditWindowController::sharedInstance();
  FirstSight sight(c->window());
  c->editImageWithSaveCheck(picture(QSizeF(800, 500), 1.0), QString());
  ASSERT_TRUE(edittest::waitUntilSettled(c));
  // The map notice can come after the window counts as shown here.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sight.seen().isNull(); }, 10000));
  const QImage seen = sight.seen();
  int black = 0;
  for (int y = 0; y < seen.height(); ++y)
    for (int x = 0; x < seen.width(); ++x) black += (seen.pixel(x, y) & 0xffffff) == 0;
  EXPECT_EQ(black, 0) << "of " << seen.width() << "x" << seen.height();
}
