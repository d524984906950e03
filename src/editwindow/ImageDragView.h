#pragma once
// The drop target laid over the edit window's scroll view. It takes drags only: presses and
// drags of the mouse fall through to the canvas beneath (the hit test skips it). It accepts
// image files, which open as a new edit titled with the file's name, and stickers dragged out
// of the sticker grid, which become a sticker item at the drop point. Main thread.
#include <QPointer>
#include <QString>
#include <QStringList>

#include "platform/foundation/WeakDelegate.h"
#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

class QMimeData;

class ImageDragDelegate {
 public:
  virtual ~ImageDragDelegate() = default;
  virtual void onImageDraggingEnd(const platform::Image&, const QString& /*imageName*/) {}
  // The point is in window coordinates.
  virtual void onStickerDraggingEnd(const platform::Image&, const QPointF& /*location*/) {}
};

class ImageDragView : public platform::View {
  Q_OBJECT
 public:
  explicit ImageDragView(const QRectF& frame = QRectF());
  ~ImageDragView() override;

  // Held weakly; a delegate must be a QObject, so its end can be seen.
  ImageDragDelegate* delegate() const;
  void setDelegate(ImageDragDelegate* delegate);

  // Whether a drag of this data with these possible actions may be dropped: it must hold an
  // image or an image file, allow copying, and not be a PDF file.
  static bool canAcceptDrag(const QMimeData* data, Qt::DropActions possibleActions);
  // The dragged local files whose first bytes are those of an image of a known type, in
  // order. A drop of them opens the first that decodes, once a worker has decoded it.
  static QStringList imageFilesOf(const QMimeData* data);

  View* hitTest(const QPointF&) override { return nullptr; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  platform::WeakDelegate<ImageDragDelegate> delegate_;
  bool accepting_ = false;
};
