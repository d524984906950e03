#pragma once
// The edit window on the test display: fresh settings and clipboard, the window opened from
// the tray-only state and settled where the window manager put it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QWindow>

#include "editwindow/EditWindowController.h"
#include "editwindow/widgets/AlertWindowController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "support/FreshSettings.h"
#include "support/X11Driving.h"

namespace edittest {

// Where a point of a view is on the X screen.
inline QPoint onScreen(const platform::View* view, const QPointF& point) {
  return platform::globalPointFromScreen(view->convertPointToScreen(point)).toPoint();
}

inline QString xy(const QPoint& p) { return QString::number(p.x()) + " " + QString::number(p.y()); }

// Waits until the edit window has the keyboard and the window manager has done placing it.
inline bool waitUntilSettled(EditWindowController* c) {
  using kavro::testing::waitUntil;
  if (!waitUntil([&] { return c->window()->isVisible() && c->window()->isKeyWindow(); })) return false;
  QRect last;
  return waitUntil([&] {
    const QRect now = c->window()->geometry();
    const bool still = now == last && c->window()->windowHandle()->isExposed();
    last = now;
    if (!still) QThread::msleep(50);
    return still;
  });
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
