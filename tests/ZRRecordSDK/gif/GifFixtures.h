#pragma once
// Frames for GIF tests and benchmarks: flat colour blocks, photograph-like gradients with
// grain, and a desktop with windows, text and a moving pointer.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <vector>

namespace giffixtures {

// The colours of an 8 x 8 grid, all far apart.
inline std::vector<QRgb> flatPalette(int count = 64) {
  std::vector<QRgb> colours;
  for (int i = 0; i < count; ++i)
    colours.push_back(qRgb((i % 4) * 80 + 10, ((i / 4) % 4) * 80 + 10, (i / 16) * 80 + 10));
  return colours;
}

// A grid of flat blocks; `shift` rotates which colour goes where.
inline QImage flatFrame(int width, int height, int shift, int colours = 64) {
  const auto palette = flatPalette(colours);
  QImage img(width, height, QImage::Format_RGB32);
  const int cols = 8, rows = (colours + cols - 1) / cols;
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const int cell = (y * rows / height) * cols + x * cols / width;
      line[x] = palette[(cell + shift) % colours];
    }
  }
  return img;
}

// Smooth colour fields with a little grain, different for every seed.
inline QImage photoFrame(int width, int height, int seed) {
  QImage img(width, height, QImage::Format_RGB32);
  QRandomGenerator rng(quint32(seed) * 7919u + 1);
  const double p = seed * 0.37;
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const double u = double(x) / width, v = double(y) / height;
      auto channel = [&](double a, double b, double c) {
        const double s = 0.5 + 0.25 * std::sin(a * u + p) + 0.2 * std::cos(b * v - p) + 0.05 * std::sin(c * (u + v));
        const int noise = int(rng.bounded(7u)) - 3;
        return std::clamp(int(s * 255) + noise, 0, 255);
      };
      line[x] = qRgb(channel(5.1, 3.3, 11.0), channel(2.7, 6.2, 7.5), channel(4.4, 1.9, 13.0));
    }
  }
  return img;
}

// A desktop: wallpaper gradient, two windows with title bars and lines of text, a scrolling
// list and a pointer that move from frame to frame.
inline QImage desktopFrame(int width, int height, int frame) {
  QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&img);
  QLinearGradient wallpaper(0, 0, width, height);
  wallpaper.setColorAt(0, QColor(32, 74, 135));
  wallpaper.setColorAt(1, QColor(110, 40, 90));
  p.fillRect(img.rect(), wallpaper);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont font("DejaVu Sans");
  font.setPixelSize(12);
  p.setFont(font);
  auto window = [&](QRect r, QColor title, int scroll) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    p.drawRoundedRect(r.translated(3, 4), 6, 6);
    p.setBrush(QColor(246, 245, 244));
    p.drawRoundedRect(r, 6, 6);
    p.setBrush(title);
    p.drawRect(QRect(r.left(), r.top(), r.width(), 24));
    p.setPen(Qt::white);
    p.drawText(QRect(r.left() + 10, r.top(), r.width() - 20, 24), Qt::AlignVCenter, "Terminal — notes.txt");
    p.setClipRect(r.adjusted(8, 30, -8, -8));
    for (int i = 0; i < 30; ++i) {
      const int y = r.top() + 44 + i * 16 - scroll;
      p.setPen(i % 5 == 0 ? QColor(38, 162, 105) : QColor(46, 52, 54));
      p.drawText(r.left() + 12, y, QString("%1  the quick brown fox jumps over the lazy dog %2").arg(i, 2).arg(i * 37));
    }
    p.setClipping(false);
  };
  window(QRect(width / 12, height / 10, width / 2, height * 2 / 3), QColor(53, 132, 228), 0);
  window(QRect(width * 5 / 12, height / 4, width / 2, height * 2 / 3), QColor(192, 97, 203), (frame * 4) % 200);
  // Pointer.
  const QPointF at(40 + frame * 9 % (width - 80), 60 + frame * 5 % (height - 100));
  QPolygonF arrow({at, at + QPointF(0, 18), at + QPointF(5, 13), at + QPointF(12, 13)});
  p.setPen(QPen(Qt::white, 1.5));
  p.setBrush(Qt::black);
  p.drawPolygon(arrow);
  p.end();
  return img;
}

// Black text, some on white panels and some straight on a many-coloured background whose
// colours (dark ones among them) move from frame to frame, like terminals and a clock over a
// fractal wallpaper. With grain, nearly every background pixel has a colour of its own.
inline QImage textOverColoursFrame(int width, int height, int frame, bool grain = false) {
  QImage img(width, height, QImage::Format_RGB32);
  QRandomGenerator rng(quint32(frame) * 104729u + 3);
  const double t = frame * 0.9;
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const double u = double(x) / width, v = double(y) / height;
      const double a = std::sin(7 * u + t) + std::sin(5 * v - 1.3 * t) + std::sin(4 * (u + v) + 0.5 * t);
      const double hue = std::fmod((a + 3) / 6 * 720 + frame * 40, 360);
      const double value = 0.04 + 0.96 * (0.5 + 0.5 * std::sin(9 * u - 6 * v + t));
      const QRgb c = QColor::fromHsvF(hue / 360, 0.75, value).rgb();
      auto jitter = [&](int v) { return grain ? std::clamp(v + int(rng.bounded(9u)) - 4, 0, 255) : v; };
      line[x] = qRgb(jitter(qRed(c)), jitter(qGreen(c)), jitter(qBlue(c)));
    }
  }
  QPainter p(&img);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont font("DejaVu Sans");
  font.setPixelSize(height / 6);
  font.setBold(true);
  p.setFont(font);
  const QRect panel(width / 10, height / 10, width * 6 / 10, height / 4);
  p.fillRect(panel, Qt::white);
  p.setPen(Qt::black);
  p.drawText(panel, Qt::AlignCenter, QString("20:38:%1").arg(frame, 2, 10, QChar('0')));
  // Terminal text without anti-aliasing, as core X fonts draw it.
  font.setStyleStrategy(QFont::NoAntialias);
  p.setFont(font);
  p.drawText(QRect(width / 10, height / 2, width * 8 / 10, height / 2), Qt::AlignLeft | Qt::AlignTop,
             QString("$ ls -l /usr/bin\n%1 x86_64-linux-gnu-as").arg(frame * 7));
  p.end();
  return img;
}

}  // namespace giffixtures
