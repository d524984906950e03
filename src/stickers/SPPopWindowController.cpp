/*
 * Runs a small pop-up offering one sticker pack, from showing it through download to closing. One
 * controller lives at a time behind g_controller: showWithSticerModel obtains it, fills the image
 * and title, and starts a 10 s countdown. Pressing the button stops that countdown, puts a
 * progress bar in place and calls downloadStickers. Success needs two events in either order, the
 * install (installed_) and the end of the bar's animation (barFull_); whichever comes second leads
 * to showDone and a 3 s countdown. Both countdowns end in releaseWindow. Callbacks hold a QPointer
 * because the controller may be gone when they run.
 */
#include "stickers/SPPopWindowController.h"

#include <QBuffer>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <mutex>

#include "Base/Util/ColorHexColorAddition.h"
#include "Base/Util/StringCapture.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Scheduler.h"
#include "platform/graphics/ImageIO.h"
#include "platform/graphics/SvgImage.h"
#include "platform/ui/DesktopNotification.h"
#include "platform/ui/WindowShape.h"
#include "stickers/SPManager.h"
#include "stickers/StickerImage.h"
#include "platform/foundation/AppInfo.h"

namespace {

// Guards the g_controller pointer, not the controller's own members.
std::mutex g_mutex;
SPPopWindowController* g_controller = nullptr;

constexpr double kBeforeDownloadSeconds = 10.0;
constexpr double kAfterDownloadSeconds = 3.0;

}  // namespace

SPPopWindow::SPPopWindow() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  setFixedSize(SPPopWindowController::kWidth, SPPopWindowController::kHeight);
  platform::markAsMessageWindow(this);
  // panel() also supplies the path that paintEvent fills, so the window's shape and its painted
  // area stay the same.
  platform::keepShapeWithoutCompositor(this, &SPPopWindow::panel);
}

QPainterPath SPPopWindow::panel(QSize size) {
  QPainterPath path;
  // The half-pixel inset keeps the antialiased edge inside the widget: at 266 x 100 the path runs
  // from 0.5 to 265.5 across and from 0.5 to 99.5 down.
  path.addRoundedRect(QRectF(QPointF(0, 0), size).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  return path;
}

void SPPopWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Alpha 240 of 255 leaves the panel about 94 % opaque; the corners outside the path stay
  // transparent.
  painter.fillPath(panel(size()), QColor(27, 28, 40, 240));
}

SPPopWindowController* SPPopWindowController::sharedInstance() {
  // The constructor runs while this lock is held, and std::mutex is not recursive, so nothing it
  // calls may come back to sharedInstance() or current().
  std::lock_guard l(g_mutex);
  if (!g_controller) g_controller = new SPPopWindowController;
  return g_controller;
}

SPPopWindowController* SPPopWindowController::current() {
  std::lock_guard l(g_mutex);
  return g_controller;
}

SPPopWindowController::SPPopWindowController() {
  stickers::initResources();
  window_ = new SPPopWindow;
  window_->setWindowTitle(platform::appinfo::localizedDisplayName());
  iconImageView_ = new QLabel(window_);
  // frame() turns y-up positions into Qt's y-down ones: here y = 100 - 10 - 80 = 10, and the
  // title's is 100 - 48 - 40 = 12.
  iconImageView_->setGeometry(frame(12, 10, 80, 80));
  iconImageView_->setAlignment(Qt::AlignCenter);
  titleLabel_ = new QLabel(window_);
  titleLabel_->setGeometry(frame(104, 48, 150, 40));
  titleLabel_->setAlignment(Qt::AlignCenter);
  titleLabel_->setStyleSheet(QStringLiteral("color: white"));
  failureLabel_ = new QLabel(window_);
  failureLabel_->setObjectName(QStringLiteral("kavroStickerOfferFailure"));
  failureLabel_->setGeometry(frame(96, 1, 164, 14));
  failureLabel_->setAlignment(Qt::AlignCenter);
  failureLabel_->setStyleSheet(QStringLiteral("color: #fc529d"));
  QFont small = failureLabel_->font();
  small.setPixelSize(10);
  failureLabel_->setFont(small);
  failureLabel_->hide();
  checkImage_ = new QLabel(window_);
  checkImage_->setGeometry(frame(179, 12, 24, 24));
  const platform::Image check = platform::imageFromSvg(QStringLiteral(":/images/spdownload_done.svg"), 2.0);
  QPixmap pixmap = QPixmap::fromImage(check.qimage());
  // The ratio matches the 2.0 passed to imageFromSvg, so a raster 48 pixels wide would take up 24
  // logical pixels, the label's width.
  pixmap.setDevicePixelRatio(2.0);
  checkImage_->setPixmap(pixmap);
  windowDidLoad();
}

