/*
 * Runs the choice of what to record, with one overlay window per screen, each holding a selection
 * view, a still of the screen and a list of the windows on it. Starting queues the opening of the
 * overlays, can add the switch panels, and watches for screen or workspace changes that cancel the
 * flow. The parts speak through notifications: Esc or a right click posts a cancel, a finished
 * selection posts its display and rectangle, and the start of recording ends cancelling and lets
 * the stills go. Cleaning up retires the singleton at once, so deferred work must check that its
 * coordinator is still the current one.
 */
#include "select/ZRSelectManager.h"

#include <QDebug>
#include <QGuiApplication>
#include <mutex>

#include "ZRRecordSDK/ZRRecordSDK.h"
#include "flow/ZRRecordUtilities.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/WorkerPool.h"
#include "platform/ui/Application.h"
#include "platform/ui/Event.h"
#include "platform/ui/KeyCodes.h"
#include "platform/x11/Desktop.h"
#include "select/ZROverlayWindows.h"
#include "select/ZRSwitch.h"

namespace {

// Guards the g_instance pointer only; the coordinator's own state is not covered.
std::mutex g_mutex;
ZRSelectManager* g_instance = nullptr;

constexpr quint16 kEscape = 53;

}  // namespace

// --- panel ---------------------------------------------------------------------------------------

ZRSelectWindow::ZRSelectWindow(const QRectF& contentRect) : Window(contentRect, platform::WindowStyle::Borderless) {}

ZRSelectWindow::~ZRSelectWindow() { platform::NotificationCenter::defaultCenter()->removeObservers(this); }

ZRSelectWindow* ZRSelectWindow::captureWindowWithFrame(const QRectF& frame, const platform::Screen& screen) {
  if (screen.isNull()) return nullptr;
  // The frame is relative to the screen and is moved to the screen's origin here: (0, 0) on a
  // screen that starts at x = 1920 becomes (1920, 0).
  auto* w = new ZRSelectWindow(frame.translated(screen.frame().topLeft()));
  w->setLevel(platform::windowLevelForKey(9) + 2);  // the status level + 2
  w->setBackgroundColor(Qt::transparent);
  // Without a compositing manager the view paints the display's still instead.
  w->setOpaque(!ZROverlayWindows::translucencyAvailable());
  w->setHasShadow(false);
  // The window is released by closing it, so its holder calls close() and does not delete it.
  w->setReleasedWhenClosed(true);
  w->setAcceptsMouseMovedEvents(true);
  ZROverlayWindows::keepOutOfRecordings(w);
  QPointer<ZRSelectWindow> self(w);
  // Once recording starts, Esc and right clicks on this window no longer cancel.
  platform::NotificationCenter::defaultCenter()->addObserver(w, ZRNotificationStartRecord,
                                                             [self](const platform::Notification&) {
                                                               if (self) self->responseToCancel_ = false;
                                                             });
  return w;
}

void ZRSelectWindow::postRecordDidCancelNotification() {
  // The window goes along as the sender, so an observer can tell which overlay the cancel came
  // from.
  platform::NotificationCenter::defaultCenter()->post(QString::fromLatin1(ZRNotificationCancelRecord),
                                                      QVariant::fromValue<QObject*>(this));
}

bool ZRSelectWindow::performKeyEquivalent(const platform::Event& event) {
  if (event.keyCode() == kEscape && responseToCancel_) {
    postRecordDidCancelNotification();
    // True marks the key as handled, so it is not offered further and does not cancel a second
    // time through keyDown.
    return true;
  }
  return Window::performKeyEquivalent(event);
}

void ZRSelectWindow::keyDown(const platform::Event& event) {
  // Esc reaches key down when no view offered it as an equivalent first.
  if (event.keyCode() == kEscape && responseToCancel_) postRecordDidCancelNotification();
}

void ZRSelectWindow::rightMouseDown(const platform::Event& event) {
  // Observers of the cancel may destroy this window while the notification is being posted, so the
  // guard is tested before the base class is used.
  QPointer<ZRSelectWindow> self(this);
  if (responseToCancel_) postRecordDidCancelNotification();
  if (self) Window::rightMouseDown(event);
}

// --- window controller ---------------------------------------------------------------------------

