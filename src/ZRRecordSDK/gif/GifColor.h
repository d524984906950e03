#pragma once
// Colour helpers of the GIF encoder (the exported C functions) and the internal helpers the
// colour tables share.
#include "ZRRecordSDK/GifFunctions.h"

namespace gif {

inline unsigned int red(GifColor c) { return c & 0xFF; }
inline unsigned int green(GifColor c) { return (c >> 8) & 0xFF; }
inline unsigned int blue(GifColor c) { return (c >> 16) & 0xFF; }
// The sum of the channels, the order of the colour tables.
inline unsigned int brightness(GifColor c) { return red(c) + green(c) + blue(c); }

// qsort comparison of two 3-byte colours (red, green, blue): by the sum of their channels.
int compareBrightness(const void* a, const void* b);

}  // namespace gif
