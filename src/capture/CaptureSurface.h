#pragma once
// One display's window of the capture overlay, and the dimmed copy of the frozen desktop it
// shows. Main thread; the dimmed copy is drawn on workers.
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "capture/CCompatibleHighQualityImage.h"
#include "platform/x11/Desktop.h"

class CaptureWindow;

// A dimmed copy of one display's part of the frozen desktop, made on workers while the
// windows are being shown, so the first paint is a plain copy.
struct DimmedDisplay {
  std::mutex mutex;
  std::condition_variable done;
  QImage image;  // device pixels of the display's window
  bool ready = false;  // also when it could not be made (a null image)

  QImage take() {
    std::lock_guard lock(mutex);
    return ready ? image : QImage();
  }
  QImage waitFor(std::chrono::milliseconds most) {
    std::unique_lock lock(mutex);
    done.wait_for(lock, most, [this] { return ready; });
    return ready ? image : QImage();
  }
  void finish(QImage made) {
    {
      std::lock_guard lock(mutex);
      image = std::move(made);
      ready = true;
    }
    done.notify_all();
  }
};

// Starts the dimmed copy of the logic frame's part of the desktop, `pixels` large, in memory
// kept between captures (CaptureBuffers).
std::shared_ptr<DimmedDisplay> dimInBackground(const CCompatibleHighQualityImage& desktop, const QRectF& logicFrame,
                                               const QPointF& desktopOrigin, QSize pixels, double ratio);

// Where Qt puts a display: the Qt screen that starts at the display's pixel origin, else the
// display's pixels in points from that origin.
QRect qtGeometryFor(const platform::DisplayInfo& display);

class CaptureSurface : public QWidget {
 public:
  CaptureSurface();

  // A window for that geometry kept from the last capture, else a new one.
  static std::unique_ptr<CaptureSurface> fromPool(const QRect& geometry);
  // Keeps the windows, hidden, for the next capture: a new window over a large display costs
  // a fresh backing store, which the first paint pays for. The current displays only.
  // They go, backing stores and all, CaptureBuffers::idleSeconds() after the last capture.
  static void keepForNextCapture(std::vector<std::unique_ptr<CaptureSurface>>& surfaces);
  static int pooledCount();

  // Makes the native window and its backing store at the window's size, still hidden.
  void prepareBackingStore();
  // Once shown, for a store new since the last capture: the first frame goes to the screen
  // through a small segment (the server would otherwise fault the store in page by page as
  // it reads the first flush), then the store's memory is faulted in at once rather than page
  // by page as the first paint writes it. Nothing to do for a store kept from the last capture.
  void showFirstFrame();
  // The backing store's pixels, null before there is one (tests: the store is kept).
  const uchar* backingStoreBits();

  // Serves one capture over one display (`native`: its pixels in the root window).
  void attach(CaptureWindow* owner, const QRectF& logicFrame, const QRect& geometry, const QRect& native);
  void detach();

  QRectF logicFrame() const { return logicFrame_; }
  QRect nativeGeometry() const { return native_; }
  void setDimmed(std::shared_ptr<DimmedDisplay> dimmed) { dimmed_ = std::move(dimmed); }

  // Logic point of a point in this window's own coordinates.
  QPointF logicPoint(const QPointF& local) const;
  // Logic point of a pixel of the root window.
  QPointF logicPointForNative(const QPointF& root) const;
  // This window's own rectangle that shows a logic rectangle.
  QRect localRect(const QRectF& logic) const;

  // The left button's road, from Qt's events or from input that came before the windows.
  void pressAt(const QPointF& logic);
  void moveAt(const QPointF& logic, bool leftHeld);
  void releaseAt(const QPointF& logic);
  bool isLeftDown() const { return leftDown_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The backing store's image, null before there is one or when it is no image.
  const QImage* storeImage();

  QPointer<CaptureWindow> owner_;
  QRectF logicFrame_;
  QRect native_;
  std::shared_ptr<DimmedDisplay> dimmed_;
  bool leftDown_ = false;
  bool painted_ = false;
  const uchar* preparedStore_ = nullptr;
  quint32 directWindow_ = 0;  // the native window taken out of the desktop's redirection
};
