#include "capture/CaptureSurface.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <vector>

#include "capture/CaptureBuffers.h"
#include "capture/CaptureTrace.h"
#include "capture/CaptureView.h"
#include "capture/CaptureWindow.h"
#include "capture/QtXcb.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Scheduler.h"
#include "platform/graphics/PixelBuffer.h"
#include "platform/graphics/WorkerPool.h"
#include "platform/ui/KeyCodes.h"
#include "platform/x11/StripPut.h"

namespace {

// Weak: the application deletes what is left of them when it ends.
// Never destroyed, like the surfaces it keeps for the next shot: as the process ends they are
// still the pool's, not lost.
std::vector<QPointer<CaptureSurface>>& surfacePool() {
  static auto* pool = new std::vector<QPointer<CaptureSurface>>;
  return *pool;
}

// The pool's windows go (and their backing stores with them) this long after the last capture.
platform::Scheduler::Id& poolRelease() {
  static platform::Scheduler::Id id = 0;
  return id;
}

void dropPool() {
  poolRelease() = 0;
  auto& pool = surfacePool();
  for (const QPointer<CaptureSurface>& old : pool) delete old.data();
  pool.clear();
}

// Rows a worker dims at a time: enough to be worth a thread, few enough that every core helps.
constexpr int kDimRows = 128;

// How long a fresh window's first frame waits for its dimmed copy: the paint would otherwise
// draw it on the main thread, which takes longer.
constexpr auto kDimWait = std::chrono::milliseconds(100);

}  // namespace

// Where Qt puts a display: the Qt screen that starts at the display's pixel origin, else the
// display's pixels in points from that origin.
QRect qtGeometryFor(const platform::DisplayInfo& display) {
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect g = screen->geometry();
    const QSizeF pixels = QSizeF(g.size()) * screen->devicePixelRatio();
    if (g.topLeft() == display.nativeGeometry.topLeft() &&
        std::abs(pixels.width() - display.nativeGeometry.width()) < 1 &&
        std::abs(pixels.height() - display.nativeGeometry.height()) < 1)
      return g;
  }
  const double scale = display.scale > 0 ? display.scale : 1.0;
  return QRect(display.nativeGeometry.topLeft(),
               QSize(int(std::lround(display.nativeGeometry.width() / scale)),
                     int(std::lround(display.nativeGeometry.height() / scale))));
}

std::shared_ptr<DimmedDisplay> dimInBackground(const CCompatibleHighQualityImage& desktop, const QRectF& logicFrame,
                                               const QPointF& desktopOrigin, QSize pixels, double ratio) {
  auto dimmed = std::make_shared<DimmedDisplay>();
  if (desktop.isEmpty() || pixels.isEmpty()) return dimmed;
  platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([dimmed, desktop, logicFrame, desktopOrigin,
                                                                             pixels, ratio] {
    QImage image = CaptureBuffers::shared().lend(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
      dimmed->finish({});
      return;
    }
    uchar* bits = image.bits();
    const qsizetype bytesPerLine = image.bytesPerLine();
    const QRectF area(QPointF(0, 0), logicFrame.size());
    // In bands of rows on every free core: at 3840x2160 one thread takes tens of milliseconds,
    // which the first paint would wait for.
    const int bands = (pixels.height() + kDimRows - 1) / kDimRows;
    platform::workerpool::parallelFor(bands, 1, [&](int first, int last) {
      const int top = first * kDimRows, rows = std::min(last * kDimRows, pixels.height()) - top;
      QImage band(bits + top * bytesPerLine, pixels.width(), rows, bytesPerLine, QImage::Format_ARGB32_Premultiplied);
      QPainter painter(&band);
      // The whole frame's y-up logic points, moved up by the rows above this band.
      painter.translate(0, pixels.height() - top);
      painter.scale(ratio, -ratio);
      painter.fillRect(area, Qt::black);
      desktop.drawInRect(painter, area, logicFrame.topLeft() - desktopOrigin, QPainter::CompositionMode_Source, 1.0);
      painter.fillRect(area, CaptureView::dimColor());
    });
    image.setDevicePixelRatio(ratio);
    dimmed->finish(std::move(image));
  });
  return dimmed;
}

