/*
 * Shows a movie in a view, keeps playback within a trim range and hands that range to an export.
 * The controller owns the player and the view only borrows it, so a swap or teardown repoints the
 * view before the old player is destroyed. Loading a URL leads through the player's status handler
 * to a periodic time observer, whose ticks move the transport and stop playback at the upper trim.
 * Callbacks that may come late hold weak pointers and check them first. An export suspends
 * decoding; its end either closes the window or lets decoding resume.
 */
#include "player/ZRPlayerViewController.h"

#include <QComboBox>
#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>

#include "Statistic/ZRStatisticManager.h"
#include "export/ZRSavePanelAccessoryView.h"
#include "flow/StringRecord.h"
#include "flow/ZRFailureMessage.h"
#include "flow/ZRLocalizedStrings.h"
#include "flow/ZRRecordSetting.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FilesInUse.h"
#include "platform/ui/FileDialog.h"
#include "player/ZRPlayer.h"

namespace {

void count(const char* key) { ZRStatisticManager::defaultStatisticManager()->statisticEvent(key); }

}  // namespace

ZRPlayerView::ZRPlayerView(ZRPlayer* player, QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setPlayer(player);
}

// The previous player must still be alive here, as its frame handler is taken off first. Null
// detaches the view. The message is cleared so that the failure text of one movie does not cover
// the next.
void ZRPlayerView::setPlayer(ZRPlayer* player) {
  if (player_) player_->setFrameHandler({});
  player_ = player;
  message_.clear();
  if (player) {
    // The player can outlive the view, which its window may delete, so the handler checks a weak
    // pointer instead of holding this.
    QPointer<ZRPlayerView> self(this);
    player->setFrameHandler([self] {
      if (!self) return;
      self->updateImageSize();  // the first frame tells the movie's size
      self->update();
    });
  }
  updateImageSize();
  update();
}

// In device pixels, not points, and empty while there is no player, asset or known movie size. In
// an area of 1000 by 700, a fitted size of 1000 by 500 is placed at (0, 100).
QRect ZRPlayerView::pictureRect() const {
  const auto asset = player_ ? player_->asset() : nullptr;
  if (!asset || asset->naturalSize.isEmpty()) return {};
  const QSize area = deviceArea();
  const QSize fitted = ZRPlayer::fittedSize(asset->naturalSize, area.expandedTo(QSize(1, 1)));
  return QRect(QPoint((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2), fitted);
}

// Rounded to whole pixels: 301 points at a ratio of 1.5 are 451.5, which gives 452.
QSize ZRPlayerView::deviceArea() const {
  const qreal ratio = devicePixelRatioF();
  return QSize(qRound(width() * ratio), qRound(height() * ratio));
}

// Hands over the whole area rather than the fitted picture and, unlike updateImageSize, does not
// need the view to be visible.
void ZRPlayerView::sizeFramesForLayout() {
  if (player_) player_->setImageArea(deviceArea());
}

void ZRPlayerView::updateImageSize() {
  // A hidden view has no size of its own yet: the frames keep theirs.
  if (player_ && isVisible()) player_->setImageSize(pictureRect().size());
}

void ZRPlayerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateImageSize();
}

// Resizes that came while the view was hidden were passed over by updateImageSize, so the frames
// get their size here.
void ZRPlayerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateImageSize();
}

void ZRPlayerView::setMessage(const QString& message) {
  message_ = message;
  update();
}

void ZRPlayerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A message takes the place of the picture until it is set empty or another player is set.
  if (!message_.isEmpty()) {
    painter.setPen(QColor("#0d0015"));
    painter.drawText(rect().adjusted(20, 20, -20, -20), Qt::AlignCenter | Qt::TextWordWrap, message_);
    return;
  }
  const QImage image = player_ ? player_->currentImage() : QImage();
  const QRect target = pictureRect();
  if (image.isNull() || target.isEmpty()) return;
  // The whole picture, as large as fits, centred, in device pixels: a frame converted at that
  // size is copied as it is. One of another size (the view was just resized) is scaled.
  const qreal ratio = devicePixelRatioF();
  // Undoes the painter's own scaling, so that the coordinates below are device pixels: at a ratio
  // of 2, a target 1600 wide is drawn as 800 points, which are 1600 pixels again.
  painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
  if (image.size() == target.size()) {
    painter.drawImage(target.topLeft(), image);
  } else {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(target), image);
  }
}

