#pragma once
// A panel that slides out to the left of the tool strip (60 points wide at the right edge of
// the panel's superview) and back under it, hiding when the slide back ends. Overlapping
// slides end in the state asked for last: each new slide stops the other one.
#include <memory>

#include "platform/ui/Animation.h"
#include "platform/ui/View.h"

class SlideOutView : public platform::View {
  Q_OBJECT
 public:
  static constexpr double kShowDuration = 0.25;
  static constexpr double kHideDuration = 0.15;
  static constexpr double kStripWidth = 60;

  platform::ViewAnimation* showAnimation() const { return showAnimation_.get(); }
  platform::ViewAnimation* hideAnimation() const { return hideAnimation_.get(); }

 protected:
  explicit SlideOutView(const QRectF& frame = QRectF()) : View(frame) {}
  ~SlideOutView() override;
  bool isOut() const { return out_; }
  void slideOut();
  void slideIn();

 private:
  QRectF frameAtX(double x) const;

  bool out_ = false;
  std::shared_ptr<platform::ViewAnimation> hideAnimation_;
  std::shared_ptr<platform::ViewAnimation> showAnimation_;
};
