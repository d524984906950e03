/*
 * Draws and runs a strip with an add button, an all-stickers button and a row of icon cells that
 * pages when it grows too long. New icons go through setIconsArray, which lays out the columns and
 * then rebuilds the cells at the resulting size. Clicks travel from a cell or button to the strip,
 * which updates its own highlight or page and passes pack, all-stickers and store requests on to
 * its delegate. Highlight and paging rest on selectedIndex_ and firstIndexShowed_, while cellSize_
 * ties the layout, the cells and the scroll offset together.
 */
#include "stickers/StickerTitleView.h"

#include <cmath>

#include "Base/Util/ColorHexColorAddition.h"
#include "platform/graphics/Drawing.h"
#include "platform/ui/Event.h"
#include "stickers/StickerImage.h"

using ColorHexColorAddition::hx_colorWithHexString;

namespace {

// The side bar makes the strip 31 points high to fit this line and a kStripHeight row.
constexpr double kLineHeight = 1;
constexpr double kStripHeight = 30;

QColor plainColor() { return hx_colorWithHexString(QStringLiteral("#f8f8f8")); }
QColor litColor() { return hx_colorWithHexString(QStringLiteral("#e5e5e5")); }

}  // namespace

void SeperateView::drawRect(QPainter& painter, const QRectF& dirtyRect) {
  platform::fillRect(painter, dirtyRect, hx_colorWithHexString(QStringLiteral("#c7c7c7")));
}

// --- buttons ---------------------------------------------------------------------------------------------

TitleButton::TitleButton(const QRectF& frame) : View(frame) {}

void TitleButton::setSelected(bool selected) {
  selected_ = selected;
  setNeedsDisplay();
}

void TitleButton::setDisabled(bool disabled) {
  disabled_ = disabled;
  setNeedsDisplay();
}

void TitleButton::setImageName(const QString& name) {
  imageName_ = name;
  setNeedsDisplay();
}

void TitleButton::setType(qint64 type) {
  type_ = type;
  setNeedsDisplay();
}

// The artwork name is the base name plus a state suffix, and for page buttons disabled wins over
// selected. A disabled Last button named lastButton gives lastButton_disable, a pressed Add button
// gives add_active, and the All button uses its bare name in each state.
QString TitleButton::currentImageName() const {
  if (type_ == All) return imageName_;
  if ((type_ == Last || type_ == Next) && disabled_) return imageName_ + QStringLiteral("_disable");
  return imageName_ + (selected_ ? QStringLiteral("_active") : QStringLiteral("_normal"));
}

platform::Image TitleButton::image() const { return stickers::namedImage(currentImageName()); }

void TitleButton::drawRect(QPainter& painter, const QRectF& dirtyRect) {
  // Page buttons show a press through their artwork alone; Add and All also get a darker
  // background.
  const bool lit = selected_ && (type_ == Add || type_ == All);
  platform::fillRect(painter, dirtyRect, lit ? litColor() : plainColor());
  const platform::Image picture = image();
  if (picture.isNull()) return;
  const QSizeF s = picture.size();
  const QRectF f = frame();
  // Centres the picture at its own size and rounds the origin down to whole points to keep it on
  // the grid: a 24-point picture in a 57-point button starts at floor(16.5) = 16.
  platform::drawImageUpright(
      painter, picture,
      QRectF(std::floor((f.width() - s.width()) * 0.5), std::floor((f.height() - s.height()) * 0.5), s.width(), s.height()));
}

// disabled_ is not tested here or in mouseUp, as it only changes the artwork. A press on a
// disabled page button still reaches the strip, where Next and Last check the range themselves.
void TitleButton::mouseDown(const platform::Event&) { setSelected(true); }

void TitleButton::mouseUp(const platform::Event&) {
  // The all-stickers button stays lit; the others light only while pressed.
  if (type_ != All) setSelected(false);
  // Called last, so the button touches none of its members after the delegate's code has run.
  if (delegate_) delegate_->onButtonSelected(type_);
}

// --- icon cells --------------------------------------------------------------------------------------------

TitleCellView::TitleCellView(const QRectF& frame) : View(frame) {
  imageView_ = new StickerImageView(QRectF(QPointF(0, 0), frame.size()));
  imageView_->setAutoresizingMask(platform::Autoresizing::WidthSizable | platform::Autoresizing::HeightSizable);
  addSubview(imageView_);
}

TitleCellView::~TitleCellView() { delegate_ = nullptr; }

void TitleCellView::setSelected(bool selected) {
  selected_ = selected;
  setNeedsDisplay();
}

void TitleCellView::setImage(const platform::Image& image) {
  // A null image leaves the icon already shown in place.
  if (image.isNull()) return;
  platform::Image icon = image;
  icon.setSize(QSizeF(kIconSide, kIconSide));
  imageView_->setImage(icon);
  setNeedsDisplay();
}