ZRPlayerViewController::ZRPlayerViewController() = default;

ZRPlayerViewController::~ZRPlayerViewController() {
  // The export goes first: it was given a pointer to this controller and must not outlast it.
  export_.reset();
  if (player_) {
    if (timeObserver_) player_->removeTimeObserver(timeObserver_);
    player_->pause();
  }
  // The view outlives us in its window: it must not keep the player that goes with us. One
  // never put in a window is ours.
  if (playerView_) {
    playerView_->setPlayer(nullptr);
    if (!playerView_->parent()) delete playerView_.data();
  }
  delete savePanel_.data();
}

// A transport that is not also a QObject is not kept: the cast gives null and the controller acts
// as if none were set.
void ZRPlayerViewController::setTransport(ZRTransport* transport) {
  transportObject_ = dynamic_cast<QObject*>(transport);
  transport_ = transportObject_ ? transport : nullptr;
}

ZRTransport* ZRPlayerViewController::transport() const { return transportObject_ ? transport_ : nullptr; }

void ZRPlayerViewController::setDelegate(ZRPlayerViewControllerDelegate* delegate) {
  delegateObject_ = dynamic_cast<QObject*>(delegate);
  delegate_ = delegateObject_ ? delegate : nullptr;
}

std::shared_ptr<const ZRAsset> ZRPlayerViewController::asset() const { return player_ ? player_->asset() : nullptr; }

// forceClean must come first, while player_ and assetURL_ still belong to the old movie. The
// loaded handler is dropped too, so a caller has to set its own after this call.
void ZRPlayerViewController::setAssetURL(const QUrl& url) {
  forceClean();
  assetURL_ = url;
  loadedHandler_ = nullptr;
  // The old player goes once the view shows the new one.
  std::unique_ptr<ZRPlayer> old = std::move(player_);
  player_ = std::make_unique<ZRPlayer>(url);
  if (playerView_)
    playerView_->setPlayer(player_.get());
  else
    playerView_ = new ZRPlayerView(player_.get());
  old.reset();
  QPointer<ZRPlayerViewController> weak(this);
  ZRPlayer* player = player_.get();
  // The raw pointer is only compared, never followed: a status from a player replaced in the
  // meantime is ignored.
  player->setStatusHandler([weak, player] {
    if (weak && weak->player_.get() == player) weak->playerStatusChanged();
  });
}

void ZRPlayerViewController::playerStatusChanged() {
  if (player_->status() != ZRPlayer::Status::ReadyToPlay) {
    qDebug().noquote() << "音频文件未正常加载" << player_->errorString();
    if (playerView_) playerView_->setMessage(zrLocalizedString("PlayFailed"));
    // The handler runs on failure as well, so whoever set it has to look at the outcome. It is
    // moved to a local first, so that it may load another movie without destroying itself while it
    // runs.
    if (auto handler = std::move(loadedHandler_)) handler();
    return;
  }
  QPointer<ZRPlayerViewController> weak(this);
  timeObserver_ = player_->addPeriodicTimeObserver(0.2, [weak](double current) {
    if (!weak) return;
    const double upper = weak->upperTrimTime_;
    // Compared in whole ten-thousandths of a second, so that rounding noise does not hide the end:
    // 5.00004 against an upper trim of 5.00008 is 50000 on both sides and stops.
    if (qint32(current * 10000) >= qint32(upper * 10000)) weak->stop();
    if (ZRTransport* t = weak->transport()) t->setCurrentTime(current);
  });
  lowerTrimTime_ = 0;
  upperTrimTime_ = player_->duration();
  player_->setSoundEndTime(upperTrimTime_);
  if (ZRTransport* t = transport()) {
    t->setTrimSliderMinTime(lowerTrimTime_, upperTrimTime_);
    t->setCurrentTime(lowerTrimTime_);
  }
  if (auto handler = std::move(loadedHandler_)) handler();
}

void ZRPlayerViewController::play() {
  if (player_) player_->play();
}

