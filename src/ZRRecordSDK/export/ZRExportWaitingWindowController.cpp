/*
 * Runs one export on a worker thread while a modal window shows its progress, and brings each
 * outcome back to the main thread through posted calls that check the controller still exists.
 * startExport launches runExport, whose gate blocks the worker until nameOutput has named the
 * output or dropNaming has refused it. The result then goes through finish to the delegate and on
 * to closeAndRelase, which a cancel reaches directly. The namespace-level animation slot is shared
 * by all controllers, so code here checks which bar holds it before stopping it.
 */
#include "export/ZRExportWaitingWindowController.h"

#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "Statistic/ZRStatisticManager.h"
#include "flow/StringRecord.h"
#include "flow/ZRLocalizedStrings.h"
#include "flow/ZRRecordSetting.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Folders.h"
#include "platform/graphics/WorkerPool.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/WindowShape.h"

namespace {

// The bar counts in whole steps, so a fraction of 0.25 is stored as 2500.
constexpr int kBarRange = 10000;
// Both delays, in seconds, count from the same moment in closeAndRelase, not one after the other.
double g_stopAnimationDelay = 1.0;
double g_endSheetDelay = 2.0;

// The one animation slot shared by every progress bar.
QPointer<QVariantAnimation> g_animation;
double g_animationNewValue = 0;
QPointer<QProgressBar> g_animationBar;

void setBarValue(QProgressBar* bar, double value) {
  if (bar) bar->setValue(int(std::lround(std::clamp(value, 0.0, 1.0) * kBarRange)));
}

// The slot is emptied before stop(), and the object goes through deleteLater because this can be
// called from the animation's own valueChanged signal, where deleting it at once would pull it
// from under its caller.
void stopSlot(bool jumpToEnd) {
  if (!g_animation) return;
  QVariantAnimation* animation = g_animation;
  g_animation = nullptr;
  animation->stop();
  animation->deleteLater();
  if (jumpToEnd) setBarValue(g_animationBar, g_animationNewValue);
}

}  // namespace

namespace progressanimation {

// With the bar at 0.2 on its way to 0.4, a new value of 0.6 first jumps it to 0.4, then moves it
// to 0.6 over one second, passing 0.5 halfway.
void animateToDoubleValue(QProgressBar* indicator, double value) {
  stopSlot(true);
  if (!indicator) return;
  // Read after stopSlot, which may just have moved this very bar to the end of its last step.
  const double initial = doubleValue(indicator);
  // As a child of the bar the animation dies with it, and the QPointer slot then turns null by
  // itself.
  auto* animation = new QVariantAnimation(indicator);
  animation->setDuration(1000);
  animation->setEasingCurve(QEasingCurve::Linear);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  QPointer<QProgressBar> bar(indicator);
  QObject::connect(animation, &QVariantAnimation::valueChanged, indicator, [bar, initial, value](const QVariant& v) {
    const double progress = v.toDouble();
    setBarValue(bar, initial + progress * (value - initial));
    if (progress >= 1.0) stopSlot(false);
  });
  g_animation = animation;
  g_animationNewValue = value;
  g_animationBar = indicator;
  animation->start();
}

double doubleValue(const QProgressBar* indicator) {
  return indicator ? double(indicator->value()) / kBarRange : 0;
}

}  // namespace progressanimation

ZRExportWaitingWindow::ZRExportWaitingWindow(QWidget* parent) : QDialog(parent, kFlags) {}

void ZRExportWaitingWindow::hangFrom(const QWidget* parent) {
  if (!parent) return;
  // The width must be settled before centring: a 400 wide window over an 800 wide parent at x 100
  // lands at x 300.
  adjustSize();
  const QRect over(parent->mapToGlobal(QPoint(0, 0)), parent->size());
  move(over.x() + (over.width() - width()) / 2, over.y());
}

void ZRExportWaitingWindow::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  platform::drawLightPanelEdge(painter, QRectF(rect()));
}

