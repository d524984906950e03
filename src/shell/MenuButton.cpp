#include "shell/MenuButton.h"

#include "platform/ui/KeyCodes.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

#include "Base/Util/ColorHexColorAddition.h"
#include "shell/NamedImages.h"
#include "shell/PopSubWindowController.h"

using ColorHexColorAddition::hx_colorWithHexString;

MenuButton::MenuButton(QWidget* parent) : QAbstractButton(parent) { configue(); }

MenuButton::MenuButton(const QRect& frame, QWidget* parent) : QAbstractButton(parent) {
  setGeometry(frame);
  configue();
}

MenuButton::~MenuButton() { platform::NotificationCenter::defaultCenter()->removeObservers(this); }

void MenuButton::configue() {
  // The menu window tracks the pointer for all rows; the rows themselves take no mouse events.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  platform::NotificationCenter::defaultCenter()->addObserver(
      this, kMenuButtonDidBecomeHoverStateNotification,
      [this](const platform::Notification& n) { handleBecomHoverState(n); });
}

void MenuButton::setShowSubMenu(bool on) {
  showSubMenu_ = on;
  update();
}

void MenuButton::setHotkeyString(const QString& hotkey) {
  hotkeyString_ = hotkey.isEmpty() ? QStringLiteral("") : platform::shortcutText(hotkey);
  update();
}

void MenuButton::setIsHover(bool hover) {
  if (hover == isHover_) return;
  isHover_ = hover;
  update();
}

bool MenuButton::mouseInView(const QPoint& globalPos) const {
  if (!isVisible()) return false;
  return visibleRegion().contains(mapFromGlobal(globalPos));
}

void MenuButton::mouseEntered() {
  setIsHover(true);
  platform::NotificationCenter::defaultCenter()->post(kMenuButtonDidBecomeHoverStateNotification,
                                                      QVariant::fromValue<QObject*>(this));
  placeSubMenu();
}

void MenuButton::placeSubMenu() {
  if (!showSubMenu_ || !subMenu_) return;
  // From the window's own position, which a move just made already holds (the native
  // window's may still lag).
  const QWidget* menu = window();
  const QRect r(menu->geometry().topLeft() + mapTo(menu, QPoint(0, 0)), size());
  // Left edge on the row's right edge, top edge 5 points above the row's top; on the left
  // of the menu when the screen ends on the right.
  QPoint at(r.x() + r.width(), r.y() - 5);
  const int subWidth = subMenu_->window()->width();
  if (QScreen* screen = QGuiApplication::screenAt(r.center()))
    if (at.x() + subWidth > screen->availableGeometry().right() + 1) at.setX(menu->geometry().left() - subWidth);
  subMenu_->popAtLocation(at);
}

void MenuButton::mouseExited(const QPoint& globalPos) {
  if (showSubMenu_ && subMenu_) {
    QWidget* sub = subMenu_->window();
    if (sub && sub->isVisible() && sub->frameGeometry().contains(globalPos)) return;
    subMenu_->cancelTracking();
  }
  setIsHover(false);
}

void MenuButton::handleBecomHoverState(const platform::Notification& n) {
  auto* other = qobject_cast<MenuButton*>(n.object.value<QObject*>());
  if (!other || other == this || other->window() != window()) return;
  if (subMenu_) subMenu_->cancelTracking();
  setIsHover(false);
}

QFont MenuButton::titleFont() const {
  QFont f = font();
  f.setPixelSize(14);
  return f;
}

namespace {

constexpr double kTitleLeft = 20, kHotkeyRight = 9, kGap = 16;

}  // namespace

QRectF MenuButton::titleRect() const {
  if (text().isEmpty()) return {};
  const QFontMetricsF fm(titleFont());
  return QRectF(kTitleLeft, 0, fm.horizontalAdvance(text()), std::min<double>(fm.height(), height()));
}

