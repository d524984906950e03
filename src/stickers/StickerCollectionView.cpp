/*
 * Lays out sticker cells in a grid and turns mouse events on them into selection, click reports
 * and drags. Each cell handles its own events but looks up its superview for selection and
 * dragging, while clicks go through its delegate, which is the grid too; the grid hands them on to
 * stickerDelegate_. What a drag carries is decided by dragDelegate_. An item's position in items_
 * is the index used for selection, layout and drags, and setContent rebuilds the list as a whole.
 */
#include "stickers/StickerCollectionView.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QPixmap>
#include <cmath>

#include "Base/Util/ImageCapture.h"
#include "platform/ui/Event.h"

// --- cell ------------------------------------------------------------------------------------------------

CollectionItemView::CollectionItemView(const QRectF& frame) : View(frame) {
  imageView_ = new StickerImageView(imageRect(), StickerImageView::Scaling::AxesIndependently);
  addSubview(imageView_);
}

CollectionItemView::~CollectionItemView() { delegate_ = nullptr; }

void CollectionItemView::setSelected(bool selected) {
  selected_ = selected;
  updateImageView();
}

void CollectionItemView::setImage(const platform::Image& image) {
  image_ = image;
  updateImageView();
}

// The tint is computed from image_ each time and not stored back, so deselecting restores the
// original and repeated selection doesn't darken it further. Alpha 51 of 255 is 20 % black.
void CollectionItemView::updateImageView() {
  // The selected sticker is shown darkened.
  imageView_->setImage(selected_ ? ImageCapture::imageTintedWithColor(image_, QColor(0, 0, 0, 51)) : image_);
  setNeedsDisplay();
}

void CollectionItemView::mouseDown(const platform::Event& event) {
  QPointer<CollectionItemView> self(this);
  // The grid's own selection comes first.
  if (auto* grid = qobject_cast<StickerCollectionView*>(superview())) grid->itemPressed(this);
  // Selecting runs code outside this cell; if the cell was destroyed meanwhile, none of its
  // members may be touched.
  if (!self) return;
  const QPointF p = convertPoint(event.locationInWindow(), nullptr);
  pressPoint_ = p;
  // Set before the image test, so a drag can also start from the cell's margin, where no click is
  // reported.
  pressed_ = true;
  if (!mouseInRect(p, imageRect()) || !delegate_) return;
  if (event.clickCount() == 1)
    delegate_->onItemSingleClick();
  else
    delegate_->onItemDoubleClick();
}

void CollectionItemView::mouseDragged(const platform::Event& event) {
  if (!pressed_) return;
  const QPointF p = convertPoint(event.locationInWindow(), nullptr);
  // With a start distance of 10, a move of (6, 8) measures exactly 10 and starts the drag, while
  // (6, 7) does not.
  if (std::hypot(p.x() - pressPoint_.x(), p.y() - pressPoint_.y()) < QApplication::startDragDistance()) return;
  // Cleared before the drag starts, so that further move events of the same press can't start a
  // second one.
  pressed_ = false;
  if (auto* grid = qobject_cast<StickerCollectionView*>(superview())) grid->beginDraggingItem(this);
}

// --- item ------------------------------------------------------------------------------------------------

StickerCollectionViewItem::StickerCollectionViewItem(StickerCollectionView* collectionView) {
  view_ = new CollectionItemView(QRectF(0, 0, CollectionItemView::kSide, CollectionItemView::kSide));
  // The grid is the cell's click delegate; setContent clears this pointer before it discards the
  // cell.
  view_->setDelegate(collectionView);
}

void StickerCollectionViewItem::setRepresentedObject(const QVariantMap& entry) {
  representedObject_ = entry;
  // The view pointer is weak: the cell belongs to the view tree, and the entry is kept even when
  // the cell is gone.
  if (!view_) return;
  view_->setImage(entry.value(QStringLiteral("image")).value<platform::Image>());
  view_->setName(entry.value(QStringLiteral("name")).toString());
}

void StickerCollectionViewItem::setSelected(bool selected) {
  selected_ = selected;
  if (view_) view_->setSelected(selected);
}

// --- grid ------------------------------------------------------------------------------------------------

StickerCollectionView::StickerCollectionView(const QRectF& frame) : View(frame) {}

StickerCollectionView::~StickerCollectionView() {
  stickerDelegate_ = nullptr;
  dragDelegate_ = nullptr;
}

void StickerCollectionView::setContent(const QList<QVariantMap>& content) {
  for (const auto& item : items_)
    if (CollectionItemView* v = item->view()) {
      // A discarded cell lives on until its deferred deletion, so it is cut off from the grid
      // first and can't report clicks in the meantime.
      v->setDelegate(nullptr);
      v->removeFromSuperview();
      v->deleteLater();  // it may be the view handling the press that led here
    }
  items_.clear();
  selectionIndexes_.clear();
  content_ = content;
  for (const QVariantMap& entry : content) {
    auto item = std::make_shared<StickerCollectionViewItem>(this);
    item->setRepresentedObject(entry);
    addSubview(item->view());
    items_ << item;
  }
  layoutItems();
}