// A delegate is only called if it is also a QObject: the cast feeds a QPointer that turns null
// when the delegate is deleted, and finish tests that before using the plain pointer.
ZRExportWaitingWindowController::ZRExportWaitingWindowController(std::shared_ptr<const ZRAsset> asset,
                                                                 bool copyToPasteboard, const QUrl& outputURL,
                                                                 bool compress, const ZRTimeRange& range,
                                                                 ZRExportWaitingWindowControllerDelegate* delegate)
    : asset_(std::move(asset)),
      copyToPasteboard_(copyToPasteboard),
      outputURL_(outputURL),
      compress_(compress),
      timeRange_(range),
      delegateObject_(dynamic_cast<QObject*>(delegate)),
      delegate_(delegate) {
  window_ = new ZRExportWaitingWindow(nullptr);
  window_->setAttribute(Qt::WA_DeleteOnClose, false);
  // Untitled, the window manager would show the program's English name.
  window_->setWindowTitle(ZRRecordSetting::sharedInstance()->playWindowTitle());
  auto* layout = new QVBoxLayout(window_);
  tipLabel_ = new QLabel(window_);
  QFont font = tipLabel_->font();
  font.setPixelSize(14);
  tipLabel_->setFont(font);
  tipLabel_->setText(copyToPasteboard_
                         ? zrLocalizedString("ConvertingAndCopy%@").replace("%@", zrLocalizedString("downloadPath"))
                         : zrLocalizedString("Converting"));
  indicator_ = new QProgressBar(window_);
  indicator_->setRange(0, kBarRange);
  indicator_->setTextVisible(false);
  indicator_->setMinimumWidth(320);
  cancleButton_ = new QPushButton(zrLocalizedString("Cancel"), window_);
  layout->addWidget(tipLabel_);
  layout->addWidget(indicator_);
  layout->addWidget(cancleButton_, 0, Qt::AlignRight);
  QObject::connect(cancleButton_, &QPushButton::clicked, this, [this] { cancelExport(); });
  // Escape or the window manager's close button act as Cancel.
  QObject::connect(window_, &QDialog::rejected, this, [this] {
    if (!closing_) cancelExport();
  });
}

ZRExportWaitingWindowController::~ZRExportWaitingWindowController() {
  // The order matters. The flag stops a worker that has yet to reach the gate, and dropNaming
  // frees one already waiting there; without it join() would block the main thread while the
  // worker waits for that same thread.
  cancelled_->store(true);
  dropNaming();
  if (thread_.joinable()) thread_.join();
  // No jump to the end here, and the slot is released before the window takes the bar with it.
  if (g_animationBar == indicator_) stopSlot(false);
  delete window_.data();
}

void ZRExportWaitingWindowController::setCloseDelaysForTesting(double stopAnimation, double endSheet) {
  g_stopAnimationDelay = stopAnimation;
  g_endSheetDelay = endSheet;
}

void ZRExportWaitingWindowController::beginSheet(QWidget* parent, std::function<void(int)> completionHandler) {
  sheetHandler_ = std::move(completionHandler);
  setBarValue(indicator_, 0);
  // The flags are passed again because setParent without them would turn the dialog into a plain
  // child widget. It also hides the window, so show() has to come later.
  window_->setParent(parent, ZRExportWaitingWindow::kFlags);
  window_->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  window_->hangFrom(parent);
  window_->show();
}

void ZRExportWaitingWindowController::startExport() {
  // The thread stays joinable until the destructor joins it, so a controller runs one export at
  // most, even after that export has ended.
  if (thread_.joinable() || closing_) return;
  thread_ = std::thread([this] { runExport(); });
}

void ZRExportWaitingWindowController::runExport() {
  // Fields read here never change after construction; the destructor waits for this thread.
  QPointer<QObject> weak(this);
  const ZRCancelFlag cancelled = cancelled_;
  auto progress = [this](float value) { setProgress(value); };
  QUrl output = outputURL_;
  if (copyToPasteboard_) {
    const QString folder = platform::folders::downloads();
    const QString name = recordstring::saveFileNameForPath(folder, !compress_);
    output = QUrl::fromLocalFile(QString("%1/%2").arg(folder, name) + ".mp4");
  }
  if (!asset_) {
    const ZRError error = zrExportError("the recording could not be read");
    platform::dispatch::async([weak, error] {
      if (weak) static_cast<ZRExportWaitingWindowController*>(weak.data())->finish({}, error, {});
    });
    return;
  }
  // The exporter gets this variable's address and may change it; completion reads it when called,
  // not when created.
  QUrl written = output;
  // Captures locals by reference, so it must be called before exportAsset returns.
  auto completion = [&](const std::optional<ZRError>& error) {
    // A file that took its name is reported whatever came after: the sheet showed it done.
    if (error && cancelled->load()) return;
    const QUrl pasteboardURL = copyToPasteboard_ && !error ? written : QUrl();
    QString path;
    if (!error) path = copyToPasteboard_ ? QFileInfo(written.toLocalFile()).canonicalFilePath() : written.toString();
    platform::dispatch::async([weak, path, error, pasteboardURL] {
      if (weak) static_cast<ZRExportWaitingWindowController*>(weak.data())->finish(path, error, pasteboardURL);
    });
  };
  // The output takes its name on the main thread, where Cancel is pressed: a press that comes
  // first leaves no file, and once the file is there the bar is full and Cancel is done with.
  auto gate = [this, weak, cancelled](const std::function<int()>& takeName) {
    std::unique_lock lock(namingMutex_);
    // Tested under the lock. A cancel sets the flag before dropNaming takes this lock, so it is
    // either seen here or finds Asked and drops it; no order leaves the worker waiting forever.
    if (cancelled->load()) return;
    naming_ = Naming::Asked;
    // Borrowed from the exporter's call, and valid because this thread stays in the wait until the
    // main thread is done with it.
    takeName_ = &takeName;
    platform::dispatch::async([weak] {
      if (weak) static_cast<ZRExportWaitingWindowController*>(weak.data())->nameOutput();
    });
    // Waiting releases the mutex, which nameOutput needs. Both Done and Dropped end the wait.
    namingChanged_.wait(lock, [this] { return naming_ != Naming::Asked; });
    takeName_ = nullptr;
  };
  ZRExportManager::sharedInstance()->exportAsset(*asset_, output, compress_, timeRange_, progress, completion,
                                                 cancelled, gate, &written);
  // The encoder's threads leave what they freed in their own heaps, hundreds of MiB at 1080p
  // and about a gigabyte at 4K: back to the system with it, rather than a tray program that
  // keeps it after the player has closed.
  platform::workerpool::releaseFreedMemory();
}

