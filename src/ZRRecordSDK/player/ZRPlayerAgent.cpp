#include "player/ZRPlayerAgent.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <mutex>

#include "flow/ZRRecordSetting.h"
#include "platform/foundation/Dispatch.h"
#include "platform/graphics/WorkerPool.h"
#include "platform/ui/Screen.h"
#include "player/ZRPlayerOverlayViewController.h"
#include "select/ZROverlayWindows.h"

namespace {
// How long a movie may take to open before its window shows without it.
constexpr int kShowAnywayMs = 1000;
std::mutex g_mutex;
ZRPlayerAgent* g_agent = nullptr;
}  // namespace

ZRPlayerWindow::ZRPlayerWindow() : QWidget(nullptr, Qt::Window) {
  setMinimumSize(500, 400);
  setAttribute(Qt::WA_DeleteOnClose);
}

void ZRPlayerWindow::closeEvent(QCloseEvent* event) {
  if (willClose) {
    auto handler = std::move(willClose);
    handler();
  }
  QWidget::closeEvent(event);
}

void ZRPlayerWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (didResize) didResize();
}

ZRPlayerWindowController::ZRPlayerWindowController(const platform::Screen& screen) {
  window_ = new ZRPlayerWindow();
  window_->setWindowTitle(ZRRecordSetting::sharedInstance()->playWindowTitle());
  if (screen.qscreen()) window_->setScreen(screen.qscreen());
  window_->willClose = [this] { windowWillClose(); };
  window_->didResize = [this] { windowDidResize(); };
}

ZRPlayerWindowController::~ZRPlayerWindowController() {
  if (window_) {
    window_->willClose = nullptr;
    window_->didResize = nullptr;
  }
  overlayViewController_.reset();
  playerViewController_.reset();
  delete window_.data();
}

void ZRPlayerWindowController::setDelegate(ZRPlayerWindowControllerDelegate* delegate) {
  delegateObject_ = dynamic_cast<QObject*>(delegate);
  delegate_ = delegateObject_ ? delegate : nullptr;
}

void ZRPlayerWindowController::setVideoFileURL(const QUrl& url) {
  if (!playerViewController_) {
    playerViewController_ = std::make_unique<ZRPlayerViewController>();
    playerViewController_->setDelegate(this);
  }
  if (!overlayViewController_) overlayViewController_ = std::make_unique<ZRPlayerOverlayViewController>();
  playerViewController_->setAssetURL(url);
  playerViewController_->setTransport(overlayViewController_.get());
  overlayViewController_->setDelegate(playerViewController_.get());
  window_->resize(640, 524);
  playerViewController_->view()->setParent(window_);
  overlayViewController_->view()->setParent(window_);
  windowDidResize();
  playerViewController_->playerView()->sizeFramesForLayout();
  playerViewController_->view()->show();
  overlayViewController_->view()->show();
  overlayViewController_->view()->raise();
  // The window shows once the movie's first frame and times are known, so it never shows an
  // empty picture with times that are not the movie's. One slow to open gets its window after
  // a moment all the same, its times blank until they are known.
  const quint64 load = ++loads_;
  QPointer<ZRPlayerWindowController> weak(this);
  playerViewController_->setLoadedHandler([weak, load] {
    if (weak) weak->showWindow(load);
  });
  QTimer::singleShot(kShowAnywayMs, this, [this, load] { showWindow(load); });
}

void ZRPlayerWindowController::showWindow(quint64 load) {
  if (!window_ || load != loads_ || shownLoad_ == load) return;
  shownLoad_ = load;
  // Unmapped or minimised from outside, the window still counts as shown to Qt, which would
  // then not map it again.
  if (window_->isVisible() && ZROverlayWindows::nativeState(window_) != ZROverlayWindows::NativeState::Shown)
    window_->hide();
  platform::showCentredInFront(window_);
}

void ZRPlayerWindowController::windowDidResize() {
  if (!window_) return;
  const int w = window_->width(), h = window_->height();
  if (overlayViewController_) overlayViewController_->view()->setGeometry(0, h - 64, w, 64);
  if (playerViewController_ && playerViewController_->view())
    playerViewController_->view()->setGeometry(0, 0, w, h - 64);
}

