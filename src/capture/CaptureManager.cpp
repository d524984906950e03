#include "capture/CaptureManager.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <cstdio>
#include <mutex>

#include "Base/Util/DiscardLog.h"
#include "Base/Util/ImageCapture.h"
#include "Base/Util/StringCapture.h"
#include "capture/CLogicCoordinate.h"
#include "capture/CaptureEnds.h"
#include "capture/CaptureTrace.h"
#include "capture/CaptureView.h"
#include "capture/CaptureWindow.h"
#include "capture/WindowSnapshot.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/ui/KeyCodes.h"
#include "platform/x11/Desktop.h"
#include "settings/Setting.h"

namespace {

constexpr double kPromptSeconds = 5.0;
// The window list starts after the overlay's first paint, or after this long without one.
constexpr double kWindowListLatest = 1.0;

std::mutex instanceMutex;
CaptureManager* instance = nullptr;

// A capture neither written to a file nor copied lives only in the editor.
void toast(const QString& text, bool success) {
  if (CaptureEnds* ends = CaptureEnds::current()) ends->toast(text, success);
}

bool keptOnlyInTheEditor(unsigned saveType) { return !(saveType & (SaveTypeSaveToFile | SaveTypeCopyToClipboard)); }

// The kinds that wait for the user's pointer.
bool isInteractive(unsigned type) {
  return type == CaptureTypeArea || type == CaptureTypeWindow || type == CaptureTypeScroll;
}

bool isCaptureType(unsigned type) {
  switch (type) {
    case CaptureTypeArea:
    case CaptureTypeWindow:
    case CaptureTypeFullScreen:
    case CaptureTypeTimed:
    case CaptureTypeScroll:
      return true;
    default:
      return false;
  }
}

}  // namespace

void CaptureManager::WindowDeleter::operator()(CaptureWindow* window) const {
  // The overlay may be inside one of its own event handlers: take it off the screen now,
  // free it on the next loop turn.
  window->orderOut();
  window->deleteLater();
}

CaptureManager* CaptureManager::sharedInstance() {
  std::lock_guard lock(instanceMutex);
  if (!instance) instance = new CaptureManager;
  return instance;
}

CaptureManager* CaptureManager::currentInstance() {
  std::lock_guard lock(instanceMutex);
  return instance;
}

void CaptureManager::resetSharedInstanceForTesting() {
  if (CaptureManager* c = currentInstance()) {
    c->resetCaptureManager();
    c->dropSharedInstance();
  }
}

CaptureManager::CaptureManager() = default;

CaptureManager::~CaptureManager() {
  platform::NotificationCenter::defaultCenter()->removeObservers(this);
  if (timer_) timer_->invalidate();
  if (hold_) hold_->release();
}

void CaptureManager::dropSharedInstance() {
  {
    std::lock_guard lock(instanceMutex);
    if (instance == this) instance = nullptr;
  }
  // A repeated notification must not reach a coordinator that has ended.
  platform::NotificationCenter::defaultCenter()->removeObservers(this);
  deleteLater();
}

void CaptureManager::observe(const char* name, void (CaptureManager::*method)()) {
  platform::NotificationCenter::defaultCenter()->addObserver(
      this, QString::fromLatin1(name), [this, method](const platform::Notification&) { (this->*method)(); });
}

bool CaptureManager::captureWithType(unsigned type) {
  CaptureTrace::begin("capture requested");
  if (isCapturing_ && !timer_) {
    DiscardLog("a capture is already running");
    return false;
  }
  if (!isCaptureType(type)) {
    DiscardLog("no capture of type %u", type);
    return false;
  }
  platform::Desktop& desktop = platform::Desktop::current();
  // Rather than a black picture, or an overlay with nowhere to show (no capture could ever
  // start again after it): say so.
  if (!desktop.isAvailable() || desktop.displays().isEmpty()) {
    const QString why = desktop.isAvailable() ? QStringLiteral("no display is active") : desktop.errorString();
    std::fprintf(stderr, "kavro: cannot capture the screen: %s\n", qPrintable(why));
    toast(QStringLiteral("无法截取屏幕"), false);
    return false;
  }
  if (isCapturing_ && timer_) resetCaptureManager();
  isCapturing_ = true;
  type_ = type;
  // The pointer and keyboard are the user's selection from now on, before anything else
  // (a press meanwhile starts the selection where it was pressed).
  if (isInteractive(type)) {
    earlyInput_.clear();
    hold_ = InputHold::take();
    QPointer<CaptureManager> self(this);
    if (hold_)
      hold_->deliverTo([self](const InputHold::Input& input) {
        if (self) self->holdInput(input);
      });
  }
  if (type == CaptureTypeTimed) {
    if (CaptureEnds* ends = CaptureEnds::current()) ends->showCountDown();
    observe("timercapturewillstartnotification", &CaptureManager::timerCaptureWillStart);
    observe("timercapturedidcancelled", &CaptureManager::onCancelCapture);
    return true;
  }
  openCaptureWindow();
  return true;
}

