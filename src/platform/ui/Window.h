#pragma once
// A top-level window in the model's terms: a content view, a frame in screen coordinates, a
// level, a style, key and first-responder handling, a delegate and window notifications.
// A QWidget underneath (the top-level widget; its content view fills it).
//
// Coordinates. frame() is the outer rectangle in screen coordinates (points, origin at the
// lower left of the primary display, y up); for a titled window it includes the window
// manager's decorations once they are known (after the window was first shown). Window
// coordinates, which events and views use, are points in the content area with the origin
// at its lower left.
//
// Levels order our windows among each other (higher in front) and map to the window system:
// above WindowLevel::Normal a window stays on top; from WindowLevel::Status upwards it also
// bypasses the window manager (no decoration, no placement, above panels), which is what
// overlays and pop-up menus need. Changing the level, style, transparency for input or key
// ability of a shown window re-shows it.
//
// Key window: the window that gets key events (Qt's active window). A window without a title
// bar cannot become key unless a subclass overrides canBecomeKeyWindow(). The first responder
// is the view with the keyboard focus (or the window itself); makeFirstResponder() asks the
// old responder to resign and the new one to accept.
//
// Closing: close() tells the delegate (windowWillClose) and posts WindowWillCloseNotification,
// then orders the window out (and deletes it later when releasedWhenClosed()).
// performClose() — also what the window manager's close button does — first asks
// windowShouldClose() of the window and its delegate.
//
// Notifications are posted on NotificationCenter::defaultCenter() with the window as object
// (QVariant holding a QObject*: compare with `n.object.value<QObject*>() == window`).
#include <QColor>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <climits>
#include <memory>

#include "platform/foundation/WeakDelegate.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Screen.h"

namespace platform {

class View;
class Window;

// Window levels with the model's numbers.
namespace WindowLevel {
inline constexpr int Normal = 0;
inline constexpr int Floating = 3;
inline constexpr int TornOffMenu = 3;
inline constexpr int ModalPanel = 8;
inline constexpr int Utility = 19;
inline constexpr int Dock = 20;
inline constexpr int MainMenu = 24;
inline constexpr int Status = 25;
inline constexpr int PopUpMenu = 101;
inline constexpr int Overlay = 102;
inline constexpr int Help = 200;
inline constexpr int Dragging = 500;
inline constexpr int ScreenSaver = 1000;
inline constexpr int AssistiveTechHigh = 1500;
}  // namespace WindowLevel

// The level of a level key (4 normal, 5 floating, 9 status, 11 pop-up menu, ...); unknown
// keys give the normal level.
int windowLevelForKey(int key);

// Style mask bits.
namespace WindowStyle {
inline constexpr unsigned Borderless = 0;
inline constexpr unsigned Titled = 1 << 0;
inline constexpr unsigned Closable = 1 << 1;
inline constexpr unsigned Miniaturizable = 1 << 2;
inline constexpr unsigned Resizable = 1 << 3;
inline constexpr unsigned UtilityWindow = 1 << 4;
inline constexpr unsigned NonactivatingPanel = 1 << 7;  // never takes the keyboard focus
}  // namespace WindowStyle

// Notification names.
inline const char* const WindowDidBecomeKeyNotification = "WindowDidBecomeKeyNotification";
inline const char* const WindowDidResignKeyNotification = "WindowDidResignKeyNotification";
inline const char* const WindowDidBecomeMainNotification = "WindowDidBecomeMainNotification";
inline const char* const WindowDidResignMainNotification = "WindowDidResignMainNotification";
inline const char* const WindowWillCloseNotification = "WindowWillCloseNotification";
inline const char* const WindowDidMoveNotification = "WindowDidMoveNotification";
inline const char* const WindowDidResizeNotification = "WindowDidResizeNotification";
inline const char* const WindowDidChangeScreenNotification = "WindowDidChangeScreenNotification";

// The delegate of a window; every method has an empty default. Held weakly: a QObject
// delegate through QPointer (setDelegate(WindowDelegate*) requires the object to be a
// QObject as well), any other through std::weak_ptr.
class WindowDelegate {
 public:
  virtual ~WindowDelegate() = default;
  virtual bool windowShouldClose(Window*) { return true; }
  virtual void windowWillClose(Window*) {}
  virtual void windowDidResize(Window*) {}
  virtual void windowDidMove(Window*) {}
  virtual void windowDidBecomeKey(Window*) {}
  virtual void windowDidResignKey(Window*) {}
  virtual void windowDidBecomeMain(Window*) {}
  virtual void windowDidResignMain(Window*) {}
  virtual void windowDidMiniaturize(Window*) {}
  virtual void windowDidDeminiaturize(Window*) {}
  virtual void windowDidEnterFullScreen(Window*) {}
  virtual void windowDidExitFullScreen(Window*) {}
  virtual void windowDidChangeScreen(Window*) {}
  virtual void windowDidChangeBackingProperties(Window*) {}
};

class Window : public QWidget, public Responder {
  Q_OBJECT
 public:
  // `contentRect` in screen coordinates. The window starts hidden (ordered out).
  explicit Window(const QRectF& contentRect = QRectF(0, 0, 400, 300), unsigned styleMask = WindowStyle::Titled |
                  WindowStyle::Closable | WindowStyle::Miniaturizable | WindowStyle::Resizable);
  ~Window() override;

