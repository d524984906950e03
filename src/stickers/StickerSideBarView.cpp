/*
 * Runs a panel with a strip of sticker packs over a grid of stickers, and slides it in and out of
 * its superview. reloadData takes pack ids and then icons from SPManager; the pack chosen in the
 * strip decides stickersArray_, which clicks, drags and the default image then read by index. A
 * picked sticker leaves through the delegate or through a drag's mime data. Each slide is a new
 * animation object, and the end of the hiding one hides the view and posts the closed
 * notification. The reachability check and the lost-network alert are process-wide and share one
 * mutex.
 */
#include "stickers/StickerSideBarView.h"

#include <QMimeData>
#include <mutex>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Drawing.h"
#include "platform/graphics/ImageIO.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Window.h"
#include "stickers/SPManager.h"
#include "stickers/StickerImage.h"
#include "stickers/StickerPushWindowController.h"

const char* const StickerSideBarView::ClosedNotification = "strickerSideBarClosedNotification";

namespace {

// Guards both function objects below. Readers copy the function under the lock and call the copy
// after releasing it, so a slow check does not hold the lock and a callback may install a new
// function without deadlock.
std::mutex g_reachabilityMutex;
std::function<bool()> g_reachability;
std::function<void(QWidget*, const QString&)> g_networkLostAlert;

constexpr double kStripHeight = 30;
constexpr double kShadowWidth = 3;
constexpr double kGridWidth = 375;
constexpr double kDragImageSide = 100;

// A plain backdrop. Its hitTest returns null, so mouse events pass it by and it never becomes
// their target.
class FlatMaterialView : public platform::View {
 public:
  using View::View;
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override {
    platform::fillRect(painter, dirtyRect, QColor(236, 236, 236));
  }
  View* hitTest(const QPointF&) override { return nullptr; }
};

// QVariant::value gives a default-constructed Image when the key is missing or holds another type,
// so callers get an Image in any case.
platform::Image imageOf(const QVariantMap& entry) {
  return entry.value(QStringLiteral("image")).value<platform::Image>();
}

}  // namespace

void StickerSideBarView::setNetworkReachabilityCheck(std::function<bool()> check) {
  std::lock_guard l(g_reachabilityMutex);
  g_reachability = std::move(check);
}

void StickerSideBarView::setNetworkLostAlert(std::function<void(QWidget*, const QString&)> alert) {
  std::lock_guard l(g_reachabilityMutex);
  g_networkLostAlert = std::move(alert);
}

// Without a check the answer is called before this method returns; with one it comes later from
// the main queue. Callers must cope with both orders, and anything the answer captures has to
// outlive the wait.
void StickerSideBarView::judgeNetworkReacability(std::function<void(bool)> answer) {
  std::function<bool()> check;
  {
    std::lock_guard l(g_reachabilityMutex);
    check = g_reachability;
  }
  if (!check) {
    answer(true);
    return;
  }
  // The check may wait for a name to resolve: asked on a worker, answered on the main queue.
  platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([check, answer] {
    const bool reachable = check();
    platform::dispatch::async([answer, reachable] { answer(reachable); });
  });
}

StickerSideBarView::StickerSideBarView(const QRectF& frame, const QRectF& toolbarFrame) : View(frame) {
  using namespace platform::Autoresizing;
  const double w = frame.width(), h = frame.height();
  backgroundColor_ = QColor(255, 255, 255, qRound(0.1 * 255));

  // The backdrop goes in first, with no sibling named, and below the views added after it.
  initGaussEffect();
  shadowImageView_ = new StickerImageView(QRectF(0, 0, kShadowWidth, h), StickerImageView::Scaling::AxesIndependently);
  shadowImageView_->setAutoresizingMask(MinXMargin | HeightSizable);
  shadowImageView_->setImage(stickers::namedImage(QStringLiteral("stickershadow")));
  addSubview(shadowImageView_);

  scrollView_ = new StickerScrollView(QRectF(15, 0, w - 15, h - kStripHeight));
  scrollView_->setAutoresizingMask(MinXMargin | HeightSizable);
  scrollView_->setHasVerticalScroller(true);
  addSubview(scrollView_);

  collectionView_ = new StickerCollectionView(QRectF(0, 0, kGridWidth, h));
  collectionView_->setAutoresizingMask(MinXMargin | HeightSizable);
  collectionView_->setDelegate(this);
  collectionView_->setStickerDelegate(this);
  collectionView_->setSelectable(true);
  collectionView_->setContent(stickersArray_);
  scrollView_->setDocumentView(collectionView_);

  // One point taller than kStripHeight: the strip keeps a 1-point line at its bottom and puts its
  // 30-point buttons above it. At the bar's width of 402 the strip is 399 wide, which is the sum
  // of the column widths in StickerTitleView::layoutViews.
  titleView_ = new StickerTitleView(QRectF(kShadowWidth, h - kStripHeight, w - kShadowWidth, kStripHeight + 1));
  titleView_->setAutoresizingMask(MinXMargin | MinYMargin);
  titleView_->setDelegate(this);
  addSubview(titleView_);

  setAutoresizingMask(MinXMargin | HeightSizable);
  toolbarFrame_ = toolbarFrame;
  // Needs the strip and the grid in place, because new data is pushed straight into both through
  // titleView_ and collectionView_.
  reloadData();
  // Repeats the choice of the first pack for the case where reloadData returned early: an empty id
  // list equals the initial productIDsArray_, so nothing further down would have run.
  setTitleViewSelectedIndex(0);
  titleView_->setSelectedIndex(0);
}

