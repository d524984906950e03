/*
 * Draws the buttons of the tool strip and its tool boxes and turns mouse presses into actions. The
 * base button keeps pressed, selected and enabled flags that its mouse handlers and callers set
 * and its drawing reads back, and it runs the stored action on press or on release. Subclasses
 * choose pictures and tool tips by graph type, or replace the drawing to show a colour, a stroke
 * width, a crop icon or a title. The colour button keeps its colour in a ColorWell, and all wells
 * share one colour dialog that answers to the well clicked last.
 */
#include "editwindow/toolstrip/ToolbarButton.h"

#include <QColorDialog>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "Base/Util/ColorHexColorAddition.h"
#include "Base/Util/ImageCapture.h"
#include "editor/canvas/GraphType.h"
#include "editwindow/toolstrip/ToolbarImages.h"
#include "platform/graphics/Drawing.h"

using platform::Autoresizing::HeightSizable;
using platform::Autoresizing::WidthSizable;

// --- ToolbarButton -------------------------------------------------------------------------------

ToolbarButton::ToolbarButton(const QRectF& frame) : View(frame) {
  setAutoresizingMask(WidthSizable | HeightSizable);
  // A click on a button leaves the keyboard focus where it is.
  setFocusPolicy(Qt::NoFocus);
}

void ToolbarButton::setIsClicked(bool clicked) {
  isClicked_ = clicked;
  setNeedsDisplay();
}

void ToolbarButton::setIsSelected(bool selected) {
  isSelected_ = selected;
  setNeedsDisplay();
}

// Both pictures are looked up once here and kept for drawing, so a change of type has to come
// through this method for the picture to follow.
void ToolbarButton::setType(qint64 type) {
  type_ = type;
  activeImage_ = activeImageOfType(type);
  normalImage_ = normalImageOfType(type);
  setNeedsDisplay();
}

platform::Image ToolbarButton::clickedBottomImage() { return ToolbarImages::named(QStringLiteral("clickedbottomimage")); }

void ToolbarButton::setEnabled(bool enabled) {
  enabled_ = enabled;
  setNeedsDisplay();
}

void ToolbarButton::sendAction() {
  if (!action_) return;
  Action action = action_;  // the action may replace ours
  action(this);
}

// Centres a picture in r, with the origin rounded down to whole units: a picture 24 wide in a
// button 35 wide starts at 5, not 5.5. The size is that of the normal picture, and the active one
// is drawn into the same rectangle.
QRectF ToolbarButton::imageRect(const QRectF& r) const {
  const QSizeF size = normalImage_.size();
  return QRectF(std::floor(r.x() + (r.width() - size.width()) / 2), std::floor(r.y() + (r.height() - size.height()) / 2),
                size.width(), size.height());
}

bool ToolbarButton::inBounds(const platform::Event& event) const {
  return mouseInRect(event.locationInView(this), bounds());
}

void ToolbarButton::drawRect(QPainter& painter, const QRectF&) {
  const QRectF r = bounds();
  // A button with a parent button shows only its picture: the active one while pressed, without
  // any background or selected look.
  if (parentButton()) {
    platform::drawImageUpright(painter, isClicked_ ? activeImage_ : normalImage_, imageRect(r));
    return;
  }
  if (isClicked_) platform::drawImageUpright(painter, clickedBottomImage(), r);
  // The selected background covers the pressed one, and the active picture goes on top in white.
  // Returning here keeps the normal picture from being painted over it.
  if (isSelected_) {
    platform::drawImageUpright(painter, selectedBottomImage_, r);
    platform::drawImageUpright(painter, ImageCapture::imageTintedWithColor(activeImage_, Qt::white), imageRect(r));
    return;
  }
  platform::drawImageUpright(painter, normalImage_, imageRect(r));
}

void ToolbarButton::mouseDown(const platform::Event& event) {
  if (!enabled_) return;
  setIsClicked(true);
  // With actsOnRelease_ off the action runs at once, while the button is still marked as pressed.
  if (!actsOnRelease_ && inBounds(event)) sendAction();
}

void ToolbarButton::mouseUp(const platform::Event& event) {
  if (!enabled_) return;
  setIsClicked(false);
  // A press that slides off the button and ends outside it sends nothing, so the user can still
  // back out. The pressed look has been cleared by then either way.
  if (actsOnRelease_ && inBounds(event)) sendAction();
}