void CaptureManager::timerCaptureWillStart() {
  type_ = CaptureTypeFullScreen;
  QPointer<CaptureManager> self(this);
  platform::Scheduler::current().schedule(0, [self] {
    if (self && self->isCapturing_ && !self->captureWindow_ && !self->clearingScreen_) self->openCaptureWindow();
  });
}

void CaptureManager::openCaptureWindow() {
  // Menus, prompts and toasts of ours leave the screen before it is frozen. Meanwhile the
  // capture counts as running: another request is refused.
  clearingScreen_ = true;
  QPointer<CaptureManager> self(this);
  CaptureWindow::clearOwnWindowsFromScreen([self] {
    if (!self || !self->clearingScreen_) return;
    self->clearingScreen_ = false;
    if (self->isCapturing_ && currentInstance() == self) self->showCaptureWindow();
  });
}

void CaptureManager::showCaptureWindow() {
  int screen = CLogicCoordinate::mouseInScreen();
  const QRectF frame = CLogicCoordinate::frameWithScreen(screen >= 0 ? screen : 0);
  // A full-screen shot uses no window: it skips the window list and the window images. The
  // other kinds take them on a worker once the overlay has been painted: its requests would
  // otherwise compete with the overlay's own for the X server.
  captureWindow_.reset(CaptureWindow::initWithContentRect(frame, nullptr, this).release());
  if (!captureWindow_) {
    releaseHold();
    return;
  }
  if (type_ != CaptureTypeFullScreen) {
    std::shared_ptr<WindowSnapshot> snapshot = WindowSnapshot::takeWhenStarted();
    captureWindow_->captureView()->setWindowSnapshot(snapshot);
    captureWindow_->whenFirstPainted([snapshot] {
      CaptureTrace::mark("window list asked for");
      snapshot->start();
    });
    std::weak_ptr<WindowSnapshot> weak = snapshot;
    platform::Scheduler::current().schedule(kWindowListLatest, [weak] {
      if (auto s = weak.lock()) s->start();
    });
  }
  // A full-screen capture needs no interaction: it finishes without showing the overlay.
  if (type_ != CaptureTypeFullScreen) captureWindow_->makeKeyAndOrderFront();
  // The overlay's grabs (ours as well) have replaced the hold's.
  if (hold_) hold_->handOver();
  CaptureTrace::mark("overlay shown");
  captureWindow_->capture();
  // What the user did meanwhile, in order; it may end the capture.
  const std::vector<InputHold::Input> early = std::exchange(earlyInput_, {});
  bool pressed = false;
  for (const InputHold::Input& input : early) {
    if (!captureWindow_) return;
    pressed = pressed || input.kind == InputHold::Input::Press;
    captureWindow_->takeInput(input);
  }
  // A pointer already resting on a window gets its outline without having to move.
  if (captureWindow_ && !pressed && (type_ == CaptureTypeArea || type_ == CaptureTypeWindow))
    captureWindow_->captureView()->mouseMoved(CLogicCoordinate::mouseLocation());
}

void CaptureManager::holdInput(const InputHold::Input& input) {
  if (captureWindow_) {
    captureWindow_->takeInput(input);
    return;
  }
  if (input.kind == InputHold::Input::Key) {
    if (input.keyCode == platform::KeyCode::Escape && isCapturing_ && !timer_) onCancelCapture();
    return;
  }
  earlyInput_.push_back(input);
}

void CaptureManager::releaseHold() {
  earlyInput_.clear();
  if (!hold_) return;
  hold_->release();
  // Not inside its own event filter's call: freed on the next turn.
  platform::dispatch::async([hold = std::move(hold_)] {});
}

void CaptureManager::releaseCaptureWindow() {
  releaseHold();
  captureWindow_.reset();
  // The screen is frozen or the capture given up: our messages come back.
  CaptureWindow::returnOwnWindowsToScreen();
}