  // Every window of ours that exists; the key window, if ours.
  static QList<Window*> windows();
  static Window* keyWindow();
  // The window that owns a QWindow (or a widget inside one), if ours.
  static Window* fromWindowHandle(const QWindow* window);

  // --- content ------------------------------------------------------------------------
  View* contentView() const { return contentView_.data(); }
  // Takes ownership; the old content view is deleted. The view fills the content area.
  void setContentView(View* view);
  QString title() const { return windowTitle(); }
  void setTitle(const QString& title) { setWindowTitle(title); }

  // --- geometry -----------------------------------------------------------------------
  QRectF frame() const;
  void setFrame(const QRectF& frame, bool display = true);
  void setFrameOrigin(const QPointF& origin);
  void setFrameTopLeftPoint(const QPointF& topLeft);
  // The content area in screen coordinates, and its size (a new size keeps the window's
  // top-left corner where it is).
  QRectF contentRect() const;
  void setContentSize(const QSizeF& size);
  QSizeF contentMinSize() const { return contentMinSize_; }
  void setContentMinSize(const QSizeF& size);
  QSizeF contentMaxSize() const { return contentMaxSize_; }
  void setContentMaxSize(const QSizeF& size);
  // Centred in the visible frame of its screen (or the main screen).
  void center();
  // Window coordinates <-> screen coordinates.
  QPointF convertPointToScreen(const QPointF& windowPoint) const;
  QPointF convertPointFromScreen(const QPointF& screenPoint) const;
  QRectF convertRectToScreen(const QRectF& windowRect) const;
  QRectF convertRectFromScreen(const QRectF& screenRect) const;
  // The pointer in window coordinates.
  QPointF mouseLocationOutsideOfEventStream() const;
  // The screen holding most of the window (hides QWidget::screen()).
  Screen screen() const;
  double backingScaleFactor() const;

