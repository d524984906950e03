#include "platform/ui/WindowShape.h"

#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScopedValueRollback>
#include <QVector>
#include <QWidget>
#include <cstdlib>
#include <xcb/xcb.h>

#include "platform/x11/InternAtom.h"

namespace platform {

namespace {

// A pixel painted at 94 % or more shows as the window's colour; less would show darker.
constexpr uchar kCovered = 0xf0;

QRegion coveredPixels(const QImage& coverage, int alphaOffset, int step) {
  QVector<QRect> spans;  // one row a band, left to right: the order QRegion::setRects wants
  for (int y = 0; y < coverage.height(); ++y) {
    const uchar* row = coverage.constScanLine(y) + alphaOffset;
    for (int x = 0; x < coverage.width();) {
      if (row[x * step] < kCovered) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < coverage.width() && row[x * step] >= kCovered) ++x;
      spans.append(QRect(start, y, x - start, 1));
    }
  }
  QRegion shape;
  shape.setRects(spans.constData(), int(spans.size()));
  return shape;
}

// What the window's content (its child widgets) paints. Each child is asked itself: the window's
// own rendering is cut by the shape it has now, which may be that of another size.
QRegion paintedShape(QWidget* window) {
  if (window->size().isEmpty()) return {};
  QImage picture(window->size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  for (QObject* object : window->children()) {
    if (!object->isWidgetType()) continue;
    auto* child = static_cast<QWidget*>(object);
    if (child->isWindow() || child->isHidden() || child->objectName() == QLatin1String("kavroShapeEdge")) continue;
    child->render(&picture, child->pos(), QRegion(), QWidget::DrawChildren);
  }
  const int alpha = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? 3 : 0;
  return coveredPixels(picture, alpha, 4);
}

// The line just inside the outline: the inner half of a two-pixel pen along it. The outer
// half would darken what lies beside the window where a compositor shows it.
class EdgeLine : public QWidget {
 public:
  EdgeLine(QWidget* window, QColor colour) : QWidget(window), colour_(colour) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("kavroShapeEdge"));
    hide();
  }
  void setOutline(const QPainterPath& outline) {
    QPainterPathStroker pen;
    pen.setWidth(2.0);
    line_ = pen.createStroke(outline).intersected(outline);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(line_, colour_);
  }

 private:
  QColor colour_;
  QPainterPath line_;
};

class ShapeKeeper : public QObject {
 public:
  ShapeKeeper(QWidget* window, ShapeOfSize shape, QColor edge)
      : QObject(window), window_(window), shape_(std::move(shape)) {
    setObjectName(QStringLiteral("kavroShapeKeeper"));
    if (edge.isValid()) edge_ = new EdgeLine(window, edge);
    window->installEventFilter(this);
    if (window->isVisible()) reshape();
  }

  void reshape() {
    // Rendering the content of a window that is hidden or not yet mapped makes Qt deliver the
    // window's pending resize, to us again: taken once here, or it recurses without end.
    if (!window_ || reshaping_) return;
    const QScopedValueRollback busy(reshaping_, true);
    const QSize size = window_->size();
    // A compositor blends the soft edges; it may draw no shadow, so a light panel keeps its
    // line there too.
    const bool composited = compositorRunning();
    if (composited) window_->clearMask();
    if (composited && !edge_) return;
    QPainterPath outline;
    QRegion mask;
    if (shape_) {
      outline = shape_(size);
      if (!composited) mask = windowShape(outline, size);
    } else {
      mask = paintedShape(window_);
      // One outline round the region, not the outlines of its rows.
      outline.addRegion(mask);
      outline = outline.simplified();
    }
    if (!composited) window_->setMask(mask);
    if (!edge_) return;
    edge_->setGeometry(QRect(QPoint(0, 0), size));
    edge_->setOutline(outline);
    edge_->show();
    edge_->raise();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) reshape();
    return false;
  }

 private:
  QPointer<QWidget> window_;
  ShapeOfSize shape_;
  EdgeLine* edge_ = nullptr;
  bool reshaping_ = false;
};

ShapeKeeper* keeperOf(QWidget* window) {
  return static_cast<ShapeKeeper*>(
      window->findChild<QObject*>(QStringLiteral("kavroShapeKeeper"), Qt::FindDirectChildrenOnly));
}

}  // namespace

QRegion windowShape(const QPainterPath& path, const QSize& size) {
  if (size.isEmpty()) return {};
  QImage coverage(size, QImage::Format_Alpha8);
  coverage.fill(0);
  {
    QPainter p(&coverage);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(path, Qt::black);
  }
  return coveredPixels(coverage, 0, 1);
}

bool compositorRunning() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return false;
  // Qt runs on the display's first X screen.
  const xcb_atom_t selection = x11::internAtom(c, "_NET_WM_CM_S0", true);
  if (selection == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
  const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  return owned;
}

QColor panelFill(const QColor& fill) {
  if (fill.alpha() == 255 || compositorRunning()) return fill;
  const double a = fill.alphaF();
  return QColor::fromRgbF(float(fill.redF() * a + (1 - a)), float(fill.greenF() * a + (1 - a)),
                          float(fill.blueF() * a + (1 - a)));
}

void keepShapeWithoutCompositor(QWidget* window, ShapeOfSize shape, const QColor& edge) {
  if (!window || keeperOf(window)) return;
  new ShapeKeeper(window, std::move(shape), edge);
}

void reshapeWithoutCompositor(QWidget* window) {
  if (!window) return;
  if (ShapeKeeper* keeper = keeperOf(window)) keeper->reshape();
}

void drawLightPanelEdge(QPainter& painter, const QRectF& rect) {
  const QColor edge = lightPanelEdge();
  painter.fillRect(QRectF(rect.left(), rect.top(), rect.width(), 1), edge);
  painter.fillRect(QRectF(rect.left(), rect.bottom() - 1, rect.width(), 1), edge);
  painter.fillRect(QRectF(rect.left(), rect.top() + 1, 1, rect.height() - 2), edge);
  painter.fillRect(QRectF(rect.right() - 1, rect.top() + 1, 1, rect.height() - 2), edge);
}

}  // namespace platform
