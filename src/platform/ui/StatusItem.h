#pragma once
// The application's icon in the system tray (a notification-area icon). A click on it, left or
// right, runs its action. On X11 the icon is our own window in the tray host (see
// x11::TrayIcon); only a desktop with no X tray but a status-notifier host gets the toolkit's.
#include <QIcon>
#include <QObject>
#include <QRect>
#include <functional>
#include <memory>

class QSystemTrayIcon;
class QTimer;

namespace platform::x11 {
class TrayIcon;
}

class QWidget;

namespace platform {

class StatusItem : public QObject {
  Q_OBJECT
 public:
  explicit StatusItem(QObject* parent = nullptr);
  ~StatusItem() override;

  // Whether the desktop shows tray icons at all.
  static bool isStatusBarAvailable();
  // Whether a top-level widget is the icon's own window inside the tray host: it is ours but
  // never a window the user sees on its own (hiding it withdraws the icon from the tray).
  static bool isIconWindow(const QWidget* w);

  void setImage(const QIcon& icon);
  QIcon image() const { return image_; }
  // Shown instead of the image while highlighted (the item's menu is open).
  void setAlternateImage(const QIcon& icon);
  void setHighlighted(bool highlighted);
  bool isHighlighted() const { return highlighted_; }
  void setToolTip(const QString& text);

  void setAction(std::function<void()> action) { action_ = std::move(action); }
  // As a click on the icon.
  void performClick();

  void setVisible(bool visible);
  bool isVisible() const;

  // The icon's frame on the screen, in global coordinates; empty when the tray does not tell
  // where its icons are.
  QRect frame() const;
  // The pointer rests on the icon (X11 tray only).
  bool isUnderPointer() const;

 private:
  void refreshIcon();

  void showToolTip(QPoint global);

  std::unique_ptr<x11::TrayIcon> xembed_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  QTimer* toolTipDelay_ = nullptr;
  QPoint toolTipAt_;
  QString toolTip_;
  QIcon image_, alternate_;
  bool highlighted_ = false;
  std::function<void()> action_;
};

}  // namespace platform