// Null when out of range. The pointer belongs to items_ and lasts until the next setContent.
StickerCollectionViewItem* StickerCollectionView::itemAtIndex(qsizetype index) const {
  return index >= 0 && index < items_.size() ? items_[index].get() : nullptr;
}

qsizetype StickerCollectionView::indexOfItemAtPoint(const QPointF& point) const {
  for (qsizetype i = 0; i < items_.size(); ++i)
    if (CollectionItemView* v = items_[i]->view(); v && mouseInRect(point, v->frame())) return i;
  return -1;
}

qsizetype StickerCollectionView::indexOfView(const CollectionItemView* view) const {
  for (qsizetype i = 0; i < items_.size(); ++i)
    if (items_[i]->view() == view) return i;
  return -1;
}

// An index outside the items stays in the stored list but marks no cell.
void StickerCollectionView::setSelectionIndexes(const QList<qsizetype>& indexes) {
  selectionIndexes_ = indexes;
  for (qsizetype i = 0; i < items_.size(); ++i) items_[i]->setSelected(indexes.contains(i));
}

void StickerCollectionView::setFrameSize(const QSizeF& size) {
  View::setFrameSize(size);
  layoutItems();
}

void StickerCollectionView::layoutItems() {
  const double side = CollectionItemView::kSide;
  // A grid narrower than one cell gives floor(100 / 125) = 0; the lower limit of 1 keeps the
  // divisions below from dividing by zero.
  const int columns = std::max(1, int(std::floor(frame().width() / side)));
  for (qsizetype i = 0; i < items_.size(); ++i)
    if (CollectionItemView* v = items_[i]->view())
      v->setFrame(QRectF(double(i % columns) * side, double(i / columns) * side, side, side));
  // Rounds up to whole rows. At width 400 there are 3 columns, so 7 items need (7 + 2) / 3 = 3
  // rows and a height of 375, and item 4 sits in column 1, row 1, at (125, 125). The resize below
  // calls View::setFrameSize directly, since the grid's own override would lay everything out
  // again.
  const qsizetype rows = (items_.size() + columns - 1) / columns;
  const double height = double(rows) * side;
  // The grid grows with its content so its scroll view can show all of it.
  if (std::abs(frame().height() - height) > 0.5) View::setFrameSize(QSizeF(frame().width(), height));
}

void StickerCollectionView::onItemSingleClick() {
  if (stickerDelegate_) stickerDelegate_->onSingleClicked();
}

void StickerCollectionView::onItemDoubleClick() {
  if (stickerDelegate_) stickerDelegate_->onDoubleClicked();
}

void StickerCollectionView::itemPressed(CollectionItemView* view) {
  const qsizetype index = indexOfView(view);
  // With selectable_ off, its initial state, presses leave the selection alone but clicks are
  // still reported.
  if (selectable_ && index >= 0) setSelectionIndexes({index});
}

void StickerCollectionView::beginDraggingItem(CollectionItemView* view) {
  const qsizetype index = indexOfView(view);
  if (index < 0 || !dragDelegate_) return;
  // A cell inside the selection carries all of it, any other cell just itself. With selectable_
  // off and {1, 3} set from code, dragging 3 takes both and dragging 2 takes only 2. With
  // selectable_ on, the press has already reduced the selection to the pressed cell.
  QList<qsizetype> indexes = selectionIndexes_.contains(index) ? selectionIndexes_ : QList<qsizetype>{index};
  if (!dragDelegate_->canDragItemsAtIndexes(indexes)) return;
  auto* data = new QMimeData;
  if (!dragDelegate_->writeItemsAtIndexes(indexes, data)) {
    // No drag owns the data yet, so it is freed here; from setMimeData on, the QDrag owns it.
    delete data;
    return;
  }
  // The grid is the drag's source: drop targets tell a sticker from a file by it.
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  const platform::Image picture = dragDelegate_->draggingImageForItemsAtIndexes(indexes);
  if (!picture.qimage().isNull()) {
    QPixmap pixmap = QPixmap::fromImage(picture.qimage());
    pixmap.setDevicePixelRatio(picture.scale());
    drag->setPixmap(pixmap);
    // Puts the cursor at the middle of the picture, (50, 40) for one of 100 x 80. With a null
    // picture the drag goes ahead without a pixmap of its own.
    drag->setHotSpot(QPoint(int(picture.size().width() / 2), int(picture.size().height() / 2)));
  }
  // Returns once the drag has ended, with copying as the sole action offered.
  drag->exec(Qt::CopyAction);
  drag->deleteLater();
}