std::unique_ptr<ZRSelectWindowController> ZRSelectWindowController::initWithFrame(const QRectF& frame,
                                                                                  const platform::Screen& screen) {
  if (screen.isNull()) return nullptr;
  std::unique_ptr<ZRSelectWindowController> c(new ZRSelectWindowController);
  // Has to come before the window list, which copies displayID_ into its entries.
  c->displayID_ = ZRRecordUtilities::displayIDofScreen(screen);
  c->scaleFactor_ = ZRRecordUtilities::isScreenHighResolution(screen) ? 2.0 : 1.0;
  // The list and the still are taken before this screen's overlay is created, so neither can
  // contain it.
  c->windowInfoArray_ = c->windowInfoArrayOfScreenFrame(screen.frame());
  c->screenImage_ = ZRRecordUtilities::imageOfScreen(screen);
  c->screenFrame_ = screen.frame();
  c->window_ = ZRSelectWindow::captureWindowWithFrame(frame, screen);
  c->selectViewController_ = std::make_unique<ZRSelectViewController>(frame, c->screenImage_);
  c->selectViewController_->setDelegate(c.get());
  ZRSelectView* view = c->selectViewController_->selectView();
  // A non-opaque window lets the live desktop show through, so its view gets an empty still. An
  // opaque one hides the desktop and needs the picture.
  if (!c->window_->isOpaque()) view->setScreenStill({});
  else view->setScreenStill(c->screenImage_);
  c->window_->setContentView(view);
  return c;
}

ZRSelectWindowController::~ZRSelectWindowController() {
  // The view controller has this object as its delegate, so it is dropped while this object is
  // still whole.
  selectViewController_.reset();
  if (window_) window_->close();
}

void ZRSelectWindowController::becomeActive() {
  if (!window_) return;
  platform::Application::activateIgnoringOtherApps(true);
  // The overlay needs to be the key window for Esc to reach it.
  window_->makeKeyAndOrderFront();
  window_->orderFrontRegardless();
}

QList<ZRSelectWindowInfo> ZRSelectWindowController::windowInfoArrayOfScreenFrame(const QRectF& s) const {
  platform::Desktop& desktop = platform::Desktop::current();
  if (!desktop.isAvailable()) return {};
  const QList<platform::Screen> screens = platform::Screen::screens();
  const double firstHeight = screens.isEmpty() ? 0 : screens.first().frame().height();
  const QString ownName = platform::appinfo::displayName();
  QList<ZRSelectWindowInfo> infos;
  for (const platform::WindowDescription& w : desktop.windowList()) {
    QRectF b = w.bounds;
    // Window bounds count y down from the top of the first screen, while screen frames count up.
    // With a first screen 1080 high, a window at y = 100 and 300 high moves to 1080 - 100 - 300 =
    // 680.
    b.moveTop(firstHeight - b.y() - b.height());
    // Windows that do not touch this screen are skipped. So is one that covers it exactly; the
    // Desktop entry below offers the same area.
    if (platform::rectIsEmpty(platform::intersectionRect(b, s)) || b == s) continue;
    if (w.layer < 0) continue;
    // Leaves out this application's own high windows, such as overlays already open on other
    // screens, which sit two above the status level. Its ordinary windows remain selectable.
    if (w.layer > platform::WindowLayer::Status && w.ownerName == ownName) continue;
    ZRSelectWindowInfo info;
    // Relative to this screen and not clipped to it: a window at x = 1900 on a screen that starts
    // at 1920 gets x = -20.
    info.windowFrame = QRectF(b.x() - s.x(), b.y() - s.y(), b.width(), b.height());
    info.windowID = w.windowID;
    info.pid = w.pid;
    info.name = w.ownerName;
    info.displayID = displayID_;
    infos << info;
  }
  // The whole screen is offered as a last entry, with an id and a pid that mark it as no real
  // window. It must stay last, since windowInfoAtPostion uses the final entry as its fallback.
  ZRSelectWindowInfo desktopEntry;
  desktopEntry.windowFrame = QRectF(0, 0, s.width(), s.height());
  desktopEntry.windowID = 0xffffffffu;
  desktopEntry.pid = -1;
  desktopEntry.level = -1;
  desktopEntry.name = QStringLiteral("Desktop");
  infos << desktopEntry;
  return infos;
}

