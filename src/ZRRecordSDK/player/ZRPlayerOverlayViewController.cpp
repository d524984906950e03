/*
 * Turns clicks and slider drags into calls on the transport delegate, and the player's reports
 * into button states and labels. The slider holds the current time and the trim end, so both time
 * labels are computed from it; the quality button holds the resolution handed to an export. Play
 * and the slider actions update the controls first and then call the delegate, while the
 * ZRTransport methods make no delegate call themselves. The delegate may be unset or already
 * destroyed, so it is fetched through delegate() for each use and skipped when null.
 */
#include "player/ZRPlayerOverlayViewController.h"

#include <QPainter>
#include <QResizeEvent>
#include <cmath>

#include "Statistic/ZRStatisticManager.h"
#include "flow/ZRImage.h"
#include "flow/ZRLocalizedStrings.h"
#include "flow/ZRRecordSetting.h"
#include "platform/ui/Screen.h"
#include "player/ZRPlayerImages.h"
#include "player/ZRPopWindowController.h"
#include "player/ZRTrimSlider.h"

namespace {

void count(const char* key) { ZRStatisticManager::defaultStatisticManager()->statisticEvent(key); }

ZRAttString title(const QString& key, const char* colour) {
  QFont font("helvetica");
  font.setPixelSize(14);
  return ZRAttString{zrLocalizedString(key), font, QColor(colour)};
}

}  // namespace

void ZRPlayerOverlayView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Empty until the controller sets it, which it does only after creating the controls that the
  // handler moves.
  if (layoutHandler_) layoutHandler_();
}

ZRFunctionButton::ZRFunctionButton(const QString& prefix, QWidget* parent) : QAbstractButton(parent) {
  zrLoadPlayerImages();
  normal_ = ZRImage::imageNamed(prefix + "_normal");
  hover_ = ZRImage::imageNamed(prefix + "_hover");
  on_ = ZRImage::imageNamed(prefix + "_on");
  setFocusPolicy(Qt::NoFocus);
  resize(32, 32);
}

void ZRFunctionButton::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  // paintEvent picks the image from this flag, so a change needs a repaint.
  update();
  QAbstractButton::enterEvent(event);
}

void ZRFunctionButton::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void ZRFunctionButton::paintEvent(QPaintEvent*) {
  // Pressed wins over hover, and a state whose image is missing falls through to the next: a
  // pressed button without an "_on" image shows hover while the pointer is over it, otherwise
  // normal.
  const platform::Image& image = isDown() && on_.hasRepresentation()         ? on_
                                 : hovering_ && hover_.hasRepresentation() ? hover_
                                                                           : normal_;
  if (!image.hasRepresentation()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(rect()), image.qimage());
}

