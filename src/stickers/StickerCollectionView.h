#pragma once
// The sticker grid: one 125 x 125 cell per sticker entry ({"name", "image"}), flowing left to
// right, top to bottom. A press selects the cell; a press on the image itself reports a single
// click (first press) or a double click (any later press of the same click); a drag carries the
// sticker out of the grid, the grid being the drag's source. Main thread.
#include <QList>
#include <QPointer>
#include <QVariantMap>
#include <memory>

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"
#include "stickers/StickerScrollView.h"

class QMimeData;

class StickerItemDelegate {
 public:
  virtual ~StickerItemDelegate() = default;
  virtual void onItemSingleClick() {}
  virtual void onItemDoubleClick() {}
};

class StickerCollectionViewDelegate {
 public:
  virtual ~StickerCollectionViewDelegate() = default;
  virtual void onSingleClicked() {}
  virtual void onDoubleClicked() {}
};

// What the grid asks before and during a drag of its stickers.
class StickerCollectionViewDragDelegate {
 public:
  virtual ~StickerCollectionViewDragDelegate() = default;
  virtual bool canDragItemsAtIndexes(const QList<qsizetype>&) { return false; }
  // Fills the drag's data; false cancels the drag.
  virtual bool writeItemsAtIndexes(const QList<qsizetype>&, QMimeData*) { return false; }
  virtual platform::Image draggingImageForItemsAtIndexes(const QList<qsizetype>&) { return {}; }
};

class CollectionItemView : public platform::View {
  Q_OBJECT
 public:
  static constexpr double kSide = 125;
  static QRectF imageRect() { return QRectF(13, 13, 100, 100); }

  explicit CollectionItemView(const QRectF& frame = QRectF(0, 0, kSide, kSide));
  ~CollectionItemView() override;

  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  const platform::Image& image() const { return image_; }
  void setImage(const platform::Image& image);
  QString name() const { return name_; }
  void setName(const QString& name) { name_ = name; }
  StickerItemDelegate* delegate() const { return delegate_; }
  void setDelegate(StickerItemDelegate* delegate) { delegate_ = delegate; }
  StickerImageView* imageView() const { return imageView_; }

  void mouseDown(const platform::Event& event) override;
  void mouseDragged(const platform::Event& event) override;

 private:
  void updateImageView();

  bool selected_ = false;
  platform::Image image_;
  StickerItemDelegate* delegate_ = nullptr;
  QString name_;
  StickerImageView* imageView_;
  QPointF pressPoint_;
  bool pressed_ = false;
};

class StickerCollectionView;

// One cell of the grid and the entry it shows.
class StickerCollectionViewItem {
 public:
  explicit StickerCollectionViewItem(StickerCollectionView* collectionView);
  CollectionItemView* view() const { return view_; }
  const QVariantMap& representedObject() const { return representedObject_; }
  void setRepresentedObject(const QVariantMap& entry);
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);

 private:
  QPointer<CollectionItemView> view_;
  QVariantMap representedObject_;
  bool selected_ = false;
};

class StickerCollectionView : public platform::View, public StickerItemDelegate {
  Q_OBJECT
 public:
  explicit StickerCollectionView(const QRectF& frame = QRectF());
  ~StickerCollectionView() override;

  bool isFlipped() const override { return true; }

  StickerCollectionViewDelegate* stickerDelegate() const { return stickerDelegate_; }
  void setStickerDelegate(StickerCollectionViewDelegate* d) { stickerDelegate_ = d; }
  StickerCollectionViewDragDelegate* delegate() const { return dragDelegate_; }
  void setDelegate(StickerCollectionViewDragDelegate* d) { dragDelegate_ = d; }
  bool isSelectable() const { return selectable_; }
  void setSelectable(bool selectable) { selectable_ = selectable; }

  // Replaces every item; the selection is emptied.
  void setContent(const QList<QVariantMap>& content);
  const QList<QVariantMap>& content() const { return content_; }
  qsizetype itemCount() const { return items_.size(); }
  StickerCollectionViewItem* itemAtIndex(qsizetype index) const;
  // The item whose cell lies under the point (grid coordinates), or -1.
  qsizetype indexOfItemAtPoint(const QPointF& point) const;

  QList<qsizetype> selectionIndexes() const { return selectionIndexes_; }
  // Marks the given items selected and the others not.
  void setSelectionIndexes(const QList<qsizetype>& indexes);

  void setFrameSize(const QSizeF& size) override;

  // From the cells.
  void onItemSingleClick() override;
  void onItemDoubleClick() override;
  void itemPressed(CollectionItemView* view);
  void beginDraggingItem(CollectionItemView* view);

 private:
  void layoutItems();
  qsizetype indexOfView(const CollectionItemView* view) const;

  StickerCollectionViewDelegate* stickerDelegate_ = nullptr;
  StickerCollectionViewDragDelegate* dragDelegate_ = nullptr;
  bool selectable_ = false;
  QList<QVariantMap> content_;
  QList<std::shared_ptr<StickerCollectionViewItem>> items_;
  QList<qsizetype> selectionIndexes_;
};
