// The zooming scroll view: fit factor, layout and centring, frame over bounds, scrolling.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QtMath>
#include <functional>

#include "editwindow/EditScrollView.h"
#include "platform/graphics/Drawing.h"
#include "platform/ui/Event.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace {

struct Fixture {
  platform::Window window{QRectF(0, 0, 900, 700)};
  EditScrollView* scroll;
  platform::View* canvas;

  Fixture(const QSizeF& scrollSize, const QSizeF& imageSize) {
    scroll = new EditScrollView(QRectF(QPointF(0, 0), scrollSize));
    window.contentView()->addSubview(scroll);
    canvas = new platform::View(QRectF(QPointF(0, 0), imageSize));
    scroll->setEditView(canvas);
  }
};

}  // namespace

TEST(EditScrollView, SmallPictureIsCentredAtFactorOne) {
  Fixture f(QSizeF(700, 500), QSizeF(100, 100));
  EXPECT_DOUBLE_EQ(f.scroll->fitFactor(), 1.0);
  f.scroll->setFactor(f.scroll->fitFactor());
  EXPECT_EQ(f.canvas->frame(), QRectF(300, 205, 100, 100));
  EXPECT_EQ(f.scroll->scrollPosition(), QPointF(0, 0));
  EXPECT_EQ(f.scroll->documentView()->frame().size(), QSizeF(700, 500));
  EXPECT_EQ(f.scroll->documentView()->shadowView()->contentRect(), QRectF(300, 205, 100, 100));
  EXPECT_EQ(f.scroll->documentViewSize(QSizeF(100, 100)), QSizeF(180, 170));
}

TEST(EditScrollView, LargePictureFitsInsideTheMargins) {
  Fixture f(QSizeF(800, 530), QSizeF(2000, 1000));
  EXPECT_DOUBLE_EQ(f.scroll->fitFactor(), 0.36);  // min(720 / 2000, 460 / 1000)
  f.scroll->setFactor(0.36);
  EXPECT_NEAR(f.canvas->frame().x(), 40, 1e-9);
  EXPECT_NEAR(f.canvas->frame().width(), 720, 1e-9);
  EXPECT_NEAR(f.canvas->frame().height(), 360, 1e-9);
  EXPECT_NEAR(f.canvas->frame().y(), (530 - 430) / 2.0 + 40, 1e-9);
}

TEST(EditScrollView, ZoomScalesTheFrameNotTheBoundsAndOpensAtTheMiddle) {
  Fixture f(QSizeF(800, 530), QSizeF(600, 400));
  f.scroll->setFactor(2.0);
  EXPECT_EQ(f.canvas->frame(), QRectF(40, 40, 1200, 800));
  EXPECT_EQ(f.canvas->bounds(), QRectF(0, 0, 600, 400));
  const QSizeF doc(1280, 870);
  EXPECT_EQ(f.scroll->documentView()->frame().size(), doc);
  EXPECT_EQ(f.scroll->scrollPosition(), QPointF((doc.width() - 800) / 2, (doc.height() - 530) / 2));

  // A point of the window lands on the image point under it, whatever the zoom.
  const QPointF imagePoint(150, 100);
  const QPointF inWindow = f.canvas->convertPointToWindow(imagePoint);
  EXPECT_NEAR(f.canvas->convertPoint(inWindow, nullptr).x(), 150, 1e-9);
  EXPECT_NEAR(f.canvas->convertPoint(inWindow, nullptr).y(), 100, 1e-9);
  const QPointF neighbour = f.canvas->convertPointToWindow(imagePoint + QPointF(1, 1));
  EXPECT_NEAR(neighbour.x() - inWindow.x(), 2, 1e-9);
  EXPECT_NEAR(neighbour.y() - inWindow.y(), 2, 1e-9);
}

TEST(EditScrollView, ACropBecomesTheNewUnscaledSize) {
  Fixture f(QSizeF(800, 530), QSizeF(2000, 1000));
  f.scroll->setFactor(0.5);
  f.canvas->setFrameSize(QSizeF(300, 200));  // what a crop does to the canvas at factor 0.5
  f.scroll->resetForSizeChanged();
  EXPECT_EQ(f.scroll->originSize(), QSizeF(300, 200));
  EXPECT_DOUBLE_EQ(f.scroll->factor(), 0.5);
  EXPECT_EQ(f.canvas->bounds().size(), QSizeF(300, 200));
  EXPECT_DOUBLE_EQ(f.scroll->fitFactor(), 1.0);
}

