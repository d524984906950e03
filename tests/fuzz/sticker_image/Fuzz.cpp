// A pack image as downloaded: a PDF or a bitmap, drawn by the sticker art renderer.
#include "FuzzSupport.h"
#include "platform/graphics/ImageIO.h"
#include "stickers/StickerImage.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::startApplication(argc, argv);
  // Images of a few bytes may declare a gigabyte of pixels: refused at 1 MiB here, so
  // every run stays quick.
  platform::imageio::setDecodedPixelsBudgetForTesting(qint64(1) << 18);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QString error;
  const platform::Image image =
      stickers::imageFromData(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)),
                              stickers::ArtUse::Preview, &error);
  fuzz::require(!image.isNull() || !error.isEmpty(), "a refused image says why");
  return 0;
}