void TitleCellView::drawRect(QPainter& painter, const QRectF& dirtyRect) {
  platform::fillRect(painter, dirtyRect, selected_ ? litColor() : plainColor());
}

void TitleCellView::mouseDown(const platform::Event&) {
  // The delegate's code may destroy this cell, so the cell is checked before it is touched again.
  QPointer<TitleCellView> self(this);
  if (delegate_) delegate_->onItemSelected(index_);
  if (self) setSelected(true);
}

// --- strip ---------------------------------------------------------------------------------------------------

StickerTitleView::StickerTitleView(const QRectF& frame) : View(frame) {
  using namespace platform::Autoresizing;
  const double w = frame.width();
  seprateView_ = new SeperateView(QRectF(0, 0, w, kLineHeight));
  seprateView_->setAutoresizingMask(MinXMargin | MinYMargin);
  addSubview(seprateView_);

  // Buttons, scroll view and document view start with empty frames; layoutViews gives the buttons
  // and scroll view theirs when icons arrive, and refreshData sizes the document.
  addButton_ = new TitleButton(QRectF());
  addButton_->setType(TitleButton::Add);
  addButton_->setImageName(QStringLiteral("add"));
  addButton_->setDelegate(this);
  addSubview(addButton_);

  allButton_ = new TitleButton(QRectF());
  allButton_->setType(TitleButton::All);
  allButton_->setImageName(QStringLiteral("all"));
  allButton_->setDelegate(this);
  addSubview(allButton_);

  // A plain view used as a window onto documentView_: paging moves its bounds origin and the cells
  // keep their frames.
  scrollView_ = new platform::View(QRectF());
  scrollView_->setAutoresizingMask(WidthSizable | HeightSizable);
  addSubview(scrollView_);
  documentView_ = new platform::View(QRectF());
  documentView_->setAutoresizingMask(WidthSizable | HeightSizable);
  scrollView_->addSubview(documentView_);

  setFirstIndexShowed(0);
  cellSize_ = QSizeF(0, 0);
}

StickerTitleView::~StickerTitleView() { delegate_ = nullptr; }

// Cells that have been destroyed are left out, so a position in the result matches a cell's index
// only while none is missing.
QList<TitleCellView*> StickerTitleView::cellArray() const {
  QList<TitleCellView*> out;
  for (const auto& c : cellArray_)
    if (c) out << c.data();
  return out;
}

void StickerTitleView::setIconsArray(const QList<QVariantMap>& icons) {
  if (icons == iconsArray_) return;
  iconsArray_ = icons;
  // Layout must come first, because refreshData sizes and places the new cells by the cellSize_ it
  // sets. The new cells are unselected, so the caller has to call setSelectedIndex afterwards.
  layoutViews();
  refreshData();
}

TitleButton* StickerTitleView::makePageButton(const QRectF& frame, qint64 type, const QString& imageName) {
  auto* b = new TitleButton(frame);
  b->setType(type);
  b->setImageName(imageName);
  b->setDelegate(this);
  addSubview(b);
  return b;
}

// Two column plans that both add up to 399 points. Up to five icons: 57 + 57 for the buttons, then
// 5 x 57 = 285. Six or more: 44 + 52, then 5 x 51 = 255 for the icons, which ends at 351, and two
// page buttons of 24. Changing one width means moving everything to its right.
void StickerTitleView::layoutViews() {
  const double y = seprateView_->frame().height();
  if (iconsArray_.size() <= kIconsInView) {
    cellSize_ = QSizeF(57, kStripHeight);
    addButton_->setFrame(QRectF(0, y, 57, kStripHeight));
    allButton_->setFrame(QRectF(57, y, 57, kStripHeight));
    scrollView_->setFrame(QRectF(114, y, seprateView_->frame().width(), kStripHeight));
    // Page buttons left from an earlier, longer list are hidden, not removed; both pointers are
    // null if there never was one.
    for (TitleButton* b : {lastButton_.data(), nextButton_.data()})
      if (b && b->superview() == this) b->setHidden(true);
    return;
  }
  cellSize_ = QSizeF(51, kStripHeight);
  addButton_->setFrame(QRectF(0, y, 44, kStripHeight));
  allButton_->setFrame(QRectF(44, y, 52, kStripHeight));
  scrollView_->setFrame(QRectF(96, y, kIconsInView * 51, kStripHeight));
  // A new pair replaces the pair of an earlier layout.
  for (TitleButton* b : {lastButton_.data(), nextButton_.data()})
    if (b) {
      // Taken out of the strip at once, but deleted only when control returns to the event loop,
      // so code still running in the button can finish.
      b->removeFromSuperview();
      b->deleteLater();
    }
  lastButton_ = makePageButton(QRectF(351, y, 24, kStripHeight), TitleButton::Last, QStringLiteral("lastButton"));
  nextButton_ = makePageButton(QRectF(375, y, 24, kStripHeight), TitleButton::Next, QStringLiteral("nextButton"));
}