// --- ToolbarGraphButton ---------------------------------------------------------------------------

ToolbarGraphButton::ToolbarGraphButton(const QRectF& frame) : ToolbarButton(frame) {
  setSelectedBottomImage(ToolbarImages::named(QStringLiteral("bottom_active")));
}

// Gives the common part of a picture's name, to which the lookups add a suffix:
// GraphTypeFasionArrow gives "arrow" and so "arrow_normal". Several types share one stem. An
// unlisted type gives an empty string, which the strip lookups below test for.
QString ToolbarGraphButton::imageStemOfType(qint64 type) {
  switch (type) {
    case GraphTypeRect: return QStringLiteral("rect");
    case GraphTypeRoundRect: return QStringLiteral("roundrect");
    case GraphTypeOval: return QStringLiteral("oval");
    case GraphTypeLine: return QStringLiteral("line");
    case GraphTypeArrow:
    case GraphTypeFasionArrow: return QStringLiteral("arrow");
    case GraphTypeMapPin: return QStringLiteral("mappin");
    case 8:
    case GraphTypePixel: return QStringLiteral("pixel");
    case 9:
    case GraphTypeGauss: return QStringLiteral("gauss");
    case GraphTypeSticker: return QStringLiteral("sticker");
    case GraphTypeTimeStamp:
    case GraphTypeStamp: return QStringLiteral("time");
    case GraphTypeText: return QStringLiteral("text");
    case 13:
    case GraphTypePen: return QStringLiteral("pen");
    case GraphTypeBrush: return QStringLiteral("brush");
    case GraphTypeTag: return QStringLiteral("tag");
    case GraphTypeLocation: return QStringLiteral("location");
    case GraphTypeNote: return QStringLiteral("note");
    default: return QString();
  }
}

// Types that share a picture may still differ here: 8 and GraphTypePixel both use the "pixel" stem
// but have their own texts. An unlisted type gives an empty string, which clears the tool tip.
QString ToolbarGraphButton::toolTipOfType(qint64 type) {
  switch (type) {
    case GraphTypeRect: return QStringLiteral("矩形");
    case GraphTypeRoundRect: return QStringLiteral("圆角矩形");
    case GraphTypeOval: return QStringLiteral("椭圆");
    case GraphTypeLine: return QStringLiteral("直线");
    case GraphTypeArrow:
    case GraphTypeFasionArrow: return QStringLiteral("箭头");
    case GraphTypeMapPin: return QStringLiteral("地标");
    case 8: return QStringLiteral("马赛克");
    case 9: return QStringLiteral("模糊");
    case GraphTypeSticker: return QStringLiteral("贴纸");
    case GraphTypeTimeStamp: return QStringLiteral("时间戳");
    case GraphTypeText: return QStringLiteral("文字");
    case 13: return QStringLiteral("曲线");
    case GraphTypePen: return QStringLiteral("画笔");
    case GraphTypeBrush: return QStringLiteral("刷子");
    case GraphTypePixel: return QStringLiteral("马赛克画笔");
    case GraphTypeGauss: return QStringLiteral("模糊画笔");
    case GraphTypeStamp: return QStringLiteral("邮戳");
    case GraphTypeTag: return QStringLiteral("标签");
    case GraphTypeLocation: return QStringLiteral("地址");
    case GraphTypeNote: return QStringLiteral("便签");
    default: return QString();
  }
}

void ToolbarGraphButton::setType(qint64 type) {
  ToolbarButton::setType(type);
  setToolTip(toolTipOfType(type));
}

platform::Image ToolbarGraphButton::activeImageOfType(qint64 type) const {
  const QString stem = imageStemOfType(type);
  // The check for an empty stem avoids a lookup of the bare suffix "_active".
  return stem.isEmpty() ? platform::Image() : ToolbarImages::named(stem + QStringLiteral("_active"));
}

platform::Image ToolbarGraphButton::normalImageOfType(qint64 type) const {
  const QString stem = imageStemOfType(type);
  return stem.isEmpty() ? platform::Image() : ToolbarImages::named(stem + QStringLiteral("_normal"));
}

// --- ToolBoxGraphButton ---------------------------------------------------------------------------

