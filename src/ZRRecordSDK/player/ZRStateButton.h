#pragma once
// Two-state image-and-text buttons with a hover look. The on state is the button's own
// status, which its owner sets; the click is the platform button's (on release inside, none
// while disabled). The quality button shows the current quality with a pull-down arrow; the
// pop-over buttons are one text each.
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>
#include <optional>

#include "platform/graphics/Image.h"

// A text with its font and colour.
struct ZRAttString {
  QString text;
  QFont font;
  QColor color = Qt::black;

  QSizeF size() const;
};

class ZRStateButton : public QAbstractButton {
 public:
  explicit ZRStateButton(QWidget* parent = nullptr);

  bool isHover() const { return hover_; }
  void setHover(bool hover);
  bool status() const { return status_; }
  void setStatus(bool status);
  void setEnabled(bool enabled);

  void setHoverOnImage(const platform::Image& i) { hoverOnImage_ = i; }
  void setHoverOffImage(const platform::Image& i) { hoverOffImage_ = i; }
  void setOnImage(const platform::Image& i) { onImage_ = i; }
  void setOffImage(const platform::Image& i) { offImage_ = i; }
  void setHoverOnAttString(const std::optional<ZRAttString>& s) { hoverOnAttString_ = s; }
  void setHoverOffAttString(const std::optional<ZRAttString>& s) { hoverOffAttString_ = s; }
  void setOnAttString(const std::optional<ZRAttString>& s) { onAttString_ = s; }
  void setOffAttString(const std::optional<ZRAttString>& s) { offAttString_ = s; }

  // What the current state shows (null / nothing when there is none to draw).
  platform::Image stateImage() const;
  std::optional<ZRAttString> stateAttString() const;
  // Where the text is drawn (top-left of its box, view coordinates, y down); zero for none.
  virtual QPointF drawOriginForAttrString(const std::optional<ZRAttString>& string) const;

  // Redraws so far (tests).
  int redrawCount() const { return redraws_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  virtual void drawRect(QPainter& painter);
  virtual void drawImage(QPainter& painter);
  void drawText(QPainter& painter);
  void redraw();

 private:
  bool hover_ = false;
  bool status_ = false;
  platform::Image hoverOnImage_, hoverOffImage_, onImage_, offImage_;
  std::optional<ZRAttString> hoverOnAttString_, hoverOffAttString_, onAttString_, offAttString_;
  int redraws_ = 0;
};

class ZRQualityStateButton : public ZRStateButton {
 public:
  using ZRStateButton::ZRStateButton;
  // The framework image "pullDown", on first read.
  const platform::Image& popArrowImage() const;
  QPointF drawOriginForAttrString(const std::optional<ZRAttString>& string) const override;

 protected:
  void drawImage(QPainter& painter) override;

 private:
  mutable std::optional<platform::Image> popArrowImage_;
};

class ZRPopoverQualityStateButton : public ZRStateButton {
 public:
  using ZRStateButton::ZRStateButton;
  Qt::Alignment alignment() const { return alignment_; }
  void setAlignment(Qt::Alignment a) { alignment_ = a; }
  QPointF drawOriginForAttrString(const std::optional<ZRAttString>& string) const override;

 protected:
  void drawRect(QPainter& painter) override;

 private:
  Qt::Alignment alignment_ = Qt::AlignLeft;
};