void ZRExportWaitingWindowController::nameOutput() {
  {
    std::lock_guard lock(namingMutex_);
    if (naming_ != Naming::Asked) return;  // cancelled first
    // Called with the lock held, so the worker cannot leave the gate and invalidate the function
    // while it runs.
    const int failed = (*takeName_)();
    // Done means the attempt was made, even if it failed. A failure leaves named_ false, so Cancel
    // still works.
    naming_ = Naming::Done;
    if (!failed) {
      named_ = true;
      // A step still running would overwrite the full bar with a lower value at its next tick.
      if (g_animationBar == indicator_) stopSlot(false);
      setBarValue(indicator_, 1.0);
      cancleButton_->setEnabled(false);
    }
  }
  namingChanged_.notify_all();
}

void ZRExportWaitingWindowController::dropNaming() {
  {
    std::lock_guard lock(namingMutex_);
    // Only a pending request changes; a name already taken stays Done.
    if (naming_ == Naming::Asked) naming_ = Naming::Dropped;
  }
  namingChanged_.notify_all();
}

void ZRExportWaitingWindowController::finish(const QString& path, const std::optional<ZRError>& error,
                                             const QUrl& pasteboardURL) {
  // A cancelled export without a named output ends silently: no clipboard change and no delegate
  // call, as closeAndRelase has already run.
  if (cancelled_->load() && !named_) return;
  if (copyToPasteboard_) {
    setProgress(1.0f);
    if (!error) {
      platform::Pasteboard* pasteboard = platform::Pasteboard::generalPasteboard();
      pasteboard->clearContents();
      pasteboard->writeFileURLs({pasteboardURL});
    }
  }
  if (delegateObject_ && delegate_) delegate_->didFinishSavingToPath(path, copyToPasteboard_, error);
  closeAndRelase();
}

void ZRExportWaitingWindowController::setProgress(float progress) {
  QPointer<QObject> weak(this);
  platform::dispatch::async([weak, progress] {
    if (!weak) return;
    auto* self = static_cast<ZRExportWaitingWindowController*>(weak.data());
    // Steps posted before the naming can still arrive after it and would pull the bar back.
    if (self->named_) return;  // the bar is full
    progressanimation::animateToDoubleValue(self->indicator_, progress);
  });
}

void ZRExportWaitingWindowController::closeAndRelase() {
  // Reached both from cancelExport and from finish; the first call wins, so the closing steps are
  // scheduled once.
  if (closing_) return;
  closing_ = true;
  cancelled_->store(true);
  dropNaming();
  // Nothing is left to call off.
  cancleButton_->setEnabled(false);
  // Moved out before the call, so it cannot be called a second time.
  if (auto stopping = std::move(stoppingHandler_)) stopping();
  QPointer<QObject> weak(this);
  // With the default delays the bar reaches its end after one second and stays there for another
  // before the sheet goes. The slot is left alone if another bar has taken it meanwhile.
  platform::dispatch::after(g_stopAnimationDelay, [weak] {
    if (weak && g_animationBar == static_cast<ZRExportWaitingWindowController*>(weak.data())->indicator_)
      stopSlot(true);
  });
  platform::dispatch::after(g_endSheetDelay, [weak] {
    if (weak) static_cast<ZRExportWaitingWindowController*>(weak.data())->endSheet(1);
  });
}

void ZRExportWaitingWindowController::endSheet(int code) {
  if (sheetEnded_) return;
  sheetEnded_ = true;
  if (g_animationBar == indicator_) stopSlot(true);
  if (window_) window_->hide();
  if (sheetHandler_) {
    // The handler may destroy this controller and its members, so it runs from a local copy, and
    // nothing after it touches the object.
    auto handler = std::move(sheetHandler_);
    handler(code);  // may drop this controller
  }
}

void ZRExportWaitingWindowController::cancelExport() {
  // Once the export has ended, or was called off already, there is nothing to cancel.
  if (closing_ || named_) return;
  // Counted after the guard, so presses that come too late are not recorded.
  ZRStatisticManager::defaultStatisticManager()->statisticEvent("ZR_Trim_Save_Cancel_Count");
  closeAndRelase();
}
