/*
 * Keeps the program's icon in the desktop tray and runs what hangs off it: the pop-up menu, the
 * global hot keys, two windows that close by themselves after a few seconds, and the open-image
 * dialog. Menu buttons and hot keys meet in the same ...ButtonDidClick methods, which drop the
 * menu and then pass the work on from a later turn of the main loop. Windows are placed from
 * statusItemFrame(), and a timer moves them along if the icon moves. Delayed callbacks that come
 * back to the tray hold a QPointer to it, and a scheduler id of 0 means nothing is pending.
 */
#include "shell/Tray.h"

#include "platform/foundation/AppInfo.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <mutex>

#include "Base/Util/DiscardLog.h"
#include "editwindow/ImageFileOpener.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/DesktopNotification.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/KeyCodes.h"
#include "platform/ui/StatusItem.h"
#include "platform/x11/HotKeyCenter.h"
#include "settings/Setting.h"
#include "shell/HotKeyIdentifiers.h"
#include "shell/NamedImages.h"
#include "shell/RecordFramework.h"
#include "shell/ShellAnalytics.h"
#include "shell/TerminationSignals.h"
#include "shell/UserGuideWindowController.h"
#include "shell/WyAboutWindowController.h"
#include "stickers/SPManager.h"

namespace {

// Guards the pointer g_tray, not the tray's own state.
std::mutex g_trayMutex;
Tray* g_tray = nullptr;

// Guards g_openPanel, which also turns null by itself when the dialog is deleted.
std::mutex g_panelMutex;
QPointer<QFileDialog> g_openPanel;

constexpr double kMenuActionDelay = 1e-8;  // 10 ns: the next turn of the main loop
constexpr double kSpaceToEditSeconds = 5.0;
constexpr double kUserGuideSeconds = 3.0;
constexpr const char* kProbeIdentifier = "assurehotkey";

// The screen is chosen by the centre of the frame, with the primary screen for a centre that lies
// on none. With no screen at all the result is an invalid rectangle, which originUnderFrame()
// takes to mean that the window need not be kept inside anything.
QRect screenAreaFor(const QRect& frame) {
  QScreen* screen = QGuiApplication::screenAt(frame.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

// The constructor runs with the mutex held, and std::mutex is not recursive: nothing the
// constructor calls directly may ask for sharedInstance() or exists().
Tray* Tray::sharedInstance() {
  std::lock_guard l(g_trayMutex);
  if (!g_tray) g_tray = new Tray;
  return g_tray;
}

bool Tray::exists() {
  std::lock_guard l(g_trayMutex);
  return g_tray != nullptr;
}

// The pointer is taken out under the lock but the tray is deleted after the lock is released, so
// code reached from the destructor can still call exists() without a deadlock.
void Tray::resetSharedInstanceForTesting() {
  Tray* old = nullptr;
  {
    std::lock_guard l(g_trayMutex);
    old = g_tray;
    g_tray = nullptr;
  }
  delete old;
  std::lock_guard l(g_panelMutex);
  delete g_openPanel.data();
}

// The first call builds the tray, which is what puts the icon up; the sticker check follows on
// each call.
void Tray::show() { sharedInstance()->showSPPopWindow(); }

Tray::Tray() : statusItem_(new platform::StatusItem) {
  statusItem_->setImage(shell::namedIcon("tray_icon_normal"));
  statusItem_->setAlternateImage(shell::namedIcon("tray_icon_active"));
  statusItem_->setToolTip(platform::appinfo::localizedDisplayName());
  statusItem_->setAction([this] { handleClick(); });
  statusItem_->setVisible(true);
  // Hot keys are registered whether or not a tray host exists, so they are the way in when no icon
  // can be shown.
  updateCaptureHotkeyEquivalent();
  // A panel started with the session may come up a moment after us: only then is a missing
  // tray worth telling.
  QPointer<Tray> self(this);
  trayHostCheck_ = platform::Scheduler::current().schedule(kTrayHostWaitSeconds, [self] {
    if (!self) return;
    // The id is spent once the callback runs; clearing it keeps the destructor from cancelling it
    // later.
    self->trayHostCheck_ = 0;
    if (!platform::StatusItem::isStatusBarAvailable()) self->reportNoTrayHost();
  });
}

void Tray::reportNoTrayHost() {
  qWarning("kavro: the desktop shows no tray icons; the global hot keys still work");
  Setting* s = Setting::sharedInstance();
  const std::pair<unsigned, std::pair<const char*, QString>> keys[] = {
      {HotkeyMenuTypeArea, {"区域截图", s->areaHotKeyString()}},
      {HotkeyMenuTypeWindow, {"窗口截图", s->windowHotKeyString()}},
      {HotkeyMenuTypeDesktop, {"全屏截图", s->desktopHotKeyString()}},
      {HotkeyMenuTypeTiming, {"定时截图", s->timingHotKeyString()}},
      {HotkeyMenuTypeScroll, {"滚动截图", s->scrollHotKeyString()}},
      {HotkeyMenuTypeRecord, {"录制屏幕", s->recordHotKeyString()}}};
  QStringList reachable;
  auto* hotKeys = platform::x11::HotKeyCenter::sharedCenter();
  for (const auto& [type, key] : keys) {
    // The scroll hot key is held but does nothing while scroll capture is off.
    if (type == HotkeyMenuTypeScroll && !s->isScrollCaptureEnabled()) continue;
    // A combo in the settings is not enough: its registration may have failed, so the hot key
    // centre is asked too and the message names keys that are really held.
    if (hotKeys->isRegistered(hotKeyIdentifier(type)) && !key.second.isEmpty())
      reachable << QStringLiteral("%1 %2").arg(QString::fromUtf8(key.first), platform::shortcutText(key.second));
  }
  platform::showDesktopNotification(
      QStringLiteral("卡沃正在运行"),
      reachable.isEmpty() ? QStringLiteral("桌面没有显示托盘图标的区域，也没有可用的快捷键。")
                          : QStringLiteral("桌面没有显示托盘图标的区域。快捷键：%1").arg(reachable.join(QStringLiteral("，"))));
}

// Timed callbacks are cancelled first, then the windows go, then the hot keys are freed. The loop
// relies on the hot key types running from 0 to HotkeyMenuTypeRecord without gaps.
Tray::~Tray() {
  auto& scheduler = platform::Scheduler::current();
  if (spaceToEditClose_) scheduler.cancel(spaceToEditClose_);
  if (userGuideClose_) scheduler.cancel(userGuideClose_);
  if (trayHostCheck_) scheduler.cancel(trayHostCheck_);
  if (spaceToEdit_.closeAndReleaseWindow) spaceToEdit_.closeAndReleaseWindow();
  // Deleted at once, not with deleteLater() as elsewhere, so that the menu does not outlive the
  // tray it was built with.
  delete popWindowController_.data();
  auto* hotKeys = platform::x11::HotKeyCenter::sharedCenter();
  for (unsigned type = 0; type <= HotkeyMenuTypeRecord; ++type) hotKeys->unregisterHotKey(hotKeyIdentifier(type));
}

// --- status icon and menu ----------------------------------------------------------------

QRect Tray::statusItemFrame() const {
  // An empty frame means the desktop has not told where the icon is; a likely spot on the primary
  // screen then stands in for it, so callers get a usable anchor as long as there is a screen.
  const QRect frame = statusItem_->frame();
  if (frame.isValid() && !frame.isEmpty()) return frame;
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? panelTrayFrame(screen->geometry(), screen->availableGeometry()) : QRect();
}

QRect Tray::panelTrayFrame(const QRect& full, const QRect& area) {
  // Trays sit at the right end of their panel; the panel is the strip the available area
  // leaves out. Without one, the top edge of the screen.
  constexpr int kIcon = 24, kFromRight = 8;
  // On a 1920x1080 screen whose available area is 1920x1040 from the top, x is 1920 - 24 - 8 =
  // 1888. QRect::bottom() is inclusive, so the area ends at 1039 and the screen at 1079: the strip
  // is 40 high and the result is 24x24 at (1888, 1040).
  const int x = std::max(area.x(), area.x() + area.width() - kIcon - kFromRight);
  if (area.bottom() < full.bottom() && area.top() <= full.top())
    return QRect(x, area.bottom() + 1, kIcon, std::min(kIcon, full.bottom() - area.bottom()));
  // With a 32 pixel top panel the height is clamped to 24. With no panel the difference is 0 and
  // the clamp gives 1, so the frame stays non-empty and windows hang from the top edge.
  return QRect(x, full.top(), kIcon, std::clamp(area.top() - full.top(), 1, kIcon));
}

// One window is moved per call, the first that shows in the order guide, prompt, menu. The offsets
// must match those in showUserGuide() and showSpaceToEdit(), or a window would jump sideways when
// the icon first moves.
void Tray::statusBarDidMove() {
  if (userGuideController_ && userGuideController_->window()->isVisible()) {
    place(userGuideController_->window(), 157, 187);
  } else if (isShowingSpaceToEdit()) {
    place(spaceToEdit_.window, 74, 0);
  } else if (popWindowController_ && popWindowController_->window()->isVisible()) {
    popWindowController_->popWithStatusButtonFrame(statusItemFrame());
  }
}

// The icon's position is polled four times a second. The timer is made once, stops itself when
// none of the three windows shows, and is started again by the methods that show one.
void Tray::followIcon() {
  if (!followTimer_) {
    followTimer_ = new QTimer(this);
    followTimer_->setInterval(250);
    connect(followTimer_, &QTimer::timeout, this, [this] {
      const bool showing = (userGuideController_ && userGuideController_->window()->isVisible()) ||
                           isShowingSpaceToEdit() ||
                           (popWindowController_ && popWindowController_->window()->isVisible());
      if (!showing) {
        followTimer_->stop();
        return;
      }
      const QRect frame = statusItemFrame();
      if (frame == followedFrame_) return;
      followedFrame_ = frame;
      statusBarDidMove();
    });
  }
  // Recorded before the timer starts, so the first tick leaves the window alone unless the icon
  // has moved since it was placed.
  followedFrame_ = statusItemFrame();
  followTimer_->start();
}

// A click works as a toggle: with the menu visible it cancels it, otherwise it opens a new one. An
// open space-to-edit prompt is closed first and its end announced, and the click then goes on to
// the menu as usual.
void Tray::handleClick() {
  if (isShowingSpaceToEdit()) {
    closeAndReleaseSpaceToEdit();
    platform::NotificationCenter::defaultCenter()->post(kNotToEditNotification);
  }
  shell::sendEvent(shell::kTrayMenuEvent, QString());
  if (popWindowController_ && popWindowController_->window()->isVisible()) {
    popWindowController_->cancelTracking();
    return;
  }
  // A controller may still be held though its window is no longer visible; it is let go before a
  // new one takes its place.
  dropPopWindowController();
  popWindowController_ = new PopWindowController(this);
  statusItem_->setHighlighted(true);
  popWindowController_->popWithStatusButtonFrame(statusItemFrame());
  followIcon();
}

// The pointer is cleared at once, so later checks see no menu, while deleteLater() lets a call
// that came from the menu itself return through a live object. A second call in a row does no more
// than reset the highlight.
void Tray::dropPopWindowController() {
  if (popWindowController_) popWindowController_->deleteLater();
  popWindowController_ = nullptr;
  statusItem_->setHighlighted(false);
}

// Hot keys come this way too, in which case there may be no menu to cancel. The action waits for a
// later turn so that it does not run inside the menu's own event handling. The actions passed here
// capture nothing, so one still pending does not touch the tray.
void Tray::runAfterMenuCloses(std::function<void()> action) {
  if (popWindowController_) popWindowController_->cancelTracking();
  dropPopWindowController();
  platform::dispatch::after(kMenuActionDelay, std::move(action));
}

void Tray::menuDidCancelTracking() { dropPopWindowController(); }

void Tray::areaCaptureButtonDidClick() {
  runAfterMenuCloses([] { shell::Handoff::current().startCapture(0); });
}

void Tray::windowCaptureButtonDidClick() {
  runAfterMenuCloses([] { shell::Handoff::current().startCapture(1); });
}

void Tray::desktopCaptureButtonDidClick() {
  runAfterMenuCloses([] { shell::Handoff::current().startCapture(2); });
}

void Tray::timeCaptureButtonDidClick() {
  // These numbers are not the hot key types: the table in updateHotKey() has timed capture at
  // index 3, while startCapture() gets 4.
  runAfterMenuCloses([] { shell::Handoff::current().startCapture(4); });
}

void Tray::scrollCaptureButtonDidClick() {
  runAfterMenuCloses([] {
    // Asked when the action runs, not when the key is registered, so a change of the setting takes
    // effect without registering the hot key again.
    if (Setting::sharedInstance()->isScrollCaptureEnabled()) shell::Handoff::current().startCapture(5);
  });
}

void Tray::recordButtonDidClick() {
  runAfterMenuCloses([] { shell::record::functions().startRecord(nullptr); });
}

void Tray::preferenceButtonDidClick() {
  runAfterMenuCloses([] { shell::Handoff::current().showPreferences(); });
}

void Tray::aboutButtonDidClick() {
  runAfterMenuCloses([] { WyAboutWindowController::show(); });
}

void Tray::quitButtonDidClick() {
  runAfterMenuCloses([] { shell::terminate(); });
}

// --- hot keys -----------------------------------------------------------------------------

QString Tray::hotKeyIdentifier(unsigned type) {
  // Adding a hot key type without its identifier stops the build here, before the table could be
  // read past its end. An unknown type gives a null string.
  static_assert(shell::kHotKeyIdentifierCount == HotkeyMenuTypeRecord + 1);
  return type <= HotkeyMenuTypeRecord ? QString::fromLatin1(shell::kHotKeyIdentifiers[type]) : QString();
}

void Tray::updateCaptureHotkeyEquivalent() {
  Setting* s = Setting::sharedInstance();
  // Indexed by hot key type, so the order here must follow the types' values, as must the
  // selectors table in updateHotKey().
  const QVariantMap combos[] = {s->areaCaptureHotKey(),   s->windowCaptureHotKey(), s->desktopCaptureHotKey(),
                                s->timingCaptureHotKey(), s->scrollCaptureHotKey(), s->recordCaptureHotKey()};
  // Free every combo first, so two hot keys that traded combos both get theirs.
  auto* hotKeys = platform::x11::HotKeyCenter::sharedCenter();
  for (unsigned type = 0; type <= HotkeyMenuTypeRecord; ++type) hotKeys->unregisterHotKey(hotKeyIdentifier(type));
  for (unsigned type : {HotkeyMenuTypeArea, HotkeyMenuTypeDesktop, HotkeyMenuTypeTiming, HotkeyMenuTypeWindow,
                        HotkeyMenuTypeScroll, HotkeyMenuTypeRecord})
    updateHotKey(combos[type], type);
}

// Changes one hot key and leaves the others registered. When two hot keys trade combos, use
// updateCaptureHotkeyEquivalent(), which frees them all before it registers any.
void Tray::updateSpecifiedMenuItem(unsigned type) {
  if (popWindowController_) popWindowController_->reloadHotkey();
  Setting* s = Setting::sharedInstance();
  switch (type) {
    case HotkeyMenuTypeArea:
      return updateHotKey(s->areaCaptureHotKey(), type);
    case HotkeyMenuTypeWindow:
      return updateHotKey(s->windowCaptureHotKey(), type);
    case HotkeyMenuTypeDesktop:
      return updateHotKey(s->desktopCaptureHotKey(), type);
    case HotkeyMenuTypeTiming:
      return updateHotKey(s->timingCaptureHotKey(), type);
    case HotkeyMenuTypeScroll:
      return updateHotKey(s->scrollCaptureHotKey(), type);
    case HotkeyMenuTypeRecord:
      return updateHotKey(s->recordCaptureHotKey(), type);
    default:
      return;
  }
}

void Tray::updateHotKey(const QVariantMap& combo, unsigned type) {
  static void (Tray::*const selectors[])() = {
      &Tray::areaCaptureButtonDidClick,  &Tray::windowCaptureButtonDidClick, &Tray::desktopCaptureButtonDidClick,
      &Tray::timeCaptureButtonDidClick, &Tray::scrollCaptureButtonDidClick, &Tray::recordButtonDidClick};
  if (type > HotkeyMenuTypeRecord) return;
  // An empty combo means that the user has no hot key for this type, so the old one is released
  // and nothing takes its place.
  if (combo.isEmpty()) {
    platform::x11::HotKeyCenter::sharedCenter()->unregisterHotKey(hotKeyIdentifier(type));
    return;
  }
  registerGlobalHotKey(combo, hotKeyIdentifier(type), selectors[type]);
}

// The old registration goes first, even if the new combo then proves unusable: after a false
// result the identifier's former combo is no longer held. A null selector registers the combo with
// an empty action, which assureRegisterHotKey() uses for its trial.
bool Tray::registerGlobalHotKey(const QVariantMap& combo, const QString& identifier, void (Tray::*selector)()) {
  auto* hotKeys = platform::x11::HotKeyCenter::sharedCenter();
  hotKeys->unregisterHotKey(identifier);
  bool codeOk = false;
  const int keyCode = combo.value("keyCode").toInt(&codeOk);
  // The range matters because the code is narrowed to 16 bits below: 65536 would wrap to 0 and
  // stand for a different key.
  if (combo.isEmpty() || !codeOk || keyCode < 0 || keyCode > 0xffff) return false;
  const quint32 keysym = platform::keysymForKeyCode(quint16(keyCode));
  const quint64 flags = combo.value("modifierFlags").toULongLong();
  QPointer<Tray> self(this);
  std::function<void()> action;
  if (selector)
    action = [self, selector] {
      if (self) (self.data()->*selector)();
    };
  const bool ok = keysym != 0 && hotKeys->registerHotKey(identifier, keysym, flags, std::move(action));
  if (!ok) DiscardLog("注册快捷键失败");
  return ok;
}

// Finds out whether a combo can be had by registering it and letting it go again. The answer holds
// for that moment; the combo is not kept for the caller.
bool Tray::assureRegisterHotKey(const QVariantMap& combo) {
  if (!registerGlobalHotKey(combo, kProbeIdentifier, nullptr)) return false;
  platform::x11::HotKeyCenter::sharedCenter()->unregisterHotKey(kProbeIdentifier);
  return true;
}

// --- windows under the status icon ------------------------------------------------------

QPoint Tray::originUnderFrame(const QRect& f, const QSize& size, int leftOfCentre, int bottomBelow,
                              const QRect& area) {
  // bottomBelow is the distance from the icon's bottom edge to the window's; 0 puts the window's
  // top right at the icon's bottom. For an icon at y 0 and 24 high and a window 200 high, 187
  // gives y = 24 + 187 - 200 = 11, a slight overlap with the icon, and 0 gives y = 24.
  const int below = bottomBelow > 0 ? bottomBelow : size.height();
  // Turned above an icon in a bottom panel, a window with no arrow of its own keeps off the
  // panel (its icon sits a point inside it) by the gap it keeps from the screen's side.
  const int off = bottomBelow > 0 ? 0 : PopWindowController::kSideGap;
  // leftOfCentre is how far the window's left edge lies left of the icon's centre: for an icon at
  // x 1888, 24 wide, and 157, x is 1888 + 12 - 157 = 1743.
  int x = f.x() + f.width() / 2 - leftOfCentre;
  int y = f.y() + f.height() + below - size.height();
  if (area.isValid()) {
    // With a bottom panel the window would run off the area, so it goes above the icon: for an
    // icon at y 1040 and a window 200 high with bottomBelow 187, y turns from 1051 into 840.
    if (y + size.height() > area.y() + area.height()) y = f.y() - off - size.height();
    // Pulled back onto the screen, a window keeps the pop-over's small gap from the side.
    x = PopWindowController::withSideGap(x, size.width(), area);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. A window 700 high in an area 600 high gets bounds 0 and 0 and sits at the top,
    // with its lower end cut off.
    y = std::clamp(y, area.y(), std::max(area.y(), area.y() + area.height() - size.height()));
  }
  return QPoint(x, y);
}

void Tray::place(QWidget* window, int leftOfCentre, int bottomBelow) {
  const QRect frame = statusItemFrame();
  window->move(originUnderFrame(frame, window->frameGeometry().size(), leftOfCentre, bottomBelow, screenAreaFor(frame)));
}

void Tray::showCountDownWindow() { shell::Handoff::current().showCountDown(); }

// A call while the prompt shows keeps the same window, places it afresh and starts the five
// seconds over. If the handoff makes no window, nothing is shown or scheduled.
void Tray::showSpaceToEdit() {
  if (!isShowingSpaceToEdit()) spaceToEdit_ = shell::Handoff::current().makeSpaceToEditPrompt();
  QWidget* w = spaceToEdit_.window;
  if (!w) return;
  place(w, 74, 0);
  // With no tray host the prompt and our message windows share the top right corner.
  platform::keepNotificationWindowsClearOf(w);
  w->setMouseTracking(true);
  w->show();
  w->raise();
  followIcon();
  auto& scheduler = platform::Scheduler::current();
  if (spaceToEditClose_) scheduler.cancel(spaceToEditClose_);
  QPointer<Tray> self(this);
  spaceToEditClose_ = scheduler.schedule(kSpaceToEditSeconds, [self] {
    if (!self) return;
    // Cleared before the close, so closeAndReleaseSpaceToEdit() does not cancel the very callback
    // it is running in.
    self->spaceToEditClose_ = 0;
    self->closeAndReleaseSpaceToEdit();
  });
}

void Tray::closeAndReleaseSpaceToEdit() {
  QMutexLocker l(&lock_);
  if (!spaceToEdit_.window && !spaceToEdit_.closeAndReleaseWindow) return;
  if (spaceToEditClose_) platform::Scheduler::current().cancel(spaceToEditClose_);
  spaceToEditClose_ = 0;
  // The prompt is moved out and the member emptied before the hook runs, so code reached from it
  // finds no prompt. The explicit reset is needed because a moved-from std::function is left in an
  // unspecified state.
  shell::SpaceToEditPrompt prompt = std::move(spaceToEdit_);
  spaceToEdit_ = {};
  if (prompt.closeAndReleaseWindow) prompt.closeAndReleaseWindow();
}

// The check asks the sticker server, so it runs on a worker: a slow or absent server never
// holds up the start.
void Tray::showSPPopWindow(std::function<void()> finished) {
  QPointer<Tray> self(this);
  platform::dispatch::globalQueue().async([self, finished = std::move(finished)] {
    // What a killed install left in the pack store goes first, before any download starts.
    SPManager::sharedInstance()->removeLeftovers();
    const std::shared_ptr<StickerListModel> pack = SPManager::sharedInstance()->needPushStickers();
    // The tray is tested in this second block, not on the worker, where it could go between the
    // test and the use. The shared pointer keeps the pack alive across the hop.
    platform::dispatch::async([self, pack, finished] {
      if (self && pack) shell::Handoff::current().offerStickerPack(*pack, self->statusItemFrame());
      // Called with or without a pack, and also when the tray is gone, so a caller can rely on it
      // to go on.
      if (finished) finished();
    });
  });
}

// The controller is built on the first call and reused while the guide is up; each call places the
// window again and restarts its three seconds.
void Tray::showUserGuide() {
  if (!userGuideController_) {
    userGuideController_ = std::make_unique<UserGuideWindowController>();
    userGuideController_->window()->installEventFilter(this);
  }
  QWidget* w = userGuideController_->window();
  place(w, 157, 187);
  platform::keepNotificationWindowsClearOf(w);
  w->show();
  w->raise();
  followIcon();
  auto& scheduler = platform::Scheduler::current();
  if (userGuideClose_) scheduler.cancel(userGuideClose_);
  QPointer<Tray> self(this);
  userGuideClose_ = scheduler.schedule(kUserGuideSeconds, [self] {
    if (!self) return;
    self->userGuideClose_ = 0;
    self->closeAndReleaseUserGuide();
  });
}

void Tray::closeAndReleaseUserGuide() {
  QMutexLocker l(&lock_);
  if (!userGuideController_) return;
  if (userGuideClose_) platform::Scheduler::current().cancel(userGuideClose_);
  userGuideClose_ = 0;
  QWidget* w = userGuideController_->window();
  // Closing can deactivate the window, and the filter would answer that by queueing another close.
  w->removeEventFilter(this);
  w->close();
  // release() empties the member at once, so the guide counts as gone, while the object lives
  // until the event loop deletes it and events still being handled can finish.
  userGuideController_.release()->deleteLater();
}

// The close is queued instead of done here, so the window is not torn down while it is still
// receiving this event. If the timer closes the guide first, the queued call finds no controller
// and returns.
bool Tray::eventFilter(QObject* watched, QEvent* event) {
  // The guide goes when it stops being the active window.
  if (event->type() == QEvent::WindowDeactivate && userGuideController_ && watched == userGuideController_->window())
    platform::dispatch::async([self = QPointer<Tray>(this)] {
      if (self) self->closeAndReleaseUserGuide();
    });
  return QObject::eventFilter(watched, event);
}

// --- open-image dialog ----------------------------------------------------------------------

bool Tray::isOpenImageFileShowing() {
  std::lock_guard l(g_panelMutex);
  return !g_openPanel.isNull();
}

void Tray::openImageFile() {
  QFileDialog* panel = nullptr;
  {
    // The check and the assignment share one lock, so two calls cannot both make a dialog. While
    // one is open, a further call does nothing.
    std::lock_guard l(g_panelMutex);
    if (g_openPanel) return;
    panel = new QFileDialog(nullptr, QStringLiteral("打开图片"));
    g_openPanel = panel;
  }
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setFileMode(QFileDialog::ExistingFile);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  panel->setNameFilter(QStringLiteral("图片 (*.png *.jpg *.jpeg *.tif *.tiff *.bmp *.gif *.jp2 *.j2k *.jpf *.jpx *.webp)"));
  panel->setDirectory(QDir::homePath());
  platform::useProgramLanguage(panel);
  QObject::connect(panel, &QFileDialog::finished, panel, [panel](int result) {
    const QStringList files = panel->selectedFiles();
    {
      std::lock_guard l(g_panelMutex);
      // Cleared here without waiting for the deferred deletion, so a new dialog can be opened as
      // soon as this one has finished.
      g_openPanel = nullptr;
    }
    panel->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty()) return;
    ImageFileOpener::open({files.first()}, nullptr, [](const platform::Image& image, const QString& path, ImageFileOpener::Failure) {
      // A file that could not be read arrives as a null image; it is logged and no editor opens.
      if (image.isNull()) {
        DiscardLog("图片路径错误");
        return;
      }
      // The editor gets the bare file name, "shot.png" for "/tmp/shot.png", without the folder.
      shell::Handoff::current().editImage(image, QFileInfo(path).fileName());
    });
  });
  panel->show();
  panel->raise();
  panel->activateWindow();
}
