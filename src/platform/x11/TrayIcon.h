#pragma once
// An icon in the desktop's tray by the X system tray protocol (XEmbed): a small window of ours
// that the tray host takes in. It talks to the X server over a connection of its own, watched
// on the main thread, so a window docked by the launcher before the toolkit was up is taken
// over as it is: the icon never leaves the tray and never shows twice.
//
// Without alpha from the host (no 32-bit tray visual) the window takes its parent's
// background and the image is drawn over it.
#include <xcb/xcb.h>

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include "platform/x11/TrayDock.h"

class QSocketNotifier;

namespace platform::x11 {

class TrayIcon : public QObject {
  Q_OBJECT
 public:
  // A window the launcher has already docked, with the connection that owns it. The next
  // icon made takes both over (and closes the connection when it goes).
  static void adoptDockedWindow(xcb_connection_t* connection, int screen, xcb_window_t window);
  // A connection or window left with nobody to take them over is closed (tests).
  static void dropAdoptedWindow();

  explicit TrayIcon(QObject* parent = nullptr);
  ~TrayIcon() override;

  // Connected to an X display.
  bool isConnected() const { return c_ != nullptr; }
  // Whether a tray host is running on the display now.
  bool hostPresent();

  void setIcon(const QIcon& icon);
  // Shown: docked in the host now, or as soon as one comes up. Hidden: out of the tray.
  void setVisible(bool visible);
  bool isVisible() const { return visible_; }
  // The window in the host, in the toolkit's global coordinates; empty when not docked.
  QRect frame();
  bool isUnderPointer() const { return pointerInside_; }
  xcb_window_t window() const { return window_; }

 signals:
  // A press of a mouse button on the icon (1 left, 2 middle, 3 right); the second press of a
  // double click is not told.
  void pressed(int button);
  void pointerEntered(QPoint global);
  void pointerLeft();

 private:
  void readEvents();
  void readSoon();
  void handle(xcb_generic_event_t* e);
  // Finds the host, watches it, and docks a window there when shown.
  void findHost();
  void dock();
  void undock();
  void paint();

  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
  bool readScheduled_ = false;
  traydock::Atoms atoms_;
  xcb_window_t host_ = 0, window_ = 0;
  xcb_colormap_t colormap_ = 0;
  xcb_gcontext_t gc_ = 0;
  bool argb_ = false;    // painted on a 32-bit visual of the host
  bool mapped_ = false;  // mapped by the host
  bool visible_ = false;
  bool pointerInside_ = false;
  QSize size_{traydock::kIconSide, traydock::kIconSide};
  QIcon icon_;
  quint8 lastButton_ = 0;
  quint32 lastPressTime_ = 0;
};

}  // namespace platform::x11
