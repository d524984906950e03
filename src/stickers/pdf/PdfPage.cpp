#include <poppler-qt6.h>

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <memory>
#include <mutex>

#include "PdfPage.h"

// The first page drawn at `scale` pixels per point; false, with the reason, when it cannot be.
extern "C" __attribute__((visibility("default"))) bool kavro_pdf_first_page(const QByteArray& data, double scale,
                                                                           double maxPoints, QImage* pixels,
                                                                           QSizeF* points, QString* error) {
  // Poppler sets process-wide colour profiles as it begins each page drawing, without a lock:
  // two documents drawn at once on two threads free each other's. One document at a time.
  static std::mutex poppler;
  const std::lock_guard lock(poppler);
  const auto fail = [&](const char* why) {
    *error = QString::fromUtf8(why);
    return false;
  };
  std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(data);
  if (!doc || doc->isLocked() || doc->numPages() < 1) return fail("unreadable PDF");
  std::unique_ptr<Poppler::Page> page = doc->page(0);
  if (!page) return fail("the PDF has no readable page");
  const QSizeF size = page->pageSizeF();
  if (!(size.width() > 0 && size.height() > 0 && size.width() <= maxPoints && size.height() <= maxPoints))
    return fail("the PDF page has an unusable size");
  doc->setRenderHint(Poppler::Document::Antialiasing);
  doc->setRenderHint(Poppler::Document::TextAntialiasing);
  doc->setPaperColor(Qt::transparent);
  const QImage drawn = page->renderToImage(72.0 * scale, 72.0 * scale);
  if (drawn.isNull()) return fail("the PDF page could not be drawn");
  *pixels = drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  *points = size;
  return true;
}