SPPopWindowController::~SPPopWindowController() {
  if (beforeDownloadTimer_) beforeDownloadTimer_->invalidate();
  if (afterDownloadTimer_) afterDownloadTimer_->invalidate();
  // The bar is a child of the window and goes with it below; detaching it first means it can't
  // call back into a controller that is being destroyed.
  if (progressView_) progressView_->setDelegate(nullptr);
  // The window has no Qt parent, so it is deleted here, taking its labels, button, bar and movie
  // along. The QPointer reads null if the window has already gone.
  delete window_.data();
}

// Called at the end of the constructor, since it needs window_ and checkImage_ to exist.
void SPPopWindowController::windowDidLoad() {
  checkImage_->hide();
  downloadButton_ = new SPButton(window_);
  downloadButton_->setGeometry(frame(156, 15, 70, 24));
  QPointer<SPPopWindowController> self(this);
  downloadButton_->download = [self] {
    if (!self) return;
    // Without this the 10 s countdown would go on and close the pop-up in the middle of a
    // download.
    if (self->beforeDownloadTimer_) self->beforeDownloadTimer_->invalidate();
    self->beforeDownloadTimer_.reset();
    self->failureLabel_->hide();
    // A retry reuses this controller, so both halves of the completion condition start over; a
    // barFull_ left from a failed try would let the check mark appear before the new bar had
    // finished.
    self->barFull_ = self->installed_ = false;
    self->progressView_ = new ProgressBarView(self->window_);
    // Shares its horizontal centre with the button and the check mark: 144 + 47, 156 + 35 and 179
    // + 12 are all 191.
    self->progressView_->setGeometry(frame(144, 25, 94, 4));
    self->progressView_->setBackgroundColor(ColorHexColorAddition::hx_colorWithHexString("232433"));
    self->progressView_->setTrackColor(ColorHexColorAddition::hx_colorWithHexString("fc529d"));
    self->progressView_->setDelegate(self.data());
    self->progressView_->show();
    self->downloadButton_->hide();
    self->downloadStickers();
  };
}

void SPPopWindowController::showWithSticerModel(const StickerListModel* model) {
  if (!model) {
    SPPopWindowController* old = nullptr;
    {
      std::lock_guard l(g_mutex);
      // The pointer is taken out under the lock, so a following sharedInstance() builds a new
      // controller even while the old one still waits for its deferred deletion.
      std::swap(old, g_controller);
    }
    if (old) old->deleteLater();
    return;
  }
  // An offer that is already up is reused: its window gets the new model and its countdown starts
  // again.
  SPPopWindowController* c = sharedInstance();
  QWidget* w = c->window_;
  w->show();
  w->raise();
  w->activateWindow();
  c->downloadButton_->setFocus();
  c->setModel(*model);
  c->startBeforeLoadTimer();
}

void SPPopWindowController::setModel(const StickerListModel& model) {
  model_ = model;
  updateImage();
  updateTitle();
}

void SPPopWindowController::updateImage() {
  QPointer<SPPopWindowController> self(this);
  SPManager::sharedInstance()->downloadPopImageToDiskWithMd5(
      model_.md5OfPopImage, nullptr, [self](bool ok, const platform::Image& image, const QByteArray& data) {
        if (!self || !ok) return;
        // An animated GIF plays: its canvas, which every frame is drawn on, was weighed with
        // the first frame. Only the GIF reader is asked, whatever the bytes look like to others.
        auto* buffer = new QBuffer(self->iconImageView_);
        buffer->setData(data);
        auto* movie = new QMovie(buffer, "gif", self->iconImageView_);
        if (platform::imageio::typeOfData(data) == platform::BitmapFileType::GIF && movie->isValid() &&
            movie->frameCount() > 1) {
          // Drops the movie of an earlier offer, as the same label can be given several images in
          // turn.
          delete self->movie_;
          self->movie_ = movie;
          self->iconImageView_->setMovie(movie);
          movie->start();
        } else {
          // The movie reads from the buffer, so it is deleted first. Still images, single-frame
          // GIFs and data that the GIF reader rejects end up here and use the decoded image
          // instead.
          delete movie;
          delete buffer;
          QPixmap pixmap = QPixmap::fromImage(image.qimage());
          pixmap.setDevicePixelRatio(image.scale());
          self->iconImageView_->setPixmap(pixmap);
        }
        self->iconImageView_->update();
      });
}

void SPPopWindowController::updateTitle() {
  const QSizeF box = QRectF(titleLabel_->geometry()).adjusted(1, 1, -1, -1).size();
  QFont font = titleLabel_->font();
  // The fit is measured against the label less 1 pixel on each side, 148 x 38 for the 150 x 40
  // title. The cast drops the fraction, so the size is never rounded above the computed fit.
  font.setPixelSize(int(StringCapture::calcFontSizeToFitSize(model_.name, box)));
  titleLabel_->setFont(font);
  titleLabel_->setText(model_.name);
  titleLabel_->update();
}

