// Scroll capture of the toolkits' own scrolling widgets, as ordinary programs build them, through
// the accessibility bus: the area under the pointer is found (the widget itself, its frame and
// bar included), its whole content is stitched, and its bar ends where it stood. Qt's item
// views keep their bars out of the bus's tree: a turn of the wheel over them finds the bar,
// and neither their current item, nor their selection, nor the pointer may be left changed. The Qt program
// draws each widget's whole content itself at full height, which judges the picture pixel by
// pixel; the GTK program's scrolled windows are judged by what the screen shows at their two
// ends.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "capture/CaptureTypes.h"
#include "capture/UIElementUtilities.h"
#include "capture/WindowInfo.h"
#include "capture/WindowSnapshot.h"
#include "platform/a11y/AXElement.h"
#include "platform/x11/WheelInput.h"
#include "settings/Setting.h"
#include "support/ImageCompare.h"
#include "support/ScrollFixtureProcess.h"
#include "support/X11Driving.h"
#include "support/X11TestWindow.h"

using kavro::testing::differingPixels;
using kavro::testing::ScrollFixtureProcess;
using kavro::testing::waitUntil;

namespace {

struct WidgetCase {
  const char* program;
  const char* kind;
  // A bar that counts lines or rows leaves the rest of its last page below the content: the
  // picture may be that much taller than the content.
  int slack;
};

void PrintTo(const WidgetCase& c, std::ostream* os) { *os << c.kind; }

class WidgetScrollCaptureX11Test : public ::testing::TestWithParam<WidgetCase> {
 protected:
  void SetUp() override {
    Setting::resetSharedInstanceForTesting();
    ASSERT_TRUE(platform::a11y::isProcessTrusted()) << "no accessibility bus";
    kavro::testing::xdotool({"mousemove", "5", "1075"});
    ASSERT_TRUE(fixture_.startWidget(GetParam().program, QPoint(300, 200), GetParam().kind))
        << "the fixture program did not come up";
    ASSERT_TRUE(waitUntil([&] { return (entry_ = entry()) != nullptr; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return entry_->updateAreaUIElementAtPosition(center()); }, 10000))
        << "no scroll area under the pointer";
  }

  std::shared_ptr<WindowInfo> entry() {
    snapshot_ = std::make_shared<WindowSnapshot>();
    for (const auto& info : snapshot_->infoArray())
      if (info->pid() == fixture_.pid()) return info;
    return nullptr;
  }
  // Logic points are y up from the bottom of the 1080-pixel display.
  QPointF center() const { return QPointF(fixture_.area().center().x(), 1080 - fixture_.area().center().y()); }
  QRectF logicArea() const {
    const QRect a = fixture_.area();
    return QRectF(a.x(), 1080 - a.y() - a.height(), a.width(), a.height());
  }
  platform::a11y::Element verticalBar() {
    return UIElementUtilities::valueOfAttribute("AXVerticalScrollBar", entry_->areaUIElement()).value<platform::a11y::Element>();
  }

  ScrollFixtureProcess fixture_;
  std::shared_ptr<WindowSnapshot> snapshot_;
  std::shared_ptr<WindowInfo> entry_;
};

}  // namespace

TEST_P(WidgetScrollCaptureX11Test, TheWholeContentIsStitchedAndTheBarPutBack) {
  // The outline is the widget: frame and bar.
  EXPECT_EQ(entry_->areaFrame(), logicArea());
  const std::optional<QPoint> pointer = platform::x11::pointerPosition();
  ASSERT_TRUE(pointer.has_value());
  const QString items = fixture_.itemState();
  const QList<int> untouched = fixture_.scrollBar();
  ASSERT_EQ(entry_->getAreaScrollType(), unsigned(ScrollTypeVertical));
  // Finding the bar left everything as it was.
  EXPECT_EQ(fixture_.scrollBar(), untouched);
  EXPECT_EQ(platform::x11::pointerPosition(), pointer);
  // The bar starts a third of the way down; it must end there.
  UIElementUtilities::setStringValue("0.333333", "AXValue", verticalBar());
  const QList<int> before = fixture_.scrollBar();
  ASSERT_EQ(before.size(), 3);
  ASSERT_GT(before[0], 0);

  EXPECT_TRUE(entry_->genertateAreaImage());
  ASSERT_TRUE(entry_->isAreaCaptureComplete());
  const platform::Image image = entry_->areaImage();
  ASSERT_TRUE(image.hasRepresentation());
  const QImage& page = fixture_.page();
  ASSERT_FALSE(page.isNull());
  EXPECT_EQ(image.pixelSize().width(), fixture_.area().width());
  const int chrome = 8;  // the frame below the content
  EXPECT_GE(image.pixelSize().height(), page.height());
  EXPECT_LE(image.pixelSize().height(), page.height() + chrome + GetParam().slack);
  EXPECT_EQ(differingPixels(image.qimage().copy(0, 0, page.width(), page.height()), page), 0);
  EXPECT_EQ(fixture_.scrollBar(), before);
  EXPECT_EQ(fixture_.itemState(), items);
  EXPECT_EQ(platform::x11::pointerPosition(), pointer);
}

