#pragma once
// What the tool strip tells the window that hosts it (the edit window controller), which hands
// the choices on to the canvas. Every operation is optional.
#include <QColor>
#include <QtGlobal>

#include "platform/graphics/Image.h"

class ToolbarDelegate {
 public:
  virtual ~ToolbarDelegate() = default;
  virtual void onGraphTypeChanged(qint64) {}
  virtual void onStickerImageSelected(const platform::Image&) {}
  virtual void showStickerInCenter() {}
  // Never with an invalid colour.
  virtual void onColorChanged(const QColor&) {}
  virtual void onWeightChanged(float) {}
  // The first choice of the mosaic / blur brush after the strip's reset.
  virtual void onPixelItemSelected() {}
  virtual void onGaussItemSelected() {}
  // The crop button starts a crop; any other strip choice (and a second press) cancels it.
  virtual void onBeginCut() {}
  virtual void onCancelCut() {}
};
