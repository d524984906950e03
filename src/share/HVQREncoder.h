#pragma once
// The share window's one call into the QR encoder: text to a square image.
#include <QString>
#include <cstdint>

#include "platform/graphics/Image.h"

class HVQREncoder {
 public:
  // Colours as 0xAABBGGRR. A null image when the text cannot be encoded.
  static platform::Image createQRImageForString(const QString& string, int ecLevel, int imageDimension,
                                                uint32_t backgroundColor, uint32_t foregroundColor);
};
