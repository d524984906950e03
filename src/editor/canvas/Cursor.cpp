/*
 * Maps style numbers to cursors, builds each image on first use and shows it through
 * platform::CursorStack. cursorOfStyle() also records draw, brush and text as the style that
 * restore() returns to, so looking up a cursor changes state. show() then replaces the stack's top
 * entry.
 */
#include "editor/canvas/Cursor.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <memory>

#include "platform/graphics/SvgImage.h"
#include "platform/ui/CursorStack.h"

// Q_INIT_RESOURCE declares a function and must be used outside any namespace, hence this global
// wrapper.
static void initCursorResources() { Q_INIT_RESOURCE(cursors); }

namespace {

std::unique_ptr<Cursor>& instance() {
  static std::unique_ptr<Cursor> cursor;
  return cursor;
}

double screenScale() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->devicePixelRatio() : 1.0;
}

// Indexed by style, so the order must follow the style numbers up to CursorStyleLast: style 7
// gives "resize_cursor_90". Null entries have no image file.
const char* imageName(quint64 style) {
  static const char* const names[] = {
      nullptr,           "draw_cursor",       nullptr,             "text_cursor",
      "move_cursor",     "resize_cursor_0",   "resize_cursor_45",  "resize_cursor_90",
      "resize_cursor_135", "rotate_cursor_0", "rotate_cursor_45",  "rotate_cursor_90",
      "rotate_cursor_135", "rotate_cursor_180", "rotate_cursor_225", "rotate_cursor_270",
      "rotate_cursor_315"};
  return style <= CursorStyleLast ? names[style] : nullptr;
}

// A named cursor image, hot spot (10, 10). A missing image gives the arrow.
QCursor imageCursor(const char* name) {
  initCursorResources();
  const platform::Image image = platform::imageFromSvg(QString(":/images/%1.svg").arg(name), screenScale());
  if (image.isNull()) return QCursor(Qt::ArrowCursor);
  return platform::CursorStack::fromImage(image, QPointF(10, 10));
}

}  // namespace

Cursor* Cursor::sharedInstance() {
  auto& c = instance();
  if (!c) c.reset(new Cursor());
  return c.get();
}

void Cursor::resetSharedInstanceForTesting() {
  platform::CursorStack::resetForTesting();
  instance().reset();
}

// Swaps the top entry instead of stacking another, so repeated style changes do not deepen the
// stack.
void Cursor::show(const QCursor& c) {
  if (platform::CursorStack::current() == c) return;
  platform::CursorStack::pop();
  // Popping our cursor off an otherwise empty stack already shows the arrow, with no override
  // left that would hide the text fields' own cursors in every other window.
  if (platform::CursorStack::current() != c || platform::CursorStack::depth() > 0)
    platform::CursorStack::push(c);
}

// Compares style numbers only, so a cursor changed elsewhere goes unnoticed here; forceRestore()
// skips this test and compares the cursor actually shown.
void Cursor::setCursorStyle(quint64 style) {
  if (style == cursorStyle_) return;
  show(cursorOfStyle(style));
  cursorStyle_ = style;
}

void Cursor::restore() {
  if (restoreStyle_ != cursorStyle_) setCursorStyle(restoreStyle_);
}

void Cursor::forceRestore() {
  show(cursorOfStyle(restoreStyle_));
  cursorStyle_ = restoreStyle_;
}

// The fraction is dropped, so 7.9 becomes 7, and zero or less becomes 0, since a negative double
// has no defined unsigned conversion. The new cursor is not shown yet: if the brush is already
// current, restore() sees equal styles and forceRestore() is the call that shows it.
void Cursor::setBrushRestoreStyle(double weight) {
  if (weight != double(brushWeight_)) {
    brushWeight_ = weight > 0 ? quint64(weight) : 0;
    cursors_[CursorStyleBrush] = brushCursorOfWeight(brushWeight_);
  }
  restoreStyle_ = CursorStyleBrush;
}

QCursor Cursor::cursorOfStyle(quint64 style) {
  if (style > CursorStyleLast || style == CursorStyleNormal) return QCursor(Qt::ArrowCursor);
  if (style == CursorStyleDraw || style == CursorStyleBrush || style == CursorStyleText)
    restoreStyle_ = style;
  auto& slot = cursors_[style];
  // An image is made once per style, at the screen scale of that moment, and then reused.
  if (!slot) {
    slot = style == CursorStyleBrush ? brushCursorOfWeight(brushWeight_)
                                     : imageCursor(imageName(style));
  }
  return *slot;
}

QCursor Cursor::brushCursorOfWeight(quint64 weight) {
  const QImage img = brushImageOfWeight(weight);
  // The hot spot is the ring's centre: weight 10 gives a side of 12 and a hot spot of (6, 6).
  const double half = (weight + 2) / 2.0;
  return platform::CursorStack::fromImage(platform::Image(img, img.devicePixelRatio()),
                                          QPointF(half, half));
}

QImage Cursor::brushImageOfWeight(quint64 weight) {
  const double scale = screenScale();
  const double side = double(weight) + 2;
  // Rounded up so a fractional scale does not clip the edge: weight 10 at scale 1.5 gives 18
  // pixels.
  QImage img(QSize(int(std::ceil(side * scale)), int(std::ceil(side * scale))),
             QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  // Set before the painter starts, so the drawing below uses logical units, not pixels.
  img.setDevicePixelRatio(scale);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The margin of 1 holds the outer half of the widest pen, 0.7.
  const QRectF ring(1, 1, double(weight), double(weight));
  p.setBrush(Qt::NoBrush);
  // The wider white stroke leaves a 0.2 rim on both sides of the black one, which keeps the ring
  // visible on dark content.
  p.setPen(QPen(Qt::white, 1.4));
  p.drawEllipse(ring);
  p.setPen(QPen(Qt::black, 1.0));
  p.drawEllipse(ring);
  return img;
}