void StickerTitleView::refreshData() {
  for (const auto& c : cellArray_)
    if (c) {
      // An old cell lives on until its deferred deletion; without a delegate it cannot report an
      // index that belongs to the previous list.
      c->setDelegate(nullptr);
      c->removeFromSuperview();
      c->deleteLater();
    }
  cellArray_.clear();
  double x = 0;
  for (qsizetype i = 0; i < iconsArray_.size(); ++i) {
    const QVariantMap& entry = iconsArray_[i];
    auto* cell = new TitleCellView(QRectF(QPointF(0, 0), cellSize_));
    // The index is the icon's position in the list. It travels through onItemSelected to the
    // delegate, which uses it to find the pack.
    cell->setIndex(i);
    cell->setName(entry.value(QStringLiteral("name")).toString());
    cell->setImage(entry.value(QStringLiteral("image")).value<platform::Image>());
    cell->setDelegate(this);
    documentView_->addSubview(cell);
    cellArray_ << cell;
    // Cells stand side by side and the document grows with them: three cells of 57 sit at 0, 57
    // and 114 in a document 171 wide.
    cell->setFrameOrigin(QPointF(x, 0));
    x += cellSize_.width();
    documentView_->setFrameSize(QSizeF(x, cellSize_.height()));
  }
}

// Moves the highlight without telling the delegate, so the owner can call it while updating. -1
// lights the all-stickers button.
void StickerTitleView::setSelectedIndex(qint64 index) {
  const qint64 cells = cellArray_.size();
  // The previous index may point past the end after the cells were rebuilt; then there is nothing
  // to unlight.
  if (selectedIndex_ >= 0 && selectedIndex_ < cells) {
    if (cellArray_[selectedIndex_]) cellArray_[selectedIndex_]->setSelected(false);
  } else if (selectedIndex_ == -1) {
    allButton_->setSelected(false);
  }
  // Stored even when no cell has this index; in that case nothing is lit.
  selectedIndex_ = index;
  if (index == -1)
    allButton_->setSelected(true);
  else if (index >= 0 && index < cells && cellArray_[index])
    cellArray_[index]->setSelected(true);
}

bool StickerTitleView::isMouseInTitle(const QPointF& windowPoint) const {
  const QPointF p = convertPoint(windowPoint, nullptr);
  return mouseInRect(p, QRectF(cellSize_.width(), 0, frame().width() - cellSize_.width(), frame().height()));
}

// True when five icons remain from index on. With 7 icons, 0, 1 and 2 pass (2 + 5 = 7) and 3 does
// not. With fewer than five, even 0 is refused.
bool StickerTitleView::canScrollToIndex(qint64 index) const {
  return index >= 0 && iconsArray_.size() >= index + kIconsInView;
}

void StickerTitleView::setFirstIndexShowed(qint64 index) {
  if (!canScrollToIndex(index)) return;
  // Shifts the visible part by whole cells: index 2 with 51-point cells gives an origin of 102.
  scrollView_->setBoundsOrigin(QPointF(cellSize_.width() * double(index), 0));
  firstIndexShowed_ = quint64(index);
  // canNext and canLast read firstIndexShowed_, so the new value has to be stored before these
  // lines.
  if (nextButton_) nextButton_->setDisabled(!canNext());
  if (lastButton_) lastButton_->setDisabled(!canLast());
}

bool StickerTitleView::canNext() const { return canScrollToIndex(qint64(firstIndexShowed_) + 1); }

// The cast to a signed type lets 0 - 1 become -1, which canScrollToIndex refuses; unsigned
// arithmetic would wrap round to a huge number.
bool StickerTitleView::canLast() const { return canScrollToIndex(qint64(firstIndexShowed_) - 1); }

void StickerTitleView::Next() {
  if (canNext()) setFirstIndexShowed(qint64(firstIndexShowed_) + 1);
}

void StickerTitleView::Last() {
  if (canLast()) setFirstIndexShowed(qint64(firstIndexShowed_) - 1);
}

void StickerTitleView::onItemSelected(qint64 index) {
  // The highlight moves before the delegate hears of the click, so a delegate that reads
  // selectedIndex sees the new value.
  setSelectedIndex(index);
  if (delegate_) delegate_->onTitleSelected(index);
}

void StickerTitleView::onButtonSelected(qint64 type) {
  switch (type) {
    case TitleButton::Add:
      if (delegate_) delegate_->onAddButtonSelected();
      break;
    case TitleButton::All:
      // Takes the highlight off the current pack cell and keeps the all-stickers button lit, since
      // -1 is its index.
      setSelectedIndex(-1);
      if (delegate_) delegate_->showAll();
      break;
    case TitleButton::Last: Last(); break;
    case TitleButton::Next: Next(); break;
    default: break;
  }
}

void StickerTitleView::drawRect(QPainter& painter, const QRectF& dirtyRect) {
  platform::fillRect(painter, dirtyRect, plainColor());
}
