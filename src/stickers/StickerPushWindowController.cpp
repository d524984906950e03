/*
 * Runs the sticker store window, with one current controller held in g_controller and reached
 * under g_mutex. show() creates the store or raises it, then calls refreshData(), which asks for
 * the pack list on a worker and passes it to showList() on the main queue. That rebuilds the rows
 * and selects the first, which starts the preview download. Later answers hold QPointers and, for
 * the list and the preview, a request number, so one that arrives for a closed store or an older
 * request changes nothing on screen. Closing the window leads to windowWillClose(), which drops
 * the instance and deletes it later.
 */
#include "stickers/StickerPushWindowController.h"

#include <QLabel>
#include <QMouseEvent>
#include <QWindow>
#include <mutex>

#include "Base/Util/ColorHexColorAddition.h"
#include "platform/ui/WyWindowButton.h"
#include "platform/foundation/Dispatch.h"
#include "platform/graphics/Drawing.h"
#include "platform/ui/WindowShape.h"
#include "stickers/SPManager.h"
#include "stickers/StickerImage.h"
#include "platform/foundation/AppInfo.h"

namespace {

// Guards the pointer below, not the controller's own state. It is not recursive, so code that
// holds it must not call current(), sharedInstance() or releaseSharedInstance().
std::mutex g_mutex;
StickerPushWindowController* g_controller = nullptr;

// The window's background: pressing it moves the window. A thin line along its side sets the
// light window off a light one behind, where a compositor's shadow may be missing.
class StoreContentView : public platform::View {
 public:
  using View::View;
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override {
    platform::fillRect(painter, dirtyRect, QColor(246, 246, 246));
    platform::drawLightPanelEdge(painter, bounds());
  }
  void mouseDown(const platform::Event&) override {
    // The window system carries out the move, so no drag events are handled here. The handle is
    // null until the native window exists, and a press then does nothing.
    if (QWindow* handle = QWidget::window()->windowHandle()) handle->startSystemMove();
  }
};

}  // namespace

StickerPushWindow::StickerPushWindow()
    : Window(QRectF(0, 0, StickerPushWindowController::kWidth, StickerPushWindowController::kHeight),
             platform::WindowStyle::Borderless) {
  setTitle(platform::appinfo::localizedDisplayName());
}

void SPSeperateView::drawRect(QPainter& painter, const QRectF& dirtyRect) {
  platform::fillRect(painter, dirtyRect, ColorHexColorAddition::hx_colorWithHexString(QStringLiteral("#d4d4d4")));
}

// --- the one store -----------------------------------------------------------------------------------------

StickerPushWindowController* StickerPushWindowController::sharedInstance() {
  std::lock_guard l(g_mutex);
  // The constructor runs under the lock, so neither it nor anything it calls may ask for the
  // instance.
  if (!g_controller) g_controller = new StickerPushWindowController;
  return g_controller;
}

StickerPushWindowController* StickerPushWindowController::current() {
  std::lock_guard l(g_mutex);
  return g_controller;
}

void StickerPushWindowController::show() {
  // sharedInstance() would create the store and so hide whether it was already open. Only a new
  // store is centred and made key; an open one keeps its place.
  StickerPushWindowController* controller = current();
  if (controller) {
    controller->window_->orderFrontRegardless();
  } else {
    controller = sharedInstance();
    StickerPushWindow* w = controller->window_;
    w->center();
    w->makeKeyAndOrderFront();
    w->orderFrontRegardless();
    w->makeFirstResponder(w->contentView());
    w->orderFrontRegardless();
  }
  controller->refreshData();
}

void StickerPushWindowController::releaseSharedInstance() {
  StickerPushWindowController* controller = nullptr;
  {
    std::lock_guard l(g_mutex);
    // The pointer is taken out under the lock, so a second call finds null and nothing is deleted
    // twice. A show() that comes before the deferred deletion builds a fresh store.
    controller = g_controller;
    g_controller = nullptr;
  }
  // Not inside its own call stack: this may run from its window's close.
  if (controller) controller->deleteLater();
}

void StickerPushWindowController::closeAndRelase() {
  // Only the window is closed here; the release follows from windowWillClose().
  if (StickerPushWindowController* controller = current())
    if (controller->window_) controller->window_->close();
}