StickerSideBarView::~StickerSideBarView() {
  delegate_ = nullptr;
  if (showAnimation_) showAnimation_->stop();
  if (hideAnimation_) {
    // The callback is dropped before the stop so that animationDidEnd cannot run on a bar being
    // destroyed. The QPointer inside it would not help here, since it is cleared only later, by a
    // base class destructor.
    hideAnimation_->didEnd = nullptr;
    hideAnimation_->stop();
  }
}

void StickerSideBarView::initGaussEffect() {
  // No blur of what lies behind on X11: the light material is drawn flat.
  auto* effect = new FlatMaterialView(QRectF(3, 0, bounds().width() - 3, bounds().height()));
  effect->setAutoresizingMask(platform::Autoresizing::WidthSizable | platform::Autoresizing::HeightSizable);
  addSubview(effect, Ordering::Below, nullptr);
}

void StickerSideBarView::drawRect(QPainter& painter, const QRectF& dirtyRect) {
  platform::fillRect(painter, dirtyRect, backgroundColor_);
}

bool StickerSideBarView::isMouseInTitle(const QPointF& windowPoint) const {
  return titleView_->isMouseInTitle(windowPoint);
}

// --- data --------------------------------------------------------------------------------------------------

void StickerSideBarView::reloadData() { setProductIDsArray(SPManager::sharedInstance()->stickerIdArrayAll()); }

void StickerSideBarView::setProductIDsArray(const QStringList& ids) {
  // The same ids in the same order end the update here, so the icons are not fetched again and the
  // selection stays as it is.
  if (ids == productIDsArray_) return;
  // Stored before the icons are set, because setIconsArray looks the selected pack up in this
  // list. Ids and icons are matched by position.
  productIDsArray_ = ids;
  setIconsArray(SPManager::sharedInstance()->iconsArrayLocal());
}

void StickerSideBarView::setIconsArray(const QList<QVariantMap>& icons) {
  if (icons == iconsArray_) return;
  iconsArray_ = icons;
  // The strip rebuilds its cells without marking one as selected, so each branch below sets the
  // strip's selection again. That call does not report back to this class.
  titleView_->setIconsArray(icons);
  // All stickers are being shown, so the all-stickers button is lit and no pack is chosen.
  if (titleViewSelectedIndex_ == -1) {
    titleView_->setSelectedIndex(-1);
  } else if (const qsizetype index = productIDsArray_.indexOf(selectedProductId_);
             !selectedProductId_.isNull() && index >= 0) {
    setTitleViewSelectedIndex(index);
    titleView_->setSelectedIndex(index);
  } else {
    // The chosen pack is gone or none was chosen yet: fall back to the first. The return skips
    // marking the remembered sticker again.
    setTitleViewSelectedIndex(0);
    titleView_->setSelectedIndex(0);
    return;
  }
  // Marks the remembered sticker again after the update; an index past the end of the current list
  // marks nothing.
  setStickerCollectionSelectedIndex(stickerCollectionSelectedIndex_);
}

// Fills the grid for one pack but leaves the strip's highlight alone; callers that do not come
// from a click in the strip set that themselves.
void StickerSideBarView::setTitleViewSelectedIndex(qint64 index) {
  titleViewSelectedIndex_ = index;
  // -1 stands for all stickers. It only records the mode: selectedProductId_ keeps the last pack,
  // and showAll fills the grid itself.
  if (index == -1) return;
  // No pack at that place (no packs at all): an empty grid.
  selectedProductId_ = index >= 0 && index < productIDsArray_.size() ? productIDsArray_[index] : QString();
  stickersArray_ =
      selectedProductId_.isNull() ? QList<QVariantMap>() : SPManager::sharedInstance()->stickersWithProductID(selectedProductId_);
  collectionView_->setContent(stickersArray_);
  collectionView_->setNeedsDisplay();
}