void ZRPlayerWindowController::windowWillClose() {
  if (playerViewController_) playerViewController_->forceClean();
}

void ZRPlayerWindowController::didFinishSavingToPath(const QString& path, bool copyToPasteboard,
                                                     const std::optional<ZRError>& error) {
  if (delegateObject_ && delegate_) delegate_->didFinishSavingToPath(path, copyToPasteboard, error);
}

ZRPlayerAgent* ZRPlayerAgent::sharedInstance() {
  std::lock_guard lock(g_mutex);
  if (!g_agent) g_agent = new ZRPlayerAgent();
  return g_agent;
}

ZRPlayerAgent* ZRPlayerAgent::existingInstance() {
  std::lock_guard lock(g_mutex);
  return g_agent;
}

void ZRPlayerAgent::forceClean() {
  ZRPlayerAgent* agent = existingInstance();
  if (!agent) return;
  if (agent->playWindowController_ && agent->playWindowController_->window())
    agent->playWindowController_->window()->close();  // drops the agent through windowWillClose
  agent->drop();
}

ZRPlayerAgent::~ZRPlayerAgent() {
  // The player's window and frames went just before us, the export's threads earlier: what
  // they freed sits in heaps that keep it until given back, up to hundreds of MiB after a 4K
  // recording. Off the main thread, since giving back that much takes a while.
  platform::workerpool::async(&platform::workerpool::releaseFreedMemory);
}

void ZRPlayerAgent::drop() {
  {
    std::lock_guard lock(g_mutex);
    if (g_agent == this) g_agent = nullptr;
  }
  deleteLater();
}

void ZRPlayerAgent::setDelegate(ZRPlayerAgentDelegate* delegate) {
  delegateObject_ = dynamic_cast<QObject*>(delegate);
  delegate_ = delegateObject_ ? delegate : nullptr;
}

void ZRPlayerAgent::playVideoWithURL(const QUrl& fileURL, const platform::Screen& screen) {
  QPointer<ZRPlayerAgent> weak(this);
  platform::dispatch::async([weak, fileURL, screen] {
    if (!weak) return;
    // A window another client destroyed never closed: its movie goes as with a close, and
    // the new movie gets a window of its own.
    if (weak->playWindowController_ &&
        ZROverlayWindows::nativeState(weak->playWindowController_->window()) == ZROverlayWindows::NativeState::Gone) {
      weak->playWindowController_->windowWillClose();
      weak->playWindowController_.release()->deleteLater();
    }
    if (!weak->playWindowController_) {
      weak->playWindowController_ = std::make_unique<ZRPlayerWindowController>(screen);
      weak->playWindowController_->setDelegate(weak.data());
      ZRPlayerWindow* window = weak->playWindowController_->window();
      auto controllerClose = std::move(window->willClose);
      window->willClose = [weak, controllerClose] {
        if (controllerClose) controllerClose();
        if (weak) weak->windowWillClose();
      };
    }
    weak->playWindowController_->setVideoFileURL(fileURL);
  });
}

void ZRPlayerAgent::playVideoForParloWithURL(const QUrl& fileURL, const platform::Screen& screen,
                                             const std::shared_ptr<const ZRParloSessionInfo>& session) {
  sendSession_ = session;
  playVideoWithURL(fileURL, screen);
}

void ZRPlayerAgent::windowWillClose() {
  // The window controller goes on a later turn: its window is still closing.
  if (playWindowController_) playWindowController_.release()->deleteLater();
  sendSession_.reset();
  drop();
}

void ZRPlayerAgent::didFinishSavingToPath(const QString& path, bool copyToPasteboard,
                                          const std::optional<ZRError>& error) {
  if (!delegateObject_ || !delegate_) return;
  if (copyToPasteboard && sendSession_ && sendSession_->isParloRequest())
    delegate_->didFinishExportingWithParloSession(sendSession_, path, copyToPasteboard, error);
  else
    delegate_->didFinishExportingWithSavePath(path, copyToPasteboard, error);
}