namespace {
// Tells which types have pictures for use inside a tool box. A type added here also needs a stem
// in imageStemOfType, because the box lookups don't check for an empty one. GraphTypeArrow has a
// stem but isn't listed, so in a box it gets an empty picture.
bool hasBoxImages(qint64 type) {
  switch (type) {
    case GraphTypeRect:
    case GraphTypeRoundRect:
    case GraphTypeOval:
    case GraphTypePen:
    case GraphTypeBrush:
    case GraphTypePixel:
    case GraphTypeGauss:
    case GraphTypeTag:
    case GraphTypeLocation:
    case GraphTypeNote: return true;
    default: return false;
  }
}
}  // namespace

ToolBoxGraphButton::ToolBoxGraphButton() : ToolbarGraphButton(QRectF()) {}

platform::Image ToolBoxGraphButton::activeImageOfType(qint64 type) const {
  if (!hasBoxImages(type)) return {};
  return ToolbarImages::named(imageStemOfType(type) + QStringLiteral("_active_in_box"));
}

platform::Image ToolBoxGraphButton::normalImageOfType(qint64 type) const {
  if (!hasBoxImages(type)) return {};
  return ToolbarImages::named(imageStemOfType(type) + QStringLiteral("_normal_in_box"));
}

void ToolBoxGraphButton::setDelegate(ToolBoxGraphButtonDelegate* delegate) { delegate_.set(delegate); }

ToolBoxGraphButtonDelegate* ToolBoxGraphButton::delegate() const { return delegate_.get(); }

void ToolBoxGraphButton::mouseUp(const platform::Event& event) {
  // The base class goes first, so an action sent on release runs before the box is asked to close.
  // That request follows every release, even one outside the button or on a disabled one.
  ToolbarGraphButton::mouseUp(event);
  if (ToolBoxGraphButtonDelegate* d = delegate()) d->closeBoxView();
}

// --- ColorWell ------------------------------------------------------------------------------------

namespace {
// One dialog and one current well serve the whole program. Both pointers turn null by themselves
// when their object is deleted, and the checks below rely on that.
QPointer<QColorDialog> g_colorDialog;
QPointer<ColorWell> g_dialogWell;
}  // namespace

QColorDialog* ColorWell::openDialog() { return g_colorDialog.data(); }

void ColorWell::performClick(QWidget* parent) {
  // Set before the test for an open dialog, so a dialog opened for another well switches over to
  // this one.
  g_dialogWell = this;
  if (!g_colorDialog) {
    g_colorDialog = new QColorDialog(parent ? parent->window() : nullptr);
    g_colorDialog->setOption(QColorDialog::DontUseNativeDialog, true);
    // Closing deletes the dialog, which empties g_colorDialog, and the next click builds a new
    // one.
    g_colorDialog->setAttribute(Qt::WA_DeleteOnClose);
    g_colorDialog->setWindowTitle(QStringLiteral("颜色"));
    // The signal comes when the user accepts a colour, not while one is being tried out. The well
    // is read from g_dialogWell at that moment rather than captured, so this one connection serves
    // whichever well was clicked last, and a well deleted meanwhile is skipped.
    QObject::connect(g_colorDialog, &QColorDialog::colorSelected, [](const QColor& c) {
      ColorWell* well = g_dialogWell.data();
      if (!well || !c.isValid()) return;
      // Stored before the action runs, so an action that asks the well for its colour gets the new
      // one.
      well->color_ = c;
      if (well->action_) {
        auto action = well->action_;
        action(well);
      }
    });
  }
  // Done on every click, since an open dialog may still show another well's colour.
  g_colorDialog->setCurrentColor(color_);
  g_colorDialog->show();
  g_colorDialog->raise();
  g_colorDialog->activateWindow();
}

// --- ToolbarColorButton ---------------------------------------------------------------------------

ToolbarColorButton::ToolbarColorButton(const QRectF& frame) : ToolbarButton(frame) {
  setToolTip(QStringLiteral("颜色"));
}

// Makes the well on first use and parents it to the button, which then deletes it along with
// itself. Callers can use the result without a null check.
ColorWell* ToolbarColorButton::colorWell() {
  if (!colorWell_) colorWell_ = new ColorWell;
  if (!colorWell_->parent()) colorWell_->setParent(this);
  return colorWell_;
}

