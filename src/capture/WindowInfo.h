#pragma once
// One on-screen window of a desktop snapshot (or the desktop pseudo-entry), with its lazily
// grabbed images and the state of a scroll capture of it. Frames are stored in screen
// coordinates (y up) and read back in logic coordinates.
#include <QRectF>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/WeakDelegate.h"
#include "platform/a11y/AXElement.h"
#include "platform/graphics/Image.h"

// Receives scroll-capture progress (done / total), on the engine's thread.
class WindowInfoDelegate {
 public:
  virtual ~WindowInfoDelegate() = default;
  virtual void setCaptureProgress(double progress) = 0;
};

namespace platform {
class WindowChangeWatch;
}

// Which scroll bars a scroll capture can drive (bits).
enum ScrollType : unsigned {
  ScrollTypeHorizontal = 1,
  ScrollTypeVertical = 2,
};

class WindowInfo {
 public:
  using Element = platform::a11y::Element;

  WindowInfo();
  virtual ~WindowInfo();
  WindowInfo(const WindowInfo&) = delete;
  WindowInfo& operator=(const WindowInfo&) = delete;

  // The desktop pseudo-entry: level, pid and window id all -1, name "Desktop".
  static std::shared_ptr<WindowInfo> makeDesktopInfo(const QRectF& desktopFrame);
  bool isDesktopInfo() const;

  Element windowUIElement() const;
  void setWindowUIElement(const Element& element);
  QRectF windowFrame() const;
  void setWindowFrame(const QRectF& frame);

  // The window alone with its decorations, at the window frame's point size; grabbed on
  // first use, together with the shadowed image. Null for the desktop pseudo-entry. Any
  // thread; a grab already under way on another thread is waited for, not repeated.
  platform::Image windowImage();
  // Whether windowImage() has been taken (it then returns at once).
  bool hasWindowImage() const;
  // The window with our drawn shadow, point size = pixels / the main screen's factor. Null
  // until windowImage() has run.
  platform::Image windowImageWithShadow() const;

  QRectF areaFrame() const;
  void setAreaFrame(const QRectF& frame);
  Element areaUIElement() const;
  void setAreaUIElement(const Element& element);
  QRectF areaDoucmentFrame() const;
  void setAreaDoucmentFrame(const QRectF& frame);
  Element areaDocumentUIElement() const;
  void setAreaDocumentUIElement(const Element& element);
  Element horizontalScrollBar() const;
  void setHorizontalScrollBar(const Element& element);
  Element verticalScrollBar() const;
  void setVerticalScrollBar(const Element& element);

  virtual platform::Image areaImage() const;

  void setDelegate(WindowInfoDelegate* delegate) { delegate_.set(delegate); }
  void setDelegate(const std::shared_ptr<WindowInfoDelegate>& delegate) { delegate_.set(delegate); }
  const platform::WeakDelegate<WindowInfoDelegate>& delegate() const { return delegate_; }

  quint32 windowID() const { return windowID_; }
  void setWindowID(quint32 id) { windowID_ = id; }
  qint32 pid() const { return pid_; }
  void setPid(qint32 pid) { pid_ = pid; }
  qint32 level() const { return level_; }
  void setLevel(qint32 level) { level_ = level; }
  QString name() const;
  void setName(const QString& name);

  bool cancelScrollAreaCapture() const { return cancel_.load(); }
  void setCancelScrollAreaCapture(bool cancel) { cancel_.store(cancel); }
  double oldHorizontalValue() const { return oldHorizontal_; }
  void setOldHorizontalValue(double v) { oldHorizontal_ = v; }
  double oldVerticalValue() const { return oldVertical_; }
  void setOldVerticalValue(double v) { oldVertical_ = v; }

  // 1.0 when captures are kept at 1x (setting), else the scale of the area frame.
  double scaleFactor() const;

  // Finds the scroll area under a logic point; false (and no area) when there is none.
  virtual bool updateAreaUIElementAtPosition(const QPointF& point);

  // --- scroll capture (runs on a worker queue) ---
  // The bars the capture can step through. A bar with nothing to scroll counts as none; one
  // with room that cannot be moved gives no type and a reason (whyAreaCannotScroll()).
  virtual unsigned getAreaScrollType();
  // Why this window's area cannot be captured although it should scroll: a short text for
  // the user; empty while nothing stands in the way (an area with nothing to scroll is
  // taken as it shows).
  virtual QString whyAreaCannotScroll();
  // The whole capture: syncScrollArea() with getAreaScrollType(), unless the area cannot be
  // captured. False when no completion was posted: refused, or cancelled mid-way.
  bool genertateAreaImage();
  // Steps the bars of the scroll type through the area and stitches what the window shows
  // into areaImage(); with no bar, one grab of the area. Posts
  // "ScrollAreaCompleteNotification" when done. False, with nothing posted, when a cancel came
  // between a grab and its drawing, or when a bar with room moves nothing (then
  // whyAreaCannotScroll() says so).
  virtual bool syncScrollArea(unsigned scrollType);
  // One grab of the area, as it shows now, into areaImage().
  virtual void captureAreaImageWithoutScrollBar();
  // Reports done / total to the delegate, never more than 1.
  void scrollAreaProgress(unsigned done, unsigned total);
  void storeScrollBarValue();
  void restoreScrollBarValue();
  // The longest wait for the window to show a new scroll position, in microseconds.
  static int waitTime();
  // Whether this entry posted its completion (a completion from another entry is not ours).
  bool isAreaCaptureComplete() const { return complete_.load(); }

 protected:
  virtual void setAreaImage(const platform::Image& image);
  // The logic rect as this window alone shows it now (never the windows above it); null when
  // the window is gone.
  platform::Image grabWindowRect(const QRectF& rect) const;
  // Waits until the window has repainted after a change, at most timeoutUs.
  void waitForWindow(int timeoutUs = waitTime());
  // Waits until the window has stopped repainting, at most waitTime().
  void waitForWindowToRest();
  void postAreaComplete();
  // Records why the capture cannot go on (empty: nothing does).
  void setRefusal(const QString& why);
  // Starts watching the window's repaints for waitForWindow().
  void watchWindow();
  void stopWatchingWindow();
  // Forgets the window's changes so far, before asking it to change.
  void forgetWindowChanges();
  // Not Qt's lock and wait: Qt's wait hands the lock back inside Qt, out of a thread
  // checker's sight.
  mutable std::mutex mutex_;

 private:
  // Sets a bar to a fraction of its range ("%f"); with wait, waits for the window to show
  // it unless the bar stood there already.
  void setScrollBarValue(const Element& bar, double fraction, bool wait);
  Element windowUIElement_, areaUIElement_, areaDocumentUIElement_, horizontalScrollBar_, verticalScrollBar_;
  QRectF windowFrame_, areaFrame_, areaDocumentFrame_;
  platform::Image windowImage_, windowImageWithShadow_, areaImage_;
  bool imagesGrabbed_ = false;
  bool grabbingImages_ = false;
  std::condition_variable imagesTaken_;
  platform::WeakDelegate<WindowInfoDelegate> delegate_;
  quint32 windowID_ = 0;
  qint32 pid_ = 0;
  qint32 level_ = 0;
  QString name_;
  QString refusal_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> complete_{false};
  std::unique_ptr<platform::WindowChangeWatch> watch_;  // the engine's thread only
  double oldHorizontal_ = 0, oldVertical_ = 0;
};
