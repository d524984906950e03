#pragma once
// The tool strip's background: from the back, the light material, a white mask at alpha 0.6,
// then the strip's controls. The window system here blurs nothing behind windows, so the
// material is drawn as its flat light colour.
#include <QColor>

#include "platform/ui/View.h"

class ToolbarMaskView : public platform::View {
  Q_OBJECT
 public:
  using View::View;
  QColor backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const QColor& color);
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

 private:
  QColor backgroundColor_;
};

class ToolbarView : public platform::View {
  Q_OBJECT
 public:
  // The light material's colour under the mask.
  static QColor materialColor() { return QColor(236, 236, 236); }

  explicit ToolbarView(const QRectF& frame);
  ToolbarMaskView* maskView() const { return maskView_; }
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

 private:
  ToolbarMaskView* maskView_ = nullptr;
};
