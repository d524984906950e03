// Window entries: lazy images with and without our shadow, scale factors, elements.
#include <gtest/gtest.h>

#include "capture/WindowInfo.h"
#include "platform/x11/WindowShadow.h"
#include "settings/Setting.h"
#include "support/FakeDesktop.h"
#include "support/FreshSettings.h"
#include "support/ImageCompare.h"

using kavro::testing::differingPixels;
using kavro::testing::FakeDesktop;

namespace {
class WindowInfoTest : public ::testing::Test {
 protected:
  // First-start settings: a case that switches shots to 1x leaves it stored.
  void SetUp() override { ASSERT_TRUE(settings_.start()); }
  // GoogleTest calls this even after a fatal failure in SetUp, so stop() also runs when start()
  // returned false.
  void TearDown() override { settings_.stop(); }
  kavro::testing::FreshSettings settings_;
};

// Turns the fake desktop's bounds, y down from the top, into a frame with y up from the bottom of
// a display firstHeight tall: a window at y 100, 150 high, on a 600-point display gets y 600 - 100
// - 150 = 350.
std::shared_ptr<WindowInfo> entryFor(FakeDesktop::Window& w, double firstHeight) {
  auto info = std::make_shared<WindowInfo>();
  const QRectF b = w.description.bounds;
  info->setWindowFrame(QRectF(b.x(), firstHeight - b.y() - b.height(), b.width(), b.height()));
  info->setWindowID(w.description.windowID);
  return info;
}
}  // namespace

TEST_F(WindowInfoTest, ImagesWithAndWithoutShadowOnA2xDesktop) {
  FakeDesktop desktop;
  desktop.addDisplay(QRectF(0, 0, 800, 600), 2.0);
  // Declared after the desktop, so it is destroyed before the desktop it refers to.
  FakeDesktop::Installed installed(desktop);
  auto& window = desktop.addWindow(7, QRectF(100, 100, 200, 150), "App", Qt::cyan);
  auto info = entryFor(window, 600);

  // Asking for the shadowed image first yields null: it needs the plain image to have been
  // fetched.
  EXPECT_TRUE(info->windowImageWithShadow().isNull());
  const platform::Image plain = info->windowImage();
  EXPECT_EQ(plain.size(), QSizeF(200, 150));
  EXPECT_EQ(plain.pixelSize(), QSize(400, 300));
  EXPECT_EQ(differingPixels(plain.qimage(), window.content), 0);

  const platform::Image shadowed = info->windowImageWithShadow();
  EXPECT_EQ(shadowed.pixelSize(), QSize(400 + 80, 300 + 80));  // 40 points more, at 2x
  EXPECT_EQ(shadowed.size(), QSizeF(240, 190));                  // half its pixels
  // The 80 extra pixels are split 40 and 40 across, but 24 above and 56 below, so the content sits
  // above the middle.
  EXPECT_EQ(differingPixels(shadowed.qimage().copy(40, 24, 400, 300), window.content, true), 0);

  // Asked again: the kept image, no second grab.
  info->windowImage();
  // The count covers the shadowed image too, which needed no grab of its own.
  EXPECT_EQ(desktop.windowImageRequests(), 1);
}

// No window with ID 99 was added to the desktop.
TEST_F(WindowInfoTest, GoneWindowHasNoImages) {
  FakeDesktop desktop;
  desktop.addDisplay(QRectF(0, 0, 800, 600), 1.0);
  FakeDesktop::Installed installed(desktop);
  WindowInfo info;
  info.setWindowID(99);
  EXPECT_TRUE(info.windowImage().isNull());
  EXPECT_TRUE(info.windowImageWithShadow().isNull());
}

TEST_F(WindowInfoTest, ScaleFactorFollowsTheAreaAndTheOneXSetting) {
  FakeDesktop desktop;
  desktop.addDisplay(QRectF(0, 0, 800, 600), 2.0);
  desktop.addDisplay(QRectF(800, 0, 800, 600), 1.0);
  FakeDesktop::Installed installed(desktop);
  WindowInfo info;
  info.setAreaFrame(QRectF(10, 10, 100, 100));
  EXPECT_DOUBLE_EQ(info.scaleFactor(), 2.0);
  // Spans x 700 to 900, 100 points on each display: the 1x display decides.
  info.setAreaFrame(QRectF(700, 10, 200, 100));
  EXPECT_DOUBLE_EQ(info.scaleFactor(), 1.0);
  // Back wholly on the 2x display, so the 1.0 below can come only from the setting.
  info.setAreaFrame(QRectF(10, 10, 100, 100));
  Setting::sharedInstance()->setInterceptTo1X(true);
  EXPECT_DOUBLE_EQ(info.scaleFactor(), 1.0);
}

TEST_F(WindowInfoTest, ElementsAreKeptByValue) {
  WindowInfo info;
  const auto app = platform::a11y::Element::application(1234);
  info.setWindowUIElement(app);
  // Setting an equal element again must leave it in place.
  info.setWindowUIElement(app);
  EXPECT_EQ(info.windowUIElement(), app);
  info.setWindowUIElement({});
  EXPECT_TRUE(info.windowUIElement().isNull());
  EXPECT_TRUE(platform::a11y::Element::application(0).isNull());
}
