#include "platform/ui/WindowShape.h"

#include <QImage>
#include <QPainter>
#include <QVector>

namespace platform {

QRegion windowShape(const QPainterPath& path, const QSize& size) {
  if (size.isEmpty()) return {};
  QImage coverage(size, QImage::Format_Alpha8);
  coverage.fill(0);
  {
    QPainter p(&coverage);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(path, Qt::black);
  }
  // A pixel painted at 94 % or more shows as the window's colour; less would show darker.
  constexpr uchar kCovered = 0xf0;
  QVector<QRect> spans;  // one row a band, left to right: the order QRegion::setRects wants
  for (int y = 0; y < size.height(); ++y) {
    const uchar* row = coverage.constScanLine(y);
    for (int x = 0; x < size.width();) {
      if (row[x] < kCovered) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < size.width() && row[x] >= kCovered) ++x;
      spans.append(QRect(start, y, x - start, 1));
    }
  }
  QRegion shape;
  shape.setRects(spans.constData(), int(spans.size()));
  return shape;
}

}  // namespace platform
