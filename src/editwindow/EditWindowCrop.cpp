// The crop hand-off: the edit window opens and closes the crop overlay, applies its rectangle
// to the canvas as an undoable step, and keeps the overlay's limit in step with resizes.
#include <QPointer>

#include "editor/canvas/EditView.h"
#include "editor/canvas/EditablePanel.h"
#include "editwindow/EditScrollView.h"
#include "editwindow/EditWindowController.h"
#include "editwindow/toolstrip/Toolbar.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UndoManager.h"

namespace {

// The canvas's image area in the overlay's coordinates.
QRectF canvasRectIn(const CutView* overlay, const EditView* canvas) {
  // The limit set on opening and the one refreshed after a resize both come from this conversion,
  // so they share one coordinate system.
  return overlay->convertRect(canvas->bounds(), canvas);
}

void postCutEnd() {
  platform::NotificationCenter::defaultCenter()->post(QString::fromLatin1(Toolbar::CutEndNotification), QVariant());
}

}  // namespace

void EditWindowController::onBeginCut() {
  // A second overlay would overwrite cutView_ and leave the first one in the window with nothing
  // pointing to it.
  if (cutView_ || !window_) return;
  editView_->panel()->unfocus();
  // Fitting comes before the overlay is measured: the canvas rectangle and the zoom factor read
  // below must be those of the fitted picture.
  scaleToFit();
  setTitlebarEnable(false);
  auto* overlay = new CutView(scrollView_->frame());
  overlay->setAutoresizingMask(scrollView_->autoresizingMask());
  overlay->setDelegate(this);
  contentArea_->addSubview(overlay);
  cutView_ = overlay;
  const QRectF canvas = canvasRectIn(overlay, editView_);
  // The inverse of the zoom: at factor 0.5 one point on the overlay covers 2 image points. The
  // selection then starts as the whole visible canvas, which is also its limit.
  overlay->setImagePointsPerPoint(1 / scaleFactor());
  overlay->setCutRect(canvas);
  overlay->setMaxCutRect(canvas);
  window_->makeFirstResponder(overlay);
  onCutSizeChanged(overlay->cutRect().size());
}

// A selection of 300 x 200 overlay points at zoom factor 0.5 is shown as 600 x 400.
void EditWindowController::onCutSizeChanged(const QSizeF& size) {
  // Image points, whatever the zoom.
  onSizeChanged(size / scaleFactor());
}

void EditWindowController::onEndCut() {
  if (!cutView_) return;
  // Both rectangles are read before anything changes: closeCutView() clears the overlay that the
  // conversion needs, and cut() overwrites the old crop that undo has to restore.
  const QRectF oldRect = editView_->cutRect();
  const QRectF newRect = editView_->panel()->convertRect(cutView_->cutRect(), cutView_);
  closeCutView();
  cut(newRect);
  setScaleEnable(true);
  setTitlebarEnable(true);
  setMinContentSize();
  window_->makeFirstResponder(editView_->panel());
  onSizeChanged(newRect.size());
  postCutEnd();
  registerCutStep(oldRect, newRect, true);
}

void EditWindowController::closeCutView() {
  // Callers have checked that a crop is open. The member is cleared first, so cutView_ already
  // reads as no crop during the teardown, and deletion is deferred because the overlay itself may
  // be the caller, through its delegate.
  CutView* overlay = cutView_;
  cutView_ = nullptr;
  overlay->removeEventMonitor();
  overlay->removeFromSuperview();
  overlay->deleteLater();
}

// Undo and redo keep re-arming each other. After a crop from A to B the registered step calls
// undoCutRect, which restores A and registers redoCutRect; that applies B again and registers the
// undo once more. The pair (A, B) keeps its order throughout, and only the flag flips.
void EditWindowController::registerCutStep(const QRectF& oldRect, const QRectF& newRect, bool undoing) {
  platform::UndoManager* manager = editView_->panel()->undoManager();
  if (!manager) return;
  // The step sits in the undo manager and may outlive the controller; the guarded pointer then
  // reads null and the step does nothing.
  QPointer<EditWindowController> self(this);
  manager->registerUndo([self, oldRect, newRect, undoing] {
    if (!self) return;
    if (undoing)
      self->undoCutRect(oldRect, newRect);
    else
      self->redoCutRect(oldRect, newRect);
  });
}

void EditWindowController::onCancelCut() {
  if (!cutView_) return;
  closeCutView();
  // The canvas's crop rectangle was never touched while the overlay was open, so there is nothing
  // to restore and no undo step to register.
  scaleToFit();
  setScaleEnable(true);
  setTitlebarEnable(true);
  setMinContentSize();
  if (window_) window_->makeFirstResponder(editView_->panel());
  onSizeChanged(editView_->size());
  postCutEnd();
}

void EditWindowController::cut(const QRectF& rect) {
  // The scroll view is reset after the new crop is in place, and the zoom is fitted last, to the
  // new size.
  editView_->setCutRect(rect);
  scrollView_->resetForSizeChanged();
  scaleToFit();
}

void EditWindowController::undoCutRect(const QRectF& oldRect, const QRectF& newRect) {
  cut(oldRect);
  onSizeChanged(editView_->size());
  registerCutStep(oldRect, newRect, false);
}

void EditWindowController::redoCutRect(const QRectF& oldRect, const QRectF& newRect) {
  cut(newRect);
  onSizeChanged(editView_->size());
  registerCutStep(oldRect, newRect, true);
}

void EditWindowController::cutViewFitWindowResize() {
  if (!cutView_ || !scrollView_->editView()) return;
  // The zoom factor may have changed with the window, so the conversion factor is refreshed along
  // with the limit.
  cutView_->setImagePointsPerPoint(1 / scaleFactor());
  cutView_->updateMaxCutRect(canvasRectIn(cutView_, editView_));
}
