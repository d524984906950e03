#pragma once
// The two labels of the recording overlay, one look: a dark, slightly transparent rounded box
// with light text. The size label shows the selection's size ("%d * %d") just above its top
// left corner; the tip asks for an area in the middle of each screen until a selection
// starts. Frames are in overlay-view coordinates (y up). Main thread.
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <optional>

#include "platform/ui/View.h"

// The box and its centred text.
class ZRSelectionLabelView : public platform::View {
 public:
  QColor backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const QColor& color) { backgroundColor_ = color; }
  // None: no border. Set: the box is first filled in it, the background then inset by 1.
  std::optional<QColor> borderColor() const { return borderColor_; }
  void setBorderColor(const std::optional<QColor>& color) { borderColor_ = color; }
  QColor fontColor() const { return fontColor_; }
  void setFontColor(const QColor& color) { fontColor_ = color; }
  QRectF screenFrame() const { return screenFrame_; }

  QString text() const { return text_; }
  QFont font() const { return font_; }
  // The text's width and line height.
  QSizeF textSize() const;

  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

 protected:
  ZRSelectionLabelView(const QRectF& frame, const QRectF& screenFrame);
  void setText(const QString& text, double pixelSize);

 private:
  QColor backgroundColor_;
  std::optional<QColor> borderColor_;
  QColor fontColor_;
  QRectF screenFrame_;
  QString text_;
  QFont font_;
};

class ZRCaptureSizeInfoView : public ZRSelectionLabelView {
 public:
  static constexpr double kWidth = 84;
  static constexpr double kHeight = 25;
  explicit ZRCaptureSizeInfoView(const QRectF& screenFrame);
  // Hidden for the zero rectangle; otherwise "width * height" (truncated) placed above the
  // selection's top left corner, kept on the screen by the rules of adjustedOrigin().
  void setSelectedRect(const QRectF& rect);
  // Where the label goes for a selection on a screen.
  static QPointF adjustedOrigin(const QRectF& selection, const QRectF& screenFrame);
  QString sizeText() const { return text(); }
};

class ZRSelectTipView : public ZRSelectionLabelView {
 public:
  static const char* const kTipKey;  // "Please select the recording area"
  explicit ZRSelectTipView(const QRectF& screenFrame);
  // The tip in 24-point text; the box is 50 wider and 32 taller than the text.
  void setupTipText();
  // The middle of the screen.
  QPointF adjustedFrameOrigin() const;
  QString tipString() const { return text(); }
};
