#pragma once
// The edit window on the test display: fresh settings and clipboard, the window opened from
// the tray-only state and settled where the window manager put it.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QWindow>

#include "editwindow/EditWindowController.h"
#include "editwindow/widgets/AlertWindowController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "support/FreshSettings.h"
#include "support/WindowManagerSync.h"
#include "support/X11Driving.h"

namespace edittest {

// Where a point of a view is on the X screen.
inline QPoint onScreen(const platform::View* view, const QPointF& point) {
  return platform::globalPointFromScreen(view->convertPointToScreen(point)).toPoint();
}

inline QString xy(const QPoint& p) { return QString::number(p.x()) + " " + QString::number(p.y()); }

// Where the server has a window's client area, in root coordinates.
inline QRect serverGeometry(xcb_connection_t* c, xcb_window_t id) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr);
  auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
  const QRect r = at && g ? QRect(at->dst_x, at->dst_y, g->width, g->height) : QRect();
  free(at);
  free(g);
  return r;
}

// Waits until the edit window has the keyboard, the window manager has done placing it, and
// we have handled all it told us (Qt knows where it put the window).
inline bool waitUntilSettled(EditWindowController* c) {
  using kavro::testing::waitUntil;
  if (!waitUntil([&] { return c->window()->isVisible() && c->window()->isKeyWindow(); })) return false;
  if (!kavro::testing::windowManagerCaughtUp() || !kavro::testing::ourEventsCaughtUp(c->window())) return false;
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  const bool placed = waitUntil([&] {
    const QWidget* w = c->window();
    return w->windowHandle()->isExposed() && w->geometry() == serverGeometry(x, xcb_window_t(w->internalWinId()));
  });
  xcb_disconnect(x);
  return placed;
}

class EditWindowX11Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(settings_.start());
    platform::Application::resetForTesting();
    platform::Pasteboard::resetGeneralPasteboardForTesting();
  }
  void TearDown() override {
    EditWindowController::resetSharedInstanceForTesting();
    AlertWindowController::releaseSharedInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    platform::Application::resetForTesting();
    settings_.stop();
  }

  // Opens the image from the tray-only state and waits until the window has the keyboard.
  EditWindowController* open(const platform::Image& image, const QString& name = QString()) {
    EditWindowController* c = EditWindowController::sharedInstance();
    c->editImageWithSaveCheck(image, name);
    EXPECT_TRUE(waitUntilSettled(c));
    return c;
  }

  QString home() const { return settings_.homePath(); }

 private:
  kavro::testing::FreshSettings settings_;
};

}  // namespace edittest
