#pragma once
// The background of the tray's pop-up menu: a rounded body with a small arrow pointing at the
// status icon (on top, or below the body when the menu opens above the icon), and a
// translucent light panel over the body's lower 105 points with rounded bottom corners. Geometry answers are in the view's own coordinates with y up (origin at
// the lower left), as the menu's layout is given.
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>
#include <QtNumeric>

class PopView : public QWidget {
  Q_OBJECT
 public:
  explicit PopView(QWidget* parent = nullptr);

  // Invalid: neither body nor arrow is drawn. White after creation.
  QColor backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const QColor& color) { backgroundColor_ = color; }

  // The body: the view's rectangle less the 10 points of the arrow.
  QRectF roundRectFrame() const;

  // Whether the arrow is under the body (the menu is above the icon) rather than on top.
  bool arrowAtBottom() const { return arrowAtBottom_; }
  void setArrowAtBottom(bool atBottom);
  // Where the arrow's tip points, from the view's left edge; NaN (the start) for the middle.
  // A menu held on the screen away from its icon points at the icon all the same.
  double arrowX() const { return arrowX_; }
  void setArrowX(double x);
  // The middle of the arrow in a body of `width` for a wanted x: the middle when x is NaN,
  // else x kept clear of the body's rounded corners.
  static double arrowCentre(double width, double wantedX);
  // Where the tip goes for a wanted x: right at it (within the view), whatever the icon's size,
  // even where the foot must stay clear of a corner and the arrow leans.
  static double arrowTipX(double width, double wantedX);
  // The arrow's triangle, its foot centred at `centre` on the body's edge at `base` and its tip
  // at (`tipX`, `tip`) (above the foot's centre when NaN); with `sink`, its sides go on that
  // far into the body, so that a union with the body leaves no seam along the foot.
  static QPainterPath arrowPath(double centre, double tip, double base, double sink = 0, double tipX = qQNaN());
  // 201 x 105, transparent but for a white rectangle with square top corners and bottom
  // corners rounded with a radius of 6.
  static QImage generateMaskImage();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void configAppearanceAndLayout();
  void initGaussEffect();
  void placeEffect();

  QColor backgroundColor_;
  QWidget* effect_ = nullptr;
  bool arrowAtBottom_ = false;
  double arrowX_;
};
