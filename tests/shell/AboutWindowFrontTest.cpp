// The edit window reaches the shell's about window through what the shell installs: an open
// about window comes in front of other programs' windows when the editor comes up.
#include <xcb/xcb.h>

#include <QWindow>

#include "ShellFixture.h"
#include "editwindow/EditWindowEnds.h"
#include "support/X11Driving.h"
#include "support/X11TestWindow.h"

using namespace shelltest;

namespace {

// Where the window stands in the window manager's stacking list, bottom first; -1 when absent.
int stackIndexOf(xcb_window_t window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return -1;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const char name[] = "_NET_CLIENT_LIST_STACKING";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
  int index = -1;
  if (atom) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    if (r) {
      const int n = xcb_get_property_value_length(r) / 4;
      const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
      for (int i = 0; i < n; ++i)
        if (ids[i] == window) index = i;
      free(r);
    }
    free(atom);
  }
  xcb_disconnect(c);
  return index;
}

class AboutWindowFrontTest : public ShellTest {};

TEST_F(AboutWindowFrontTest, TheProgramsInstalledEndsBringAnAboutWindowAboveAnotherProgramsWindow) {
  // Nothing open: nothing to bring up, and no window is made for it.
  EditWindowEnds* ends = EditWindowEnds::current();
  ASSERT_NE(ends, nullptr) << "the shell installs its ends when it is linked";
  ends->orderAboutWindowFront();
  EXPECT_FALSE(WyAboutWindowController::exist());

  WyAboutWindowController::show();
  ASSERT_TRUE(WyAboutWindowController::exist());
  const xcb_window_t about = xcb_window_t(WyAboutWindowController::sharedInstance()->window()->winId());
  ASSERT_TRUE(kavro::testing::waitUntil([&] { return stackIndexOf(about) >= 0; }, 20000));

  // Another program's window comes over it.
  const uint32_t colors[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
  kavro::testing::X11TestWindow other(QRect(100, 100, 500, 400), colors, "other program");
  ASSERT_TRUE(other.waitManaged());
  ASSERT_TRUE(other.activate());
  ASSERT_TRUE(kavro::testing::waitUntil([&] { return stackIndexOf(other.id()) > stackIndexOf(about); }, 20000));

  ends->orderAboutWindowFront();
  EXPECT_TRUE(kavro::testing::waitUntil([&] { return stackIndexOf(about) > stackIndexOf(other.id()); }, 20000))
      << "about at " << stackIndexOf(about) << ", the other window at " << stackIndexOf(other.id());
  WyAboutWindowController::releaseSharedInstance();
}

}  // namespace
