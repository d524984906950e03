/*
 * Paints the strip's background as flat fills in two layers, the strip's own drawRect and a mask
 * view that resizes with it.
 */
#include "editwindow/toolstrip/ToolbarView.h"

#include "platform/graphics/Drawing.h"

using platform::Autoresizing::HeightSizable;
using platform::Autoresizing::WidthSizable;

void ToolbarMaskView::setBackgroundColor(const QColor& color) {
  backgroundColor_ = color;
  setNeedsDisplay();
}

void ToolbarMaskView::drawRect(QPainter& painter, const QRectF& dirtyRect) {
  platform::fillRect(painter, dirtyRect, backgroundColor_);
}

ToolbarView::ToolbarView(const QRectF& frame) : View(frame) {
  maskView_ = new ToolbarMaskView(bounds());
  maskView_->setAutoresizingMask(WidthSizable | HeightSizable);
  maskView_->setBackgroundColor(QColor::fromRgbF(1, 1, 1, 0.6f));
  // The mask must stay under the controls, or its white would wash them out too.
  addSubview(maskView_, Ordering::Below, nullptr);
}

void ToolbarView::drawRect(QPainter& painter, const QRectF& dirtyRect) {
  // Seen through the mask, 236 becomes about 0.4 × 236 + 0.6 × 255 = 247.
  platform::fillRect(painter, dirtyRect, materialColor());
  // The hairline that parts the strip from the picture.
  platform::fillRect(painter, QRectF(0, 0, 1, bounds().height()), QColor(0, 0, 0, 30));
}