StickerPushWindowController::StickerPushWindowController() {
  stickers::initResources();
  window_ = new StickerPushWindow;
  // The content view must be in place before the init methods run, since they put their views into
  // it.
  window_->setContentView(new StoreContentView(QRectF(0, 0, kWidth, kHeight)));
  window_->setContentSize(QSizeF(kWidth, kHeight));
  // Equal minimum and maximum sizes keep the content fixed, which the hard-coded frames in the
  // init methods depend on.
  window_->setContentMinSize(QSizeF(kWidth, kHeight));
  window_->setContentMaxSize(QSizeF(kWidth, kHeight));
  window_->setReleasedWhenClosed(true);
  window_->setDelegate(this);
  initGaussEffect();
  initCloseButton();
  initSeperateView();
  initListScrollView();
  initPreviewScrollView();
  // Made last, so that the label lies above its sibling views.
  initUnreachableLabel();
}

StickerPushWindowController::~StickerPushWindowController() {
  // The item views can outlive this object, because their window is only deleted later, so they
  // must not keep a pointer to it.
  for (const auto& v : itemViews_)
    if (v) v->setDelegate(nullptr);
  if (window_) {
    // Detached before the window is hidden and deleted, so that neither step calls back into a
    // controller that is being destroyed.
    window_->setDelegate(static_cast<platform::WindowDelegate*>(nullptr));
    // Released without a close (tests, the end of the program): the window goes too.
    if (window_->isVisible()) window_->orderOut();
    window_->deleteLater();
  }
}

void StickerPushWindowController::initGaussEffect() {
  // No blur behind windows here; the content view's plain light background stands for it.
}

void StickerPushWindowController::initCloseButton() {
  if (closeButton_) return;
  // 5 points from the left, its top 7 points below the window's top.
  closeButton_ = new WyWindowButton(QRect(5, int(kHeight - (kHeight - 20) - 13), 13, 13), WyWindowButton::Close, true,
                                    window_->contentView());
  closeButton_->show();
}

void StickerPushWindowController::initSeperateView() {
  if (seperateView_) return;
  // The line starts at the list's right edge, 30 + 294 = 324.
  seperateView_ = new SPSeperateView(QRectF(324, 47, 1, 377));
  window_->contentView()->addSubview(seperateView_);
}

void StickerPushWindowController::initListScrollView() {
  if (listScrollView_) return;
  listScrollView_ = new StickerScrollView(QRectF(30, 47, 294, 376));
  listScrollView_->setAutoresizingMask(platform::Autoresizing::NotSizable);
  window_->contentView()->addSubview(listScrollView_);
  if (listTableView_) return;
  // The height is only a starting value: reloadTable() resizes this view to its rows. The scroll
  // view owns it once it is the document view.
  listTableView_ = new StickerFlippedView(QRectF(0, 0, SPTableItemView::kWidth, 376));
  listScrollView_->setDocumentView(listTableView_);
}

void StickerPushWindowController::initPreviewScrollView() {
  if (previewScrollView_) return;
  previewScrollView_ = new StickerScrollView(QRectF(340, 53, 363, 363));
  previewScrollView_->setAutoresizingMask(platform::Autoresizing::NotSizable);
  previewScrollView_->setHasVerticalScroller(false);
  window_->contentView()->addSubview(previewScrollView_);
  // As large as the scroll view around it, so there is nothing to scroll. A picture is stretched
  // to the full square whatever its proportions.
  previewImageView_ = new StickerImageView(QRectF(0, 0, 363, 363), StickerImageView::Scaling::AxesIndependently);
  previewScrollView_->setDocumentView(previewImageView_);
}

void StickerPushWindowController::initUnreachableLabel() {
  unreachableLabel_ = new QLabel(QStringLiteral("无法连接贴纸商店，请检查网络后重新打开"), window_->contentView());
  unreachableLabel_->setObjectName(QStringLiteral("kavroStoreUnreachable"));
  QFont font = unreachableLabel_->font();
  font.setPixelSize(14);
  unreachableLabel_->setFont(font);
  unreachableLabel_->setStyleSheet(QStringLiteral("color: #8a8a8a; background: transparent"));
  unreachableLabel_->setAlignment(Qt::AlignCenter);
  unreachableLabel_->setGeometry(0, 0, int(kWidth), int(kHeight));
  // The label covers the whole window, close button included, so presses have to pass through it.
  unreachableLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  unreachableLabel_->hide();
}

