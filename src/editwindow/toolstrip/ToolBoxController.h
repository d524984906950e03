#pragma once
// A tool box: the row of tool buttons that slides out to the left of a grouped strip button.
// The box is a plain view in the strip's superview; its buttons slide in from its right edge
// (linear in time) and slide back out before the box hides. Main thread only.
#include <QList>
#include <QObject>
#include <QPointF>
#include <memory>

#include "editwindow/toolstrip/ToolbarButton.h"
#include "platform/ui/Animation.h"
#include "platform/ui/View.h"

class ToolBoxController : public QObject, public ToolBoxGraphButtonDelegate {
  Q_OBJECT
 public:
  static constexpr double kDuration = 0.15;
  static constexpr double kHeight = 35;

  // The box hidden in `superview`; `anchor` is its right end (x its right edge, y its bottom).
  ToolBoxController(platform::View* superview, const QPointF& anchor, const QList<ToolBoxGraphButton*>& buttons);
  ~ToolBoxController() override;

  platform::View* view() const { return view_; }
  bool isBoxShown() const { return isBoxShown_; }
  const QList<ToolBoxGraphButton*>& buttons() const { return buttons_; }
  double contentWidth() const { return contentWidth_; }
  QPointF anchorPoint() const { return anchorPoint_; }
  bool isHiding() const { return animationHide_ && animationHide_->isAnimating(); }
  bool isShowing() const { return animationShow_->isAnimating(); }

  void updateBoxState();
  void showBoxView();
  void closeBoxView() override;

 private:
  void progressDidChange(float progress);

  bool isBoxShown_ = false;
  QList<ToolBoxGraphButton*> buttons_;
  double contentWidth_;
  std::shared_ptr<platform::Animation> animationShow_;
  std::shared_ptr<platform::ViewAnimation> animationHide_;
  QPointF anchorPoint_;
  QPointer<platform::View> view_;
};