QRectF MenuButton::hotkeyRect() const {
  if (showSubMenu_ || hotkeyString_.isEmpty()) return {};
  const QFontMetricsF fm(titleFont());
  const double w = fm.horizontalAdvance(hotkeyString_);
  return QRectF(width() - kHotkeyRight - w, 0, w, std::min<double>(fm.height(), height()));
}

int MenuButton::widthToFit() const {
  const QFontMetricsF fm(titleFont());
  double w = kTitleLeft + fm.horizontalAdvance(text()) + kHotkeyRight;
  if (!showSubMenu_ && !hotkeyString_.isEmpty()) w += kGap + fm.horizontalAdvance(hotkeyString_);
  return int(std::ceil(w));
}

void MenuButton::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (isHover_) p.fillRect(event->rect(), hx_colorWithHexString("1a7bef"));
  const QFont f = titleFont();
  const QColor textColour = isHover_ ? QColor(Qt::white) : hx_colorWithHexString("4b4a4a");
  p.setFont(f);
  p.setPen(textColour);
  const QRectF title = titleRect(), hotkey = hotkeyRect();
  if (!title.isEmpty()) {
    // A row narrower than its texts (the menu sizes itself to fit them) cuts the title short
    // rather than drawing it under the hot key.
    const double room = (hotkey.isEmpty() ? width() - kHotkeyRight : hotkey.left() - kGap) - title.left();
    const QString shown = QFontMetricsF(f).elidedText(text(), Qt::ElideRight, std::max(0.0, room));
    p.drawText(QRectF(title.left(), 0, std::max(0.0, room) + 1, height()), Qt::AlignLeft | Qt::AlignTop, shown);
  }
  if (showSubMenu_) {
    shell::drawNamedImage(p, isHover_ ? "menuArrow_hover" : "menuArrow", QRectF(width() - 22, 5, 8, 10));
  } else if (!hotkey.isEmpty()) {
    p.drawText(hotkey.adjusted(0, 0, 1, height() - hotkey.height()), Qt::AlignLeft | Qt::AlignTop, hotkeyString_);
  }
}

void MenuBigButton::setImageName(const QString& name) {
  imageName_ = name;
  update();
}

QString MenuBigButton::titleAttributedString() const { return text().isNull() ? QStringLiteral("") : text(); }

QString MenuBigButton::hotkeyAttributedString() const { return QStringLiteral("  ") + hotkeyString(); }

void MenuBigButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (!imageName_.isEmpty()) shell::drawNamedImage(p, imageName_, QRectF(25, 20, 36, 36));
  QFont f = font();
  f.setPixelSize(10);
  p.setFont(f);
  const QFontMetricsF fm(f);
  const QString title = titleAttributedString(), hotkey = hotkeyAttributedString();
  const double titleWidth = fm.horizontalAdvance(title), total = titleWidth + fm.horizontalAdvance(hotkey);
  const double x = 45 - total / 2, y = 67;
  if (total > width() - 4) {
    // "Ctrl+Shift+A" beside the title is wider than the button: it goes on a line of its own.
    const QString key = hotkey.trimmed();
    const double keyWidth = fm.horizontalAdvance(key), top = y - fm.height() / 2 - 2;
    p.setPen(hx_colorWithHexString("#4b4a4a", 0.8));
    p.drawText(QRectF(45 - titleWidth / 2, top, titleWidth + 1, fm.height()), Qt::AlignLeft | Qt::AlignTop, title);
    p.setPen(hx_colorWithHexString("#4b4a4a", 0.5));
    p.drawText(QRectF(45 - keyWidth / 2, top + fm.height(), keyWidth + 1, fm.height()), Qt::AlignLeft | Qt::AlignTop,
               key);
    return;
  }
  p.setPen(hx_colorWithHexString("#4b4a4a", 0.8));
  p.drawText(QRectF(x, y, titleWidth + 1, fm.height()), Qt::AlignLeft | Qt::AlignTop, title);
  p.setPen(hx_colorWithHexString("#4b4a4a", 0.5));
  p.drawText(QRectF(x + titleWidth, y, total - titleWidth + 1, fm.height()), Qt::AlignLeft | Qt::AlignTop, hotkey);
}
