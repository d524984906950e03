#pragma once
// The share window's rounded panel: filled with its colour (white unless set) inside rounded
// corners, with a close button in its top-left corner.
#include <QColor>
#include <QPointer>
#include <QWidget>

#include "platform/ui/WyWindowButton.h"

class QRContainerView : public QWidget {
 public:
  explicit QRContainerView(QWidget* parent = nullptr);

  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double r);
  QColor backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const QColor& c);
  WyWindowButton* closeButton() const { return closeButton_; }
  // Once: a 13 x 13 close button 5 points in from the left, its top 7 points down.
  void setupCloseButton();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double cornerRadius_ = 3.0;
  QColor backgroundColor_;
  QPointer<WyWindowButton> closeButton_;
};
