/*
 * Keeps a list of typed items beside the system clipboard and republishes the whole list on each
 * write, since the clipboard takes only complete offers. Reads don't use that list: they ask the
 * clipboard's current mime data, so they also see what other programs put there. Two counters tie
 * the halves together: changeCount_ moves with the clipboard, and publishedAt_ remembers its value
 * after the last write, so a mismatch shows that the list is stale. Public calls that touch the
 * clipboard pass usable() first, which lets the code after it use clipboard() without a null
 * check.
 */
#include "platform/ui/Pasteboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QMutex>
#include <QThread>

#include "platform/graphics/ImageIO.h"

namespace platform {
namespace {

constexpr char kGnomeCopiedFiles[] = "x-special/gnome-copied-files";

QMutex& instanceMutex() {
  static QMutex m;
  return m;
}

// Returned by reference so that callers can set the pointer; hold instanceMutex() while using it.
Pasteboard*& instance() {
  static Pasteboard* p = nullptr;
  return p;
}

// Null without a QGuiApplication, for instance under a plain QCoreApplication.
QClipboard* clipboard() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr; }

}  // namespace

Pasteboard* Pasteboard::generalPasteboard() {
  QMutexLocker lock(&instanceMutex());
  if (!instance()) instance() = new Pasteboard();
  return instance();
}

void Pasteboard::resetGeneralPasteboardForTesting() {
  QMutexLocker lock(&instanceMutex());
  // Deletion waits for the object's event loop, but the pointer is cleared at once, so the next
  // generalPasteboard() builds a new instance with its count back at 0.
  if (instance()) instance()->deleteLater();
  instance() = nullptr;
}

Pasteboard::Pasteboard() {
  if (QClipboard* cb = clipboard()) {
    // The first caller may be on another thread; after the move, the lambda below runs on the
    // clipboard's thread, where the other methods touch changeCount_.
    moveToThread(cb->thread());
    connect(cb, &QClipboard::dataChanged, this, [this] { ++changeCount_; });
  }
}

bool Pasteboard::usable() const {
  QClipboard* cb = clipboard();
  if (!cb) return false;
  if (QThread::currentThread() != cb->thread()) {
    qWarning() << "Pasteboard: used off the main thread; ignored";
    return false;
  }
  return true;
}

qint64 Pasteboard::clearContents() {
  if (!usable()) return changeCount_;
  items_.clear();
  const qint64 before = changeCount_;
  clipboard()->clear();
  // Counts the change here when dataChanged did not arrive during the call, as when the clipboard
  // was already empty.
  if (changeCount_ == before) ++changeCount_;
  // The count is never negative, so -1 matches nothing and the next setData() starts from an empty
  // list.
  publishedAt_ = -1;
  return changeCount_;
}

bool Pasteboard::publish() {
  auto* mime = new QMimeData;
  for (const auto& [type, data] : items_) {
    if (type == QLatin1String(kTypeString))
      mime->setText(QString::fromUtf8(data));
    else
      mime->setData(type, data);
  }
  const qint64 before = changeCount_;
  // Replaces the whole offer and takes ownership of mime, which is why every item is added again
  // above.
  clipboard()->setMimeData(mime);
  if (changeCount_ == before) ++changeCount_;
  publishedAt_ = changeCount_;
  return true;
}

bool Pasteboard::setData(const QByteArray& data, const QString& type) {
  // Example: a PNG write leaves both counters at 6, so a text write keeps the PNG and moves both
  // to 7; another program's copy makes the count 8, and the next write drops both items.
  if (type.isEmpty() || !usable()) return false;
  // Another program took the clipboard since our last write: start over.
  if (publishedAt_ != changeCount_) items_.clear();
  for (int i = 0; i < items_.size(); ++i)
    if (items_[i].first == type) items_.removeAt(i--);
  // A type written again replaces its old data and moves to the end.
  items_.append({type, data});
  publish();
  return hasType(type);
}

bool Pasteboard::setString(const QString& string) { return setData(string.toUtf8(), QLatin1String(kTypeString)); }

bool Pasteboard::writeFileURLs(const QList<QUrl>& urls) {
  if (urls.isEmpty()) return false;
  QByteArray uriList, gnome("copy");
  for (const QUrl& u : urls) {
    const QByteArray e = u.toEncoded();
    uriList += e + "\r\n";
    gnome += "\n" + e;
  }
  if (!setData(uriList, QLatin1String(kTypeFileURL))) return false;
  return setData(gnome, QLatin1String(kGnomeCopiedFiles));
}

