#include "editor/items/text/TextItem.h"

#include <QPainter>
#include <cfloat>
#include <cmath>
#include <limits>

#include "Base/Util/ColorHexColorAddition.h"
#include "Base/Util/StringGeometrics.h"
#include "editor/items/text/ShadowLayoutManager.h"
#include "editor/items/text/TextImages.h"
#include "platform/graphics/Drawing.h"

namespace {

constexpr double kMargin = 15;

bool pointInRect(const QPointF& p, const QRectF& r) {
  return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

bool samePoint(const QPointF& a, const QPointF& b) {
  return std::abs(a.x() - b.x()) < 1e-6 && std::abs(a.y() - b.y()) < 1e-6;
}

void drawCentered(QPainter& painter, const platform::Image& image, const QPointF& at) {
  if (image.isNull()) return;
  const QSizeF s = image.size();
  platform::drawImageUpright(painter, image,
                             QRectF(at.x() - s.width() / 2, at.y() - s.height() / 2, s.width(), s.height()));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Creation

std::shared_ptr<TextItem> TextItem::createWithStrokeWidth(const QPointF& center, double strokeWidth) {
  auto item = std::make_shared<TextItem>();
  item->initWithStrokeWidth(center, strokeWidth);
  return item;
}

void TextItem::initBox(const QPointF& center, const QSizeF& size) {
  EditableItem::init(center, size);
  setSupportMove(true);
  setSupportResize(true);
  setSupportRotate(false);
  setSupportScale(true);
  setSupportTheme(true);
  themeType_ = TextThemeNone;
}

void TextItem::initWithStrokeWidth(const QPointF& center, double strokeWidth) {
  initBox(center, QSizeF(0, 0));
  setStrokeWidth(strokeWidth);
  setupTextView();
  forceSetEditType(editType());
}

void TextItem::init(const QPointF& center, const QSizeF& size) {
  initBox(center, size);
  initTextViewWithText(QString(), 20);
  forceSetEditType(editType());
}

std::shared_ptr<EditableItem> TextItem::createSameKind() const { return std::make_shared<TextItem>(); }

void TextItem::setupTextView() {
  if (selectedTextView()) return;
  setSize(minSizeOfTextItemWithFont(systemFont(fontSize_)));
  auto* view = new SelectedTextView(textviewRect());
  view->setFont(systemFont(fontSize_));
  view->setHorizontallyResizable(true);
  view->setVerticallyResizable(false);
  view->setEditable(true);
  view->setSelectable(true);
  setTextView(view);
  if (strokeColor().isValid()) {
    view->setTextColor(strokeColor());
    view->setInsertionPointColor(strokeColor());
  }
  view->setSelectedRange(TextRange{0, 0});
  installLayoutManager();
  updateFrame();
  redrawSuperview();
}

void TextItem::initTextViewWithText(const QString& text, double fontSize) {
  if (selectedTextView()) return;
  auto* view = new SelectedTextView(textviewRect());
  view->setFont(systemFont(fontSize));
  view->setHorizontallyResizable(true);
  view->setVerticallyResizable(true);
  view->setEditable(true);
  view->setSelectable(true);
  setTextView(view);
  view->setSelectedRange(TextRange{0, 0});
  view->setString(text);
  view->setSelectedRange(TextRange{0, text.size()});
  installLayoutManager();
}

std::shared_ptr<EditableItem> TextItem::copy() const {
  auto c = std::static_pointer_cast<TextItem>(EditableItem::copy());
  if (SelectedTextView* view = c->selectedTextView()) {
    view->setString(string());
    view->setVerticallyResizable(false);
    view->setTextViewHidden(true);
  }
  c->themeType_ = themeType_;
  c->setStrokeWidth(strokeWidth());
  c->setStrokeColor(strokeColor());
  // The copy's box follows its text at the band's font size.
  c->updateTextView();
  c->updateFrame();
  return c;
}

double TextItem::fontSizeOfStrokeWidth(double w) {
  if (w < 6) return 18;
  if (w < 9) return 24;
  if (w < 12) return 30;
  if (w < 15) return 36;
  if (w < 18) return 42;
  if (w < 21) return 48;
  if (w < 24) return 54;
  return 60;
}

// ---------------------------------------------------------------------------------------
// Style and state

void TextItem::setStrokeWidth(double width) {
  EditableItem::setStrokeWidth(width);
  fontSize_ = fontSizeOfStrokeWidth(width);
  if (SelectedTextView* view = selectedTextView()) view->setFont(systemFont(fontSize_));
}

void TextItem::setStrokeColor(const QColor& color) {
  EditableItem::setStrokeColor(color);
  SelectedTextView* view = selectedTextView();
  if (color.isValid() && view) {
    view->setTextColor(color);
    view->setInsertionPointColor(color);
  }
}

void TextItem::setEditType(EditType type) {
  if (type == editType()) return;
  forceSetEditType(type);
}

void TextItem::forceSetEditType(EditType type) {
  SelectedTextView* view = selectedTextView();
  if (view && type == EditTypeEditText) {
    view->setHorizontallyResizable(false);
    view->setVerticallyResizable(false);
    view->setTextViewHidden(false);
    if (view->isVisible()) view->setFocus(Qt::OtherFocusReason);
    view->update();
  } else if (view) {
    endTypingRun();
    view->setVerticallyResizable(false);
    view->setTextViewHidden(true);
  }
  EditableItem::setEditType(type);
}

bool TextItem::isValid() const {
  const SelectedTextView* view = selectedTextView();
  return view && !view->displayString().isEmpty();
}

void TextItem::changeTheme() { themeType_ = (themeType_ + 1) % 3; }

QColor TextItem::fillColor() const {
  switch (themeType_) {
    case TextThemeBlack: return ColorHexColorAddition::hx_colorWithHexString("#000000", 0.7);
    case TextThemeGray: return ColorHexColorAddition::hx_colorWithHexString("#eaeaea", 0.75);
    default: return QColor();
  }
}

QColor TextItem::themeFontColor() const {
  switch (themeType_) {
    case TextThemeNone: return strokeColor();
    case TextThemeBlack: return QColor(Qt::white);
    case TextThemeGray: return QColor(Qt::black);
    default: return QColor();
  }
}

platform::Image TextItem::themeControlImage() const {
  switch (themeType_) {
    case TextThemeNone: return TextImages::named("textThemeNone");
    case TextThemeBlack: return TextImages::named("textThemeBlack");
    case TextThemeGray: return TextImages::named("textThemeGray");
    default: return platform::Image();
  }
}

// ---------------------------------------------------------------------------------------
// Geometry

QRectF TextItem::textviewRect() const {
  const QPointF c = center();
  const QSizeF s = size();
  return QRectF(std::ceil(c.x() - s.width() / 2 + kMargin), std::ceil(c.y() - s.height() / 2 + kMargin),
                std::ceil(s.width() - 2 * kMargin), std::ceil(s.height() - 2 * kMargin));
}

void TextItem::updateFrame() {
  const SelectedTextView* view = selectedTextView();
  if (!view) return;
  const QRectF f = view->frame();
  setCenter(f.center());
  setSize(f.size() + QSizeF(2 * kMargin, 2 * kMargin));
  updateMoveTransform();
  transformDidChange();
}

QSizeF TextItem::sizeOfTextViewWithString(const QString& string, double width, double height,
                                          const QFont& font) {
  const QString text = string.isEmpty() ? QStringLiteral("1") : string;
  const QSizeF s = StringGeometrics::sizeForWidth(text, float(width), float(height), systemFont(font.pixelSize()));
  return QSizeF(std::ceil(s.width()), std::ceil(s.height()));
}

void TextItem::updateTextView() {
  SelectedTextView* view = selectedTextView();
  if (!view) return;
  const QSizeF s = sizeOfTextViewWithString(view->displayString(), FLT_MAX, FLT_MAX, view->font());
  const QRectF f = view->frame();
  if (s == f.size()) return;
  // The top-left corner stays (y grows upwards).
  view->setFrame(QRectF(std::floor(f.x()), std::floor(f.y() + f.height()) - s.height(), s.width(), s.height()));
}

void TextItem::fitToText() {
  updateTextView();
  updateFrame();
  redrawSuperview();
}

void TextItem::textDidChange() { fitToText(); }

void TextItem::textViewDidChangeTypingAttributes() { fitToText(); }

QSizeF TextItem::minSizeOfTextViewWithFont(const QFont& font) {
  return StringGeometrics::sizeForWidth(QStringLiteral("1"), FLT_MAX, FLT_MAX, systemFont(font.pixelSize()));
}

QSizeF TextItem::minSizeOfTextItemWithFont(const QFont& font) {
  const QSizeF s = minSizeOfTextViewWithFont(font);
  return QSizeF(std::ceil(s.width() + 2 * kMargin), std::ceil(s.height() + 2 * kMargin));
}

double TextItem::minWidthOfTextWithMinFont() const {
  if (!isValid()) return 30;
  return StringGeometrics::widthForHeight(selectedTextView()->displayString(), 14, systemFont(10)) + 30;
}

QSizeF TextItem::scaledSize(const QPointF& p) const {
  double w = float(2 * std::abs(center().x() - p.x()));
  if (minWidthOfTextWithMinFont() > w) w = minWidthOfTextWithMinFont();
  return QSizeF(w, std::numeric_limits<float>::max());
}

float TextItem::minWidthOfTextWithFixedFont() const {
  if (!isValid()) return 30;
  const SelectedTextView* view = selectedTextView();
  const QString text = view->displayString().left(2);
  return StringGeometrics::widthForHeight(text, FLT_MAX, view->font()) + 30;
}

unsigned TextItem::calcFontSizeofString(const QString& string, float fitWidth) {
  unsigned best = 9;
  for (unsigned s = 10; s <= 99; ++s) {
    if (StringGeometrics::widthForHeight(string, FLT_MAX, systemFont(s)) > fitWidth) break;
    best = s;
  }
  return best;
}

// ---------------------------------------------------------------------------------------
// Gestures

void TextItem::move(const QPointF& delta) {
  // Moved by the pointer's exact movement: rounding each step would make the box run ahead
  // of (or lag behind) the pointer when the canvas is zoomed. The text stays on whole points.
  EditableItem::move(delta);
  if (SelectedTextView* view = selectedTextView()) {
    const QRectF r = textviewRect();
    view->setFrameOrigin(QPointF(r.x(), r.y()));
  }
}

TextItem::ScaleState TextItem::currentScaleState(const QPointF& fixed, const QPointF& change, bool end) const {
  ScaleState s;
  s.fixedPoint = fixed;
  s.changePoint = change;
  s.text = string();
  if (const SelectedTextView* view = selectedTextView()) {
    s.fontPixels = view->font().pixelSize();
    s.frame = view->frame();
  }
  s.center = center();
  s.size = size();
  s.end = end;
  return s;
}

void TextItem::resize(const QPointF& c, const QSizeF& requested) {
  SelectedTextView* view = selectedTextView();
  if (!view || !(size().width() > 0)) return;
  const float ratio = float(requested.width() / size().width());
  const QFont f = view->font();
  const int n = std::max(1, int(std::floor(ratio * float(f.pixelSize()))));
  const QSizeF m = StringGeometrics::sizeForWidth(view->displayString(), FLT_MAX, FLT_MAX, systemFont(n));
  EditableItem::resize(c, QSizeF(std::ceil(m.width() + 2 * kMargin), std::ceil(m.height() + 2 * kMargin)));
  // The box is scaled about its centre: the font change does not re-anchor it.
  view->setDelegate(nullptr);
  QFont scaled = f;
  scaled.setPixelSize(n);
  view->setFont(scaled);
  view->setDelegate(this);
  view->setFrame(textviewRect());
  view->update();
  // The canvas puts the resize points on these corners: the redo of the scale finds its state
  // by them. One end state per gesture is enough.
  const QRectF b = bounds();
  ScaleState end = currentScaleState(convertPointOut(b.topLeft()), convertPointOut(b.bottomRight()), true);
  if (!scaleStates_.empty() && scaleStates_.back().end)
    scaleStates_.back() = end;
  else
    scaleStates_.push_back(end);
}

void TextItem::resize() {
  SelectedTextView* view = selectedTextView();
  const QPointF fixed = resizeFixedPoint(), change = resizeChangePoint();
  const ScaleState* found = nullptr;
  for (auto it = scaleStates_.rbegin(); it != scaleStates_.rend(); ++it) {
    if (!samePoint(it->fixedPoint, fixed) || !samePoint(it->changePoint, change)) continue;
    if (!found) found = &*it;
    if (it->text == string()) {
      found = &*it;
      break;
    }
  }
  if (!found || !view) {
    EditableItem::resize();
    if (view) view->setFrame(textviewRect());
    return;
  }
  const ScaleState s = *found;
  view->setDelegate(nullptr);
  QFont font = view->font();
  font.setPixelSize(s.fontPixels);
  view->setFont(font);
  view->setDelegate(this);
  view->setFrame(s.frame);
  setCenter(s.center);
  setSize(s.size);
  updateMoveTransform();
  transformDidChange();
  redrawSuperview();
}

void TextItem::resizeTextItem() {
  SelectedTextView* view = selectedTextView();
  if (!view) return;
  const QPointF F = resizeFixedPoint(), C = resizeChangePoint();
  const float d = float(std::abs(C.x() - F.x()));
  if (minWidthOfTextWithFixedFont() > d) return;
  EditableItem::resizeTextItem();
  const float w = d - 30;
  const float h = StringGeometrics::heightForWidth(view->displayString(), w, view->font());
  const double W = std::ceil(w), H = std::ceil(h);
  const double top = std::ceil(F.y() - kMargin);
  QRectF frame;
  if (C.x() > F.x()) {
    const double left = std::ceil(F.x() + kMargin);
    frame = QRectF(left, top - H, W, H);
  } else {
    const double right = std::ceil(F.x() - kMargin);
    frame = QRectF(right - W, top - H, W, H);
  }
  view->setFrame(frame);
  updateFrame();
  redrawSuperview();
}

// ---------------------------------------------------------------------------------------
// Hit tests

bool TextItem::mouseHitTextThemeDots(const QPointF& q) const {
  const QRectF b = bounds();
  const double r = themeControlImage().size().width() / 2;
  return pointInRect(q, dotRect(QPointF(b.left(), b.bottom()), r));
}

bool TextItem::mouseHitGraph(const QPointF& q) const {
  if (mouseHitTextThemeDots(q)) return false;
  const double g = borderWidth() / 2;
  return pointInRect(q, bounds().adjusted(-g, -g, g, g));
}

bool TextItem::mouseHitResizeDots(const QPointF& q, QPointF* fixedPoint) {
  const QRectF b = bounds();
  if (!pointInRect(q, dotRect(QPointF(b.right(), b.top()), resizeDotRadius()))) return false;
  if (fixedPoint) {
    // A scale starts: its undo comes back to this state through the points it records.
    scaleStates_.push_back(currentScaleState(resizeFixedPoint(), resizeChangePoint(), false));
    *fixedPoint = convertPointOut(QPointF(b.left(), b.bottom()));
  }
  return true;
}

bool TextItem::mouseHitHorizontalResizeDots(const QPointF& q, QPointF* fixedPoint) {
  return hitSideDots(q, fixedPoint, /*rightFirst=*/true);
}

// ---------------------------------------------------------------------------------------
// Drawing

void TextItem::drawGraph(QPainter& painter) {
  SelectedTextView* view = selectedTextView();
  ShadowLayoutManager* lm = layoutManager();
  if (!view || !lm) return;
  if (view->isTextViewHidden()) {
    drawBackground(painter);
    lm->setTextColor(themeFontColor());
    lm->setDrawBorder(themeType_ == TextThemeNone);
    const QRectF f = view->frame();
    lm->drawGlyphsForGlyphRange(painter, view->fullRange(), QPointF(f.x(), f.y()));
    return;
  }
  // Editing: the text view paints the text; two bars mark the box.
  lm->setTextColor(strokeColor());
  const QRectF b = bounds();
  QPainterPath bars;
  bars.moveTo(b.left() + 2, b.top() + 2);
  bars.lineTo(b.left() + 2, b.bottom() - 2);
  bars.moveTo(b.right() - 2, b.top() + 2);
  bars.lineTo(b.right() - 2, b.bottom() - 2);
  applyTransform(bars);
  QColor c = strokeColor();
  c.setAlphaF(0.5);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.strokePath(bars, QPen(c, 5, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
  painter.restore();
}

void TextItem::drawBackground(QPainter& painter) {
  const QColor fill = fillColor();
  if (!fill.isValid()) return;
  const QRectF b = bounds();
  painter.save();
  enterLocalCoordinates(painter);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(b.left() + 8, b.top() + 6, b.width() - 16, b.height() - 12), 5, 5);
  painter.fillPath(box, fill);
  painter.restore();
}

void TextItem::drawBorder(QPainter& painter) {
  const QRectF b = bounds();
  const QSizeF i = themeControlImage().size();
  QPainterPath path;
  path.moveTo(b.left(), b.bottom() - i.height() / 2);
  path.lineTo(b.left(), b.top());
  path.lineTo(b.right(), b.top());
  path.lineTo(b.right(), b.bottom());
  path.lineTo(b.left() + i.width() / 2, b.bottom());
  painter.save();
  enterLocalCoordinates(painter);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(borderColor(), borderWidth(), Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  painter.strokePath(path, pen);
  painter.restore();
}

void TextItem::drawResizeDots(QPainter& painter) {
  const QRectF b = bounds();
  painter.save();
  enterLocalCoordinates(painter);
  drawCentered(painter, resizeDotImage(), QPointF(b.right(), b.top()));
  drawCentered(painter, themeControlImage(), QPointF(b.left(), b.bottom()));
  drawCentered(painter, resizeTextDotImage(), QPointF(b.right(), b.center().y()));
  drawCentered(painter, resizeTextDotImage(), QPointF(b.left(), b.center().y()));
  painter.restore();
}
