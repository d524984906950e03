#include "shell/PopWindowController.h"

#include <cmath>
#include <utility>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainterPath>
#include <QScreen>

#include "editwindow/widgets/PopView.h"
#include "platform/ui/WindowShape.h"
#include "platform/x11/HotKeyCenter.h"
#include "settings/Setting.h"
#include "shell/MenuButton.h"
#include "shell/ShellAnalytics.h"

namespace {

constexpr int kBigWidth = 90, kBigHeight = 86, kRowHeight = 19;

void deleteLaterSub(PopSubWindowController* c) {
  if (c) c->deleteLater();
}

}  // namespace

// --- PopWindow -------------------------------------------------------------------------------

PopWindow::PopWindow(PopWindowController* controller)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      controller_(controller),
      arrowX_(qQNaN()) {
  setAttribute(Qt::WA_TranslucentBackground);
  setMouseTracking(true);
  platform::keepShapeWithoutCompositor(this, [this](QSize size) { return outline(size); }, platform::lightPanelEdge());
}

void PopWindow::mouseMoveEvent(QMouseEvent* event) { controller_->pointerMoved(event->globalPosition().toPoint()); }

void PopWindow::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::RightButton) rightPressed_ = true;
  controller_->pointerPressed(event->globalPosition().toPoint());
}

void PopWindow::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const QPoint pos = event->globalPosition().toPoint();
  if (event->button() == Qt::LeftButton) {
    controller_->pointerReleased(pos);
  } else if (event->button() == Qt::RightButton && std::exchange(rightPressed_, false) && !controller_->rowAt(pos) &&
             !frameGeometry().contains(pos)) {
    controller_->pointerPressed(pos);  // a right click outside closes the menu too
  }
}

void PopWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    controller_->cancelTracking();
    return;
  }
  // The menu holds the keyboard, which keeps the global hot keys from firing: pass the
  // press on to them.
  if (!event->isAutoRepeat())
    platform::x11::HotKeyCenter::sharedCenter()->handleKeyPress(event->nativeScanCode(), event->nativeModifiers());
}

void PopWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Also when the system closed the pop-up by itself.
  if (controller_->isTracking()) controller_->cancelTracking();
}

void PopWindow::setArrowAtBottom(bool atBottom) {
  if (arrowAtBottom_ == atBottom) return;
  arrowAtBottom_ = atBottom;
  updateMask();
}

void PopWindow::setArrowX(double x) {
  if (x == arrowX_ || (qIsNaN(x) && qIsNaN(arrowX_))) return;
  arrowX_ = x;
  updateMask();
}

// The background's outline: body and arrow.
QPainterPath PopWindow::outline(QSize size) const {
  QPainterPath shape;
  shape.addRoundedRect(QRectF(0, arrowAtBottom_ ? 0 : 10, size.width(), size.height() - 10), 5, 5);
  const double tip = arrowAtBottom_ ? size.height() : 0, base = arrowAtBottom_ ? size.height() - 10 : 10;
  return shape.united(PopView::arrowPath(PopView::arrowCentre(size.width(), arrowX_), tip, base, 2,
                                         PopView::arrowTipX(size.width(), arrowX_)));
}

void PopWindow::updateMask() { platform::reshapeWithoutCompositor(this); }

// --- PopWindowController -----------------------------------------------------------------

PopWindowController::PopWindowController(PopWindowControllerDelegate* delegate)
    : delegate_(delegate),
      window_(new PopWindow(this)),
      subWindowController_(nullptr, &deleteLaterSub) {
  windowDidLoad();
}

PopWindowController::~PopWindowController() {
  tracking_ = false;
  subWindowController_.reset();
  window_.reset();
}

PopWindowControllerDelegate* PopWindowController::delegate() const { return delegate_.get(); }

void PopWindowController::windowDidLoad() {
  window_->setWindowOpacity(1.0);
  window_->resize(kWidth, kHeight);
  background_ = new PopView(window_.get());
  auto* background = background_;
  background->setGeometry(0, 0, kWidth, kHeight);
  background->setAttribute(Qt::WA_TransparentForMouseEvents);
  configAppearanceAndLayout();
}