QColor ToolbarColorButton::color() { return colorWell()->color(); }

void ToolbarColorButton::setColor(const QColor& color) {
  colorWell()->setColor(color);
  setNeedsDisplay();
}

void ToolbarColorButton::drawRect(QPainter& painter, const QRectF&) {
  const QRectF b = bounds();
  const QRectF swatch(b.center().x() - 10, b.center().y() - 10, 20, 20);
  QPainterPath path;
  path.addRoundedRect(swatch, 1, 1);
  painter.fillPath(path, color());
  // The disabled veil takes precedence over the pressed shade, so the two are never laid over each
  // other.
  if (!isEnabled())
    painter.fillPath(path, QColor::fromRgbF(1, 1, 1, 0.45f));
  else if (isClicked())
    painter.fillPath(path, QColor::fromRgbF(0, 0, 0, 0.15f));
}

// --- ToolbarStrokeWidthButton ---------------------------------------------------------------------

ToolbarStrokeWidthButton::ToolbarStrokeWidthButton(const QRectF& frame) : ToolbarButton(frame) {}

void ToolbarStrokeWidthButton::setStrokeWidth(float width) {
  strokeWidth_ = width;
  setNeedsDisplay();
}

// Gives the diameter of the dot for a stroke width. The width is cut to a whole number first, so
// 12.7 counts as 12 and gives 10, while a width not listed, such as 10, gives 6. The largest dot,
// 16, stays inside the ring, which is 20 across.
double ToolbarStrokeWidthButton::sideLengthOfStrokeWidth() const {
  switch (int(strokeWidth_)) {
    case 9: return 8;
    case 12: return 10;
    case 15: return 12;
    case 18: return 14;
    case 21:
    case 24: return 16;
    default: return 6;
  }
}

void ToolbarStrokeWidthButton::drawRect(QPainter& painter, const QRectF&) {
  const QColor color = ColorHexColorAddition::hx_colorWithHexString(isEnabled() ? "#5f5f5f" : "#bababa");
  const QPointF centre = bounds().center();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(color, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(centre, 10, 10);
  const QPointF middle(frame().width() / 2, frame().height() / 2);
  const double d = sideLengthOfStrokeWidth();
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  // drawEllipse takes radii, hence the halving: width 15 gives a diameter of 12 and radii of 6.
  painter.drawEllipse(middle, d / 2, d / 2);
  // A press repaints only the dot in another shade; the ring keeps its colour.
  if (isEnabled() && isClicked()) {
    painter.setBrush(ColorHexColorAddition::hx_colorWithHexString("#565556"));
    painter.drawEllipse(middle, d / 2, d / 2);
  }
}

// --- ToolbarCutButton -----------------------------------------------------------------------------

ToolbarCutButton::ToolbarCutButton(const QRectF& frame) : ToolbarButton(frame) {
  // The pictures are set directly, as this button isn't tied to a graph type. A later setType
  // would replace them with the lookup for that type.
  setActiveImage(ToolbarImages::named(QStringLiteral("cut_active")));
  setNormalImage(ToolbarImages::named(QStringLiteral("cut_normal")));
  setToolTip(QStringLiteral("裁剪"));
  setActsOnRelease(true);
}

void ToolbarCutButton::drawRect(QPainter& painter, const QRectF&) {
  if (isClicked()) platform::drawImageUpright(painter, clickedBottomImage(), bounds());
  // The picture's place is fixed, not computed from the bounds, so it is centred only in a button
  // of 30 by 30 (5 + 20 + 5). The selected picture is drawn untinted.
  platform::drawImageUpright(painter, isSelected() ? activeImage() : normalImage(), QRectF(5, 5, 20, 20));
}

// --- ToolbarTitleButton ---------------------------------------------------------------------------

ToolbarTitleButton::ToolbarTitleButton(const QRectF& frame, const QString& title) : ToolbarButton(frame), title_(title) {
  setActsOnRelease(true);
}

// Paints just the title, so pressing, selecting or disabling the button doesn't change its look.
void ToolbarTitleButton::drawRect(QPainter& painter, const QRectF&) {
  QFont font;
  font.setPixelSize(12);
  platform::drawText(painter, title_, bounds(), font, QColor::fromRgbF(0, 0, 0, 0.3f), Qt::AlignCenter);
}
