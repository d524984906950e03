#pragma once
// What the canvas asks of the window that hosts it (the edit window). The canvas holds its
// delegate weakly, so a delegate must also be a QObject.
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageIO.h"

class PanelDelegate {
 public:
  virtual ~PanelDelegate() = default;
  // Ctrl+= : one scale step larger.
  virtual void zoomOutStep() = 0;
  // Ctrl+- : one scale step smaller.
  virtual void zoomInStep() = 0;
  // Ctrl+C with nothing selected: copy the whole rendered image.
  virtual void copyToClipboard() = 0;
  // A paste found an image on the clipboard: open it as a new edit.
  virtual void onImageCopied(const platform::Image& image) = 0;
  // A paste found a picture on the clipboard that cannot be read: why, and for one too large
  // its size and the limit.
  virtual void onImagePasteRefused(platform::imageio::ReadFailure, const platform::imageio::Refusal&) {}
};