void SPPopWindowController::startBeforeLoadTimer() {
  // Dropping the shared pointer's old timer is not relied on to stop it; it is invalidated first
  // so that two countdowns can't run side by side.
  if (beforeDownloadTimer_) beforeDownloadTimer_->invalidate();
  QPointer<SPPopWindowController> self(this);
  beforeDownloadTimer_ = platform::Timer::scheduled(kBeforeDownloadSeconds, false, [self](platform::Timer&) {
    if (self) self->releaseWindow();
  });
}

void SPPopWindowController::startAfterLoadTimer() {
  if (afterDownloadTimer_) afterDownloadTimer_->invalidate();
  QPointer<SPPopWindowController> self(this);
  afterDownloadTimer_ = platform::Timer::scheduled(kAfterDownloadSeconds, false, [self](platform::Timer&) {
    if (self) self->releaseWindow();
  });
}

void SPPopWindowController::downloadStickers() {
  QPointer<SPPopWindowController> self(this);
  SPManager::sharedInstance()->downloadStickerItemToDiskWithId(
      model_.productId, model_.md5OfZip,
      [self](float fraction) {
        // The update runs later than this callback, so the QPointer is tested inside the block,
        // when the controller may already be gone.
        platform::dispatch::async([self, fraction] {
          if (self) self->updateProgress(fraction);
        });
      },
      [self](bool ok, const QString& failure) {
        if (!self) return;
        if (!ok) return self->downloadFailed(failure);
        // If the bar has already finished, nothing else would trigger the check mark, so it is
        // shown here. Otherwise the bar is sent to 1.0 and animationDidFinish completes the job.
        self->installed_ = true;
        // The bar also runs to its end when the server sent no length.
        if (self->barFull_) self->showDone();
        else self->updateProgress(1.0);
      });
}

void SPPopWindowController::downloadFailed(const QString& failure) {
  if (progressView_) {
    ProgressBarView* bar = progressView_;
    // Cleared before the bar goes, so that progress blocks still queued find null in
    // updateProgress and do nothing.
    progressView_ = nullptr;
    bar->setDelegate(nullptr);
    bar->hide();
    bar->deleteLater();
  }
  const QString text = failure.isEmpty() ? QStringLiteral("下载失败") : failure;
  // Elided to the label's 164 pixels; the tool tip keeps the whole text.
  failureLabel_->setText(failureLabel_->fontMetrics().elidedText(text, Qt::ElideRight, failureLabel_->width()));
  failureLabel_->setToolTip(text);
  failureLabel_->show();
  // The offer stays: the button is back for another try.
  downloadButton_->QWidget::show();
  downloadButton_->setSelected(false);
  // The press cancelled the countdown, so the restored offer needs a new one or it would stay open
  // until someone acted.
  startBeforeLoadTimer();
}

void SPPopWindowController::updateProgress(double fraction) {
  if (progressView_) progressView_->setProgress(fraction, true);
}

// The check mark waits for both the bar at 100 % and the pack in place, so a pack that fails
// to unpack after its bytes arrived never shows it.
void SPPopWindowController::animationDidFinish() {
  // A finish reported after the bar was dropped must not set barFull_ for a later try.
  if (!progressView_) return;
  barFull_ = true;
  if (installed_) showDone();
}

void SPPopWindowController::showDone() {
  if (!progressView_) return;
  ProgressBarView* bar = progressView_;
  progressView_ = nullptr;
  bar->setDelegate(nullptr);
  bar->hide();
  // The bar may be the caller, through animationDidFinish, so it is deleted once control is back
  // in the event loop, not under its own running method.
  bar->deleteLater();
  checkImage_->show();
  downloadButton_->setDisabledStatus(true);
  startAfterLoadTimer();
}

void SPPopWindowController::releaseWindow() {
  {
    std::lock_guard l(g_mutex);
    // Lets the teardown run once: a controller that was already released, here or by a null model,
    // is no longer g_controller and returns.
    if (g_controller != this) return;
    g_controller = nullptr;
  }
  if (beforeDownloadTimer_) beforeDownloadTimer_->invalidate();
  if (afterDownloadTimer_) afterDownloadTimer_->invalidate();
  beforeDownloadTimer_.reset();
  afterDownloadTimer_.reset();
  // Hidden at once, because the window itself is destroyed only when the deferred deletion reaches
  // the destructor. The lock is released by now, so code reached from here may call current().
  if (window_) window_->hide();
  deleteLater();
}
