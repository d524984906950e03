// The tray icon in a real tray host (trayer): a window docked before the toolkit was up is
// kept, its image is drawn over the panel, presses reach it, and a host that restarts gets
// the icon back, once.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <cstdlib>
#include <vector>

#include "platform/x11/TrayDock.h"
#include "platform/x11/TrayIcon.h"
#include "support/X11Driving.h"

using kavro::testing::waitUntil;
using platform::x11::TrayIcon;
namespace traydock = platform::x11::traydock;

namespace {

class TrayIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c_ = xcb_connect(nullptr, &screen_);
    ASSERT_FALSE(xcb_connection_has_error(c_));
    atoms_ = traydock::internAtoms(c_, screen_);
    startHost();
  }
  void TearDown() override {
    stopHost();
    xcb_disconnect(c_);
  }
  void startHost() {
    trayer_.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
    ASSERT_TRUE(trayer_.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return traydock::findHost(c_, atoms_) != 0; }, 10000)) << "trayer never took the tray";
  }
  void stopHost() {
    trayer_.terminate();
    trayer_.waitForFinished(5000);
  }
  // The windows of class "kavro" the host holds, viewable.
  std::vector<xcb_window_t> iconsInHost() {
    std::vector<xcb_window_t> found;
    collect(xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root, 0, false, &found);
    return found;
  }
  std::vector<xcb_window_t> viewableAnywhere() {
    std::vector<xcb_window_t> found;
    collect(xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root, 0, true, &found);
    return found;
  }
  // The screen's pixel at a global point.
  QRgb pixelAt(QPoint p) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    auto* r = xcb_get_image_reply(c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(p.x()),
                                                    int16_t(p.y()), 1, 1, ~0u),
                                  nullptr);
    QRgb pixel = 0;
    if (r && xcb_get_image_data_length(r) >= 4) pixel = *reinterpret_cast<const quint32*>(xcb_get_image_data(r)) | 0xff000000u;
    free(r);
    return pixel;
  }

  xcb_connection_t* c_ = nullptr;
  int screen_ = 0;
  traydock::Atoms atoms_;
  QProcess trayer_;

 private:
  QByteArray windowClass(xcb_window_t w) {
    auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
    QByteArray name;
    if (r) name = QByteArray(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
    free(r);
    return name;
  }
  void collect(xcb_window_t parent, int depth, bool inHost, std::vector<xcb_window_t>* found) {
    auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, parent), nullptr);
    if (!tree) return;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      const QByteArray cls = windowClass(kids[i]);
      auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, kids[i]), nullptr);
      const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
      free(a);
      if (inHost && viewable && cls.startsWith("kavro")) found->push_back(kids[i]);
      if (depth < 4) collect(kids[i], depth + 1, inHost || cls.contains("trayer"), found);
    }
    free(tree);
  }
};

QIcon redSquare() {
  QPixmap p(22, 22);
  p.fill(Qt::transparent);
  QPainter painter(&p);
  painter.fillRect(QRect(5, 5, 12, 12), QColor(255, 0, 0));
  painter.end();
  return QIcon(p);
}

TEST_F(TrayIconTest, AWindowDockedEarlyIsKeptDrawnAndPressed) {
  // As the launcher docks it: on a connection of its own, before any icon exists.
  xcb_connection_t* early = xcb_connect(nullptr, nullptr);
  const traydock::Docked docked = traydock::dock(early, traydock::screenOf(early, screen_),
                                                 traydock::findHost(early, atoms_), atoms_, 22, 22);
  ASSERT_TRUE(waitUntil([&] { return iconsInHost().size() == 1; }, 10000)) << "the host did not take the window in";
  TrayIcon::adoptDockedWindow(early, screen_, docked.window);

  TrayIcon icon;
  icon.setIcon(redSquare());
  EXPECT_EQ(icon.window(), docked.window);
  EXPECT_TRUE(icon.isVisible());
  // The host may show its panel elsewhere first and then move it to the top.
  QRect frame;
  EXPECT_TRUE(waitUntil([&] { return !(frame = icon.frame()).isEmpty() && frame.top() < 24; }, 10000))
      << "not in the top panel: " << frame.x() << "," << frame.y();
  ASSERT_FALSE(frame.isEmpty());
  EXPECT_EQ(frame.size(), QSize(22, 22));
  // The image over the panel's own background, which shows around it.
  ASSERT_TRUE(waitUntil([&] { return pixelAt((frame = icon.frame()).center()) == qRgb(255, 0, 0); }, 5000))
      << std::hex << pixelAt(frame.center()) << std::dec << " at " << frame.x() << "," << frame.y();
  const QRgb corner = pixelAt(frame.topLeft() + QPoint(1, 1));
  EXPECT_NE(corner, qRgb(255, 0, 0));
  EXPECT_NE(corner, qRgb(0, 0, 0)) << "the icon's background is not the panel's";

  // A press is told once; the second press of a double click is not.
  std::vector<int> presses;
  QObject::connect(&icon, &TrayIcon::pressed, [&](int button) { presses.push_back(button); });
  kavro::testing::xdotool({"mousemove", QString::number(frame.center().x()), QString::number(frame.center().y())});
  ASSERT_TRUE(waitUntil([&] { return icon.isUnderPointer(); }, 5000));
  kavro::testing::xdotool({"click", "3"});
  ASSERT_TRUE(waitUntil([&] { return presses.size() == 1; }, 5000));
  kavro::testing::xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
  ASSERT_TRUE(waitUntil([&] { return presses.size() >= 2; }, 5000));
  waitUntil([] { return false; }, 300);
  EXPECT_EQ(presses, (std::vector<int>{3, 1}));

  // Hidden, it leaves the tray; shown, it comes back.
  icon.setVisible(false);
  EXPECT_TRUE(waitUntil([&] { return iconsInHost().empty(); }, 5000));
  EXPECT_TRUE(icon.frame().isEmpty());
  icon.setVisible(true);
  EXPECT_TRUE(waitUntil([&] { return iconsInHost().size() == 1 && !icon.frame().isEmpty(); }, 10000));
}

TEST_F(TrayIconTest, AHostThatRestartsGetsTheIconBackOnce) {
  TrayIcon icon;
  ASSERT_TRUE(icon.hostPresent());
  icon.setIcon(redSquare());
  icon.setVisible(true);
  ASSERT_TRUE(waitUntil([&] { return !icon.frame().isEmpty(); }, 10000));

  stopHost();
  ASSERT_TRUE(waitUntil([&] { return !icon.hostPresent() && icon.frame().isEmpty(); }, 10000));
  // Not left on the desktop by the host that went.
  EXPECT_TRUE(waitUntil([&] { return viewableAnywhere().empty(); }, 5000));
  startHost();
  ASSERT_TRUE(waitUntil([&] { return !icon.frame().isEmpty(); }, 10000)) << "not docked in the new host";
  EXPECT_TRUE(waitUntil([&] { return iconsInHost().size() == 1; }, 5000));
  EXPECT_TRUE(waitUntil([&] { return pixelAt(icon.frame().center()) == qRgb(255, 0, 0); }, 5000));
}

}  // namespace