INSTANTIATE_TEST_SUITE_P(Qt, WidgetScrollCaptureX11Test,
                         ::testing::Values(WidgetCase{WIDGET_SCROLL_FIXTURE, "text", 0},
                                           WidgetCase{WIDGET_SCROLL_FIXTURE, "area", 0},
                                           // Pointed beside its content, which keeps its own width.
                                           WidgetCase{WIDGET_SCROLL_FIXTURE, "fixedarea", 0},
                                           // Counts lines, and misplaces its text by a pixel a line.
                                           WidgetCase{WIDGET_SCROLL_FIXTURE, "plaintext", 24},
                                           // Item views count rows.
                                           WidgetCase{WIDGET_SCROLL_FIXTURE, "list", 24},
                                           WidgetCase{WIDGET_SCROLL_FIXTURE, "tree", 24},
                                           WidgetCase{WIDGET_SCROLL_FIXTURE, "table", 24}),
                         [](const auto& info) { return std::string(info.param.kind); });

namespace {
class ItemViewScrollCaptureX11Test : public WidgetScrollCaptureX11Test {};
}  // namespace

// The view may stand anywhere when the capture starts: a row down (its first row still within
// its frame, under the header), at its end (where the wheel can only go back), or between the
// places a notch of the wheel reaches. Finding its bar leaves it there, and the capture too.
TEST_P(ItemViewScrollCaptureX11Test, TheViewIsLeftWhereItStood) {
  const std::optional<QPoint> pointer = platform::x11::pointerPosition();
  const QList<int> range = fixture_.scrollBar();
  ASSERT_EQ(range.size(), 3);
  for (const int start : {1, range[2], range[2] - 1, 2}) {
    SCOPED_TRACE(start);
    // A fresh entry: the bar found for one start must not stand in for finding it again.
    ASSERT_TRUE(waitUntil([&] { return (entry_ = entry()) != nullptr; }));
    const QList<int> before = fixture_.setScrollBar(start);
    ASSERT_EQ(before.value(0), start);
    ASSERT_TRUE(entry_->updateAreaUIElementAtPosition(center()));
    EXPECT_EQ(entry_->areaFrame(), logicArea());
    ASSERT_EQ(entry_->getAreaScrollType(), unsigned(ScrollTypeVertical));
    EXPECT_FALSE(verticalBar().isNull());
    EXPECT_EQ(fixture_.scrollBar(), before);
    EXPECT_TRUE(entry_->genertateAreaImage());
    EXPECT_TRUE(entry_->areaImage().hasRepresentation());
    EXPECT_EQ(fixture_.scrollBar(), before);
    EXPECT_EQ(platform::x11::pointerPosition(), pointer);
  }
}

INSTANTIATE_TEST_SUITE_P(Qt, ItemViewScrollCaptureX11Test,
                         ::testing::Values(WidgetCase{WIDGET_SCROLL_FIXTURE, "list", 24},
                                           WidgetCase{WIDGET_SCROLL_FIXTURE, "tree", 24},
                                           WidgetCase{WIDGET_SCROLL_FIXTURE, "table", 24}),
                         [](const auto& info) { return std::string(info.param.kind); });

// The wheel goes only to the view's own program: where another program's window covers the
// view, nothing is sent, nothing scrolls, and the capture says the bar cannot be moved.
TEST_P(ItemViewScrollCaptureX11Test, AWindowOverTheViewKeepsTheWheel) {
  const std::optional<QPoint> pointer = platform::x11::pointerPosition();
  const QList<int> before = fixture_.setScrollBar(4);
  const uint32_t colors[4] = {0x336699, 0x993366, 0x669933, 0x996633};
  kavro::testing::X11TestWindow cover(fixture_.area(), colors, "cover");
  ASSERT_TRUE(cover.waitManaged());
  EXPECT_EQ(entry_->getAreaScrollType(), 0u);
  EXPECT_EQ(entry_->whyAreaCannotScroll(), QString::fromUtf8(kBarCannotMoveText));
  EXPECT_EQ(fixture_.scrollBar(), before);
  EXPECT_EQ(platform::x11::pointerPosition(), pointer);
}

namespace {
class WideItemViewScrollCaptureX11Test : public WidgetScrollCaptureX11Test {};
}  // namespace

