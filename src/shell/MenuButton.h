#pragma once
// Rows and big buttons of the tray's pop-up menu. They draw themselves; the menu window
// tells them when the pointer enters or leaves them and when they are clicked, so one window
// tracks the pointer over the menu and its sub-menu alike.
#include <QAbstractButton>
#include <QPointer>

#include "platform/foundation/NotificationCenter.h"

class PopSubWindowController;

inline constexpr const char* kMenuButtonDidBecomeHoverStateNotification =
    "MenuButtonDidBecomeHoverStateNotification";

class MenuButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit MenuButton(QWidget* parent = nullptr);
  MenuButton(const QRect& frame, QWidget* parent);
  ~MenuButton() override;

  // The row opens a sub-menu and draws an arrow instead of a hot key.
  bool showSubMenu() const { return showSubMenu_; }
  void setShowSubMenu(bool on);
  PopSubWindowController* subMenu() const { return subMenu_; }
  void setSubMenu(PopSubWindowController* subMenu) { subMenu_ = subMenu; }
  // Shows the sub-menu beside the row, where the menu window is now.
  void placeSubMenu();

  QString hotkeyString() const { return hotkeyString_; }
  // Given as stored ("⌃⇧A"), shown and returned in this system's form ("Ctrl+Shift+A"). A null
  // string is stored as an empty one.
  void setHotkeyString(const QString& hotkey);

  bool isHover() const { return isHover_; }
  void setIsHover(bool hover);

  // Where the title and the hot key are drawn, in the row's coordinates (empty without them).
  QRectF titleRect() const;
  QRectF hotkeyRect() const;
  // The narrowest width that shows the title and the hot key whole, apart by a gap.
  int widthToFit() const;

  // Whether the point (global coordinates) lies on the visible row.
  bool mouseInView(const QPoint& globalPos) const;

  // The pointer entered the row: hover, tell the other rows, open the sub-menu beside it.
  void mouseEntered();
  // The pointer left the row for `globalPos`: a row with a sub-menu keeps its hover while the
  // pointer is over the sub-menu, otherwise the sub-menu closes and the hover goes.
  void mouseExited(const QPoint& globalPos);

 protected:
  void paintEvent(QPaintEvent* event) override;
  QFont titleFont() const;

 private:
  void configue();
  void handleBecomHoverState(const platform::Notification& n);

  bool showSubMenu_ = false;
  QPointer<PopSubWindowController> subMenu_;
  QString hotkeyString_ = QStringLiteral("");
  bool isHover_ = false;
};

// A large button with an icon: the title and the hot key in one small line under the icon.
// It has no hover background.
class MenuBigButton : public MenuButton {
  Q_OBJECT
 public:
  using MenuButton::MenuButton;

  void setImageName(const QString& name);
  QString imageName() const { return imageName_; }

  // Plain text of the line and its colours: the title at alpha 0.8, the hot key at 0.5.
  QString titleAttributedString() const;
  QString hotkeyAttributedString() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString imageName_;
};
