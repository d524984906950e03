/*
 * Builds and runs the capture overlay: one pooled surface per display in front of a single view
 * that holds the selection. The factory creates the view first, because each surface's dimmed
 * background is made from the view's desktop image. makeKeyAndOrderFront() then shows the
 * surfaces, picks the one that holds the keys and asks for the grabs; orderOut() undoes this.
 * shown_, keySurface_ and the grab flags tie the steps together: grabs are tried only while shown_
 * is set and a key surface is chosen.
 */
#include "capture/CaptureWindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <utility>

#include "capture/CLogicCoordinate.h"
#include "capture/CaptureBuffers.h"
#include "capture/CaptureSurface.h"
#include "capture/CaptureView.h"
#include "capture/QtXcb.h"
#include "capture/WindowSnapshot.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/ui/KeyCodes.h"
#include "platform/ui/PointerGrab.h"
#include "platform/x11/Desktop.h"

using capturexcb::flushToServer;

namespace {

constexpr quint16 kEscapeKeyCode = platform::KeyCode::Escape;
// Another program may hold a grab for a moment (a menu closing): try again a few times.
constexpr int kGrabAttempts = 20;
// The first try is immediate, so 20 attempts mean 19 waits, about 0.95 s in all.
constexpr double kGrabRetrySeconds = 0.05;

}  // namespace

std::unique_ptr<CaptureWindow> CaptureWindow::initWithContentRect(const QRectF& contentRect,
                                                                  std::shared_ptr<WindowSnapshot> snapshot,
                                                                  CaptureWindowDelegate* delegate) {
  if (!delegate) return nullptr;
  std::unique_ptr<CaptureWindow> window(new CaptureWindow);
  // Only the size of contentRect counts; its origin is dropped. The raw pointer is owned through
  // setParent() below, so the view outlives surfaces_, which is destroyed before the QObject base
  // deletes its children.
  window->captureView_ = new CaptureView(QRectF(QPointF(0, 0), contentRect.size()), delegate->captureType(), window.get());
  window->captureView_->setParent(window.get());
  window->captureView_->setDelegate(delegate);
  window->captureView_->setWindowSnapshot(std::move(snapshot));
  // A full-screen shot never shows the overlay: no windows, no dimmed copies.
  if (delegate->captureType() == CaptureTypeFullScreen) return window;
  CaptureBuffers::shared().noteCapture();
  for (const platform::DisplayInfo& display : platform::Desktop::current().displays()) {
    const QRectF logic = CLogicCoordinate::convertRectToLogicRect(display.frame);
    // A display with an empty logic rectangle gets no surface, so surfaces_ can end up empty even
    // for an area capture.
    if (logic.isEmpty()) continue;
    const QRect geometry = qtGeometryFor(display);
    std::unique_ptr<CaptureSurface> surface = CaptureSurface::fromPool(geometry);
    surface->attach(window.get(), logic, geometry, display.nativeGeometry);
    const double ratio = surface->devicePixelRatioF();
    // The dimmed copy is made in device pixels: a surface of 1920 x 1080 at ratio 2 needs 3840 x
    // 2160.
    surface->setDimmed(dimInBackground(window->captureView_->desktopImage(), logic,
                                       window->captureView_->displayFrame().topLeft(), surface->size() * ratio, ratio));
    surface->prepareBackingStore();
    window->surfaces_.push_back(std::move(surface));
  }
  return window;
}

CaptureWindow::~CaptureWindow() {
  // Must come before the surfaces are given away: the grabs are released through keySurface_,
  // which points into surfaces_.
  releaseGrabs();
  // Kept for the next capture: one window per display, the current displays only.
  CaptureSurface::keepForNextCapture(surfaces_);
  flushToServer();
}

QList<QWidget*> CaptureWindow::displayWindows() const {
  QList<QWidget*> list;
  for (const auto& s : surfaces_) list.append(s.get());
  return list;
}

bool CaptureWindow::isVisible() const {
  for (const auto& s : surfaces_)
    if (s->isVisible()) return true;
  return false;
}

void CaptureWindow::capture() { captureView_->capture(); }

void CaptureWindow::makeKeyAndOrderFront() {
  if (surfaces_.empty()) return;
  // Set before takeGrabs(), which does nothing while this is false.
  shown_ = true;
  for (const auto& s : surfaces_) {
    s->show();
    s->raise();
  }
  for (const auto& s : surfaces_) s->showFirstFrame();
  // The key window: the display under the pointer, else the first.
  CaptureSurface* key = surfaces_.front().get();
  const QPointF mouse = CLogicCoordinate::mouseLocation();
  // The loop doesn't stop at a match, so a pointer on an edge shared by two displays picks the
  // later one.
  for (const auto& s : surfaces_)
    if (s->logicFrame().contains(mouse)) key = s.get();
  keySurface_ = key;
  key->activateWindow();
  key->setFocus(Qt::ActiveWindowFocusReason);
  flushToServer();
  takeGrabs();
}

void CaptureWindow::takeGrabs() { tryGrabs(kGrabAttempts); }

// Each round asks only for the grab still missing and keeps the one it has. The chain ends when
// all wanted grabs are held, the attempts run out, or the overlay is hidden or destroyed.
void CaptureWindow::tryGrabs(int attemptsLeft) {
  if (!shown_ || !keySurface_) return;
  QWindow* handle = keySurface_->windowHandle();
  if (!handle) return;
  if (!keyboardGrabbed_) {
    keyboardGrabbed_ = handle->setKeyboardGrabEnabled(true);
    // Qt gives a key to the window it holds focused, not to the grab's window: while the grab
    // is ours every key is the overlay's, whichever of our windows has the focus.
    if (keyboardGrabbed_ && qApp) qApp->installEventFilter(this);
  }
  if (!pointerGrabbed_ && pointerWanted_) pointerGrabbed_ = platform::grabPointer(handle);
  if ((keyboardGrabbed_ && (pointerGrabbed_ || !pointerWanted_)) || attemptsLeft <= 1) return;
  QPointer<CaptureWindow> self(this);
  platform::Scheduler::current().schedule(kGrabRetrySeconds, [self, attemptsLeft] {
    if (self) self->tryGrabs(attemptsLeft - 1);
  });
}