void StickerSideBarView::showAll() {
  // Comes first so that the mode is -1 by the time the grid changes; a later setIconsArray then
  // keeps the all-stickers button lit instead of looking for a pack.
  setTitleViewSelectedIndex(-1);
  stickersArray_ = SPManager::sharedInstance()->allStickers();
  collectionView_->setContent(stickersArray_);
  collectionView_->setNeedsDisplay();
}

void StickerSideBarView::onTitleSelected(qint64 index) { setTitleViewSelectedIndex(index); }

// --- sticker selection ------------------------------------------------------------------------------------

void StickerSideBarView::setStickerCollectionSelectedIndex(quint64 index) {
  const quint64 count = quint64(stickersArray_.size());
  // Both the old and the new index are tested against the current list, as the old one may come
  // from a longer pack. With 4 stickers now and a remembered 9, nothing is deselected. A negative
  // index cast to quint64 is huge and fails the same test.
  if (stickerCollectionSelectedIndex_ < count)
    if (auto* item = collectionView_->itemAtIndex(qsizetype(stickerCollectionSelectedIndex_))) item->setSelected(false);
  stickerCollectionSelectedIndex_ = index;
  if (index < count)
    if (auto* item = collectionView_->itemAtIndex(qsizetype(index))) item->setSelected(true);
}

void StickerSideBarView::setSelectedIndex(quint64 index, bool isFirstSet) {
  // isFirstSet forces the selection through even when the index is unchanged. The remembered index
  // starts at 0, so selecting sticker 0 for the first time would otherwise do nothing.
  if (!isFirstSet && index == stickerCollectionSelectedIndex_) return;
  setStickerCollectionSelectedIndex(index);
}

// Asks the grid's items, not the remembered index, whether something is selected, and selects
// sticker 0 if nothing is. This changes the selection as a side effect. An empty pack gives a null
// image.
platform::Image StickerSideBarView::defaultStickerImage() {
  bool anySelected = false;
  for (qsizetype i = 0; i < collectionView_->itemCount(); ++i) anySelected = anySelected || collectionView_->itemAtIndex(i)->isSelected();
  if (!anySelected) setSelectedIndex(0, true);
  const quint64 i = stickerCollectionSelectedIndex_;
  return i < quint64(stickersArray_.size()) ? imageOf(stickersArray_[qsizetype(i)]) : platform::Image();
}

// --- clicks and drags ---------------------------------------------------------------------------------------

void StickerSideBarView::onSingleClicked() {
  const QList<qsizetype> selection = collectionView_->selectionIndexes();
  if (selection.isEmpty()) return;
  const qsizetype i = selection.first();
  setStickerCollectionSelectedIndex(quint64(i));
  if (i >= stickersArray_.size()) return;
  const platform::Image image = imageOf(stickersArray_[i]);
  // switchStickerImage runs the delegate's code, which might destroy this bar. The guard is tested
  // before delegate_ is read again, so the second call is skipped if the bar has gone.
  QPointer<StickerSideBarView> self(this);
  if (delegate_) delegate_->switchStickerImage(image);
  if (self && delegate_) delegate_->showSticker();
}

void StickerSideBarView::onDoubleClicked() {
  if (delegate_) delegate_->showSticker();
}

bool StickerSideBarView::canDragItemsAtIndexes(const QList<qsizetype>&) { return true; }

bool StickerSideBarView::writeItemsAtIndexes(const QList<qsizetype>& indexes, QMimeData* data) {
  if (indexes.isEmpty() || !data) return false;
  const qsizetype i = indexes.first();
  // Dragging a sticker also selects it. This runs before the range test, which is harmless because
  // the setter checks the range before it touches an item.
  setSelectedIndex(quint64(i), false);
  if (i < 0 || i >= stickersArray_.size()) return false;
  // Only the first sticker travels.
  const platform::Image image = imageOf(stickersArray_[i]);
  if (image.qimage().isNull()) return false;
  // The sticker is offered twice, as TIFF bytes and as Qt image data, so a target can take
  // whichever form it understands.
  data->setData(QStringLiteral("image/tiff"), platform::imageio::encode(image, platform::BitmapFileType::TIFF));
  data->setImageData(image.qimage());
  return true;
}

