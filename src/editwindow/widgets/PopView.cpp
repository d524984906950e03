/*
 * Draws a pop-up's background: a rounded body, an arrow triangle and a fixed-size translucent
 * panel held as a child widget. Painting and the geometry functions work with y up, while the
 * child is placed in Qt's y-down widget coordinates, so both must agree on the 10 points kept for
 * the arrow. Changing the arrow's side or resizing the view places the panel again; the arrow's x
 * affects painting only.
 */
#include "editwindow/widgets/PopView.h"

#include <QPainter>
#include <algorithm>
#include <QtNumeric>
#include <QPainterPath>

namespace {

constexpr double kEffectWidth = 201, kEffectHeight = 105;
constexpr double kCornerRadius = 5, kArrowHalfWidth = 9.5;

// Stands in for a blurring material: a light, slightly translucent panel cut by the mask.
class EffectPanel : public QWidget {
 public:
  explicit EffectPanel(QWidget* parent) : QWidget(parent), mask_(PopView::generateMaskImage()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QImage layer(size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(QColor(244, 244, 244, 235));
    {
      QPainter lp(&layer);
      // DestinationIn keeps the fill in proportion to the mask's alpha, so the panel vanishes
      // where the mask is transparent.
      lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      lp.drawImage(QRect(QPoint(0, 0), size()), mask_);
    }
    QPainter p(this);
    p.drawImage(0, 0, layer);
  }

 private:
  QImage mask_;
};

}  // namespace

PopView::PopView(QWidget* parent) : QWidget(parent), arrowX_(qQNaN()) { configAppearanceAndLayout(); }

void PopView::setArrowX(double x) {
  // NaN does not equal itself, so without the second test setting NaN again would cause a needless
  // repaint.
  if (x == arrowX_ || (qIsNaN(x) && qIsNaN(arrowX_))) return;
  arrowX_ = x;
  update();
}

double PopView::arrowCentre(double width, double wantedX) {
  if (qIsNaN(wantedX)) return width / 2.0;
  // At a width of 201 the centre may run from 14.5 to 186.5; below 29 the bounds cross, which
  // std::clamp does not allow, so the middle is used.
  const double low = kCornerRadius + kArrowHalfWidth, high = width - low;
  return high < low ? width / 2.0 : std::clamp(wantedX, low, high);
}

double PopView::arrowTipX(double width, double wantedX) {
  if (qIsNaN(wantedX)) return width / 2.0;
  return width < 2 ? width / 2.0 : std::clamp(wantedX, 1.0, width - 1.0);
}

QPainterPath PopView::arrowPath(double centre, double tip, double base, double sink, double tipX) {
  if (qIsNaN(tipX)) tipX = centre;
  // The sides run on along their own slope, so the foot on the body's edge stays as wide.
  const double depth = base - tip, reach = depth + (depth < 0 ? -sink : sink);
  // With depth 10 and sink 2, reach is 12 and stretch 1.2: an upright arrow spreads 11.4 to each
  // side at the deeper line and still 9.5 at the base. A negative depth gives the same ratio, as
  // reach then has the same sign.
  const double stretch = depth == 0 ? 1.0 : reach / depth;
  QPainterPath arrow;
  arrow.moveTo(tipX, tip);
  arrow.lineTo(tipX + (centre - kArrowHalfWidth - tipX) * stretch, tip + reach);
  arrow.lineTo(tipX + (centre + kArrowHalfWidth - tipX) * stretch, tip + reach);
  arrow.closeSubpath();
  return arrow;
}

void PopView::configAppearanceAndLayout() {
  backgroundColor_ = Qt::white;
  initGaussEffect();
}

void PopView::initGaussEffect() {
  effect_ = new EffectPanel(this);
  effect_->resize(int(kEffectWidth), int(kEffectHeight));
  placeEffect();
}

void PopView::placeEffect() {
  // In a view 300 high the panel's top is at 195, or at 185 with the arrow below, so its lower
  // edge meets the body's.
  if (effect_) effect_->move(0, height() - int(kEffectHeight) - (arrowAtBottom_ ? 10 : 0));
}

void PopView::setArrowAtBottom(bool atBottom) {
  if (arrowAtBottom_ == atBottom) return;
  arrowAtBottom_ = atBottom;
  placeEffect();
  update();
}

QImage PopView::generateMaskImage() {
  QImage image(int(kEffectWidth), int(kEffectHeight), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const double r = 6;
  QPainterPath path;
  path.moveTo(0, 0);
  path.lineTo(kEffectWidth, 0);
  path.lineTo(kEffectWidth, kEffectHeight - r);
  path.quadTo(kEffectWidth, kEffectHeight, kEffectWidth - r, kEffectHeight);
  path.lineTo(r, kEffectHeight);
  path.quadTo(0, kEffectHeight, 0, kEffectHeight - r);
  path.closeSubpath();
  p.fillPath(path, Qt::white);
  return image;
}

QRectF PopView::roundRectFrame() const {
  return QRectF(0, arrowAtBottom_ ? 10 : 0, width(), height() - 10);
}

void PopView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeEffect();
}

void PopView::paintEvent(QPaintEvent*) {
  if (!backgroundColor_.isValid()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The geometry is y-up; turn the painter over once.
  p.translate(0, height());
  p.scale(1, -1);
  const QRectF body = roundRectFrame();
  QPainterPath shape;
  shape.addRoundedRect(body, kCornerRadius, kCornerRadius);
  const double tip = arrowAtBottom_ ? 0 : height();
  // With y up, top() is the body's lower edge, which is where a bottom arrow has its foot.
  const double base = arrowAtBottom_ ? body.top() : body.top() + body.height();
  p.fillPath(shape, backgroundColor_);
  p.fillPath(arrowPath(arrowCentre(width(), arrowX_), tip, base, 0, arrowTipX(width(), arrowX_)), backgroundColor_);
}