  // --- appearance and behaviour --------------------------------------------------------
  int level() const { return level_; }
  void setLevel(int level);
  unsigned styleMask() const { return styleMask_; }
  void setStyleMask(unsigned mask);
  double alphaValue() const { return windowOpacity(); }
  void setAlphaValue(double alpha) { setWindowOpacity(alpha); }
  // A non-opaque window or a translucent background colour makes the window transparent
  // where nothing is drawn; set these before the window is first shown.
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque);
  QColor backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const QColor& color);
  // Kept for callers; shadows are the compositor's on Linux.
  bool hasShadow() const { return hasShadow_; }
  void setHasShadow(bool shadow) { hasShadow_ = shadow; }
  // Clicks pass through to whatever lies beneath.
  bool ignoresMouseEvents() const { return ignoresMouseEvents_; }
  void setIgnoresMouseEvents(bool ignores);
  bool acceptsMouseMovedEvents() const { return acceptsMouseMovedEvents_; }
  void setAcceptsMouseMovedEvents(bool accepts) { acceptsMouseMovedEvents_ = accepts; }
  bool isReleasedWhenClosed() const { return releasedWhenClosed_; }
  void setReleasedWhenClosed(bool released) { releasedWhenClosed_ = released; }
  virtual bool canBecomeKeyWindow() const;
  virtual bool canBecomeMainWindow() const;

  // --- ordering -------------------------------------------------------------------------
  void makeKeyAndOrderFront();
  void makeKeyWindow();
  void orderFront();
  void orderFrontRegardless() { orderFront(); }
  void orderBack();
  void orderOut();
  // Hides this window alone and gives back its native window and the pixels behind it (a
  // display's worth for a full-screen one); showing it again makes new ones.
  void releaseNativeWindow();
  bool isVisible() const { return QWidget::isVisible(); }
  bool isKeyWindow() const;
  bool isMainWindow() const;
  void miniaturize();
  void deminiaturize();
  void performMiniaturize() { miniaturize(); }
  bool isMiniaturized() const { return isMinimized(); }
  void zoom();
  void performZoom() { zoom(); }
  bool isZoomed() const { return isMaximized(); }
  void toggleFullScreen();
  // Draws now.
  void display();
  // Makes the native window and its backing store at the window's present size while it is
  // still hidden, with the store's memory faulted in on the worker pool: the first paint after
  // it is shown then writes warm memory. A first paint into a fresh large store otherwise waits
  // page by page for it (over 100 ms for a window most of a 4K screen on a slow machine).
  void prepareBackingStore();

  // --- closing --------------------------------------------------------------------------
  // Hides QWidget::close(); see the top of this file.
  void close();
  void performClose();
  virtual bool windowShouldClose() { return true; }

  // --- child windows --------------------------------------------------------------------
  // A child window moves with its parent, stays in front of it and is ordered out with it.
  enum class Ordering { Below = -1, Above = 1 };
  void addChildWindow(Window* child, Ordering ordering = Ordering::Above);
  void removeChildWindow(Window* child);
  QList<Window*> childWindows() const;
  Window* parentWindow() const { return parentWindow_.data(); }

  // --- responders -----------------------------------------------------------------------
  // The view with the keyboard focus in this window, or the window itself.
  Responder* firstResponder() const;
  // Null makes the window itself first responder. False when the old responder refused to
  // resign or `responder` is not a view of this window that accepts.
  bool makeFirstResponder(Responder* responder);
  // Offers a key equivalent to the content view's hierarchy.
  bool performKeyEquivalent(const Event& event) override;
  // The window is the end of its views' responder chain; the defaults drop the events.
  void keyDown(const Event&) override {}
  void mouseDown(const Event&) override {}

  // --- delegate -------------------------------------------------------------------------
  WindowDelegate* delegate() const;
  void setDelegate(WindowDelegate* delegate);  // must also be a QObject (or null)
  void setDelegate(const std::shared_ptr<WindowDelegate>& delegate);

  // True while makeFirstResponder() moves the focus (views skip their own focus hooks).
  static bool changingFirstResponder();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void applyWindowFlags();
  void restackByLevel();
  void layoutContentView();
  void keyStateChanged(bool key);
  void post(const char* name);
  template <class F>
  void tellDelegate(F f) {
    delegate_.call([&](WindowDelegate& d) { f(&d); });
  }

  QPointer<View> contentView_;
  int level_ = WindowLevel::Normal;
  unsigned styleMask_;
  Qt::WindowFlags requestedFlags_;
  bool opaque_ = true;
  QColor backgroundColor_;
  bool hasShadow_ = true;
  bool ignoresMouseEvents_ = false;
  bool acceptsMouseMovedEvents_ = false;
  bool releasedWhenClosed_ = false;
  bool isKey_ = false;
  bool isMain_ = false;
  bool closing_ = false;
  QSizeF contentMinSize_, contentMaxSize_;
  QPointer<Window> parentWindow_;
  QList<QPointer<Window>> children_;
  QPoint lastPos_;
  WeakDelegate<WindowDelegate> delegate_;
  QPointer<QScreen> lastScreen_;
};

}  // namespace platform
