/*
 * Builds the colour strip, draws it and turns pointer events into a colour choice. The constructor
 * lays out swatches, ring and button in a frame of fixed width whose height follows the number of
 * colours. Moves and releases both find their swatch through selectItem, so the ring and the pick
 * agree. A pick is stored, then announced to the delegate, and then the strip slides in; the
 * more-colours button reports separately, through its own action.
 */
#include "editwindow/toolstrip/ToolbarColorView.h"

#include <QPainter>
#include <QPainterPath>

#include "Base/Util/ColorHexColorAddition.h"
#include "editwindow/toolstrip/ToolbarImages.h"
#include "platform/graphics/Drawing.h"
#include "platform/graphics/Geometry.h"

using platform::Autoresizing::MinXMargin;
using platform::Autoresizing::MinYMargin;

namespace {
constexpr int kColumns = 6;
constexpr double kSwatch = 26;
constexpr double kRing = 30;

QPainterPath roundedClip(const QRectF& r) {
  QPainterPath path;
  path.addRoundedRect(r, 2, 2);
  return path;
}
}  // namespace

// --- swatch and ring -------------------------------------------------------------------------------

ToolbarColorItem::ToolbarColorItem(const QRectF& frame) : View(frame) {}

void ToolbarColorItem::setColor(const QColor& color) {
  color_ = color;
  setNeedsDisplay();
}

void ToolbarColorItem::drawRect(QPainter& painter, const QRectF&) {
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setClipPath(roundedClip(bounds()), Qt::IntersectClip);
  painter.fillRect(bounds(), color_);
  // The pen is centred on the edge and the clip cuts its outer half, so 1 of its 2 points shows.
  painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.2f), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(bounds());
}

void ToolbarColorSelectItem::drawRect(QPainter& painter, const QRectF&) {
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setClipPath(roundedClip(bounds()), Qt::IntersectClip);
  painter.setBrush(Qt::NoBrush);
  // Half of the 4 is clipped, leaving grey 2 deep; the white line below covers depths 1 to 3, so 1
  // of grey and 2 of white remain.
  painter.setPen(QPen(QColor(Qt::lightGray), 4));
  painter.drawRect(bounds());
  painter.setPen(QPen(QColor(Qt::white), 2));
  painter.drawRect(bounds().adjusted(2, 2, -2, -2));
}

// --- more-colours button -----------------------------------------------------------------------

MoreColorButton::MoreColorButton(const QRectF& frame) : ToolbarButton(frame) {
  setAutoresizingMask(platform::Autoresizing::NotSizable);
}

void MoreColorButton::drawRect(QPainter& painter, const QRectF&) {
  const char* image = isClicked() ? "more_color_button_active" : "more_color_button_normal";
  platform::drawImageUpright(painter, ToolbarImages::named(QLatin1String(image)), bounds());
  QFont font;
  font.setPixelSize(12);
  platform::drawText(painter, title(), bounds(), font, ColorHexColorAddition::hx_colorWithHexString("#696969"),
                     Qt::AlignCenter);
}

void MoreColorButton::mouseDown(const platform::Event&) { setIsClicked(true); }

void MoreColorButton::mouseUp(const platform::Event&) {
  // Unpressed before the action runs, so the action already finds the button in its normal state.
  setIsClicked(false);
  sendAction();
}

// --- the strip -----------------------------------------------------------------------------------------

ToolbarColorView* ToolbarColorView::createWithColorArray(const QList<QColor>& colors) {
  if (colors.isEmpty()) return nullptr;
  return new ToolbarColorView(colors);
}

ToolbarColorView::ToolbarColorView(const QList<QColor>& colors) {
  const int n = int(colors.size());
  // Rounds up so that a part-filled row counts: 7 colours give (7 + 5) / 6 = 2 rows.
  const int rows = (n + kColumns - 1) / kColumns;
  // Rows of 26 with gaps of 4, plus 60 for the button and margins: two rows give 52 + 4 + 60 =
  // 116.
  const double H = 26.0 * rows + 4.0 * (rows - 1) + 60;
  setFrame(QRectF(0, 0, 208, H));
  for (int i = 0; i < n; ++i) {
    const int c = i % kColumns, r = i / kColumns;
    // Later rows have smaller y: with H = 116 the first is at 77, the second at 47. The last row
    // is at 47 for any count, clear of the button, which ends at 19 + 22 = 41.
    auto* item = new ToolbarColorItem(QRectF(16 + 30 * c, H - 39 - 30 * r, kSwatch, kSwatch));
    item->setColor(colors[i]);
    addSubview(item);
    itemArray_.append(item);
  }
  selectView_ = new ToolbarColorSelectItem(QRectF(-100, -100, kRing, kRing));
  addSubview(selectView_);
  showPanelButton_ = new MoreColorButton(QRectF(16, 19, 176, 22));
  addSubview(showPanelButton_);
  setAutoresizingMask(MinXMargin | MinYMargin);
}

void ToolbarColorView::drawRect(QPainter& painter, const QRectF&) {
  platform::drawImageUpright(painter, ToolbarImages::named(QStringLiteral("stroke_color_bottom")), bounds());
}

void ToolbarColorView::viewDidMoveToWindow() {
  // Old areas go first, so a change of window does not pile them up.
  removeAllTrackingAreas();
  if (!window()) return;
  hideSelectView();
  addTrackingArea(bounds(), platform::TrackingOption::MouseMoved | platform::TrackingOption::ActiveInActiveApp |
                                platform::TrackingOption::InVisibleRect);
}

ToolbarColorItem* ToolbarColorView::selectItem(const platform::Event& event) const {
  const QPointF p = event.locationInView(this);
  for (ToolbarColorItem* item : itemArray_)
    if (platform::pointInRect(p, item->frame())) return item;
  return nullptr;
}

void ToolbarColorView::hideSelectView() { selectView_->setFrameOrigin(QPointF(-100, -100)); }

void ToolbarColorView::mouseMoved(const platform::Event& event) {
  ToolbarColorItem* item = selectItem(event);
  // The 4-point gaps between swatches belong to none, so the ring disappears there too.
  if (!item) {
    hideSelectView();
    return;
  }
  const QPointF c = item->frame().center();
  // The ring overlaps its swatch by 2 on each side: a swatch at (16, 77) has its centre at (29,
  // 90), which puts the ring at (14, 75).
  selectView_->setFrameOrigin(QPointF(c.x() - kRing / 2, c.y() - kRing / 2));
}

void ToolbarColorView::mouseDown(const platform::Event&) {}

void ToolbarColorView::mouseUp(const platform::Event& event) {
  ToolbarColorItem* item = selectItem(event);
  if (!item || !isOut()) return;
  selectedColor_ = item->color();
  // The call carries no colour, so selectedColor_ has to be set before it for a delegate that
  // reads it back.
  if (ToolbarColorViewDelegate* d = delegate_.get()) d->switchStrokeColor();
  hideColorView();
}

void ToolbarColorView::updateColorViewState() {
  if (isOut())
    hideColorView();
  else
    slideOut();
}

void ToolbarColorView::hideColorView() { slideIn(); }
