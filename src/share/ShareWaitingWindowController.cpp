/*
 * Covers an edit window with a dimmed child window whose panel shows an upload's progress ring and
 * then the QR code of its link. showInWindow() draws the code but keeps it hidden,
 * updateProgress() moves the ring, and showQRCodeWithQRString() confirms the upload and reveals
 * the code. The static calls work on one shared instance; only showInWindow() and sharedInstance()
 * create it, and the others do nothing without it. Every way of closing runs through
 * windowWillClose(), which cancels an unconfirmed upload and releases the instance.
 */
#include "share/ShareWaitingWindowController.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <mutex>
#include <utility>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/View.h"
#include "platform/ui/WindowShape.h"
#include "share/HVQREncoder.h"
#include "share/ImageShareController.h"
#include "share/QRContainerView.h"

// Q_INIT_RESOURCE must not be used inside a namespace, so this function stays at file scope.
static void initShareResources() { Q_INIT_RESOURCE(share); }

namespace {

// Guards the pointer below, not the object it points to.
std::mutex g_mutex;
ShareWaitingWindowController* g_instance = nullptr;

// Looks without creating, so a late progress report cannot bring up a new controller after the
// window has closed.
ShareWaitingWindowController* existing() {
  std::lock_guard lock(g_mutex);
  return g_instance;
}

// The cover: borderless, yet it takes the keyboard as the share's window.
class WaitingWindow : public platform::Window {
 public:
  WaitingWindow() : platform::Window(QRectF(0, 0, 400, 300), platform::WindowStyle::Borderless) {}
  bool canBecomeKeyWindow() const override { return true; }
};

// The alpha is 77: 0.3 * 255 is 76.5, and the added half rounds it up where the cast alone would
// cut it to 76.
const QColor kDim(0, 0, 0, int(0.3 * 255 + 0.5));

// Dims what lies under the window.
class CoverView : public platform::View {
 public:
  using platform::View::View;
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override { painter.fillRect(dirtyRect, kDim); }
};

// Without a compositor nothing blends the dimming over the edit window, which would show black:
// the cover shows the edit window's own picture, dimmed, instead.
class DimmedPicture : public QWidget {
 public:
  DimmedPicture(QWidget* parent, const QPixmap& picture) : QWidget(parent), picture_(picture) {
    // Clicks pass through to the cover, as they do when there is no picture.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("kavroShareDimmedPicture"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawPixmap(0, 0, picture_);
    p.fillRect(rect(), kDim);
  }

 private:
  QPixmap picture_;
};

void post(const char* name, platform::Window* window) {
  platform::NotificationCenter::defaultCenter()->post(QString::fromLatin1(name), QVariant::fromValue<QObject*>(window));
}

}  // namespace

ShareWaitingWindowController* ShareWaitingWindowController::sharedInstance() {
  std::lock_guard lock(g_mutex);
  // The constructor runs with the lock held, so nothing in it may call existing() or
  // sharedInstance(): the mutex is not recursive.
  if (!g_instance) g_instance = new ShareWaitingWindowController;
  return g_instance;
}

bool ShareWaitingWindowController::exist() { return existing() != nullptr; }

// The pointer is emptied at once, so exist() is false from here on and the next share gets a fresh
// instance. The deletion is deferred because windowWillClose() calls this from inside the very
// object being released.
void ShareWaitingWindowController::releaseSharedInstance() {
  ShareWaitingWindowController* old = nullptr;
  {
    std::lock_guard lock(g_mutex);
    std::swap(old, g_instance);
  }
  if (old) old->deleteLater();
}

// Deletes immediately, so it must not be called from one of the instance's own callbacks.
void ShareWaitingWindowController::resetSharedInstanceForTesting() {
  ShareWaitingWindowController* old = nullptr;
  {
    std::lock_guard lock(g_mutex);
    std::swap(old, g_instance);
  }
  delete old;
}

ShareWaitingWindowController::ShareWaitingWindowController() {
  initShareResources();
  window_ = new WaitingWindow;
  window_->setObjectName(QStringLiteral("kavroShareWaitingWindow"));
  window_->setContentView(new CoverView(QRectF(0, 0, 400, 300)));
  window_->setDelegate(this);
  windowDidLoad();
}