// Clears the flags, so a second call, as from the destructor after orderOut(), gives nothing back
// twice.
void CaptureWindow::releaseGrabs() {
  QWindow* handle = keySurface_ ? keySurface_->windowHandle() : nullptr;
  if (handle && keyboardGrabbed_) handle->setKeyboardGrabEnabled(false);
  if (handle && pointerGrabbed_) handle->setMouseGrabEnabled(false);
  keyboardGrabbed_ = pointerGrabbed_ = false;
  if (qApp) qApp->removeEventFilter(this);
}

bool CaptureWindow::isOwnObject(const QObject* object) const {
  const auto* widget = qobject_cast<const QWidget*>(object);
  const auto* window = qobject_cast<const QWindow*>(object);
  for (const auto& s : surfaces_)
    if ((widget && widget->window() == s.get()) || (window && window == s->windowHandle())) return true;
  return false;
}

bool CaptureWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) ||
      !keyboardGrabbed_ || isOwnObject(watched))
    return false;
  // Taken as a plain key, so that no shortcut of a window behind the overlay fires; the key
  // itself then comes to its window, below.
  if (type == QEvent::ShortcutOverride) {
    event->accept();
    return true;
  }
  // Qt filters a key first for the QWindow and then for the widget inside it. Acting only on the
  // QWindow handles Esc once, and returning true keeps the key from going further.
  if (!qobject_cast<QWindow*>(watched)) return false;
  if (type == QEvent::KeyPress) keyDown(platform::keyCodeForQtKey(static_cast<QKeyEvent*>(event)->key()));
  return true;
}

void CaptureWindow::releasePointer() {
  // Cleared first so that a retry still pending from tryGrabs() can't take the pointer again.
  pointerWanted_ = false;
  QWindow* handle = keySurface_ ? keySurface_->windowHandle() : nullptr;
  if (handle && pointerGrabbed_) handle->setMouseGrabEnabled(false);
  pointerGrabbed_ = false;
  flushToServer();
}

void CaptureWindow::orderOut() {
  // Stops a pending grab retry from taking the keyboard back after the overlay is gone.
  shown_ = false;
  releaseGrabs();
  for (const auto& s : surfaces_) s->hide();
  flushToServer();
}

void CaptureWindow::keyDown(quint16 keyCode) {
  if (keyCode != kEscapeKeyCode) return;
  platform::NotificationCenter::defaultCenter()->post(QStringLiteral("ScrollAreaCancelNotification"));
  captureView_->cancelScrollCapture();
}

void CaptureWindow::setNeedsDisplayInRect(const QRectF& logicRect) {
  if (!shown_) return;
  for (const auto& s : surfaces_) {
    // A selection dragged left or up has negative sizes, so it is normalized first. With displays
    // meeting at x = 1920, a rectangle from 1800 to 2000 redraws 120 points on one and 80 on the
    // other.
    const QRectF part = logicRect.normalized().intersected(s->logicFrame());
    if (part.width() > 0 && part.height() > 0) s->update(s->localRect(part));
  }
}

QPointF CaptureWindow::logicPointForGlobal(const QPointF& global, const CaptureSurface* receiver) const {
  // A drag can leave its receiver, so the display under the pointer converts the point; outside
  // all of them the receiver does. With a top left of (1920, 0), global (2000, 50) becomes local
  // (80, 50).
  for (const auto& s : surfaces_)
    if (s->geometry().contains(global.toPoint())) return s->logicPoint(global - s->geometry().topLeft());
  return receiver->logicPoint(global - receiver->geometry().topLeft());
}

void CaptureWindow::whenFirstPainted(std::function<void()> then) {
  if (painted_) {
    then();
    return;
  }
  firstPaint_.push_back(std::move(then));
}

void CaptureWindow::surfacePainted() {
  if (painted_) return;
  painted_ = true;
  // The list is emptied before the callbacks run, and painted_ is already set, so a callback that
  // registers another has it run at once without changing the list being walked.
  for (auto& then : std::exchange(firstPaint_, {})) then();
}

void CaptureWindow::takeInput(const InputHold::Input& input) {
  if (input.kind == InputHold::Input::Key) {
    keyDown(input.keyCode);
    return;
  }
  if (surfaces_.empty()) return;
  CaptureSurface* under = keySurface_ ? keySurface_ : surfaces_.front().get();
  for (const auto& s : surfaces_)
    if (s->nativeGeometry().contains(input.root)) under = s.get();
  // Computed before the drag check below may switch surfaces: the position comes from the display
  // under the pointer, while the event goes to the surface where the button went down.
  const QPointF point = under->logicPointForNative(input.root);
  // A drag goes on in the window it began in, wherever the pointer is.
  if (input.kind != InputHold::Input::Press)
    for (const auto& s : surfaces_)
      if (s->isLeftDown()) under = s.get();
  switch (input.kind) {
    case InputHold::Input::Press:
      under->pressAt(point);
      break;
    case InputHold::Input::Move:
      under->moveAt(point, input.leftHeld);
      break;
    case InputHold::Input::Release:
      under->releaseAt(point);
      break;
    case InputHold::Input::Key:
      break;
  }
}