void PopWindowController::configAppearanceAndLayout() {
  menuView_ = new QWidget(window_.get());
  menuView_->setGeometry(0, 0, kWidth, kHeight);
  menuView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  menuView_->raise();

  areaCaptureButton_ = new MenuBigButton(QRect(10, 16, kBigWidth, kBigHeight), menuView_);
  recordButton_ = new MenuBigButton(QRect(101, 16, kBigWidth, kBigHeight), menuView_);
  auto row = [&](int y) { return new MenuButton(QRect(0, y, kWidth, kRowHeight), menuView_); };
  otherFunctionButton_ = row(121);
  openPreferenceButton_ = row(143);
  aboutButton_ = row(165);
  quitButton_ = row(187);

  connect(areaCaptureButton_, &QAbstractButton::clicked, this, &PopWindowController::areaButtonClick);
  connect(recordButton_, &QAbstractButton::clicked, this, &PopWindowController::recordButtonClick);
  connect(otherFunctionButton_, &QAbstractButton::clicked, this, &PopWindowController::otherFunctionsButtonClick);
  connect(openPreferenceButton_, &QAbstractButton::clicked, this, &PopWindowController::preferenceButtonClick);
  connect(aboutButton_, &QAbstractButton::clicked, this, &PopWindowController::aboutButtonClick);
  connect(quitButton_, &QAbstractButton::clicked, this, &PopWindowController::quitButtonClick);

  otherFunctionButton_->setText(QStringLiteral("高级功能"));
  otherFunctionButton_->setShowSubMenu(true);
  subWindowController_.reset(new PopSubWindowController(this));
  otherFunctionButton_->setSubMenu(subWindowController_.get());
  openPreferenceButton_->setText(QStringLiteral("偏好设置"));
  aboutButton_->setText(QStringLiteral("关于卡沃"));
  quitButton_->setText(QStringLiteral("退出"));
  areaCaptureButton_->setText(QStringLiteral("区域截图"));
  areaCaptureButton_->setImageName(QStringLiteral("capture"));
  recordButton_->setImageName(QStringLiteral("record"));
  recordButton_->setText(QStringLiteral("录制屏幕"));
  reloadHotkey();
}

int PopWindowController::withSideGap(int x, int width, const QRect& area) {
  const int first = area.x(), last = std::max(first, area.x() + area.width() - width);
  const int gap = std::min(kSideGap, (last - first) / 2);
  return std::clamp(x, first + gap, last - gap);
}

QPoint PopWindowController::originForStatusButtonFrame(const QRect& b, const QSize& size, const QRect& area) {
  int x = b.x() + b.width() / 2 - size.width() / 2;
  int y = b.y() + b.height();
  if (area.isValid()) {
    if (y + size.height() > area.y() + area.height()) y = b.y() - size.height();
    y = std::clamp(y, area.y(), std::max(area.y(), area.y() + area.height() - size.height()));
    // Pulled back onto the screen, the body keeps a small gap from the screen's side; the
    // arrow leans to reach the icon and comes closer only where the icon's centre would
    // otherwise fall beyond the body (a small icon at the screen's very end, as at 2x scale).
    const int first = area.x(), last = std::max(first, area.x() + area.width() - size.width());
    x = withSideGap(x, size.width(), area);
    const double iconX = b.x() + b.width() / 2.0;
    // A couple of columns of body beyond the tip, where a steeply leaning arrow is still drawn.
    const double tipLow = 2.0, tipHigh = size.width() - 3.0;
    if (iconX - x > tipHigh) x = std::min(last, int(std::ceil(iconX - tipHigh)));
    if (iconX - x < tipLow) x = std::max(first, int(std::floor(iconX - tipLow)));
  }
  return QPoint(x, y);
}