ShareWaitingWindowController::~ShareWaitingWindowController() {
  if (!window_) return;
  // The delegate is cleared first, so that detaching and hiding the window cannot call back into
  // an object being destroyed.
  window_->setDelegate(static_cast<platform::WindowDelegate*>(nullptr));
  if (window_->parentWindow()) window_->parentWindow()->removeChildWindow(window_);
  window_->hide();
  window_->deleteLater();
}

void ShareWaitingWindowController::windowDidLoad() {
  window_->setOpaque(false);
  window_->setBackgroundColor(Qt::transparent);
  window_->setHasShadow(false);

  QWidget* content = window_->contentView();
  containerView_ = new QRContainerView(content);
  containerView_->setObjectName(QStringLiteral("kavroShareContainer"));
  containerView_->resize(kContainerWidth, kContainerHeight);
  containerView_->setCornerRadius(10.0);
  containerView_->setupCloseButton();

  logoImageView_ = new QLabel(containerView_);
  logoImageView_->setGeometry((kContainerWidth - 28) / 2, 14, 28, 28);
  logoImageView_->setPixmap(QIcon(QStringLiteral(":/share/share_qr_logo.svg")).pixmap(28, 28));
  qrImageView_ = new QLabel(containerView_);
  qrImageView_->setObjectName(QStringLiteral("kavroShareQRCode"));
  qrImageView_->setGeometry((kContainerWidth - kQRDimension) / 2, 50, kQRDimension, kQRDimension);
  centerImageView_ = new QLabel(containerView_);
  centerImageView_->setGeometry((kContainerWidth - 40) / 2, 50 + (kQRDimension - 40) / 2, 40, 40);
  descriptionLabel_ = new QLabel(containerView_);
  descriptionLabel_->setObjectName(QStringLiteral("kavroShareHint"));
  descriptionLabel_->setGeometry(0, 262, kContainerWidth, 24);
  descriptionLabel_->setAlignment(Qt::AlignCenter);
  QPalette pal = descriptionLabel_->palette();
  pal.setColor(QPalette::WindowText, QColor(0x52, 0x55, 0x5a));
  descriptionLabel_->setPalette(pal);

  cancelButton_ = new QPushButton(QStringLiteral("取消"), containerView_);
  cancelButton_->setObjectName(QStringLiteral("kavroShareCancel"));
  cancelButton_->setGeometry((kContainerWidth - 80) / 2, 228, 80, 26);
  QPointer<platform::Window> window(window_);
  // The button only closes the window; windowWillClose() then decides whether the upload must be
  // cancelled. The guarded pointer covers a window that is already gone.
  QObject::connect(cancelButton_, &QPushButton::clicked, cancelButton_, [window] {
    if (window) window->close();
  });

  // The code's views exist from the start but stay hidden until showCode().
  qrImageView_->hide();
  logoImageView_->hide();
  centerImageView_->hide();
  showQRViewAnimated(false);
  initLoadingView();
}

// Centres the panel in the content view's present size, so it has to run again after the window's
// frame changes.
void ShareWaitingWindowController::showQRViewAnimated(bool) {
  const QSize w = window_->contentView()->size();
  containerView_->move((w.width() - kContainerWidth) / 2, (w.height() - kContainerHeight) / 2);
}

// The given origin counts from the bottom and Qt's from the top, so the ring's top is the panel's
// height less 75 and less the ring's own 100.
void ShareWaitingWindowController::initLoadingView() {
  // (85, 75, 100, 100) from the panel's lower left.
  loadingView_ = new UploadLoadingView(QRect(85, kContainerHeight - 75 - 100, 100, 100), containerView_);
  loadingView_->setObjectName(QStringLiteral("kavroShareRing"));
  loadingView_->setDelegate(this);
  loadingView_->setProgress(0);
}

void ShareWaitingWindowController::showInWindow(platform::Window* parent, const QString& text,
                                                ImageShareController* shareController) {
  if (!parent) return;
  ShareWaitingWindowController* c = sharedInstance();
  c->shareController_ = shareController;
  // The frame comes first: both the cover's picture and the panel's centring are worked out from
  // it.
  c->window_->setFrame(parent->frame(), true);
  c->coverWithoutCompositor(parent);
  c->showQRViewAnimated(false);
  // Drawn before the upload is confirmed, but not yet visible.
  c->setQrString(text);
  parent->addChildWindow(c->window_, platform::Window::Ordering::Above);
  c->window_->makeKeyAndOrderFront();
  c->superWindow_ = parent;
  // Tells the edit window's observers that it lost the keyboard; windowWillClose() posts the
  // counterpart.
  post(platform::WindowDidResignKeyNotification, parent);
}

