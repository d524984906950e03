#include "Base/Util/ImageCapture.h"

#include <QDebug>
#include <QPainter>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "Base/Util/StringCapture.h"
#include "platform/foundation/SystemReason.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileIO.h"
#include "platform/graphics/ImageIO.h"
#include "platform/graphics/WorkerPool.h"
#include "platform/ui/Pasteboard.h"

namespace ImageCapture {
namespace {

// Logs what failed and where; the caller gets the reason alone, which is what the user can act on.
bool fail(const char* what, const QString& path, const QString& why, QString* error) {
  qWarning().noquote() << what << platform::elidedPath(path) << ":" << why;
  if (error) *error = why;
  return false;
}

bool canSave(const platform::Image& image, const QString& path, unsigned fileType, const char* what, QString* error) {
  if (path.isEmpty()) return fail(what, path, QStringLiteral("no file name"), error);
  if (!platform::imageio::isValidType(int(fileType)))
    return fail(what, path, QStringLiteral("unknown file type %1").arg(fileType), error);
  if (!image.hasRepresentation()) return fail(what, path, QStringLiteral("the image has no pixels"), error);
  return true;
}

// The file's bytes stay in the encoder's memory until written, then go back to the system.
platform::imageio::EncodedFile encoded(const platform::Image& image, const QString& path, unsigned fileType,
                                       double factor, const char* what, QString* error) {
  if (!canSave(image, path, fileType, what, error)) return {};
  QString why;
  platform::imageio::EncodedFile data =
      platform::imageio::encodeFile(image, platform::BitmapFileType(fileType), factor, &why);
  if (data.isEmpty()) fail(what, path, why, error);
  return data;
}

bool save(const platform::Image& image, const QString& path, unsigned fileType, double factor, QString* error) {
  const platform::imageio::EncodedFile data = encoded(image, path, fileType, factor, "saveToFile", error);
  if (data.isEmpty()) return false;
  const QString target = StringCapture::appendPathExtension(path, fileType);
  const platform::FileResult written = platform::writeFileAtomically(target, data.bytes());
  return written || fail("saveToFile", target, written.reason, error);
}

QImage blank(int w, int h) {
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  if (!out.isNull()) out.fill(Qt::transparent);
  return out;
}

}  // namespace

bool saveToFile(const platform::Image& image, const QString& path, unsigned fileType, QString* error) {
  return save(image, path, fileType, platform::imageio::kDefaultCompression, error);
}

bool saveToFile(const platform::Image& image, const QString& path, unsigned fileType, double compressionFactor) {
  return save(image, path, fileType, compressionFactor, nullptr);
}

QString saveToNewFile(const platform::Image& image, const QString& path, unsigned fileType, QString* error) {
  const platform::imageio::EncodedFile file =
      encoded(image, path, fileType, platform::imageio::kDefaultCompression, "saveToNewFile", error);
  if (file.isEmpty()) return {};
  const QByteArray data = file.bytes();
  const QString target = StringCapture::appendPathExtension(path, fileType);
  const QString extension = StringCapture::appendPathExtension(QString(), fileType);
  const QString stem = target.left(target.size() - extension.size());
  const QString suffix = target.right(extension.size());
  for (int n = 1; n < 100000; ++n) {
    const QString candidate = n == 1 ? target : stem + QStringLiteral("-%1").arg(n) + suffix;
    // The name appears only with the whole file, and a file that appears meanwhile is kept.
    const platform::FileResult written = platform::writeFileAtomically(candidate, data, platform::WriteMode::CreateNew);
    if (written) return candidate;
    if (written.code == EEXIST) continue;
    fail("saveToNewFile", candidate, written.reason, error);
    return {};
  }
  fail("saveToNewFile", target, QStringLiteral("no free name"), error);
  return {};
}

namespace {

int g_savesInFlight = 0;  // main thread only

// Runs work on a worker of the image pool (whose other threads help it encode), then report
// with its result on the main queue.
template <typename Result>
void inBackground(std::function<Result()> work, std::function<void(const Result&)> report) {
  ++g_savesInFlight;
  platform::workerpool::async([=] {
    platform::dispatch::async([=, result = work()] {
      --g_savesInFlight;
      if (report) report(result);
    });
    // An encoded frame leaves megabytes freed in the encoder threads' heaps: back to the
    // system with them (after the result is on its way), rather than a tray program that
    // only ever grows.
    platform::workerpool::releaseFreedMemory();
  });
}

}  // namespace

int savesInFlight() { return g_savesInFlight; }

void saveToFileInBackground(const platform::Image& image, const QString& path, unsigned fileType,
                            std::function<void(bool, const QString&)> done) {
  using Result = std::pair<bool, QString>;
  inBackground<Result>(
      [=] {
        QString error;
        const bool saved = saveToFile(image, path, fileType, &error);
        return Result(saved, error);
      },
      [done](const Result& r) {
        if (done) done(r.first, r.second);
      });
}

void saveToNewFileInBackground(const platform::Image& image, const QString& path, unsigned fileType,
                               std::function<void(const QString&, const QString&)> done) {
  using Result = std::pair<QString, QString>;
  inBackground<Result>(
      [=] {
        QString error;
        const QString written = saveToNewFile(image, path, fileType, &error);
        return Result(written, error);
      },
      [done](const Result& r) {
        if (done) done(r.first, r.second);
      });
}

QString failureText(const QString& error) {
  // The layers below say why in English; the user reads it in the program's language, and a
  // reason without a known wording is left out rather than shown half in English.
  const struct {
    QString english;
    const char* said;
  } reasons[] = {
      {QStringLiteral("unknown file type"), "不支持的图片格式"},
      {QStringLiteral("no folder to save to"), "没有可以保存的文件夹"},
      {QStringLiteral("out of memory"), "内存不足"},
  };
  QString said = platform::shortReasonIn(error);
  for (const auto& r : reasons)
    if (said.isEmpty() && !error.isEmpty() && error.contains(r.english)) said = QString::fromUtf8(r.said);
  return said.isEmpty() ? QStringLiteral("保存文件失败") : QStringLiteral("保存文件失败：%1").arg(said);
}

QByteArray dataOfType(const platform::Image& image, unsigned fileType) {
  if (!platform::imageio::isValidType(int(fileType))) return {};
  return platform::imageio::encode(image, platform::BitmapFileType(fileType), 1.0);
}

namespace {

QByteArray clipboardPng(const platform::Image& image) {
  QString error;
  const QByteArray png = platform::imageio::encode(image, platform::BitmapFileType::PNG,
                                                   platform::imageio::kDefaultCompression, &error);
  if (png.isEmpty()) qWarning().noquote() << "saveToClipboard:" << error;
  return png;
}

bool putOnClipboard(const QByteArray& png) {
  if (png.isEmpty()) return false;
  platform::Pasteboard* pb = platform::Pasteboard::generalPasteboard();
  pb->clearContents();
  return pb->setData(png, QLatin1String(platform::Pasteboard::kTypePNG));
}

}  // namespace

bool saveToClipboard(const platform::Image& image) { return putOnClipboard(clipboardPng(image)); }

void saveToClipboardInBackground(const platform::Image& image, std::function<void(bool)> done) {
  inBackground<QByteArray>([image] { return clipboardPng(image); },
                           [done](const QByteArray& png) {
                             const bool copied = putOnClipboard(png);
                             if (done) done(copied);
                           });
}

platform::Image copyKeepPixelsWithRect(const platform::Image& image, const QRectF& rect) {
  const int w = int(rect.width()), h = int(rect.height());
  if (w <= 0 || h <= 0) return {};
  QImage out = blank(w, h);
  if (out.isNull()) return {};
  if (image.hasRepresentation()) {
    const double s = image.scale();
    // The image's points have their origin at the lower left; its pixels at the upper left.
    const QRectF source(rect.x() * s, (image.size().height() - rect.y() - rect.height()) * s, rect.width() * s,
                        rect.height() * s);
    QImage src = image.qimage();
    src.setDevicePixelRatio(1.0);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(0, h - rect.height(), rect.width(), rect.height()), src, source);
  }
  return platform::Image(out, 1.0);
}

QSizeF pixelSize(const platform::Image& image) { return QSizeF(image.pixelSize()); }

platform::Image imageTintedWithColor(const platform::Image& image, const QColor& color) {
  if (!color.isValid() || !image.hasRepresentation()) return image;
  QImage px = image.qimage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  px.setDevicePixelRatio(1.0);
  {
    QPainter p(&px);
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(px.rect(), color);
  }
  platform::Image out(px, image.size());
  out.setName(image.name());
  return out;
}

platform::Image imageWithScaleFactor(const platform::Image& image, double factor) {
  const QSizeF size = image.size();
  if (!(size.width() > 0) || !(size.height() > 0)) return {};
  const double pw = std::trunc(size.width() * factor), ph = std::trunc(size.height() * factor);
  if (!(pw >= 1) || !(ph >= 1) || pw > 1e6 || ph > 1e6) return {};
  QImage out = blank(int(pw), int(ph));
  if (out.isNull()) return {};
  if (image.hasRepresentation()) {
    QImage src = image.qimage();
    src.setDevicePixelRatio(1.0);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(factor, factor);
    p.drawImage(QRectF(QPointF(0, 0), size), src, QRectF(src.rect()));
  }
  return platform::Image(out, size);
}

}  // namespace ImageCapture