CaptureSurface::CaptureSurface()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                           Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setWindowTitle(QStringLiteral("Kavro capture"));
}

std::unique_ptr<CaptureSurface> CaptureSurface::fromPool(const QRect& geometry) {
  auto& pool = surfacePool();
  for (auto it = pool.begin(); it != pool.end(); ++it) {
    if (!*it || (*it)->geometry() != geometry) continue;
    std::unique_ptr<CaptureSurface> surface(it->data());
    pool.erase(it);
    return surface;
  }
  return std::make_unique<CaptureSurface>();
}

void CaptureSurface::keepForNextCapture(std::vector<std::unique_ptr<CaptureSurface>>& surfaces) {
  platform::Scheduler& scheduler = platform::Scheduler::current();
  if (poolRelease()) scheduler.cancel(poolRelease());
  dropPool();
  auto& pool = surfacePool();
  for (auto& s : surfaces) {
    s->detach();
    pool.emplace_back(s.release());
  }
  surfaces.clear();
  if (!pool.empty()) poolRelease() = scheduler.schedule(CaptureBuffers::idleSeconds(), dropPool);
}

int CaptureSurface::pooledCount() {
  int count = 0;
  for (const QPointer<CaptureSurface>& s : surfacePool()) count += s ? 1 : 0;
  return count;
}

void CaptureSurface::prepareBackingStore() {
  const auto window = quint32(winId());  // the native window, and with it the backing store
  if (window != directWindow_) {
    // Made on Qt's connection, left out of the redirection on the desktop's: the server
    // must have the window first.
    capturexcb::syncWithServer();
    platform::Desktop::current().drawWindowDirectly(window);
    directWindow_ = window;
  }
  QBackingStore* store = backingStore();
  // At the size the first paint asks for, so that it keeps this memory.
  if (store && store->size() != size()) store->resize(size());
}

void CaptureSurface::showFirstFrame() {
  const QImage* image = storeImage();
  if (!image || image->isNull() || image->constBits() == preparedStore_) return;  // warm from the last capture
  // The store's memory is new to the server too, which would fault it in page by page as it
  // reads the first flush: the dimmed desktop goes through a small segment of its own first.
  const QImage dimmed = dimmed_ ? dimmed_->waitFor(kDimWait) : QImage();
  if (!dimmed.isNull() && dimmed.size() == size() * devicePixelRatioF() &&
      platform::x11::putImageInStrips(capturexcb::qtConnection(), quint32(winId()), dimmed))
    CaptureTrace::mark("first frame put in strips");
  // constBits: bits() could detach the store's image into a copy of its own.
  platform::pixelbuffer::populate(const_cast<uchar*>(image->constBits()), size_t(image->sizeInBytes()));
  preparedStore_ = image->constBits();
}

const QImage* CaptureSurface::storeImage() {
  QBackingStore* store = backingStore();
  QPaintDevice* device = store ? store->paintDevice() : nullptr;
  if (!device || device->devType() != QInternal::Image) return nullptr;
  return static_cast<const QImage*>(device);
}

const uchar* CaptureSurface::backingStoreBits() {
  const QImage* image = storeImage();
  return image ? image->constBits() : nullptr;
}

void CaptureSurface::attach(CaptureWindow* owner, const QRectF& logicFrame, const QRect& geometry, const QRect& native) {
  owner_ = owner;
  logicFrame_ = logicFrame;
  native_ = native;
  dimmed_.reset();
  leftDown_ = painted_ = false;
  if (geometry != this->geometry()) setGeometry(geometry);
}

void CaptureSurface::detach() {
  hide();
  owner_ = nullptr;
  dimmed_.reset();
}

