#pragma once
// A desktop as a person has it, for benchmarks: a photo-like wallpaper (smooth light and
// colour over fine grain, as a decoded camera picture has) with terminal windows of text
// over it. Deterministic: the same size gives the same pixels.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kavro::bench {

namespace detail {

inline uint32_t hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Smooth noise in 0..1 from a grid of random values, bilinearly interpolated.
struct ValueNoise {
  int gw, gh;
  std::vector<float> grid;
  ValueNoise(int cells, int w, int h, uint32_t seed) : gw(cells + 2), gh(cells * h / std::max(w, 1) + 3) {
    grid.resize(size_t(gw) * gh);
    for (size_t i = 0; i < grid.size(); ++i) grid[i] = float(hash(uint32_t(i) * 2654435761U ^ seed) & 0xffff) / 65535.f;
  }
  float at(float u, float v) const {  // u, v in grid cells
    const int x = int(u), y = int(v);
    const float fx = u - x, fy = v - y;
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    auto g = [&](int i, int j) { return grid[size_t(std::min(j, gh - 1)) * gw + std::min(i, gw - 1)]; };
    const float a = g(x, y) + (g(x + 1, y) - g(x, y)) * sx;
    const float b = g(x, y + 1) + (g(x + 1, y + 1) - g(x, y + 1)) * sx;
    return a + (b - a) * sy;
  }
};

}  // namespace detail

inline QImage desktopFrame(int width, int height) {
  using namespace detail;
  QImage img(width, height, QImage::Format_RGB32);
  // Hills, sky and clouds at a few scales, then grain.
  const ValueNoise n1(6, width, height, 1), n2(24, width, height, 2), n3(96, width, height, 3), n4(400, width, height, 4);
  for (int y = 0; y < height; ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    const float fy = float(y) / height;
    for (int x = 0; x < width; ++x) {
      const float fx = float(x) / width;
      const float s1 = n1.at(fx * 6, fy * 6 * height / width), s2 = n2.at(fx * 24, fy * 24 * height / width);
      const float s3 = n3.at(fx * 96, fy * 96 * height / width), s4 = n4.at(fx * 400, fy * 400 * height / width);
      const float detail = 0.5f * s1 + 0.28f * s2 + 0.14f * s3 + 0.08f * s4;
      const float horizon = 0.55f + 0.15f * (s1 - 0.5f);
      float r, g, b;
      if (fy < horizon) {  // sky with clouds
        const float cloud = std::max(0.f, detail - 0.45f) * 2.2f;
        r = 70 + 90 * fy + 160 * cloud;
        g = 120 + 70 * fy + 130 * cloud;
        b = 200 + 30 * fy + 40 * cloud;
      } else {  // hills
        const float shade = 0.6f + 0.8f * detail;
        r = 60 * shade + 40 * s3;
        g = 110 * shade + 30 * s2;
        b = 50 * shade + 20 * s4;
      }
      const uint32_t h = hash(uint32_t(y) * 7919U + uint32_t(x) * 104729U);
      const float grain = float(int(h & 7) - 3);
      auto c = [&](float v) { return int(std::clamp(v + grain, 0.f, 255.f)); };
      row[x] = qRgb(c(r), c(g), c(b));
    }
  }
  // Terminal windows with lines of output.
  QPainter p(&img);
  QFont mono(QStringLiteral("DejaVu Sans Mono"));
  mono.setPixelSize(std::max(10, height / 80));
  p.setFont(mono);
  const int lineH = mono.pixelSize() + 4;
  const QRect windows[] = {
      QRect(width / 20, height / 12, width * 9 / 20, height * 6 / 10),
      QRect(width / 2, height / 5, width * 9 / 20, height * 7 / 10),
  };
  uint32_t seq = 7;
  const char* words[] = {"drwxr-xr-x", "-rw-r--r--", "kavro", "src", "build", "CMakeLists.txt", "4096", "Dec",
                         "12", "17:03", "main.cpp", "ninja:", "Linking", "CXX", "executable", "[42/311]",
                         "warning:", "unused", "variable", "ctest", "Passed", "0.12", "sec", "libZRRecordSDK.so"};
  for (const QRect& w : windows) {
    p.fillRect(w.adjusted(0, 0, 0, -w.height() + 28), QColor(0x3c, 0x3c, 0x3c));
    p.fillRect(w.adjusted(0, 28, 0, 0), QColor(0x1e, 0x1e, 0x1e));
    for (int y = w.top() + 28 + lineH; y < w.bottom() - 4; y += lineH) {
      QString line;
      const int n = 2 + int((seq = hash(seq)) % 9);
      for (int i = 0; i < n; ++i) line += QString::fromLatin1(words[(seq = hash(seq)) % 24]) + ' ';
      p.setPen((seq % 5 == 0) ? QColor(0x8a, 0xe2, 0x34) : QColor(0xd3, 0xd7, 0xcf));
      p.drawText(w.left() + 8, y, line);
    }
  }
  return img;
}

}  // namespace kavro::bench
