// The player on the real display: a window that another client unmaps or destroys does not
// keep the next recording from being shown.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QFileInfo>
#include <QPointer>

#include "flow/ZRMovieWriter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Screen.h"
#include "player/ZRPlayerAgent.h"
#include "support/TestEnvironment.h"
#include "support/X11Driving.h"

namespace {

using kavro::testing::waitUntil;

// Plays movies through the shared player agent in this process while acting as a second X client
// on a raw xcb connection. Each case takes away the window the previous movie was shown in, then
// plays another movie and polls the server until a window is viewable again, so the cases build on
// one another in order.
class LostPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UserDefaults::resetStandardUserDefaults();
    // xcb_connect returns a connection object even when it fails, so TearDown can disconnect it
    // after the assertion below has stopped the test.
    x = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(x)) << "no X display";
  }
  void TearDown() override {
    ZRPlayerAgent::forceClean();
    QApplication::processEvents();
    xcb_disconnect(x);
  }
  QString writeMovie(const QString& name) {
    const QString path = home.path() + "/" + name;
    ZRMovieWriter writer;
    QString error;
    EXPECT_TRUE(writer.open(path, 64, 48, 10, &error)) << error.toStdString();
    QImage frame(64, 48, QImage::Format_RGB32);
    frame.fill(Qt::darkCyan);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(writer.writeFrame(frame, i, &error));
    EXPECT_TRUE(writer.finish(&error));
    return path;
  }
  // Whether the X server shows the widget's window, asked on a connection of the test's own.
  bool viewable(QWidget* w) {
    // internalWinId() only reads the id, where winId() would create a native window and so change
    // what is being tested.
    if (!w || !w->internalWinId()) return false;
    // A destroyed window gives an error and a null reply, which counts as not shown. The reply is
    // malloc'd and is the caller's to free.
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, xcb_window_t(w->internalWinId())), nullptr);
    const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return shown;
  }
  // Looked up afresh on each poll, because the agent may replace its window between two calls.
  QWidget* playerWindow() {
    ZRPlayerAgent* agent = ZRPlayerAgent::existingInstance();
    return agent && agent->playWindowController() ? agent->playWindowController()->window() : nullptr;
  }

  kavro::testing::IsolatedHome home;
  xcb_connection_t* x = nullptr;
};

TEST_F(LostPlayerTest, AWindowUnmappedOrDestroyedFromOutsideStillShowsTheNextMovie) {
  QString current = writeMovie("first.mov");
  ZRPlayerAgent::sharedInstance()->playVideoWithURL(QUrl::fromLocalFile(current), platform::Screen::mainScreen());
  ASSERT_TRUE(waitUntil([&] { return viewable(playerWindow()); }, 10000)) << "no player";
  const struct {
    const char* name;
    bool destroy;
  } cases[] = {{"unmapped by another client", false}, {"destroyed by another client", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const xcb_window_t id = xcb_window_t(playerWindow()->internalWinId());
    if (c.destroy)
      xcb_destroy_window(x, id);
    else
      xcb_unmap_window(x, id);
    xcb_flush(x);
    // Without this wait, the check after the next play could pass on the old window.
    ASSERT_TRUE(waitUntil([&] { return !viewable(playerWindow()); }, 5000));
    const QString next = writeMovie(QString("next%1.mov").arg(++n));
    ASSERT_NE(ZRPlayerAgent::existingInstance(), nullptr) << "the agent went with the window";
    ZRPlayerAgent::sharedInstance()->playVideoWithURL(QUrl::fromLocalFile(next), platform::Screen::mainScreen());
    EXPECT_TRUE(waitUntil([&] { return viewable(playerWindow()); }, 10000)) << "the next movie has no player";
    // In the first case this is first.mov, in the second next1.mov, since current moves on at the
    // end of each pass.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(current); }, 5000)) << "the earlier raw movie stayed";
    EXPECT_TRUE(QFileInfo::exists(next));
    current = next;
  }
}

}  // namespace
