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
  // Connects, redirects windows for window images and grabs every display once, so a
  // capture soon after start pays for no first grab; the grab memory goes back to the system
  // after a few seconds without a grab. Without a usable X11 session it only records why.
  X11Desktop();
  ~X11Desktop() override;

  // The process's instance, created on first use (thread-safe).
  static X11Desktop& shared();
  // Whether the process's instance exists yet (connected and warm, or knowing why not).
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

  // Grabs every current display once (done at construction).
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
