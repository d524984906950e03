#pragma once
// The player's trim control: one bar with three handles, the lower and upper ends of the kept
// range and the play head between them, the range drawn between the ends. While a handle
// moves, a tip above it shows its time. Each handle reports to its action; setting values in
// code reports nothing and shows no tip.
#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/graphics/Image.h"

class ZRPopWindowController;
class ZRTrimSlider;

// A plain colour fill.
class ZRTrimSliderBarColorView : public QWidget {
 public:
  using QWidget::QWidget;
  QColor backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const QColor& c) {
    backgroundColor_ = c;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor backgroundColor_;
};

// A handle: its image, and whether it is being dragged.
class ZRTrimHandleView : public QWidget {
 public:
  ZRTrimHandleView(const platform::Image& image, QWidget* parent);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h) { highlighted_ = h; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  platform::Image image_;
  bool highlighted_ = false;
};

// The time bubble of the tip.
class ZRTrimTipView : public QWidget {
 public:
  explicit ZRTrimTipView(QWidget* parent = nullptr);
  QString text() const { return text_; }
  void setText(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  platform::Image borderImage_;
  QColor textColor_ = Qt::white;
  QFont textFont_;
};

class ZRTrimSlider : public QWidget {
 public:
  using Action = std::function<void(ZRTrimSlider*)>;

  explicit ZRTrimSlider(QWidget* parent = nullptr);
  ~ZRTrimSlider() override;

  double minValue() const { return minValue_; }
  double maxValue() const { return maxValue_; }
  double lowerValue() const { return lowerValue_; }
  double upperValue() const { return upperValue_; }
  double selectedValue() const { return selectedValue_; }
  // The scale's ends also move the lower or upper handle to them.
  void setMinValue(double v);
  void setMaxValue(double v);
  void setLowerValue(double v);
  void setUpperValue(double v);
  void setSelectedValue(double v);

  void setLowerAction(Action a) { lowerAction_ = std::move(a); }
  void setUpperAction(Action a) { upperAction_ = std::move(a); }
  void setSelectedAction(Action a) { selectedAction_ = std::move(a); }

  QColor barBackgroundColor() const { return barBackgroundColor_; }
  QColor rangeColor() const { return rangeColor_; }

  // Geometry in the control's coordinates (x from the left; handles centred vertically).
  QRectF barBackgroundRect() const;
  QRectF lowerHandleRect() const;
  QRectF upperHandleRect() const;
  QRectF selectedHandelRect() const;
  QRectF rangeRect() const;
  QPointF lowerHandleCenter() const { return lowerHandleRect().center(); }
  QPointF upperHandleCenter() const { return upperHandleRect().center(); }
  QPointF selectedHandleCenter() const { return selectedHandelRect().center(); }
  double lowerValueForOffset(double dx) const;
  double upperValueForOffset(double dx) const;
  double selectedValueForOffset(double dx) const;

  void updateLowerHandleWithOffset(double dx);
  void updateUpperHandleWithOffset(double dx);
  void updateSelectedHandleWithOffset(double dx);
  void showTipPopoverWithValue(double value, QWidget* handle);
  void closeTipPopover();

  ZRTrimHandleView* lowerHandleImageView() const { return lowerHandleImageView_; }
  ZRTrimHandleView* upperHandleImageView() const { return upperHandleImageView_; }
  ZRTrimHandleView* selectedHandleImageView() const { return selectedHandleImageView_; }
  ZRTrimSliderBarColorView* rangeView() const { return rangeView_; }
  ZRPopWindowController* tipPopover() const { return tipPopover_.get(); }
  ZRTrimTipView* tipView() const { return tipView_; }

  // "%02ld:%02ld" of minutes and seconds; minutes are not capped.
  static QString formatSeconds(long seconds);

  // Mouse handling, x in the control's coordinates.
  void mouseDownAt(double x);
  void mouseDraggedTo(double x);
  void mouseUp();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // The travel of every handle: the width less both end handles (at least 1 point).
  double travel() const;
  double f(double v) const;
  void relayout();

  double minValue_ = 0, maxValue_ = 1, lowerValue_ = 0, upperValue_ = 1, selectedValue_ = 0;
  double minRange_ = 0;
  Action lowerAction_, upperAction_, selectedAction_;
  QColor barBackgroundColor_, rangeColor_;
  ZRTrimSliderBarColorView* barBackgroundView_ = nullptr;
  ZRTrimSliderBarColorView* rangeView_ = nullptr;
  ZRTrimHandleView* lowerHandleImageView_ = nullptr;
  ZRTrimHandleView* upperHandleImageView_ = nullptr;
  ZRTrimHandleView* selectedHandleImageView_ = nullptr;
  std::unique_ptr<ZRPopWindowController> tipPopover_;
  QPointer<ZRTrimTipView> tipView_;
};
