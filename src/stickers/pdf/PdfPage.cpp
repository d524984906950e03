#include <poppler-qt6.h>
// Poppler's own document model, for the census of a page's images before it is drawn.
#include <GfxState.h>
#include <OutputDev.h>
#include <PDFDoc.h>
#include <Stream.h>

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "PdfPage.h"

namespace {

// Drawing operators a page may run (counted in the renderer's checks, one for about ten):
// sticker art runs a few thousand; a content stream inflating to millions of them is refused.
constexpr int kMaxChecks = 50000;
// Inline images sit in the content stream itself, for small pictures.
constexpr qint64 kMaxInlinePixels = 256 * 256;
// What a page whose images take little may take to decode whatever its data (see ImageIO).
constexpr long double kSparseBytes = 64.0L * 1024 * 1024;
constexpr long double kSparsePixelsPerByte = 1024;
// How much larger than its coded data a filter's output can be.
long double expansion(StreamKind kind) {
  switch (kind) {
    case strFlate: return 1032;    // deflate: 258 bytes in two bits
    case strLZW: return 3641;      // 4096 bytes from a code of at least 9 bits
    case strRunLength: return 64;  // 128 bytes from two
    case strASCIIHex: return 0.5;
    case strASCII85: return 4;     // "z": four zero bytes in one
    default: return 1;
  }
}

struct Checks {
  int left = kMaxChecks;
  const QString* refusal = nullptr;  // the census stops at its first refusal
};

bool tooComplex(void* data) {
  auto* checks = static_cast<Checks*>(data);
  return --checks->left < 0 || (checks->refusal && !checks->refusal->isEmpty());
}
bool tooComplexQt(const QVariant& data) { return tooComplex(data.value<void*>()); }

// The first bytes that reach an image decoder (a JPEG or JPEG 2000 header).
QByteArray headOf(Stream* encoded, int limit) {
  QByteArray head(limit, '\0');
  encoded->reset();
  const int n = encoded->doGetChars(limit, reinterpret_cast<unsigned char*>(head.data()));
  encoded->close();
  head.truncate(std::max(n, 0));
  return head;
}

quint32 be16(const QByteArray& d, qsizetype at) { return quint32(uchar(d[at])) << 8 | uchar(d[at + 1]); }
quint32 be32(const QByteArray& d, qsizetype at) { return be16(d, at) << 16 | be16(d, at + 2); }

// What a JPEG header declares: width, height and components; false when none is found.
bool jpegSize(const QByteArray& d, qint64* w, qint64* h, int* comps) {
  for (qsizetype i = 2; i + 4 <= d.size();) {
    if (uchar(d[i]) != 0xff) return false;
    const uchar m = uchar(d[i + 1]);
    if (m == 0xff) {
      ++i;
      continue;
    }
    const qsizetype length = be16(d, i + 2);
    if (m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc) {
      if (i + 10 > d.size()) return false;
      *h = be16(d, i + 5);
      *w = be16(d, i + 7);
      *comps = uchar(d[i + 9]);
      return true;
    }
    i += 2 + length;
  }
  return false;
}

// What a JPEG 2000 codestream (bare or in its boxes) declares.
bool jpxSize(const QByteArray& d, qint64* w, qint64* h, int* comps) {
  const qsizetype siz = d.indexOf(QByteArray("\xff\x4f\xff\x51", 4));
  if (siz < 0 || siz + 4 + 40 > d.size()) return false;
  const qsizetype at = siz + 2;
  *w = qint64(be32(d, at + 6)) - be32(d, at + 14);
  *h = qint64(be32(d, at + 10)) - be32(d, at + 18);
  *comps = int(be16(d, at + 38));
  return *w > 0 && *h > 0;
}

// Walks a page as the renderer will, drawing nothing: every image is weighed against the
// page's budget and against its data before the renderer decodes a pixel of it.
class ImageCensus : public OutputDev {
 public:
  explicit ImageCensus(qint64 budget) : budget_(budget) {}
  QString refusal;

  bool upsideDown() override { return true; }
  bool useDrawChar() override { return false; }
  bool interpretType3Chars() override { return true; }  // glyphs may draw images
  bool needNonText() override { return true; }

  void drawImageMask(GfxState*, Object*, Stream* str, int w, int h, bool, bool, bool inlineImg) override {
    weigh(str, w, h, 1, 1, inlineImg);
  }
  void setSoftMaskFromImageMask(GfxState*, Object*, Stream* str, int w, int h, bool, bool inlineImg, double*) override {
    weigh(str, w, h, 1, 1, inlineImg);
  }
  void unsetSoftMaskFromImageMask(GfxState*, double*) override {}
  void drawImage(GfxState*, Object*, Stream* str, int w, int h, GfxImageColorMap* map, bool, const int*,
                 bool inlineImg) override {
    weigh(str, w, h, map->getNumPixelComps(), map->getBits(), inlineImg);
  }
  void drawMaskedImage(GfxState*, Object*, Stream* str, int w, int h, GfxImageColorMap* map, bool, Stream* mask,
                       int maskW, int maskH, bool, bool) override {
    weigh(str, w, h, map->getNumPixelComps(), map->getBits(), false);
    weigh(mask, maskW, maskH, 1, 1, false);
  }
  void drawSoftMaskedImage(GfxState*, Object*, Stream* str, int w, int h, GfxImageColorMap* map, bool, Stream* mask,
                           int maskW, int maskH, GfxImageColorMap* maskMap, bool) override {
    weigh(str, w, h, map->getNumPixelComps(), map->getBits(), false);
    weigh(mask, maskW, maskH, maskMap->getNumPixelComps(), maskMap->getBits(), false);
  }

 private:
  void refuse(const QString& why) {
    if (refusal.isEmpty()) refusal = why;
  }

