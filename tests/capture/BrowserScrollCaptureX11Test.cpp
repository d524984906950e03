// Scroll capture of a page in Debian's chromium, started with a debugging port on the test
// display: the page's scroll metrics come from the active tab, the page is scrolled by its
// own script, and the stitched image holds the whole page. The page is 30 bands of 100 pixels
// in known colours, so every band's first and last row tell a misplaced step.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>

#include "ChromiumPage.h"
#include "capture/CaptureTypes.h"
#include "capture/DevToolsPage.h"
#include "capture/SpecialWindowInfo.h"
#include "capture/WindowSnapshot.h"
#include "settings/Setting.h"
#include "support/X11Driving.h"

using kavro::testing::waitUntil;

namespace {

constexpr int kBands = 30, kBandHeight = 100;

QRgb bandColor(int i) { return qRgb((i * 53) % 256, (i * 97 + 40) % 256, (255 - i * 31 % 256)); }

class BrowserScrollCaptureX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Setting::resetSharedInstanceForTesting();
    QString html = "<!doctype html><html><head><style>html,body{margin:0;padding:0}"
                   "div{height:100px;width:100%}</style></head><body>";
    for (int i = 0; i < kBands; ++i) html += QString("<div style=\"background:#%1\"></div>").arg(bandColor(i) & 0xffffff, 6, 16, QChar('0'));
    html += "</body></html>";
    ASSERT_TRUE(browser_.start(html, true)) << "chromium did not come up with its page";
    port_ = browser_.port();
  }

  std::shared_ptr<SpecialWindowInfo> entry() {
    snapshot_ = std::make_shared<WindowSnapshot>();
    for (const auto& info : snapshot_->infoArray())
      if (info->pid() == browser_.pid()) return std::dynamic_pointer_cast<SpecialWindowInfo>(info);
    return nullptr;
  }

  kavro::testing::ChromiumPage browser_;
  quint16 port_ = 0;
  std::shared_ptr<WindowSnapshot> snapshot_;
};

}  // namespace

TEST_F(BrowserScrollCaptureX11Test, TheBrowserRoadGivesTheWholePage) {
  ASSERT_TRUE(waitUntil([&] { return entry() != nullptr; }, 20000)) << "no chromium window of ours in the list";
  std::shared_ptr<SpecialWindowInfo> info = entry();
  const QRectF window = info->windowFrame();
  const QPointF inside(window.center().x(), window.y() + 100);
  ASSERT_TRUE(info->updateAreaUIElementAtPosition(inside));
  ASSERT_EQ(info->getAreaScrollType(), unsigned(ScrollTypeVertical));
  ASSERT_TRUE(DevToolsPage::evaluate(port_, "window.scrollTo(0, 700); String(window.scrollY)") == QString("700"));

  info->genertateAreaImage();
  const platform::Image image = info->areaImage();
  ASSERT_TRUE(image.hasRepresentation());
  SpecialWindowInfo::PageMetrics m;
  ASSERT_TRUE(info->_getPageMetrics(&m));
  EXPECT_EQ(m.scrollHeight, kBands * kBandHeight);
  EXPECT_EQ(image.size(), QSizeF(m.scrollWidth, m.scrollHeight));
  ASSERT_EQ(image.pixelSize(), QSize(m.scrollWidth, m.scrollHeight));
  const QImage pixels = image.qimage().convertToFormat(QImage::Format_RGB32);
  for (int i = 0; i < kBands; ++i) {
    SCOPED_TRACE(i);
    for (int y : {i * kBandHeight, i * kBandHeight + kBandHeight / 2, i * kBandHeight + kBandHeight - 1}) {
      EXPECT_EQ(pixels.pixel(10, y) & 0xffffff, bandColor(i) & 0xffffff) << "row " << y;
      EXPECT_EQ(pixels.pixel(m.scrollWidth - 10, y) & 0xffffff, bandColor(i) & 0xffffff) << "row " << y;
    }
  }
  // The page is back where it was.
  EXPECT_EQ(DevToolsPage::evaluate(port_, "String(window.scrollY)"), QString("700"));
}

TEST_F(BrowserScrollCaptureX11Test, MetricsAreTenNumbersOrNothing) {
  EXPECT_FALSE(SpecialWindowInfo::parseMetrics("1,2,3").has_value());
  EXPECT_FALSE(SpecialWindowInfo::parseMetrics("").has_value());
  const auto m = SpecialWindowInfo::parseMetrics("0,0,3000,700,640,700,700,640,700,700");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->scrollHeight, 3000);
  EXPECT_EQ(m->innerWidth, 700);
  // The page's own answer to the metrics script has the same form.
  const auto text = DevToolsPage::evaluate(port_, SpecialWindowInfo::metricsScript());
  ASSERT_TRUE(text.has_value());
  const auto live = SpecialWindowInfo::parseMetrics(*text);
  ASSERT_TRUE(live.has_value()) << text->toStdString();
  EXPECT_EQ(live->scrollHeight, kBands * kBandHeight);
  // A script that throws gives nothing; so does a port nobody listens on.
  EXPECT_FALSE(DevToolsPage::evaluate(port_, "throw new Error('x')").has_value());
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const quint16 unused = closed.serverPort();
  closed.close();
  EXPECT_FALSE(DevToolsPage::evaluate(unused, "1").has_value());
}

// The reason a browser window gives when it cannot be captured: without the debugging port
// nothing of ours can scroll its page at all; with it, nothing stands in the way.
TEST_F(BrowserScrollCaptureX11Test, ABrowserWithoutItsDebuggingPortSaysSo) {
  ASSERT_TRUE(waitUntil([&] { return entry() != nullptr; }, 20000)) << "no chromium window of ours in the list";
  EXPECT_EQ(entry()->whyAreaCannotScroll(), QString());
  // A process started without the port (this one) in a browser's place.
  SpecialWindowInfo withoutPort;
  withoutPort.setPid(qint32(QCoreApplication::applicationPid()));
  EXPECT_EQ(withoutPort.whyAreaCannotScroll(), QString::fromUtf8(kBrowserNotScrolledText));
}
