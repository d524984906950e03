#pragma once
// A small round title-bar button drawn in code: close, minimise or zoom for our borderless
// windows. It acts on the window it sits in.
#include <QAbstractButton>

class WyWindowButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum Type : quint64 { Close = 0, Minimise = 1, Zoom = 2 };

  // frame: in the parent's coordinates. With tracking on, the glyph shows while the pointer
  // is over the button.
  WyWindowButton(const QRect& frame, quint64 type, bool useTrackingArea, QWidget* parent = nullptr);
  // As made from an interface description: a close button without tracking.
  explicit WyWindowButton(QWidget* parent = nullptr);

  bool isMouseOver() const { return isMouseOver_; }
  void setIsMouseOver(bool over);
  quint64 type() const { return type_; }
  void setType(quint64 type) { type_ = type; }
  bool useTrackingArea() const { return useTrackingArea_; }
  void setUseTrackingArea(bool on) { useTrackingArea_ = on; }

  // Type 0 closes the button's window, 1 minimises it, 2 zooms it; a button in no window
  // and any other type do nothing.
  void onClick();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool isMouseOver_ = false;
  bool useTrackingArea_ = false;
  quint64 type_ = Close;
};