QStringList Pasteboard::types() const {
  if (!usable()) return {};
  const QMimeData* mime = clipboard()->mimeData();
  return mime ? mime->formats() : QStringList();
}

bool Pasteboard::hasType(const QString& type) const {
  if (!usable()) return false;
  const QMimeData* mime = clipboard()->mimeData();
  return mime && mime->hasFormat(type);
}

QByteArray Pasteboard::dataForType(const QString& type) const {
  if (!usable()) return {};
  const QMimeData* mime = clipboard()->mimeData();
  return mime && mime->hasFormat(type) ? mime->data(type) : QByteArray();
}

QString Pasteboard::string() const {
  if (!usable()) return {};
  const QMimeData* mime = clipboard()->mimeData();
  return mime && mime->hasText() ? mime->text() : QString();
}

QList<QUrl> Pasteboard::fileURLs() const {
  if (!usable()) return {};
  const QMimeData* mime = clipboard()->mimeData();
  QList<QUrl> out;
  if (!mime || !mime->hasUrls()) return out;
  for (const QUrl& u : mime->urls())
    if (u.isLocalFile()) out << u;
  return out;
}

namespace {

// What other programs offer pictures as, in the order taken: the types the image reader weighs
// before it decodes. Nothing else is read, for a general image loader takes any type (TGA,
// WebP, SVG...) and decodes whatever size its data declares.
constexpr const char* kImageTypes[] = {"image/png", "image/jpeg", "image/tiff", "image/gif",
                                       "image/bmp", "image/x-bmp", "image/jp2", "image/webp"};

// A picture this process put on the clipboard as an image is already decoded: it is taken as
// it stands, with nothing to weigh. Another program's offer always comes as a subclass that
// converts on demand, and its image form would go through the general loader.
bool ownImageOffer(const QMimeData* mime) {
  return mime->metaObject() == &QMimeData::staticMetaObject &&
         mime->hasFormat(QStringLiteral("application/x-qt-image"));
}

}  // namespace

Image Pasteboard::readImage() const { return readImage(nullptr); }

Image Pasteboard::readImage(imageio::ReadFailure* failure, imageio::Refusal* refusal) const {
  if (failure) *failure = imageio::ReadFailure::None;
  if (!usable()) return {};
  const QMimeData* mime = clipboard()->mimeData();
  if (!mime) return {};
  for (const char* type : kImageTypes) {
    if (!mime->hasFormat(QLatin1String(type))) continue;
    QString error;
    imageio::ReadFailure why = imageio::ReadFailure::None;
    imageio::Refusal size;
    Image img = imageio::decode(mime->data(QLatin1String(type)), &error, &why, nullptr, 0, &size);
    if (!img.isNull()) {
      if (failure) *failure = imageio::ReadFailure::None;
      return img;
    }
    // Only the first refusal is kept, and the refusal details are filled in only if failure was
    // passed too. A bad PNG followed by a good JPEG ends with failure back at None.
    if (failure && *failure == imageio::ReadFailure::None) {
      *failure = why;
      if (refusal) *refusal = size;
    }
    qWarning().noquote() << "Pasteboard: unreadable" << type << "on the clipboard:" << error;
  }
  if (ownImageOffer(mime)) {
    QImage q = qvariant_cast<QImage>(mime->imageData());
    if (!q.isNull()) {
      if (q.format() != QImage::Format_ARGB32_Premultiplied && q.format() != QImage::Format_RGB32)
        q = q.convertToFormat(q.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
      q.setDevicePixelRatio(1.0);
      if (failure) *failure = imageio::ReadFailure::None;
      return Image(q, 1.0);
    }
  }
  return {};
}

// Looks at the offered types without decoding, so readImage() may still return null after a true
// here.
bool Pasteboard::canReadImage() const {
  if (!usable()) return false;
  const QMimeData* mime = clipboard()->mimeData();
  if (!mime) return false;
  for (const char* type : kImageTypes)
    if (mime->hasFormat(QLatin1String(type))) return true;
  return ownImageOffer(mime);
}

}  // namespace platform