void ZRPlayerViewController::pause() {
  if (player_) player_->pause();
}

// Pending seeks are cancelled before the new one, so that an older target does not compete with
// the lower trim. The transport hears of completion after a trim change too, not only when play
// ends.
void ZRPlayerViewController::returnToLowerBound() {
  if (!player_) return;
  player_->setRate(0);
  player_->cancelPendingSeeks();
  QPointer<ZRPlayerViewController> weak(this);
  // The controls show where the picture went: after play ended, or a trim moved the picture
  // away from the play head, the head and the time labels would otherwise stay behind.
  player_->seekToTime(lowerTrimTime_, [weak] {
    if (weak && weak->transport()) weak->transport()->setCurrentTime(weak->lowerTrimTime_);
    // Checked again because the call before may have deleted the controller or its transport.
    if (weak && weak->transport()) weak->transport()->playbackComplete();
  });
}

void ZRPlayerViewController::stop() { returnToLowerBound(); }

// Leaves the rate alone and passes the time on as it is, without holding it to the trim range.
void ZRPlayerViewController::jumpedToTime(double t) {
  if (!player_) return;
  player_->cancelPendingSeeks();
  player_->seekToTime(t);
}

void ZRPlayerViewController::trimLowerToTime(double t) {
  lowerTrimTime_ = t;
  returnToLowerBound();
}

// The player gets the bound for its sound as well, since the time observer looks only every 0.2 s.
void ZRPlayerViewController::trimUpperToTime(double t) {
  upperTrimTime_ = t;
  if (player_) player_->setSoundEndTime(t);
  returnToLowerBound();
}

void ZRPlayerViewController::trimDidFinishNeedSave(bool needSave, bool isHighResolution) {
  if (needSave)
    saveTrimedVideoWithHighResolution(isHighResolution);
  else
    copyMP4ToPasteBoardWithHighResolution(isHighResolution);
}

void ZRPlayerViewController::closeExport() {
  if (!export_) return;
  export_->closeAndRelase();
  export_.reset();  // before its sheet's end: the player decodes again, however it ended
  if (player_) player_->setDecodingSuspended(false);
}

void ZRPlayerViewController::copyMP4ToPasteBoardWithHighResolution(bool isHighResolution) {
  closeExport();
  startExport(true, QUrl(), isHighResolution);
}

void ZRPlayerViewController::saveTrimedVideoWithHighResolution(bool isHighResolution) {
  closeExport();
  if (savePanel_) return;  // one panel at a time
  QWidget* window = playerView_ ? playerView_->window() : nullptr;
  auto* panel = new platform::SaveDialog(window);
  auto* accessory = new ZRSavePanelAccessoryView(QRect(0, 0, 400, 40), panel);
  accessory->setSavePanel(panel);
  panel->setAccessory(accessory, accessory->fileTypePopupButton());
  ZRRecordSetting* settings = ZRRecordSetting::sharedInstance();
  const QString folder = settings->lastSavePath();
  panel->openIn(folder);
  panel->setProposedName(recordstring::saveFileNameForPath(folder, isHighResolution) + "." +
                         accessory->fileTypePopupButton()->currentText());
  savePanel_ = panel;
  QPointer<ZRPlayerViewController> weak(this);
  connect(panel, &QFileDialog::finished, this, [weak, panel, isHighResolution](int result) {
    // The panel is the sender of this signal, so it is deleted from the event loop and not here.
    panel->deleteLater();
    if (!weak || result != QDialog::Accepted) return;
    const QList<QUrl> urls = panel->selectedUrls();
    if (urls.isEmpty()) return;
    // The folder the file went to, also when a path was typed.
    ZRRecordSetting::sharedInstance()->setLastSavePath(QFileInfo(urls.first().toLocalFile()).absolutePath());
    weak->exportToURL(urls.first(), isHighResolution);
  });
  panel->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
  panel->open();
}

