/*
 * Opens and closes a row of buttons in a box whose right end is fixed at the anchor. One reusable
 * animation drives the opening through progressDidChange(), while each close builds a new view
 * animation whose end hides the box. isBoxShown_ holds the wanted state; it is set before either
 * animation starts, so an end that arrives late sees the newest request.
 */
#include "editwindow/toolstrip/ToolBoxController.h"

using platform::Autoresizing::MinXMargin;
using platform::Autoresizing::MinYMargin;

namespace {
constexpr double kButtonWidth = 34;
constexpr double kButtonStep = 40;
constexpr double kGap = 6;
}  // namespace

ToolBoxController::ToolBoxController(platform::View* superview, const QPointF& anchor,
                                     const QList<ToolBoxGraphButton*>& buttons)
    : buttons_(buttons), contentWidth_(kButtonStep * buttons.size() + kGap), anchorPoint_(anchor) {
  view_ = new platform::View(QRectF(anchor.x() - contentWidth_, anchor.y(), contentWidth_, kHeight));
  if (superview) superview->addSubview(view_);
  view_->setAutoresizingMask(MinXMargin | MinYMargin);
  view_->setHidden(true);
  animationShow_ = platform::Animation::create(kDuration);
  animationShow_->progressChanged = [this](platform::Animation&, float p) { progressDidChange(p); };
}

ToolBoxController::~ToolBoxController() {
  // The animations are shared and may outlive this object, which their callbacks capture.
  animationShow_->progressChanged = nullptr;
  if (animationHide_) animationHide_->didEnd = nullptr;
  // Buttons not yet in the box are ours.
  for (ToolBoxGraphButton* b : buttons_)
    if (b && !b->parentWidget()) delete b;
  delete view_.data();
}

void ToolBoxController::updateBoxState() {
  if (isBoxShown_)
    closeBoxView();
  else
    showBoxView();
}

void ToolBoxController::showBoxView() {
  // A slide-out still running would hide the box at its end: the open asked later wins.
  if (animationHide_) animationHide_->stop();
  isBoxShown_ = true;
  if (!view_) return;
  view_->setHidden(false);
  for (ToolBoxGraphButton* b : buttons_) {
    b->setFrame(QRectF(contentWidth_, 0, kButtonWidth, kHeight));
    if (b->superview() != view_) view_->addSubview(b);
    b->setDelegate(this);
  }
  animationShow_->start();
}

void ToolBoxController::progressDidChange(float p) {
  // With two buttons contentWidth_ is 86, so at p = 1 the first stands at 86 - 40 - 6 = 40 and the
  // second at 0; at p = 0 both wait at 86, the box's right edge.
  for (int i = 0; i < buttons_.size(); ++i) {
    const float x = float(contentWidth_ - kButtonStep * (i + 1) * p - kGap * p);
    buttons_[i]->setFrame(QRectF(x, 0, kButtonWidth, kHeight));
  }
  if (view_) view_->setNeedsDisplay();
}

void ToolBoxController::closeBoxView() {
  for (ToolBoxGraphButton* b : buttons_)
    if (b->isClicked()) b->setIsClicked(false);
  // A running open would go on moving the buttons against the close.
  if (animationShow_->isAnimating()) animationShow_->stop();
  isBoxShown_ = false;
  QList<platform::ViewAnimation::Target> targets;
  for (ToolBoxGraphButton* b : buttons_) targets.append({b, QRectF(contentWidth_, 0, kButtonWidth, kHeight), {}});
  // isBoxShown_ is already false, so the end of a replaced close would hide the box too early.
  if (animationHide_) animationHide_->didEnd = nullptr;
  animationHide_ = platform::ViewAnimation::create(targets, kDuration);
  animationHide_->didEnd = [this](platform::Animation&) {
    if (view_ && !isBoxShown_) view_->setHidden(true);
  };
  animationHide_->start();
}