void ShareWaitingWindowController::coverWithoutCompositor(platform::Window* parent) {
  // A picture from an earlier showing would otherwise stay under the new one.
  delete dimmedPicture_.data();
  if (platform::compositorRunning()) {
    window_->clearMask();
    return;
  }
  // The edit window's content area within the cover (which also spans its frame): the cover
  // keeps just that, so the window manager's frame stays as it is.
  const QRect under(parent->geometry().topLeft() - window_->geometry().topLeft(), parent->size());
  auto* picture = new DimmedPicture(window_->contentView(), parent->grab());
  // With the cover at (100, 100) and the content area at (105, 130), the picture lands at (5, 30).
  picture->setGeometry(under);
  // Added after the panel, the picture would lie on top of it and hide the ring and the buttons.
  picture->lower();
  picture->show();
  dimmedPicture_ = picture;
  window_->setMask(QRegion(under));
}

void ShareWaitingWindowController::updateProgress(float progress) {
  ShareWaitingWindowController* c = existing();
  // Once the ring is full, a late report must not pull it back or end its waiting state.
  if (!c || !c->loadingView_ || c->ringFull_) return;
  c->loadingView_->show();
  c->loadingView_->setProgress(progress);
}

// The call that confirms the upload: from here on, closing the window no longer cancels it. A null
// text is ignored and confirms nothing. The code appears at once, even if the ring has not filled.
void ShareWaitingWindowController::showQRCodeWithQRString(const QString& text) {
  ShareWaitingWindowController* c = existing();
  if (!c || text.isNull()) return;
  c->setQrString(text);
  c->confirmed_ = true;
  c->showCode();
}

// Closes through the window rather than deleting, so that windowWillClose() does the clean-up.
void ShareWaitingWindowController::closeAndRelase() {
  ShareWaitingWindowController* c = existing();
  if (c && c->window_) c->window_->close();
}

void ShareWaitingWindowController::setQrString(const QString& text) {
  // If the confirmed link equals the one from showInWindow(), the code is not encoded a second
  // time.
  if (text.isNull() || text == qrString_) return;
  updateQRImage(text);
  qrString_ = text;
}

void ShareWaitingWindowController::updateQRImage(const QString& text) {
  const platform::Image image =
      HVQREncoder::createQRImageForString(text, 0, kQRDimension, kQRBackground, kQRForeground);
  // A text too long for any symbol shows no code rather than an old one.
  qrImageView_->setPixmap(image.hasRepresentation() ? QPixmap::fromImage(image.qimage()) : QPixmap());
}

// A full ring does not prove that the store has the image. Unconfirmed, the ring switches to
// waiting and the code is left to showQRCodeWithQRString().
void ShareWaitingWindowController::animationDidFinish() {
  ringFull_ = true;
  if (confirmed_) return showCode();
  if (loadingView_) loadingView_->startWaiting();
  descriptionLabel_->setText(QStringLiteral("正在等待服务器确认…"));
}

void ShareWaitingWindowController::showCode() {
  if (loadingView_) {
    // The ring may be the caller, through animationDidFinish(), so it is detached and deleted
    // later, not on the spot. With the pointer nulled, a second showCode() skips this step.
    loadingView_->setDelegate(nullptr);
    loadingView_->hide();
    loadingView_->deleteLater();
    loadingView_ = nullptr;
  }
  ringFull_ = true;
  // A confirmed upload has nothing left to cancel; the panel's close button remains.
  cancelButton_->hide();
  qrImageView_->show();
  logoImageView_->show();
  descriptionLabel_->setText(QStringLiteral("扫描二维码以在其他设备显示"));
}

void ShareWaitingWindowController::windowWillClose(platform::Window*) {
  // Closed before the store's answer, the share is given up: the upload stops.
  if (shareController_) {
    // A confirmed share only frees the controller for the next one. cancelUpload() does that too,
    // and also stops the request and disowns its later reports.
    if (confirmed_) shareController_->setIsRunning(false);
    else shareController_->cancelUpload();
  }
  if (superWindow_) post(platform::WindowDidBecomeKeyNotification, superWindow_);
  // An instance already taken out of the shared pointer must not release its successor.
  if (existing() == this) releaseSharedInstance();
}