// A table wider than its view: both its bars are found, one notch each, and put back. The
// stitcher cannot yet place such a table's columns (its grabs across do not line up as one
// block), so the capture ends with that message rather than a wrong picture, and leaves the
// table as it was.
TEST_P(WideItemViewScrollCaptureX11Test, BothBarsAreFoundAndTheTableLeftAsItWas) {
  const std::optional<QPoint> pointer = platform::x11::pointerPosition();
  const QList<int> down = fixture_.setScrollBar(7), across = fixture_.acrossBar();
  ASSERT_EQ(across.size(), 3);
  ASSERT_GT(across[2], 0);
  const QString items = fixture_.itemState();
  ASSERT_EQ(entry_->getAreaScrollType(), unsigned(ScrollTypeVertical | ScrollTypeHorizontal));
  EXPECT_EQ(fixture_.scrollBar(), down);
  EXPECT_EQ(fixture_.acrossBar(), across);
  EXPECT_FALSE(entry_->genertateAreaImage());
  EXPECT_EQ(entry_->whyAreaCannotScroll(), QString::fromUtf8(kContentNotInStepText));
  EXPECT_FALSE(entry_->areaImage().hasRepresentation());
  EXPECT_EQ(fixture_.scrollBar(), down);
  EXPECT_EQ(fixture_.acrossBar(), across);
  EXPECT_EQ(fixture_.itemState(), items);
  EXPECT_EQ(platform::x11::pointerPosition(), pointer);
}

INSTANTIATE_TEST_SUITE_P(Qt, WideItemViewScrollCaptureX11Test,
                         ::testing::Values(WidgetCase{WIDGET_SCROLL_FIXTURE, "widetable", 24}),
                         [](const auto& info) { return std::string(info.param.kind); });

#ifdef GTK_SCROLL_FIXTURE
namespace {

// The area as the screen shows it once it has left what it showed before (GTK draws a moved
// bar's content at its next frame, after the value has changed) and stopped changing.
QImage settledArea(const QRect& area, const QImage& before) {
  auto grab = [&] {
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
  };
  QImage now = grab();
  waitUntil([&] { return differingPixels(now = grab(), before) != 0; });
  QImage last;
  waitUntil([&] {
    last = now;
    now = grab();
    return differingPixels(last, now) == 0;
  });
  return now;
}

class GtkScrollCaptureX11Test : public WidgetScrollCaptureX11Test {};

}  // namespace

// GTK draws only what shows: the picture's top is the view at the content's start, its bottom
// (below the rows' overlap, where a header would repeat) the view at its end, and it is as
// tall as the view plus the bar's travel (GTK's bars count pixels).
TEST_P(GtkScrollCaptureX11Test, TheWholeContentIsStitchedAndTheBarPutBack) {
  EXPECT_EQ(entry_->areaFrame(), logicArea());
  ASSERT_EQ(entry_->getAreaScrollType(), unsigned(ScrollTypeVertical));
  const platform::a11y::Element bar = verticalBar();
  const QRect area = fixture_.area();
  const QImage first = settledArea(area, QImage());
  UIElementUtilities::setStringValue("1.000000", "AXValue", bar);
  ASSERT_TRUE(waitUntil([&] { const QList<int> v = fixture_.scrollBar(); return v.size() == 3 && v[0] == v[2]; }));
  const QImage end = settledArea(area, first);
  UIElementUtilities::setStringValue("0.000000", "AXValue", bar);
  ASSERT_TRUE(waitUntil([&] { return fixture_.scrollBar().value(0, -1) == 0; }));
  const QImage start = settledArea(area, end);
  UIElementUtilities::setStringValue("0.333333", "AXValue", bar);
  ASSERT_TRUE(waitUntil([&] { return fixture_.scrollBar().value(0) > 0; }));
  settledArea(area, start);
  const QList<int> before = fixture_.scrollBar();

  EXPECT_TRUE(entry_->genertateAreaImage()) << entry_->whyAreaCannotScroll().toStdString();
  const QImage image = entry_->areaImage().qimage();
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(area.width(), area.height() + before[2]));
  EXPECT_EQ(differingPixels(image.copy(0, 0, area.width(), area.height()), start), 0);
  const int below = area.height() - 100;
  EXPECT_EQ(differingPixels(image.copy(0, image.height() - below, area.width(), below),
                            end.copy(0, area.height() - below, area.width(), below)),
            0);
  EXPECT_EQ(fixture_.scrollBar(), before);
}

INSTANTIATE_TEST_SUITE_P(Gtk, GtkScrollCaptureX11Test,
                         ::testing::Values(WidgetCase{GTK_SCROLL_FIXTURE, "text", 0},
                                           WidgetCase{GTK_SCROLL_FIXTURE, "list", 0}),
                         [](const auto& info) { return std::string(info.param.kind); });
#endif
