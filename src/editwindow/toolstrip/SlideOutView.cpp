/*
 * Slides a panel by animating only the x of its frame, with out_ holding the wanted state that the
 * end of a slide back checks before it hides the panel.
 */
#include "editwindow/toolstrip/SlideOutView.h"

SlideOutView::~SlideOutView() {
  // The animation is shared and may outlive the panel its callback captures.
  if (hideAnimation_) hideAnimation_->didEnd = nullptr;
}

QRectF SlideOutView::frameAtX(double x) const {
  QRectF r = frame();
  r.moveLeft(x);
  return r;
}

void SlideOutView::slideOut() {
  if (hideAnimation_) hideAnimation_->stop();
  out_ = true;
  setHidden(false);
  const double S = superview() ? superview()->frame().width() : 0;
  showAnimation_ = platform::ViewAnimation::create({{this, frameAtX(S - kStripWidth - frame().width()), {}}}, kShowDuration);
  showAnimation_->start();
}

void SlideOutView::slideIn() {
  if (showAnimation_) showAnimation_->stop();
  out_ = false;
  const double S = superview() ? superview()->frame().width() : 0;
  // A replaced slide must not hide the panel while the new one still runs.
  if (hideAnimation_) hideAnimation_->didEnd = nullptr;
  hideAnimation_ = platform::ViewAnimation::create({{this, frameAtX(S - kStripWidth), {}}}, kHideDuration);
  hideAnimation_->didEnd = [this](platform::Animation&) {
    if (!out_) setHidden(true);
  };
  hideAnimation_->start();
}