QPointF CaptureSurface::logicPoint(const QPointF& local) const {
  const double sx = width() > 0 ? logicFrame_.width() / width() : 1.0;
  const double sy = height() > 0 ? logicFrame_.height() / height() : 1.0;
  return QPointF(logicFrame_.x() + local.x() * sx, logicFrame_.y() + logicFrame_.height() - local.y() * sy);
}

QPointF CaptureSurface::logicPointForNative(const QPointF& root) const {
  const double sx = native_.width() > 0 ? logicFrame_.width() / native_.width() : 1.0;
  const double sy = native_.height() > 0 ? logicFrame_.height() / native_.height() : 1.0;
  return QPointF(logicFrame_.x() + (root.x() - native_.x()) * sx,
                 logicFrame_.y() + logicFrame_.height() - (root.y() - native_.y()) * sy);
}

QRect CaptureSurface::localRect(const QRectF& logic) const {
  const double sx = logicFrame_.width() > 0 ? width() / logicFrame_.width() : 1.0;
  const double sy = logicFrame_.height() > 0 ? height() / logicFrame_.height() : 1.0;
  const QRectF r = logic.normalized();
  const QRectF local((r.x() - logicFrame_.x()) * sx, (logicFrame_.y() + logicFrame_.height() - r.y() - r.height()) * sy,
                     r.width() * sx, r.height() * sy);
  return local.toAlignedRect();
}

void CaptureSurface::paintEvent(QPaintEvent* event) {
  CaptureView* view = owner_ ? owner_->captureView() : nullptr;
  if (!view) return;
  QPainter painter(this);
  painter.setClipRegion(event->region());
  const QRect local = event->rect();
  const QPointF a = logicPoint(local.topLeft()), b = logicPoint(QPointF(local.x() + local.width(), local.y() + local.height()));
  const QRectF dirty = QRectF(a, b).normalized();
  const QImage dimmed = dimmed_ ? dimmed_->take() : QImage();
  if (!dimmed.isNull()) {
    const double ratio = dimmed.devicePixelRatio();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF(local), dimmed,
                      QRectF(local.x() * ratio, local.y() * ratio, local.width() * ratio, local.height() * ratio));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  // Logic points, y up.
  painter.translate(0, height());
  painter.scale(width() / logicFrame_.width(), -height() / logicFrame_.height());
  painter.translate(-logicFrame_.x(), -logicFrame_.y());
  if (dimmed.isNull()) {
    view->drawRect(painter, dirty);
  } else {
    const QRectF clear = view->clearPart(dirty);
    if (!clear.isNull()) view->drawDesktop(painter, clear);
    view->drawDecorations(painter, dirty);
  }
  painter.end();
  if (!painted_) {
    painted_ = true;
    CaptureTrace::mark("overlay painted");
    if (owner_) owner_->surfacePainted();
  }
}

void CaptureSurface::pressAt(const QPointF& logic) {
  if (!owner_) return;
  leftDown_ = true;
  owner_->captureView()->mouseDown(logic);
}

void CaptureSurface::moveAt(const QPointF& logic, bool leftHeld) {
  if (!owner_) return;
  if (leftDown_ && leftHeld)
    owner_->captureView()->mouseDragged(logic);
  else
    owner_->captureView()->mouseMoved(logic);
}

void CaptureSurface::releaseAt(const QPointF& logic) {
  if (!owner_ || !leftDown_) return;
  leftDown_ = false;
  CaptureTrace::begin("mouse released");
  owner_->captureView()->mouseUp(logic);
}

void CaptureSurface::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !owner_) return;
  pressAt(owner_->logicPointForGlobal(event->globalPosition(), this));
}

void CaptureSurface::mouseMoveEvent(QMouseEvent* event) {
  if (!owner_) return;
  moveAt(owner_->logicPointForGlobal(event->globalPosition(), this), event->buttons() & Qt::LeftButton);
}

void CaptureSurface::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !owner_) return;
  releaseAt(owner_->logicPointForGlobal(event->globalPosition(), this));
}

void CaptureSurface::keyPressEvent(QKeyEvent* event) {
  if (!owner_) return;
  owner_->keyDown(platform::keyCodeForQtKey(event->key()));
}
