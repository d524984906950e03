#pragma once
// The scroll view of the sticker side bar and store: the document scrolls under a flipped clip
// view (top first), and a thin knob-only scroller lies over the right edge of the content. The
// scroller goes opaque at every scroll and fades to 20 % 0.8 s after the last one. Also the
// plain image view the sticker views use. Main thread.
#include <QPointer>
#include <functional>
#include <memory>

#include "platform/foundation/Scheduler.h"
#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

namespace platform {
class Animation;
}

// A view whose y grows downwards: lists and grids that start at the top.
class StickerFlippedView : public platform::View {
  Q_OBJECT
 public:
  using View::View;
  bool isFlipped() const override { return true; }
};

// Shows one image: stretched over the whole view, or scaled down to fit and centred.
class StickerImageView : public platform::View {
  Q_OBJECT
 public:
  enum class Scaling { AxesIndependently, ProportionallyDown };
  explicit StickerImageView(const QRectF& frame = QRectF(), Scaling scaling = Scaling::ProportionallyDown);

  const platform::Image& image() const { return image_; }
  void setImage(const platform::Image& image);
  Scaling imageScaling() const { return scaling_; }
  // Presses fall through to the view beneath.
  View* hitTest(const QPointF&) override { return nullptr; }
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

 private:
  platform::Image image_;
  Scaling scaling_;
};

class StickerViewScroller : public platform::View {
  Q_OBJECT
 public:
  static double zeroWidth() { return 0; }
  static double normalWidth() { return 8; }
  static double scrollerWidth() { return normalWidth(); }
  static constexpr double kFadeDelay = 0.8;
  static constexpr double kFadeDuration = 0.3;
  static constexpr double kFadedAlpha = 0.2;

  explicit StickerViewScroller(const QRectF& frame = QRectF());
  ~StickerViewScroller() override;

  // 0 at the top, 1 at the bottom.
  double floatValue() const { return value_; }
  // Opaque now; fades again after the delay.
  void setFloatValue(double value);
  // The visible part of the document, 0..1.
  double knobProportion() const { return proportion_; }
  void setKnobProportion(double proportion);
  double alphaValue() const { return alpha_; }
  void fadeOut();
  QRectF knobRect() const;
  // Told the new value when the knob is dragged.
  std::function<void(double)> onDragValue;

  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
  void mouseDown(const platform::Event& event) override;
  void mouseDragged(const platform::Event& event) override;

 private:
  void setAlpha(double alpha);

  double value_ = 0;
  double proportion_ = 1;
  double alpha_ = 1;
  double dragOffset_ = 0;
  platform::Scheduler::Id pendingFade_ = 0;
  std::shared_ptr<platform::Animation> fade_;
};

class StickerScrollView : public platform::View {
  Q_OBJECT
 public:
  explicit StickerScrollView(const QRectF& frame = QRectF());

  // Flipped: the document's top shows first.
  platform::View* contentView() const { return clipView_; }
  platform::View* documentView() const { return documentView_; }
  // Takes ownership; the old document view is deleted.
  void setDocumentView(platform::View* view);
  StickerViewScroller* verticalScroller() const { return scroller_; }
  bool hasVerticalScroller() const { return hasVerticalScroller_; }
  void setHasVerticalScroller(bool has);

  // Distance scrolled down from the top, and its largest value.
  double scrollOffset() const;
  double maxScrollOffset() const;
  void scrollToOffset(double offset);

  // The clip view takes the whole bounds; the scroller lies over the right edge, on top.
  void tile();

  void setFrameSize(const QSizeF& size) override;
  void scrollWheel(const platform::Event& event) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void reflectScrolledClipView();

  platform::View* clipView_;
  QPointer<platform::View> documentView_;
  StickerViewScroller* scroller_;
  bool hasVerticalScroller_ = true;
};