  void weigh(Stream* str, qint64 w, qint64 h, int comps, int bits, bool inlineImg) {
    if (!refusal.isEmpty() || !str || w <= 0 || h <= 0) return;
    total_ += w * h;
    if (w * h > budget_ || total_ > budget_)
      return refuse(QStringLiteral("the page draws images of %1 pixels; sticker art may draw %2").arg(total_).arg(budget_));
    if (inlineImg) {
      if (w * h > kMaxInlinePixels) refuse(QStringLiteral("an inline image of %1 × %2 pixels").arg(w).arg(h));
      return;  // the renderer skips its data by the content stream's own end marker
    }
    // The filters between the file's bytes and the decoder, the outermost first.
    std::vector<Stream*> chain;
    for (Stream* s = str; s && s->getKind() != strFile && s->getKind() != strWeird; s = s->getNextStream())
      chain.push_back(s);
    const long double coded = std::max<long double>(0, (long double)str->getBaseStream()->getLength());
    const StreamKind outer = chain.empty() ? strFile : chain.front()->getKind();
    const bool decoder = outer == strDCT || outer == strJPX || outer == strCCITTFax || outer == strJBIG2;
    long double reaching = coded;  // the most the filters before the decoder can give it
    for (size_t i = decoder ? 1 : 0; i < chain.size(); ++i) reaching *= expansion(chain[i]->getKind());
    const QString size = QStringLiteral("%1 × %2").arg(w).arg(h);
    if (outer == strCCITTFax || outer == strJBIG2) return refuse(QStringLiteral("a fax-coded image of %1 pixels").arg(size));
    if (!decoder) {
      const long double samples = (long double)h * ((w * comps * bits + 7) / 8);
      if (reaching < samples) refuse(QStringLiteral("an image of %1 pixels in %2 bytes").arg(size).arg(qint64(coded)));
      return;
    }
    // A JPEG or JPEG 2000 decoder takes memory for the size its own header gives.
    qint64 declaredW = 0, declaredH = 0;
    int declaredComps = 0;
    const QByteArray head = headOf(chain.front()->getNextStream(), 64 * 1024);
    const bool found = outer == strDCT ? jpegSize(head, &declaredW, &declaredH, &declaredComps)
                                       : jpxSize(head, &declaredW, &declaredH, &declaredComps);
    if (!found) return refuse(QStringLiteral("an image without a readable header"));
    const long double pixels = (long double)declaredW * declaredH;
    if (pixels > budget_) return refuse(QStringLiteral("an image coded as %1 × %2 pixels").arg(declaredW).arg(declaredH));
    // Huffman coding spends a bit at least on each block of each component; JPEG 2000 can
    // spend next to nothing, so only what decodes in little is let through without data.
    const bool enough = outer == strDCT ? reaching * 8 >= pixels / 64 * std::max(declaredComps, 1)
                                        : pixels * (4 + 4 * std::max(declaredComps, 1)) <= kSparseBytes ||
                                              reaching * kSparsePixelsPerByte >= pixels;
    if (!enough) refuse(QStringLiteral("an image of %1 pixels in %2 bytes").arg(size).arg(qint64(coded)));
  }

  qint64 budget_;
  qint64 total_ = 0;
};

}  // namespace

bool pdfFirstPage(const QByteArray& data, int box, qint64 imagePixels, QImage* pixels, QSizeF* points,
                  QString* error) {
  // Poppler sets process-wide colour profiles as it begins each page drawing, without a lock:
  // two documents drawn at once on two threads free each other's. One document at a time.
  static std::mutex poppler;
  const std::lock_guard lock(poppler);
  const auto fail = [&](const QString& why) {
    *error = why;
    return false;
  };
  std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(data);
  if (!doc || doc->isLocked() || doc->numPages() < 1) return fail(QStringLiteral("unreadable PDF"));
  std::unique_ptr<Poppler::Page> page = doc->page(0);
  if (!page) return fail(QStringLiteral("the PDF has no readable page"));
  const QSizeF size = page->pageSizeF();
  constexpr double kMaxPagePoints = 14400;  // the format's own limit
  if (!(size.width() > 0 && size.height() > 0 && size.width() <= kMaxPagePoints && size.height() <= kMaxPagePoints))
    return fail(QStringLiteral("the PDF page has an unusable size"));
  {
    // While `doc` lives, poppler's global settings that a document needs are there.
    auto census = std::make_unique<ImageCensus>(imagePixels);
    PDFDoc model(new MemStream(data.constData(), 0, data.size(), Object(objNull)));
    if (!model.isOk() || model.getNumPages() < 1) return fail(QStringLiteral("unreadable PDF"));
    Checks checks{kMaxChecks, &census->refusal};
    model.displayPage(census.get(), 1, 72, 72, 0, false, true, false, tooComplex, &checks);
    if (!census->refusal.isEmpty()) return fail(QStringLiteral("the PDF page is refused: ") + census->refusal);
    if (checks.left < 0) return fail(QStringLiteral("the PDF page is too complex to draw"));
  }
  doc->setRenderHint(Poppler::Document::Antialiasing);
  doc->setRenderHint(Poppler::Document::TextAntialiasing);
  doc->setPaperColor(Qt::transparent);
  // At the size it is shown, never at one the file names.
  const double dpi = 72.0 * box / std::max(size.width(), size.height());
  Checks checks;
  const QImage drawn = page->renderToImage(dpi, dpi, -1, -1, -1, -1, Poppler::Page::Rotate0, nullptr, nullptr,
                                           tooComplexQt, QVariant::fromValue<void*>(&checks));
  if (drawn.isNull() || checks.left < 0) return fail(QStringLiteral("the PDF page could not be drawn"));
  *pixels = drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  *points = size;
  return true;
}