TEST(EditScrollView, WheelScrollsWithinTheDocument) {
  Fixture f(QSizeF(800, 530), QSizeF(600, 400));
  f.scroll->setFactor(2.0);
  const QPointF middle = f.scroll->scrollPosition();
  const QPointF most = f.scroll->maxScrollPosition();
  EXPECT_EQ(most, QPointF(480, 340));

  platform::Event wheel = platform::Event::mouseEvent(platform::EventType::ScrollWheel, QPointF(10, 10), 0, nullptr);
  wheel.setScrollingDeltas(0, 1, false);  // one notch away from the user: further up
  f.scroll->scrollWheel(wheel);
  EXPECT_GT(f.scroll->scrollPosition().y(), middle.y());
  EXPECT_EQ(f.scroll->scrollPosition().x(), middle.x());

  wheel.setScrollingDeltas(-5000, -5000, true);
  f.scroll->scrollWheel(wheel);
  EXPECT_EQ(f.scroll->scrollPosition(), QPointF(most.x(), 0));
  // The canvas moved with the clip view: the picture's right edge is at the view's right margin.
  const QPointF corner = f.canvas->convertPointToView(QPointF(600, 0), f.scroll);
  EXPECT_NEAR(corner.x(), 800 - 40, 1e-9);
  EXPECT_NEAR(corner.y(), 40, 1e-9);
}

TEST(EditScrollView, ScrollersShowOnlyWhenTheDocumentIsLarger) {
  Fixture f(QSizeF(800, 530), QSizeF(100, 100));
  f.scroll->setFactor(1.0);
  int shown = 0;
  for (platform::View* v : f.scroll->subviews())
    if (v != f.scroll->contentView() && !v->isHidden()) ++shown;
  EXPECT_EQ(shown, 0);
  f.canvas->setFrameSize(QSizeF(100, 1000));
  f.scroll->resetForSizeChanged();
  shown = 0;
  for (platform::View* v : f.scroll->subviews())
    if (v != f.scroll->contentView() && !v->isHidden()) ++shown;
  EXPECT_EQ(shown, 1);
}

// The plate's shadow skips the inside the plate covers: every pixel stays as drawing all of its
// layers under the plate gives, at fractional places, zooms and with the view's y-up flip.
TEST(EditScrollView, TheShadowLeftOutUnderThePlateChangesNoPixel) {
  struct Case {
    QRectF content;
    double scale;
    bool antialiased;
  } cases[] = {{QRectF(40, 30, 200, 120), 1, false},      {QRectF(40.5, 30.25, 199.7, 120.4), 1, true},
               {QRectF(40.3, 30.6, 200, 120), 0.75, false}, {QRectF(20.2, 15.1, 100.9, 60.3), 2, true},
               {QRectF(60, 40, 4, 3), 1.5, true},          {QRectF(60, 40, 1.5, 1), 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    const QSize device(qCeil(320 * c.scale), qCeil(200 * c.scale));
    auto paint = [&](const std::function<void(QPainter&)>& draw) {
      QImage image(device, QImage::Format_ARGB32_Premultiplied);
      image.fill(qRgb(200, 210, 220));
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing, c.antialiased);
      painter.setTransform(QTransform(c.scale, 0, 0, -c.scale, 0, device.height()));
      draw(painter);
      return image;
    };
    ShadowView view(QRectF(0, 0, 320, 200));
    view.setContentRect(c.content);
    const QImage drawn = paint([&](QPainter& p) { view.drawRect(p, QRectF(0, 0, 320, 200)); });
    // Every layer whole, then the plate.
    const QImage expected = paint([&](QPainter& p) {
      const QRectF shadow = c.content.translated(view.shadowSize().width(), view.shadowSize().height());
      p.setPen(Qt::NoPen);
      for (int i = 4; i >= 1; --i) {
        p.setBrush(QColor::fromRgbF(0.4f, 0.4f, 0.4f, float(0.5 / 4)));
        p.drawRect(shadow.adjusted(-2.0 * i / 4, -2.0 * i / 4, 2.0 * i / 4, 2.0 * i / 4));
      }
      p.setBrush(QColor::fromRgbF(0.4f, 0.4f, 0.4f, 0.25f));
      p.drawRect(shadow);
      platform::fillRect(p, c.content, Qt::white);
    });
    int differing = 0;
    for (int y = 0; y < device.height(); ++y)
      for (int x = 0; x < device.width(); ++x) differing += drawn.pixel(x, y) != expected.pixel(x, y);
    EXPECT_EQ(differing, 0);
  }
}
