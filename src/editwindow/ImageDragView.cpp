#include "editwindow/ImageDragView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>

#include "editwindow/ImageFileOpener.h"
#include "platform/foundation/FileIO.h"
#include "platform/graphics/ImageIO.h"
#include "platform/ui/Window.h"

namespace {

// Enough of a file to tell its image type.
constexpr qint64 kSniffBytes = 64;

bool isImageFile(const QString& path) {
  const platform::ReadResult head = platform::readRegularFileHead(path, kSniffBytes);
  return head && platform::imageio::typeOfData(head.data).has_value();
}

}  // namespace

ImageDragView::ImageDragView(const QRectF& frame) : View(frame) { setAcceptDrops(true); }

ImageDragView::~ImageDragView() {
  setAcceptDrops(false);
  delegate_.clear();
}

ImageDragDelegate* ImageDragView::delegate() const { return delegate_.get(); }

void ImageDragView::setDelegate(ImageDragDelegate* delegate) { delegate_.set(delegate); }

bool ImageDragView::canAcceptDrag(const QMimeData* data, Qt::DropActions possibleActions) {
  if (!data) return false;
  bool imageOffered = data->hasImage();
  if (!imageOffered && data->hasUrls()) {
    // Told by name here: reading files on every drag movement would stall the pointer.
    const QMimeDatabase db;
    for (const QUrl& url : data->urls())
      if (url.isLocalFile() &&
          db.mimeTypeForFile(url.toLocalFile(), QMimeDatabase::MatchExtension).name().startsWith("image/")) {
        imageOffered = true;
        break;
      }
  }
  if (!imageOffered) return false;
  if (!(possibleActions & Qt::CopyAction)) return false;
  const QList<QUrl> urls = data->urls();
  const QString path = urls.isEmpty() ? QString() : urls.first().path();
  if (path.isEmpty()) return true;
  return path.split('.').last().compare(QLatin1String("pdf"), Qt::CaseInsensitive) != 0;
}

QStringList ImageDragView::imageFilesOf(const QMimeData* data) {
  QStringList files;
  if (!data) return files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile() && isImageFile(url.toLocalFile())) files << url.toLocalFile();
  return files;
}

void ImageDragView::dragEnterEvent(QDragEnterEvent* event) {
  accepting_ = canAcceptDrag(event->mimeData(), event->possibleActions());
  if (accepting_) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void ImageDragView::dragMoveEvent(QDragMoveEvent* event) {
  if (accepting_) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void ImageDragView::dropEvent(QDropEvent* event) {
  // Stickers come from the sticker grid of the side bar, inside this program.
  QObject* source = event->source();
  if (source && source->inherits("StickerCollectionView")) {
    const platform::Image image(qvariant_cast<QImage>(event->mimeData()->imageData()));
    if (ImageDragDelegate* d = delegate())
      d->onStickerDraggingEnd(image, convertPointToWindow(widgetPointToLocal(event->position())));
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return;
  }
  // Only a dropped image file opens, and the name goes with the file it came from; data
  // without a file, or files that are not images, leave the edit as it is. Decoding runs on a
  // worker: the drop is taken for the files that look like images.
  const QStringList files = delegate() ? imageFilesOf(event->mimeData()) : QStringList();
  if (files.isEmpty()) {
    event->ignore();
    return;
  }
  QPointer<ImageDragView> self(this);
  ImageFileOpener::open(files, this, [self](const platform::Image& image, const QString& path, ImageFileOpener::Failure failure) {
    if (image.isNull()) {
      ImageFileOpener::showOpenError(path, failure, self ? self->window() : nullptr);
      return;
    }
    if (ImageDragDelegate* d = self ? self->delegate() : nullptr) d->onImageDraggingEnd(image, QFileInfo(path).fileName());
  });
  event->setDropAction(Qt::CopyAction);
  event->accept();
}