bool StickerPushWindowController::showsUnreachable() const {
  // isHidden() reads the label's own state, so the answer holds even while the window is not on
  // screen, which isVisible() would not give.
  return unreachableLabel_ && !unreachableLabel_->isHidden();
}

// --- the list ---------------------------------------------------------------------------------------------------

void StickerPushWindowController::refreshData() {
  // The server is asked on a worker; only the latest answer is shown.
  const quint64 request = ++listRequest_;
  // Counted up here and down in the answer, ahead of the request test, so that a superseded
  // refresh counts as finished too.
  ++refreshesPending_;
  QPointer<StickerPushWindowController> self(this);
  platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([self, request] {
    // This part runs on the worker, so it only carries self along; the controller is touched in
    // the main queue block alone.
    const std::optional<QList<StickerListModel>> list = SPManager::sharedInstance()->stickerListModelArrayOnLine();
    platform::dispatch::async([self, request, list] {
      if (!self) return;
      --self->refreshesPending_;
      if (request != self->listRequest_) return;
      // No list, or an empty one: the table stays as it is. A store that has never had a
      // list says why it is empty; the next opening asks again.
      if (list && !list->isEmpty()) self->showList(*list);
      // Only a missing list counts as unreachable; an empty one hides the label. Packs already
      // listed stay on screen when a later refresh fails.
      const bool unreachable = !list && self->stickerListArray_.isEmpty();
      self->unreachableLabel_->setVisible(unreachable);
      self->seperateView_->setHidden(unreachable);
    });
  });
}

void StickerPushWindowController::showList(const QList<StickerListModel>& list) {
  // The order matters: the rows are built from this array, and the selection then marks one of the
  // new rows.
  stickerListArray_ = list;
  reloadTable();
  setSelectedIndex(0);
}

QRect StickerPushWindowController::rowGeometry(qsizetype row) const {
  // Rows repeat every 72 + 4 = 76 points, so row 2 starts at y = 152.
  return QRect(0, int(double(row) * (kRowHeight + kRowSpacing)), SPTableItemView::kWidth, int(kRowHeight));
}

void StickerPushWindowController::reloadTable() {
  // The old rows live on until the event loop deletes them. Without a delegate they can no longer
  // ask for a download by an index that belongs to the old list.
  for (const auto& v : itemViews_)
    if (v) v->setDelegate(nullptr);
  for (const auto& r : rowViews_)
    if (r) r->deleteLater();
  rowViews_.clear();
  itemViews_.clear();
  const qsizetype n = stickerListArray_.size();
  for (qsizetype i = 0; i < n; ++i) {
    // One null place for each pack keeps both lists as long as stickerListArray_, which
    // viewAtRow() relies on when it uses the same index for all of them.
    rowViews_ << QPointer<SPTableRowView>();
    itemViews_ << QPointer<SPTableItemView>();
  }
  // No gap follows the last row: 5 packs need 5 * 76 - 4 = 376, exactly the frame's height, while
  // 6 need 452 and scroll. A shorter list is padded to the frame's height.
  const double height = n > 0 ? double(n) * (kRowHeight + kRowSpacing) - kRowSpacing : 0;
  listTableView_->setFrameSize(QSizeF(SPTableItemView::kWidth, std::max(height, listScrollView_->frame().height())));
  for (qsizetype i = 0; i < n; ++i) viewAtRow(i, true);
  listScrollView_->scrollToOffset(0);
}

SPTableRowView* StickerPushWindowController::rowViewAtRow(qsizetype row, bool makeIfNecessary) {
  // An index out of range gives null, which setSelectedIndex() relies on. With makeIfNecessary
  // false, a row not yet made gives null as well.
  if (row < 0 || row >= rowViews_.size()) return nullptr;
  if (!rowViews_[row] && makeIfNecessary) {
    auto* rowView = new SPTableRowView(listTableView_);
    rowView->setGeometry(rowGeometry(row));
    rowView->installEventFilter(this);
    rowView->show();
    rowViews_[row] = rowView;
  }
  return rowViews_[row];
}