ZRPlayerOverlayViewController::ZRPlayerOverlayViewController() {
  zrLoadPlayerImages();
  view_ = new ZRPlayerOverlayView();
  view_->resize(640, 64);
  playerSlider_ = new ZRTrimSlider(view_);
  playButton_ = new ZRStateButton(view_);
  playButton_->resize(32, 32);
  currentTimeLabel_ = new QLabel(view_);
  remainingTimeLabel_ = new QLabel(view_);
  qualityButton_ = new ZRQualityStateButton(view_);
  qualityButton_->resize(90, 24);
  cancelButton_ = new ZRFunctionButton("ZRToolbarFunctionButtonTypeCancel", view_);
  finishButton_ = new ZRFunctionButton("ZRToolbarFunctionButtonTypeOK", view_);
  saveButton_ = new ZRFunctionButton("ZRToolbarFunctionButtonTypeSave", view_);

  // Has no parent, unlike the controls in view_, so the destructor deletes it separately.
  qualityPopoverView_ = new QWidget();
  qualityPopoverView_->resize(110, 64);
  qualityPopoverView_->setAutoFillBackground(true);
  popoverHighQualityButton_ = new ZRPopoverQualityStateButton(qualityPopoverView_);
  popoverHighQualityButton_->setGeometry(12, 4, 90, 26);
  popoverStandardQualityButton_ = new ZRPopoverQualityStateButton(qualityPopoverView_);
  popoverStandardQualityButton_->setGeometry(12, 34, 90, 26);

  // Set-up, in the order the controls are first drawn.
  QPalette palette = remainingTimeLabel_->palette();
  palette.setColor(QPalette::WindowText, QColor("#0d0015"));
  remainingTimeLabel_->setPalette(palette);
  currentTimeLabel_->setPalette(palette);
  playButton_->setOffImage(ZRImage::imageNamed("play_button"));
  playButton_->setOnImage(ZRImage::imageNamed("pause_button"));
  // Status on means high quality and off means standard; the hover pair repeats the same words in
  // blue.
  qualityButton_->setHoverOnAttString(title("high", "#0dbaff"));
  qualityButton_->setHoverOffAttString(title("standard", "#0dbaff"));
  qualityButton_->setOnAttString(title("high", "#0d0015"));
  qualityButton_->setOffAttString(title("standard", "#0d0015"));
  // Each pop-over button has the same title on and off, as it names a fixed choice; only its
  // status tells whether that choice is current.
  popoverHighQualityButton_->setOnAttString(title("high", "#0d0015"));
  popoverHighQualityButton_->setOffAttString(title("high", "#0d0015"));
  popoverStandardQualityButton_->setOnAttString(title("standard", "#0d0015"));
  popoverStandardQualityButton_->setOffAttString(title("standard", "#0d0015"));
  currentTimeLabel_->setToolTip(zrLocalizedString("current time"));
  remainingTimeLabel_->setToolTip(zrLocalizedString("remaining time"));
  qualityButton_->setToolTip(zrLocalizedString("resolution"));
  popoverHighQualityButton_->setToolTip(zrLocalizedString("high resolution"));
  popoverStandardQualityButton_->setToolTip(zrLocalizedString("standard resolution"));
  finishButton_->setToolTip(zrLocalizedString("Finish"));
  cancelButton_->setToolTip(zrLocalizedString("Exist"));
  saveButton_->setToolTip(zrLocalizedString("Save"));

  playerSlider_->setLowerAction([this](ZRTrimSlider* s) { lowerChanged(s); });
  playerSlider_->setUpperAction([this](ZRTrimSlider* s) { upperChanged(s); });
  playerSlider_->setSelectedAction([this](ZRTrimSlider* s) { selectedChanged(s); });
  connect(playButton_, &QAbstractButton::clicked, this, [this] { playBack(playButton_); });
  connect(qualityButton_, &QAbstractButton::clicked, this, [this] { qualityControl(qualityButton_); });
  connect(popoverHighQualityButton_, &QAbstractButton::clicked, this,
          [this] { popoverHighQualityAction(popoverHighQualityButton_); });
  connect(popoverStandardQualityButton_, &QAbstractButton::clicked, this,
          [this] { popoverStandardQualityAction(popoverStandardQualityButton_); });
  connect(cancelButton_, &QAbstractButton::clicked, this, [this] { cancelTrim(); });
  connect(finishButton_, &QAbstractButton::clicked, this, [this] { finishTrim(); });
  connect(saveButton_, &QAbstractButton::clicked, this, [this] { saveTrim(); });

  // Takes the starting quality from the record setting and puts the play button in its paused
  // state.
  refreshStatus();
  view_->setLayoutHandler([this] { layoutControls(); });
  // Laid out once directly, because Qt holds back the resize event of a hidden widget until it is
  // shown.
  layoutControls();
  // The time labels stay blank until the player tells the movie's times.
}

// Stops the player while the delegate can still be reached, then clears it so that the teardown
// below cannot call it. The pop-over controller goes before its content view. Both widgets sit in
// QPointers: one already deleted, as by a parent window, reads null and its delete does nothing.
ZRPlayerOverlayViewController::~ZRPlayerOverlayViewController() {
  if (ZRTransportDelegate* d = delegate()) d->stop();
  delegateObject_ = nullptr;
  delegate_ = nullptr;
  qualityPopoverController_.reset();
  delete qualityPopoverView_.data();
  delete view_.data();
}

// The raw pointer cannot tell that its object has died; the QPointer beside it turns null then,
// and this returns null too.
ZRTransportDelegate* ZRPlayerOverlayViewController::delegate() const { return delegateObject_ ? delegate_ : nullptr; }