platform::Image StickerSideBarView::draggingImageForItemsAtIndexes(const QList<qsizetype>& indexes) {
  if (indexes.isEmpty() || indexes.first() < 0 || indexes.first() >= stickersArray_.size()) return {};
  platform::Image image = imageOf(stickersArray_[indexes.first()]);
  // The image under the pointer is set to 100 by 100 whatever the sticker's own size or
  // proportions.
  image.setSize(QSizeF(kDragImageSide, kDragImageSide));
  return image;
}

// --- the store ------------------------------------------------------------------------------------------------

void StickerSideBarView::onAddButtonSelected() {
  QPointer<StickerSideBarView> self(this);
  // The answer may come after the bar is destroyed, hence the weak pointer. Opening the store does
  // not need the bar and goes ahead regardless; the alert needs the bar's window, so it is dropped
  // when the bar is gone.
  judgeNetworkReacability([self](bool reachable) {
    if (reachable) {
      StickerPushWindowController::show();
      return;
    }
    if (!self) return;
    std::function<void(QWidget*, const QString&)> alert;
    {
      std::lock_guard l(g_reachabilityMutex);
      alert = g_networkLostAlert;
    }
    const QString text = QStringLiteral("失去网络连接");
    if (alert)
      alert(self->window(), text);
    else
      qWarning("sticker store: %s", qUtf8Printable(text));
  });
}

// --- sliding ----------------------------------------------------------------------------------------------------

QRectF StickerSideBarView::superviewFrame() const {
  // Without a superview the result is an empty rectangle, so the slides would be computed from a
  // width and height of 0.
  const platform::View* s = superview();
  return s ? s->frame() : QRectF();
}

// Refreshes the packs, then slides from the bar's present place, so a bar caught halfway back
// continues from there. In a superview 1000 wide with a toolbar of 40, it ends at x = 1000 - 40 -
// 402 = 558.
std::shared_ptr<platform::ViewAnimation> StickerSideBarView::buildShowAnimation() {
  reloadData();
  const QRectF sf = superviewFrame();
  const QRectF start(frame().x(), frame().y(), frame().width(), sf.height());
  const QRectF end(sf.width() - toolbarFrame_.width() - kWidth, 0, kWidth, sf.height());
  showAnimation_ = platform::ViewAnimation::create({{QPointer<platform::View>(this), end, start}}, kShowDuration,
                                                   platform::AnimationCurve::EaseInOut);
  return showAnimation_;
}

// The mirror of the show slide: it ends with the left edge at the toolbar's left edge, x = 960 in
// a superview 1000 wide with a toolbar of 40.
std::shared_ptr<platform::ViewAnimation> StickerSideBarView::buildHideAnimation() {
  const QRectF sf = superviewFrame();
  const QRectF start(frame().x(), frame().y(), frame().width(), sf.height());
  const QRectF end(sf.width() - toolbarFrame_.width(), 0, kWidth, sf.height());
  // Silences the animation about to be replaced, so that its end cannot reach this bar any more.
  if (hideAnimation_) hideAnimation_->didEnd = nullptr;
  hideAnimation_ = platform::ViewAnimation::create({{QPointer<platform::View>(this), end, start}}, kHideDuration,
                                                   platform::AnimationCurve::EaseInOut);
  QPointer<StickerSideBarView> self(this);
  hideAnimation_->didEnd = [self](platform::Animation& a) {
    if (self) self->animationDidEnd(a);
  };
  return hideAnimation_;
}

void StickerSideBarView::updateStickerSideBarAnimation() {
  if (isStickerShow_) {
    hideStickerSideBar();
    return;
  }
  // The flag changes when a slide starts, not when it ends, so a second toggle during the slide
  // already reverses it.
  isStickerShow_ = true;
  // The last slide back left the view hidden; it has to be visible before it starts moving.
  setHidden(false);
  // A slide back still running would take the bar away again.
  if (hideAnimation_) hideAnimation_->stop();
  buildShowAnimation()->start();
}

void StickerSideBarView::hideStickerSideBar() {
  isStickerShow_ = false;
  if (showAnimation_) showAnimation_->stop();
  buildHideAnimation()->start();
}

void StickerSideBarView::animationDidEnd(platform::Animation& animation) {
  // Compares object identity, so an end reported by an animation that has since been replaced is
  // ignored.
  if (&animation != hideAnimation_.get()) return;
  // Hidden before the notification is posted, so observers find the bar already out of sight.
  setHidden(true);
  platform::NotificationCenter::defaultCenter()->post(QString::fromLatin1(ClosedNotification));
}
