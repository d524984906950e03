#pragma once
// The capture overlay: one borderless window per display, outside the window manager's
// control, in front of everything, each showing its display's part of one CaptureView over
// the frozen desktop. While shown it holds the keyboard and pointer grabs, so every click
// and key of the user reaches it.
#include <QList>
#include <QObject>
#include <QRectF>
#include <functional>
#include <memory>
#include <vector>

#include "capture/CaptureTypes.h"
#include "capture/InputHold.h"

class CaptureView;
class CaptureSurface;
class QWidget;
class WindowSnapshot;

class CaptureWindow : public QObject {
  Q_OBJECT
 public:
  // Null without a delegate. Hidden until makeKeyAndOrderFront().
  static std::unique_ptr<CaptureWindow> initWithContentRect(const QRectF& contentRect,
                                                            std::shared_ptr<WindowSnapshot> snapshot,
                                                            CaptureWindowDelegate* delegate);
  ~CaptureWindow() override;

  CaptureView* captureView() const { return captureView_; }
  bool canBecomeKeyWindow() const { return true; }

  // Shows the windows in front of everything and takes the keyboard and the pointer.
  void makeKeyAndOrderFront();
  // Gives the grabs back and takes the windows off the screen at once.
  void orderOut();
  bool isVisible() const;
  void capture();
  // Gives the pointer grab back and takes it no more while the overlay is shown. During a
  // scroll capture the overlay ignores the mouse; the windows still cover the displays, but
  // the tip above them must get its close button's click, which a grab would take.
  void releasePointer();
  // Virtual key codes: Esc (53) cancels, also a running scroll capture.
  void keyDown(quint16 keyCode);

  // Input that reached the capture before the overlay could (InputHold), as if it had come to
  // the overlay's windows: a press starts the selection where it was pressed.
  void takeInput(const InputHold::Input& input);
  // Runs `then` once a window of the overlay has been painted (at once when one has).
  void whenFirstPainted(std::function<void()> then);

  // Redraws the part of the displays under a logic rectangle.
  void setNeedsDisplayInRect(const QRectF& logicRect);

  // The displays' windows, the first display's first (tests drive them).
  QList<QWidget*> displayWindows() const;
  bool hasKeyboardGrab() const { return keyboardGrabbed_; }
  bool hasPointerGrab() const { return pointerGrabbed_; }

  // Hides our own floating windows (menus, prompts, toasts), then runs `then` on the main
  // thread once they are off the screen (the window manager may take a moment to remove their
  // frames, at most 1 s; a compositing manager then to paint where they were, at most 250 ms;
  // those waits run on a worker), so a capture's frozen desktop never shows them. `then` runs
  // at once when there is nothing to wait for.
  static void clearOwnWindowsFromScreen(std::function<void()> then);
  // Brings back, where they were, the message windows (notices, toasts) the last clearing hid
  // that have not closed since (their time ran on meanwhile). Once the capture has ended.
  static void returnOwnWindowsToScreen();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class CaptureSurface;
  CaptureWindow() = default;
  // Logic point under a position in Qt's global coordinates.
  QPointF logicPointForGlobal(const QPointF& global, const CaptureSurface* receiver) const;
  void takeGrabs();
  void tryGrabs(int attemptsLeft);
  void releaseGrabs();
  // One of the displays' windows, or a widget inside one.
  bool isOwnObject(const QObject* object) const;
  void surfacePainted();

  CaptureView* captureView_ = nullptr;  // a child of the window object
  std::vector<std::unique_ptr<CaptureSurface>> surfaces_;
  CaptureSurface* keySurface_ = nullptr;  // one of surfaces_
  bool keyboardGrabbed_ = false;
  bool pointerGrabbed_ = false;
  bool pointerWanted_ = true;
  bool shown_ = false;
  bool painted_ = false;
  std::vector<std::function<void()>> firstPaint_;
};