// The delegate must also be a QObject, or its lifetime could not be watched; one that is not is
// treated as no delegate. Ownership stays with the caller.
void ZRPlayerOverlayViewController::setDelegate(ZRTransportDelegate* delegate) {
  delegateObject_ = dynamic_cast<QObject*>(delegate);
  delegate_ = delegateObject_ ? delegate : nullptr;
}

void ZRPlayerOverlayViewController::layoutControls() {
  const int w = view_->width(), h = view_->height();
  // The slider across the top 24 points; the rest of the strip below it.
  playerSlider_->setGeometry(0, 0, w, 24);
  // Centres the 32-high controls in what is left under the slider: at height 64, 24 + (64 - 24 -
  // 32) / 2 = 28.
  const int row = 24 + (h - 24 - 32) / 2;
  playButton_->move(8, row);
  currentTimeLabel_->setGeometry(48, row, 60, 32);
  int x = w - 8;
  // Placed from the right edge inwards, so save ends up rightmost. At width 640 the 32-wide
  // buttons land at x 600, 560 and 520, and x is left at 512 after the last 8-point gap.
  for (QAbstractButton* b : {static_cast<QAbstractButton*>(saveButton_), static_cast<QAbstractButton*>(finishButton_),
                             static_cast<QAbstractButton*>(cancelButton_)}) {
    x -= b->width();
    b->move(x, row);
    x -= 8;
  }
  x -= qualityButton_->width();
  // The button is 24 high, so 4 more centres it in the 32-high row. At width 640 it starts at 512
  // - 90 = 422, and the remaining time spans 352 to 412.
  qualityButton_->move(x, row + 4);
  remainingTimeLabel_->setGeometry(x - 70, row, 60, 32);
  remainingTimeLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

// Changes only the look and does not call the delegate, so the player's own reports can use it
// without starting or pausing playback again.
void ZRPlayerOverlayViewController::setPlayStatus(bool status) {
  playButton_->setStatus(status);
  // The current time is coloured while playing.
  QPalette palette = currentTimeLabel_->palette();
  palette.setColor(QPalette::WindowText, QColor(status ? "#00baff" : "#0d0015"));
  currentTimeLabel_->setPalette(palette);
}

void ZRPlayerOverlayViewController::setCurrentTime(double seconds) {
  // The slider must take the time first, since the labels read it from there.
  playerSlider_->setSelectedValue(seconds);
  updateTimeLabel();
}

void ZRPlayerOverlayViewController::setTrimSliderMinTime(double minTime, double maxTime) {
  playerSlider_->setMinValue(minTime);
  playerSlider_->setMaxValue(maxTime);
  updateTimeLabel();
}

void ZRPlayerOverlayViewController::playbackComplete() { setPlayStatus(false); }

void ZRPlayerOverlayViewController::refreshStatus() {
  setPlayStatus(false);
  // The setting decides; the two pop-over buttons then mirror the quality button, exactly one of
  // them on.
  qualityButton_->setStatus(ZRRecordSetting::sharedInstance()->highResolution());
  popoverHighQualityButton_->setStatus(qualityButton_->status());
  popoverStandardQualityButton_->setStatus(!qualityButton_->status());
}

// Remaining time runs to the upper trim handle, not to the movie's end, and is taken from the
// already floored current time so that the two labels add up. With 3.7 selected and the handle at
// 10.5 they show 3 and long(10.5 - 3) = 7, together 10; subtracting 3.7 itself would show 6.
void ZRPlayerOverlayViewController::updateTimeLabel() {
  const long current = long(std::floor(float(playerSlider_->selectedValue())));
  currentTimeLabel_->setText(ZRTrimSlider::formatSeconds(current));
  remainingTimeLabel_->setText(
      QString("%1").arg(ZRTrimSlider::formatSeconds(long(playerSlider_->upperValue() - double(current)))));
}

// Toggles from the button's own status: off means start playing, on means pause. Only starts are
// counted. The button flips even when there is no delegate to call.
void ZRPlayerOverlayViewController::playBack(ZRStateButton* sender) {
  const bool status = !sender->status();
  if (sender == playButton_)
    setPlayStatus(status);
  else
    sender->setStatus(status);
  if (status) count("ZR_Play_PlayButton_Count");
  if (ZRTransportDelegate* d = delegate()) {
    if (status)
      d->play();
    else
      d->pause();
  }
}

void ZRPlayerOverlayViewController::qualityControl(QWidget* sender) {
  // Built on first use and kept, so later clicks only move it to the button's present place.
  if (!qualityPopoverController_) {
    qualityPopoverController_ = std::make_unique<ZRPopWindowController>();
    qualityPopoverController_->setArrowDirection(0);
    qualityPopoverController_->setContentView(qualityPopoverView_);
    qualityPopoverController_->setSuperView(qualityButton_);
  }
  const QRect global(sender->mapToGlobal(QPoint(0, 0)), sender->size());
  const QRectF screen = platform::screenRectFromGlobal(QRectF(global));
  // The arrow points at the horizontal middle of the button, in the screen coordinates of the
  // platform layer: a 90-wide button at x 422 gives 467.
  qualityPopoverController_->setArrowPosition(QPointF(screen.x() + screen.width() / 2, screen.y()), true);
}

// Sets the states rather than toggling them, so picking the current choice again leaves it on. The
// three buttons and the setting must change together, since refreshStatus() rebuilds the buttons
// from the setting.
void ZRPlayerOverlayViewController::popoverHighQualityAction(ZRStateButton* sender) {
  if (qualityPopoverController_) qualityPopoverController_->cancelTracking();
  sender->setStatus(true);
  qualityButton_->setStatus(true);
  popoverStandardQualityButton_->setStatus(false);
  ZRRecordSetting::sharedInstance()->setHighResolution(true);
}

void ZRPlayerOverlayViewController::popoverStandardQualityAction(ZRStateButton* sender) {
  if (qualityPopoverController_) qualityPopoverController_->cancelTracking();
  sender->setStatus(true);
  qualityButton_->setStatus(false);
  popoverHighQualityButton_->setStatus(false);
  ZRRecordSetting::sharedInstance()->setHighResolution(false);
}

void ZRPlayerOverlayViewController::cancelTrim() {
  count("ZR_Trim_Cancel_Count");
  if (ZRTransportDelegate* d = delegate()) d->stop();
  // A view not placed in a window is its own window() and is left open. In the player, closing
  // runs the window's willClose, which releases the controllers with deleteLater, so this object
  // outlives the click being handled.
  if (view_ && view_->window() && view_->window() != view_) view_->window()->close();
}

void ZRPlayerOverlayViewController::stopPlay() {
  // Goes through playBack() so that the player pauses along with the button. The check matters:
  // playBack() toggles, and would start a paused movie.
  if (playButton_->status()) playBack(playButton_);
}

void ZRPlayerOverlayViewController::finishTrim() {
  count("ZR_Trim_CopytoPasteboard_Count");
  stopPlay();
  // False asks for the clipboard, true in saveTrim() for a saved file. The quality is the one the
  // button shows.
  if (ZRTransportDelegate* d = delegate()) d->trimDidFinishNeedSave(false, qualityButton_->status());
}

void ZRPlayerOverlayViewController::saveTrim() {
  count("ZR_Trim_Save_Count");
  stopPlay();
  if (ZRTransportDelegate* d = delegate()) d->trimDidFinishNeedSave(true, qualityButton_->status());
}

// The labels follow the handles at once, paused too: the player reports its time only while
// it plays.
void ZRPlayerOverlayViewController::lowerChanged(ZRTrimSlider* slider) {
  updateTimeLabel();
  if (ZRTransportDelegate* d = delegate()) d->trimLowerToTime(slider->lowerValue());
}

void ZRPlayerOverlayViewController::upperChanged(ZRTrimSlider* slider) {
  // The remaining time depends on this handle: with the current time at 3, dragging it from 10 to
  // 8 changes the label from 7 to 5.
  updateTimeLabel();
  if (ZRTransportDelegate* d = delegate()) d->trimUpperToTime(slider->upperValue());
}

void ZRPlayerOverlayViewController::selectedChanged(ZRTrimSlider* slider) {
  updateTimeLabel();
  if (ZRTransportDelegate* d = delegate()) d->jumpedToTime(slider->selectedValue());
}
