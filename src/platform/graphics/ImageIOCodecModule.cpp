// The entry point of the codec module: the only name it shows.
#include "platform/graphics/ImageIOCodecs.h"

using namespace platform::imageio::detail;

extern "C" __attribute__((visibility("default"))) const CodecTable* kavro_image_codecs() {
  static const CodecTable table{&encodeJpeg2000, &decodeJpeg2000, &encodePng, &encodeJpeg, &encodeGif,
                                 &decodePngFast, &decodeJpeg};
  return &table;
}
