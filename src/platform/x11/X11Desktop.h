#pragma once
// The real desktop of the X server named by $DISPLAY.
#include <memory>

#include "platform/x11/Connection.h"
#include "platform/x11/Desktop.h"

namespace platform::x11 {

class DisplayGrabber;
class WindowGrabber;

class X11Desktop : public Desktop {
 public:
  // Connects and redirects windows for window images. Nothing is grabbed yet: a display's
  // grab memory is as large as the display and a tray program mostly waits, so it is taken
  // with the first grab and goes back to the system after a few seconds without one.
  // Without a usable X11 session it only records why.
  X11Desktop();
  ~X11Desktop() override;

  // The process's instance, created on first use (thread-safe).
  static X11Desktop& shared();
  // Whether the process's instance exists yet (connected, or knowing why not).
  static bool hasShared();

  bool isAvailable() const override { return conn_ != nullptr; }
  QString errorString() const override { return error_; }
  Session session() const { return session_; }

  QList<DisplayInfo> displays() override;
  Image displayImage(const DisplayInfo& display) override;
  QList<WindowDescription> windowList() override;
  Image windowImage(quint32 windowID) override;
  std::unique_ptr<WindowChangeWatch> watchWindow(quint32 windowID) override;
  QPointF mouseLocation() override;
  QString frontProcessName() override;
  void releaseDisplayImageMemory() override;
  void drawWindowDirectly(quint32 windowID) override;

  // Grabs every current display once, so the next grabs in a row find their memory mapped.
  void warm();
  Connection* connection() const { return conn_.get(); }

 private:
  std::shared_ptr<Connection> conn_;
  Session session_ = Session::NoDisplay;
  QString error_;
  std::unique_ptr<DisplayGrabber> displayGrabber_;
  std::unique_ptr<WindowGrabber> windowGrabber_;
};

}  // namespace platform::x11
