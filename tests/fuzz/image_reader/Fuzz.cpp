// The image readers behind `kavro FILE` and drops: the type is told from the content, then
// PNG, JPEG, GIF, TIFF, BMP or JPEG 2000 is decoded after the truncation checks. Any bytes
// give an image or an error text, and never both.
#include "FuzzSupport.h"
#include "platform/graphics/ImageIO.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::startApplication(argc, argv);
  // Images of a few bytes may declare a gigabyte of pixels: refused at 1 MiB here, so
  // every run stays quick.
  platform::imageio::setDecodedPixelsBudgetForTesting(qint64(1) << 18);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  platform::imageio::typeOfData(bytes);
  QString error;
  const platform::Image image = platform::imageio::decode(bytes, &error);
  fuzz::require(image.isNull() != error.isEmpty(), "an image comes with no error, a null image with one");
  return 0;
}