std::optional<ZRSelectWindowInfo> ZRSelectWindowController::windowInfoAtPostion(const QPointF& point) {
  // Empty only when the desktop was not available as the list was made; otherwise there is at
  // least the Desktop entry.
  if (windowInfoArray_.isEmpty()) return std::nullopt;
  // The first hit wins, so where windows overlap the order of the desktop's window list decides.
  for (const ZRSelectWindowInfo& info : windowInfoArray_)
    if (platform::pointInRect(point, info.windowFrame)) return info;
  return windowInfoArray_.last();
}

void ZRSelectWindowController::captureDidFinishWithSelectedRect(const QRectF& rect) {
  QVariantMap info;
  info.insert(QString::fromLatin1(ZRSelectDiplayIDValue), QVariant::fromValue<quint32>(displayID_));
  info.insert(QString::fromLatin1(ZRSelectRectValue), rect);
  platform::NotificationCenter::defaultCenter()->post(QString::fromLatin1(ZRNotificationSelectDidFinish), QVariant(),
                                                      info);
}

// --- coordinator ---------------------------------------------------------------------------------

ZRSelectManager::ZRSelectManager() { screenCount_ = platform::Screen::screens().size(); }

ZRSelectManager::~ZRSelectManager() {
  // Some handlers capture this object as a bare pointer, so they are removed before the members
  // they use are destroyed.
  platform::NotificationCenter::defaultCenter()->removeObservers(this);
  switchManager_.reset();
  windowControllers_.clear();
}

ZRSelectManager* ZRSelectManager::sharedInstance() {
  std::lock_guard lock(g_mutex);
  if (!g_instance) g_instance = new ZRSelectManager;
  return g_instance;
}

// Unlike sharedInstance() this does not create a coordinator, so queued work can use it to ask
// whether its own is still current.
ZRSelectManager* ZRSelectManager::existingInstance() {
  std::lock_guard lock(g_mutex);
  return g_instance;
}

void ZRSelectManager::forceClean() {
  // From another thread the call only queues itself, so it returns before anything has been
  // cleaned.
  if (!platform::dispatch::isMainThread()) {
    platform::dispatch::async([] { forceClean(); });
    return;
  }
  ZRSelectManager* m = nullptr;
  {
    std::lock_guard lock(g_mutex);
    // After the swap a second call finds nothing to do, and sharedInstance() can already begin a
    // new flow while the old object waits for deletion.
    std::swap(m, g_instance);
  }
  if (!m) return;
  // Makes captureFrame blocks still in the queue give up instead of opening new overlays.
  m->selecting_ = false;
  // The object lives on until the next loop turn, so its handlers are removed now to keep it from
  // reacting to notifications in between.
  platform::NotificationCenter::defaultCenter()->removeObservers(m);
  m->workspaceWatch_.reset();
  // Gone from the screen now; the objects go on the next loop turn, outside any caller's
  // stack (a cancel may come from a press on one of these windows).
  for (auto& c : m->windowControllers_)
    if (c->window()) c->window()->close();
  if (m->switchManager_) m->switchManager_->closePanels();
  // On return the server has handled the closing of the windows, so a caller may rely on them
  // being off the screen.
  ZROverlayWindows::syncWithServer();
  m->deleteLater();
}

QList<ZRSelectWindowController*> ZRSelectManager::windowControllers() const {
  QList<ZRSelectWindowController*> out;
  for (const auto& c : windowControllers_) out << c.get();
  return out;
}

bool ZRSelectManager::startSelectWithSwitch(bool withSwitch) {
  if (selecting_) return false;
  // Nothing could be chosen or recorded: refuse rather than wait for a choice that never comes.
  platform::Desktop& desktop = platform::Desktop::current();
  if (!desktop.isAvailable()) {
    qWarning().noquote() << "ZRRecordSDK: screen recording is not available:" << desktop.errorString();
    return false;
  }
  if (platform::Screen::screens().isEmpty()) {
    qWarning("ZRRecordSDK: screen recording is not available: there is no screen");
    return false;
  }
  // Set before captureFrame is called, because each queued block opens its overlay only while this
  // is true.
  selecting_ = true;
  for (const platform::Screen& screen : platform::Screen::screens())
    captureFrame(QRectF(QPointF(0, 0), screen.frame().size()), screen);
  if (withSwitch) {
    switchManager_ = std::make_unique<ZRSwitchMangager>();
    switchManager_->setDelegate(this);
    // The switch panels step aside as soon as a selection begins on one of the overlays.
    platform::NotificationCenter::defaultCenter()->addObserver(this, ZRNotificationSelectDidBegin,
                                                               [this](const platform::Notification&) {
                                                                 if (switchManager_) switchManager_->hide();
                                                               });
    QPointer<ZRSelectManager> self(this);
    // The flow may be cancelled, or replaced by a new one, during the 0.2 seconds, hence the three
    // checks before the panels are shown.
    platform::dispatch::after(0.2, [self] {
      if (self && self->switchManager_ && existingInstance() == self.data()) self->switchManager_->show();
    });
  }
  addCancelObservers();
  releaseStillsWhenRecordingStarts();
  return true;
}