void CaptureManager::onCancelCapture() {
  isCapturing_ = false;
  clearingScreen_ = false;
  releaseCaptureWindow();
  dropSharedInstance();
}

void CaptureManager::onCaptureImpossible(const QString& why) {
  onCancelCapture();
  toast(why, false);
}

void CaptureManager::onImageTaken(const platform::Image& image) {
  // The encoders start before the overlay is taken down (a display-sized window, several
  // milliseconds at 4K, and a repaint of everything under it), before the shutter's player
  // is started and before the editor or the prompt is built: the file is what a capture
  // waits for.
  if (image.isNull()) return;
  const unsigned saveType = Setting::sharedInstance()->saveType();
  if (saveType & SaveTypeSaveToFile) saveImageWithDefaultSettings(image);
  if (saveType & SaveTypeCopyToClipboard) saveImageToClipboard(image);
}

void CaptureManager::onFinishCapture(const platform::Image& image) {
  captureImage_ = image;
  const unsigned saveType = Setting::sharedInstance()->saveType();
  releaseCaptureWindow();
  if (image.isNull()) {
    resetCaptureManager();
    dropSharedInstance();
    return;
  }
  CaptureEnds* ends = CaptureEnds::current();
  if ((saveType & SaveTypeOpenEditor) || (ends && ends->editorExists())) {
    if (ends) ends->editImage(image, keptOnlyInTheEditor(saveType));
    isCapturing_ = false;
    dropSharedInstance();
  } else {
    observe("enterintoeditnotification", &CaptureManager::spaceToEditNotification);
    observe("nottoeditnotification", &CaptureManager::notToEditNotification);
    QPointer<CaptureManager> self(this);
    timer_ = platform::Timer::scheduled(kPromptSeconds, false, [self](platform::Timer&) {
      if (self) self->timerFireMethod();
    });
    if (ends) ends->showSpaceToEdit();
  }
}

void CaptureManager::spaceToEditNotification() {
  const platform::Image image = captureImage_;
  if (timer_) releaseTimer();
  captureImage_ = {};
  isCapturing_ = false;
  dropSharedInstance();
  CaptureEnds* ends = CaptureEnds::current();
  if (!image.isNull() && ends) ends->editImage(image, keptOnlyInTheEditor(Setting::sharedInstance()->saveType()));
}

void CaptureManager::notToEditNotification() {
  resetCaptureManager();
  dropSharedInstance();
}

void CaptureManager::timerFireMethod() {
  releaseTimer();
  isCapturing_ = false;
  dropSharedInstance();
}

void CaptureManager::releaseTimer() {
  if (timer_) {
    timer_->invalidate();
    timer_.reset();
  }
  if (CaptureEnds* ends = CaptureEnds::current()) ends->closeSpaceToEdit();
}

void CaptureManager::resetCaptureManager() {
  releaseTimer();
  platform::NotificationCenter::defaultCenter()->removeObservers(this);
  captureImage_ = {};
  releaseCaptureWindow();
  isCapturing_ = clearingScreen_ = false;
}

void CaptureManager::saveImageWithDefaultSettings(const platform::Image& image) {
  Setting* setting = Setting::sharedInstance();
  const QString folder = setting->savePath();
  // No folder is no folder: not the root of the file system.
  if (folder.isEmpty()) {
    toast(ImageCapture::failureText(QStringLiteral("no folder to save to")), false);
    return;
  }
  const QString path = QStringLiteral("%1/%2").arg(folder, StringCapture::fileNameGenerator());
  // Never over an existing file: two captures in the same second get "-2", "-3"... The toast
  // comes when the file is complete; this coordinator may be gone by then.
  CaptureTrace::mark("save started");
  ImageCapture::saveToNewFileInBackground(image, path, setting->saveImageType(),
                                          [](const QString& written, const QString& error) {
                                            CaptureTrace::mark("file saved");
                                            if (!written.isEmpty())
                                              toast(QStringLiteral("保存文件到%1").arg(QFileInfo(written).dir().dirName()), true);
                                            else
                                              toast(ImageCapture::failureText(error), false);
                                          });
}

void CaptureManager::saveImageToClipboard(const platform::Image& image) {
  ImageCapture::saveToClipboardInBackground(image, [](bool copied) { DiscardLog("copied to the clipboard: %d", copied); });
}
