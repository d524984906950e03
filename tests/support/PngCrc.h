#pragma once
// The CRC-32 of a PNG chunk's type and data, for tests that put chunks together by hand.
#include <QByteArray>

namespace kavro::testing {

inline quint32 pngCrc(const QByteArray& bytes) {
  quint32 c = 0xffffffffu;
  for (char ch : bytes) {
    c ^= uchar(ch);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

}  // namespace kavro::testing
