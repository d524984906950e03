#pragma once
// The sub-menu of the tray's pop-up menu: window, full-screen, scroll and timed capture.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "platform/foundation/WeakDelegate.h"

class MenuButton;

class PopSubWindowControllerDelegate {
 public:
  virtual ~PopSubWindowControllerDelegate() = default;
  virtual void menuDidCancelTracking() = 0;
  virtual void windowCaptureButtonDidClick() = 0;
  virtual void desktopCaptureButtonDidClick() = 0;
  virtual void scrollCaptureButtonDidClick() = 0;
  virtual void timeCaptureButtonDidClick() = 0;
};

class PopSubWindowController : public QObject {
  Q_OBJECT
 public:
  // Built at once: the height and the rows follow whether scroll capture is enabled now.
  // The delegate is held weakly; it must be a QObject.
  explicit PopSubWindowController(PopSubWindowControllerDelegate* delegate);
  ~PopSubWindowController() override;

  QWidget* window() const { return window_.get(); }

  // Shows the window with its top-left corner at the point (global coordinates).
  void popAtLocation(const QPoint& topLeft);
  void reloadHotkey();
  void cancelTracking();

  MenuButton* windowButton() const { return windowButton_; }
  MenuButton* desktopButton() const { return desktopButton_; }
  MenuButton* scrollButton() const { return scrollButton_; }
  MenuButton* timeButton() const { return timeButton_; }
  QList<MenuButton*> rows() const { return {windowButton_, desktopButton_, scrollButton_, timeButton_}; }

  void windowButtonClick();
  void desktopButtonClick();
  void scrollButtonClick();
  void timeButtonClick();

 private:
  void fitToTexts();
  PopSubWindowControllerDelegate* delegate() const;

  platform::WeakDelegate<PopSubWindowControllerDelegate> delegate_;
  std::unique_ptr<QWidget> window_;
  MenuButton* windowButton_ = nullptr;
  MenuButton* desktopButton_ = nullptr;
  MenuButton* scrollButton_ = nullptr;
  MenuButton* timeButton_ = nullptr;
};