void PopWindowController::popWithStatusButtonFrame(const QRect& frame) {
  statusButtonFrame_ = frame;
  QScreen* screen = QGuiApplication::screenAt(frame.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect();
  const QPoint origin = originForStatusButtonFrame(frame, window_->size(), area);
  // Above the icon (a panel at the bottom): the arrow goes under the body, the rows up by its
  // height, so the arrow still points at the icon.
  const bool above = origin.y() < frame.y();
  window_->setArrowAtBottom(above);
  background_->setArrowAtBottom(above);
  // A menu held on the screen beside its icon still points at the icon.
  const double iconX = frame.x() + frame.width() / 2.0 - origin.x();
  window_->setArrowX(iconX);
  background_->setArrowX(iconX);
  menuView_->move(0, above ? -10 : 0);
  window_->move(origin);
  // An open sub-menu stays beside its row.
  if (subWindowController_ && subWindowController_->window()->isVisible()) otherFunctionButton_->placeSubMenu();
  tracking_ = true;
  window_->show();
  window_->raise();
}

void PopWindowController::reloadHotkey() {
  Setting* s = Setting::sharedInstance();
  areaCaptureButton_->setHotkeyString(s->areaHotKeyString());
  recordButton_->setHotkeyString(s->recordHotKeyString());
  if (subWindowController_) subWindowController_->reloadHotkey();
}

void PopWindowController::cancelTracking() {
  if (!window_) return;
  tracking_ = false;
  if (subWindowController_) subWindowController_->cancelTracking();
  window_->hide();
  if (tracked_) tracked_->setIsHover(false);
  tracked_ = nullptr;
  pressed_ = nullptr;
  if (auto* d = delegate()) d->menuDidCancelTracking();
}

void PopWindowController::areaButtonClick() {
  shell::sendEvent(shell::kTrayMenuEvent, "areacap");
  if (auto* d = delegate()) d->areaCaptureButtonDidClick();
}

void PopWindowController::recordButtonClick() {
  shell::sendEvent(shell::kTrayMenuEvent, "record");
  if (auto* d = delegate()) d->recordButtonDidClick();
}

void PopWindowController::otherFunctionsButtonClick() {
  if (subWindowController_ && subWindowController_->window()) {
    subWindowController_->window()->show();
    subWindowController_->window()->raise();
  }
}

void PopWindowController::preferenceButtonClick() {
  shell::sendEvent(shell::kTrayMenuEvent, "preferences");
  if (auto* d = delegate()) d->preferenceButtonDidClick();
}

void PopWindowController::aboutButtonClick() {
  shell::sendEvent(shell::kTrayMenuEvent, "about");
  if (auto* d = delegate()) d->aboutButtonDidClick();
}

void PopWindowController::quitButtonClick() {
  shell::sendEvent(shell::kTrayMenuEvent, "quit");
  if (auto* d = delegate()) d->quitButtonDidClick();
}

void PopWindowController::menuDidCancelTracking() {
  if (otherFunctionButton_) otherFunctionButton_->setSubMenu(nullptr);
  subWindowController_.reset();
}

void PopWindowController::windowCaptureButtonDidClick() {
  shell::sendEvent(shell::kTrayMenuEvent, "windowcap");
  if (auto* d = delegate()) d->windowCaptureButtonDidClick();
}

void PopWindowController::desktopCaptureButtonDidClick() {
  shell::sendEvent(shell::kTrayMenuEvent, "fullscreencap");
  if (auto* d = delegate()) d->desktopCaptureButtonDidClick();
}

void PopWindowController::scrollCaptureButtonDidClick() {
  shell::sendEvent(shell::kTrayMenuEvent, "scrollcap");
  if (auto* d = delegate()) d->scrollCaptureButtonDidClick();
}

void PopWindowController::timeCaptureButtonDidClick() {
  shell::sendEvent(shell::kTrayMenuEvent, "timercap");
  if (auto* d = delegate()) d->timeCaptureButtonDidClick();
}

MenuButton* PopWindowController::rowAt(const QPoint& pos) const {
  for (MenuButton* b : {static_cast<MenuButton*>(areaCaptureButton_), static_cast<MenuButton*>(recordButton_),
                        otherFunctionButton_, openPreferenceButton_, aboutButton_, quitButton_})
    if (b && b->mouseInView(pos)) return b;
  if (subWindowController_ && subWindowController_->window()->isVisible())
    for (MenuButton* b : subWindowController_->rows())
      if (b->mouseInView(pos)) return b;
  return nullptr;
}

bool PopWindowController::insideMenu(const QPoint& pos) const {
  if (window_->isVisible() && window_->frameGeometry().contains(pos)) return true;
  return subWindowController_ && subWindowController_->window()->isVisible() &&
         subWindowController_->window()->frameGeometry().contains(pos);
}

void PopWindowController::pointerMoved(const QPoint& pos) {
  MenuButton* row = rowAt(pos);
  if (row == tracked_) return;
  QPointer<MenuButton> old = tracked_;
  tracked_ = row;
  if (old) old->mouseExited(pos);
  if (row) row->mouseEntered();
}

bool PopWindowController::pointerPressed(const QPoint& pos) {
  if (insideMenu(pos)) {
    pressed_ = rowAt(pos);
    return true;
  }
  // A press on the status icon closes the menu and stops there; anywhere else it also
  // reaches what lies under it.
  window_->setAttribute(Qt::WA_NoMouseReplay, statusButtonFrame_.contains(pos));
  cancelTracking();
  return false;
}

void PopWindowController::pointerReleased(const QPoint& pos) {
  QPointer<MenuButton> pressed = pressed_;
  pressed_ = nullptr;
  MenuButton* row = rowAt(pos);
  if (row && row == pressed) row->click();
}
