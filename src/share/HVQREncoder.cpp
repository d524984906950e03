/*
 * Encodes text into a module matrix and paints it as a picture, handing the colours to the
 * renderer in the opposite order, foreground first.
 */
#include "share/HVQREncoder.h"

#include "qrcode/QREncoder.h"

platform::Image HVQREncoder::createQRImageForString(const QString& string, int ecLevel, int imageDimension,
                                                    uint32_t backgroundColor, uint32_t foregroundColor) {
  const std::unique_ptr<DataMatrix> matrix = QREncoder::encodeWithECLevel(ecLevel, -1, string);
  if (!matrix) return platform::Image();
  return QREncoder::renderDataMatrix(matrix.get(), imageDimension, foregroundColor, backgroundColor);
}
