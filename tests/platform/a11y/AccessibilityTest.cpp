// Another program's accessibility tree over the AT-SPI bus: its application element, the
// scroll area under a point, frames, and driving a scroll bar.
#include <gtest/gtest.h>

#include <cmath>

#include "capture/UIElementUtilities.h"
#include "capture/WindowInfo.h"
#include "platform/a11y/AXElement.h"
#include "support/ScrollFixtureProcess.h"

using platform::a11y::Element;

namespace {

class AccessibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reaching the bus starts it (and its registry), as a desktop session does; programs
    // join it once it is there.
    ASSERT_TRUE(platform::a11y::isProcessTrusted());
    ASSERT_TRUE(app_.start(SCROLL_FIXTURE, QPoint(200, 150))) << "the scroll program did not come up";
  }
  kavro::testing::ScrollFixtureProcess app_;
};

Element scrollAreaUnder(const Element& app, QPointF windowListPoint) {
  Element hit;
  if (app.elementAtPosition(float(windowListPoint.x()), float(windowListPoint.y()), &hit) !=
      platform::a11y::AXError::Success)
    return {};
  for (Element e = hit; !e.isNull(); e = UIElementUtilities::parentOfUIElement(e))
    if (UIElementUtilities::roleOfUIElement(e) == "AXScrollArea") return e;
  return {};
}

}  // namespace

TEST_F(AccessibilityTest, ApplicationAndTrust) {
  EXPECT_TRUE(UIElementUtilities::isSupport());
  const Element app = Element::application(app_.pid());
  EXPECT_EQ(UIElementUtilities::processIdentifierOfUIElement(app), app_.pid());
  EXPECT_TRUE(UIElementUtilities::isApplicationUIElement(app));
  EXPECT_TRUE(UIElementUtilities::parentOfUIElement(app).isNull());
  // A name the element does not list gives nothing.
  EXPECT_FALSE(UIElementUtilities::attributeNamesOfUIElement(app).contains("AXRows"));
  EXPECT_FALSE(UIElementUtilities::valueOfAttribute("AXRows", app).isValid());
  // Without position and size, the frame is the zero rect.
  EXPECT_EQ(UIElementUtilities::frameOfUIElement(app), QRectF());
  // A process without accessibility has no element to ask.
  EXPECT_TRUE(UIElementUtilities::attributeNamesOfUIElement(Element::application(1)).isEmpty());
}

TEST_F(AccessibilityTest, ScrollAreaUnderAPointAndItsFrame) {
  const Element app = Element::application(app_.pid());
  const QRect area = app_.area();
  const Element scroll = scrollAreaUnder(app, QPointF(area.center()));
  ASSERT_FALSE(scroll.isNull());
  EXPECT_EQ(UIElementUtilities::processIdentifierOfUIElement(scroll), app_.pid());
  // Screen coordinates: y up from the bottom of the 1080-point display.
  EXPECT_EQ(UIElementUtilities::frameOfUIElement(scroll),
            QRectF(area.x(), 1080 - area.y() - area.height(), area.width(), area.height()));
  const QStringList names = UIElementUtilities::attributeNamesOfUIElement(scroll);
  EXPECT_TRUE(names.contains("AXVerticalScrollBar"));
  EXPECT_FALSE(names.contains("AXHorizontalScrollBar"));
}

TEST_F(AccessibilityTest, SettingTheScrollBarFromAString) {
  const Element app = Element::application(app_.pid());
  const Element scroll = scrollAreaUnder(app, QPointF(app_.area().center()));
  ASSERT_FALSE(scroll.isNull());
  const Element bar = UIElementUtilities::valueOfAttribute("AXVerticalScrollBar", scroll).value<Element>();
  ASSERT_FALSE(bar.isNull());
  EXPECT_TRUE(UIElementUtilities::isEnableUIElement(bar));
  EXPECT_TRUE(UIElementUtilities::canSetAttribute("AXValue", bar));
  EXPECT_DOUBLE_EQ(UIElementUtilities::valueOfAttribute("AXValue", bar).toDouble(), 0.0);

  UIElementUtilities::setStringValue("0.500000", "AXValue", bar);
  const QList<int> v = app_.scrollBar();
  ASSERT_EQ(v.size(), 3);
  EXPECT_NEAR(v[0], (v[1] + v[2]) / 2.0, 1.0);
  EXPECT_NEAR(UIElementUtilities::valueOfAttribute("AXValue", bar).toDouble(), 0.5, 0.01);

  UIElementUtilities::setStringValue("1", "AXValue", bar);
  EXPECT_EQ(app_.scrollBar().value(0), v[2]);
}

TEST_F(AccessibilityTest, WindowEntryFindsTheScrollAreaUnderAPoint) {
  WindowInfo info;
  info.setPid(app_.pid());
  info.setWindowID(1);
  info.setWindowUIElement(Element::application(app_.pid()));
  const QRect area = app_.area();
  const QPointF inside(area.center().x(), 1080 - area.center().y());
  ASSERT_TRUE(info.updateAreaUIElementAtPosition(inside));
  EXPECT_EQ(info.areaFrame(), QRectF(area.x(), 1080 - area.y() - area.height(), area.width(), area.height()));
  EXPECT_FALSE(info.areaDocumentUIElement().isNull());
  // Outside the program's windows: no area, and none kept.
  EXPECT_FALSE(info.updateAreaUIElementAtPosition(QPointF(1800, 1000)));
  EXPECT_TRUE(info.areaUIElement().isNull());
}