// Each save counts two events, one by resolution and format and one by format alone. The suffix is
// compared in capitals, and whatever is neither GIF nor MOV counts as MP4.
void ZRPlayerViewController::exportToURL(const QUrl& url, bool isHighResolution) {
  const QString extension = QFileInfo(url.path()).suffix().toUpper();
  if (extension == "GIF") {
    count(isHighResolution ? "ZR_HD_Save_Gif_Count" : "ZR_Normal_Save_Gif_Count");
    count("ZR_Trim_Save_Gif_Count");
  } else if (extension == "MOV") {
    count(isHighResolution ? "ZR_HD_Save_Mov_Count" : "ZR_Normal_Save_Mov_Count");
    count("ZR_Trim_Save_Mov_Count");
  } else {
    count(isHighResolution ? "ZR_HD_Save_Mp4_Count" : "ZR_Normal_Save_Mp4_Count");
    count("ZR_Trim_Save_Mp4_Count");
  }
  startExport(false, url, isHighResolution);
}

void ZRPlayerViewController::startExport(bool copyToPasteboard, const QUrl& url, bool isHighResolution) {
  closeExport();
  // A start and a length, not two ends: trims at 2 s and 7 s give {2, 5}.
  const ZRTimeRange range{lowerTrimTime_, upperTrimTime_ - lowerTrimTime_};
  export_ = std::make_unique<ZRExportWaitingWindowController>(asset(), copyToPasteboard, url, !isHighResolution,
                                                              range, this);
  exportEnd_ = ExportEnd::Running;
  // The picture stays still under the sheet: the export gets the decoder's memory meanwhile.
  // A failed or cancelled one gives it back at once: Escape hides the sheet seconds before
  // its end.
  if (player_) player_->setDecodingSuspended(true);
  QPointer<ZRPlayerViewController> weak(this);
  export_->setStoppingHandler([weak] {
    if (weak) weak->exportStopped();
  });
  ZRExportWaitingWindowController* controller = export_.get();
  // By the time this runs the export may have been closed or replaced, so the controller pointer
  // is used only if it is still the current one. The sheet begins before the export starts, so its
  // end handler is in place by then.
  platform::dispatch::async([weak, controller] {
    if (!weak || weak->export_.get() != controller) return;
    QWidget* window = weak->playerView_ ? weak->playerView_->window() : nullptr;
    controller->beginSheet(window, [weak, controller](int) {
      if (!weak || weak->export_.get() != controller) return;
      if (controller->window()) controller->window()->hide();
      // A finished export closes the player (and with it the raw movie); a failed or
      // cancelled one keeps both, so the recording can be exported again.
      if (weak->exportEnd_ == ExportEnd::Succeeded) {
        if (weak->playerView_ && weak->playerView_->window()) weak->playerView_->window()->close();
      }
    });
    controller->startExport();
  });
}

// Running and Failed both resume decoding, and so does a success when no view is left to close.
void ZRPlayerViewController::exportStopped() {
  // A finished export closes the player's window at the sheet's end; otherwise it plays on.
  const bool closing = exportEnd_ == ExportEnd::Succeeded && playerView_ && playerView_->window();
  if (player_ && !closing) player_->setDecodingSuspended(false);
}

void ZRPlayerViewController::didFinishSavingToPath(const QString& path, bool copyToPasteboard,
                                                   const std::optional<ZRError>& error) {
  // Set before anything else here, because exportStopped and the sheet's end handler read it to
  // choose between closing and playing on.
  exportEnd_ = error ? ExportEnd::Failed : ExportEnd::Succeeded;
  if (error && playerView_) {
    QMessageBox* box = zrFailureMessage("ExportFailed", *error, playerView_->window());
    box->setObjectName("ZRExportFailure");
    // open() does not wait for an answer, so the delegate below is told at once.
    box->open();
  }
  if (delegateObject_ && delegate_) delegate_->didFinishSavingToPath(path, copyToPasteboard, error);
}

// Stops the old player but does not destroy it. The observer's id is zeroed so that it is not
// removed a second time, and the transport is refreshed even when there was no player.
void ZRPlayerViewController::forceClean() {
  if (player_) {
    player_->setRate(0);
    if (timeObserver_) player_->removeTimeObserver(timeObserver_);
    timeObserver_ = 0;
    if (!assetURL_.isEmpty()) platform::inuse::remove(assetURL_.toLocalFile());
  }
  if (ZRTransport* t = transport()) t->refreshStatus();
}