void ZRSelectManager::releaseStillsWhenRecordingStarts() {
  platform::NotificationCenter::defaultCenter()->addObserver(this, ZRNotificationStartRecord,
                                                             [this](const platform::Notification&) {
    for (auto& c : windowControllers_) c->releaseScreenImage();
    // The display's memory the stills were grabbed into would stay a few seconds more, into
    // the recording.
    platform::Desktop::current().releaseDisplayImageMemory();
    // Each panel lets its own references go in its handler of this same notice; after them
    // all, the stills (32 MiB a 4K display) go back to the system rather than stay in the
    // heap through the recording. Off the main thread: giving back can take a while.
    platform::dispatch::async([] { platform::workerpool::async(&platform::workerpool::releaseFreedMemory); });
  });
}

void ZRSelectManager::captureFrame(const QRectF& frame, const platform::Screen& screen) {
  QPointer<ZRSelectManager> self(this);
  // The overlay is built on a later loop turn, so startSelectWithSwitch can return true before any
  // window exists.
  platform::dispatch::async([self, frame, screen] {
    // A flow cancelled meanwhile opens nothing.
    if (!self || existingInstance() != self.data() || !self->selecting_) return;
    std::unique_ptr<ZRSelectWindowController> c = ZRSelectWindowController::initWithFrame(frame, screen);
    if (!c) return;
    ZRSelectWindowController* raw = c.get();
    // Stored before it is shown, so a cleanup set off by the activation finds the window and
    // closes it. The raw pointer stays valid because the list takes over ownership without moving
    // the controller.
    self->windowControllers_.push_back(std::move(c));
    raw->becomeActive();
  });
}

void ZRSelectManager::addCancelObservers() {
  // Linux applications are not hidden as a whole; the display count and the workspace are
  // what can change under the overlay.
  // The list is counted on the next loop turn, once the display that left is out of it.
  auto changed = [this](QScreen*) {
    QPointer<ZRSelectManager> self(this);
    platform::dispatch::async([self] {
      if (self) self->screenParametersDidChange();
    });
  };
  // Passing this object as the context makes Qt drop both connections when it is destroyed.
  connect(qGuiApp, &QGuiApplication::screenAdded, this, changed);
  connect(qGuiApp, &QGuiApplication::screenRemoved, this, changed);
  QPointer<ZRSelectManager> self(this);
  // The watch lives as long as this member; forceClean resets it, which ends the callbacks.
  workspaceWatch_ = std::make_unique<ZROverlayWindows::WorkspaceWatch>([self] {
    // Out of the event filter first: the cancel closes windows.
    platform::dispatch::async([self] {
      if (self && existingInstance() == self.data())
        platform::NotificationCenter::defaultCenter()->post(QString::fromLatin1(ZRNotificationCancelRecord));
    });
  });
}

void ZRSelectManager::screenParametersDidChange() {
  // Only the count matters: going from two screens to one cancels, whereas a change that leaves
  // two in the list does not.
  if (quint64(platform::Screen::screens().size()) == screenCount_) return;
  platform::NotificationCenter::defaultCenter()->post(QString::fromLatin1(ZRNotificationCancelRecord));
}

void ZRSelectManager::prepareToCapture() {
  platform::NotificationCenter::defaultCenter()->post(QString::fromLatin1(ZRNotificationPrepareToCapture));
}

void ZRSelectManager::changeToCapture() {
  // The delegate is optional; with none set the request is dropped.
  if (auto* d = delegate_.get()) d->changeToOtherOperation();
}