SPTableItemView* StickerPushWindowController::viewAtRow(qsizetype row, bool makeIfNecessary) {
  if (row < 0 || row >= itemViews_.size()) return nullptr;
  if (itemViews_[row] || !makeIfNecessary) return itemViews_[row];
  // The row view comes first because the item view is created inside it.
  SPTableRowView* rowView = rowViewAtRow(row, true);
  auto* view = new SPTableItemView(rowView);
  view->setObjectName(QStringLiteral("rowview"));
  // Set before the download is asked for, so that an early answer is not covered by the
  // placeholder.
  view->setImage(stickers::namedImage(QStringLiteral("placeholderimage")));
  // The row view has this filter as well, since a press goes to whichever of the two lies under
  // the pointer.
  view->installEventFilter(this);
  itemViews_[row] = view;
  const StickerListModel& pack = stickerListArray_[row];
  // A reload drops the row, and with it the place for this answer.
  QPointer<SPTableItemView> target(view);
  SPManager::sharedInstance()->downloadTitleImageToDiskWithMd5(
      pack.md5OfTitleImage, nullptr, [target](bool ok, const platform::Image& image, const QByteArray&) {
        if (ok && target) target->setImage(image);
      });
  view->setIndex(quint64(row));
  view->setTitle(pack.name);
  view->setDesc(pack.desc);
  view->setDownloaded(SPManager::sharedInstance()->hasStickersDownloaded(pack.productId));
  view->setDelegate(this);
  view->show();
  return view;
}

bool StickerPushWindowController::eventFilter(QObject* watched, QEvent* event) {
  // A press on a row (not on its button) selects it.
  if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
    for (qsizetype i = 0; i < rowViews_.size(); ++i)
      if (watched == rowViews_[i].data() || watched == itemViews_[i].data()) {
        // Returning true ends the press here, so the row's own views do not handle it.
        setSelectedIndex(quint64(i));
        return true;
      }
  return QObject::eventFilter(watched, event);
}

// --- selection and preview ---------------------------------------------------------------------------------------

void StickerPushWindowController::setSelectedIndex(quint64 index) {
  // A selection past the list keeps the last valid one.
  if (index >= quint64(stickerListArray_.size())) return;
  // After a reload the old index may lie past a shorter list; there is then no row to unmark.
  // Unmarking before marking leaves the row marked when the same index is selected again.
  if (SPTableRowView* old = rowViewAtRow(qsizetype(selectedIndex_), true)) old->setClicked(false);
  selectedIndex_ = index;
  if (SPTableRowView* now = rowViewAtRow(qsizetype(index), true)) now->setClicked(true);
  updatePreviewImage();
}

void StickerPushWindowController::updatePreviewImage() {
  // Replaces the previous pack's picture while the new one loads, and stays if the download fails.
  previewImageView_->setImage(stickers::namedImage(QStringLiteral("previewholderImage")));
  if (selectedIndex_ >= quint64(stickerListArray_.size())) return;
  // Only the answer for the pack selected now is shown.
  const quint64 request = ++previewRequest_;
  QPointer<StickerPushWindowController> self(this);
  SPManager::sharedInstance()->downloadPreviewImageToDiskWithMd5(
      stickerListArray_[qsizetype(selectedIndex_)].md5OfPreviewImage, nullptr,
      [self, request](bool ok, const platform::Image& image, const QByteArray&) {
        // If pack 0 is selected as request 1 and pack 3 as request 2 before the first answer
        // comes, 1 no longer equals previewRequest_ and that answer is dropped.
        if (ok && self && request == self->previewRequest_) self->previewImageView_->setImage(image);
      });
}

// --- downloads ---------------------------------------------------------------------------------------------------

void StickerPushWindowController::downloadStickersWithIndex(quint64 index) {
  if (index >= quint64(stickerListArray_.size())) return;
  const StickerListModel pack = stickerListArray_[qsizetype(index)];
  // No view is made for the download's sake. With a null row, or one deleted by a reload in the
  // meantime, the callbacks below do nothing.
  QPointer<SPTableItemView> row = viewAtRow(qsizetype(index), false);
  SPManager::sharedInstance()->downloadStickerItemToDiskWithId(
      pack.productId, pack.md5OfZip,
      [row](float fraction) {
        // Progress is handed to the main queue, and the row is tested there, just before use,
        // because it may have gone while the block waited.
        platform::dispatch::async([row, fraction] {
          if (row) row->setProgress(fraction);
        });
      },
      [row](bool success, const QString& failure) {
        if (!row) return;
        if (success) {
          row->setDownloaded(true);
          return;
        }
        // The ring goes and the button comes back, ready for another try; the row says why.
        row->animationDidFinish();
        row->setDownloaded(false);
        row->showFailure(failure);
      });
}

void StickerPushWindowController::windowWillClose(platform::Window*) { releaseSharedInstance(); }
