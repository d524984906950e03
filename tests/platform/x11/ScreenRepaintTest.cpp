// A window of ours leaves the screen while the compositing manager lags behind: the watch
// started before it left says the screen is repainted only once the manager has painted where
// the window was (the screen, read right then, shows what lies beneath). Without a manager
// there is nothing to wait for and no watch starts. Each case runs alone: a compositing
// manager paints the whole screen the other X tests read.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QImage>
#include <QThread>
#include <chrono>
#include <optional>

#include "platform/x11/ScreenRepaint.h"
#include "support/CompositingManager.h"
#include "support/ScreenJudge.h"
#include "support/X11TestWindow.h"

using platform::x11::ScreenRepaintWatch;

namespace {

constexpr uint32_t kBeneath = 0x2060a0;
constexpr uint32_t kOurs = 0xff00ff;

using kavro::testing::Desktop;

class ScreenRepaintTest : public ::testing::TestWithParam<Desktop> {};

// A plain window of one colour outside the window manager's care, as our toasts are.
class OwnWindow {
 public:
  explicit OwnWindow(const QRect& rect) : c_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    id_ = xcb_generate_id(c_);
    const uint32_t values[] = {kOurs, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen->root, int16_t(rect.x()), int16_t(rect.y()),
                      uint16_t(rect.width()), uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, id_);
    sync();
  }
  ~OwnWindow() {
    xcb_destroy_window(c_, id_);
    sync();
    xcb_disconnect(c_);
  }
  xcb_window_t id() const { return id_; }
  void unmap() {
    xcb_unmap_window(c_, id_);
    sync();
  }

 private:
  void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_connection_t* c_;
  xcb_window_t id_ = 0;
};

// The pixels of `area` in `screen` that are not `colour`.
long pixelsOtherThan(const QImage& screen, const QRect& area, uint32_t colour) {
  long n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) n += (screen.pixel(x, y) & 0xffffff) != colour;
  return n;
}

}  // namespace

TEST_P(ScreenRepaintTest, AWindowThatLeftIsRepaintedOverOnceTheWatchSaysSo) {
  const uint32_t beneath[4] = {kBeneath, kBeneath, kBeneath, kBeneath};
  kavro::testing::X11TestWindow behind(QRect(300, 200, 600, 400), beneath);
  ASSERT_TRUE(behind.waitManaged());
  std::optional<kavro::testing::CompositingManager> composing;
  if (!GetParam().manager.isEmpty()) {
    composing.emplace(GetParam().manager);
    ASSERT_EQ(composing->error().toStdString(), "");
  }
  const QRect place(450, 300, 240, 120);
  OwnWindow ours(place);
  QImage screen;
  for (QDeadlineTimer deadline(20000); !deadline.hasExpired() && pixelsOtherThan(screen, place, kOurs) != 0;)
    screen = kavro::testing::readScreen();
  ASSERT_EQ(pixelsOtherThan(screen, place, kOurs), 0) << "our window never showed";

  std::unique_ptr<ScreenRepaintWatch> watch = ScreenRepaintWatch::start({ours.id()});
  if (!composing) {
    EXPECT_FALSE(watch) << "a watch without a compositing manager";
    return;
  }
  ASSERT_TRUE(watch);
  EXPECT_EQ(watch->watchedCount(), 1);
  // The manager is held while our window leaves: the screen shows it until it paints again.
  ASSERT_TRUE(composing->hold(2000));
  ours.unmap();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(watch->waitUntilRepainted(started + std::chrono::seconds(10)));
  const QImage after = kavro::testing::readScreen();
  ASSERT_FALSE(after.isNull());
  EXPECT_EQ(pixelsOtherThan(after, place, kBeneath), 0) << "the screen still showed our window";
}

INSTANTIATE_TEST_SUITE_P(Desktops, ScreenRepaintTest,
                         ::testing::Values(kavro::testing::plainDesktop(), kavro::testing::xcompmgrDesktop(),
                                           kavro::testing::picomDesktop()),
                         [](const auto& info) { return std::string(info.param.name); });
