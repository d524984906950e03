#pragma once
// The tray's pop-up menu: a small window under the status icon with two big buttons (area
// capture, screen recording) and four rows (more functions with its sub-menu, preferences,
// about, quit). A click anywhere outside the menu and its sub-menu closes it.
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "shell/PopSubWindowController.h"

class MenuButton;
class PopView;
class MenuBigButton;
class PopWindowController;

class PopWindowControllerDelegate {
 public:
  virtual ~PopWindowControllerDelegate() = default;
  virtual void menuDidCancelTracking() = 0;
  virtual void areaCaptureButtonDidClick() = 0;
  virtual void recordButtonDidClick() = 0;
  virtual void preferenceButtonDidClick() = 0;
  virtual void aboutButtonDidClick() = 0;
  virtual void quitButtonDidClick() = 0;
  virtual void windowCaptureButtonDidClick() = 0;
  virtual void desktopCaptureButtonDidClick() = 0;
  virtual void scrollCaptureButtonDidClick() = 0;
  virtual void timeCaptureButtonDidClick() = 0;
};

// The menu's window. While it shows it holds the pointer and the keyboard, so every mouse
// event, also over the sub-menu or outside both, comes here and goes to its controller.
class PopWindow : public QWidget {
  Q_OBJECT
 public:
  explicit PopWindow(PopWindowController* controller);

  // The arrow under the body (the menu opens above the icon) rather than on top.
  bool arrowAtBottom() const { return arrowAtBottom_; }
  void setArrowAtBottom(bool atBottom);
  // Where the arrow points, from the left edge (NaN: the middle), as the background's.
  void setArrowX(double x);

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  PopWindowController* controller_;
  // The right button went down on the menu: its release is a click of ours, not the end of
  // the click on the status icon that opened the menu.
  bool rightPressed_ = false;
  bool arrowAtBottom_ = false;
  double arrowX_;
  void updateMask();
  QPainterPath outline(QSize size) const;
};

class PopWindowController : public QObject, public PopSubWindowControllerDelegate {
  Q_OBJECT
 public:
  static constexpr int kWidth = 201, kHeight = 216;
  // Pixels between the menu's body and the screen's side when it is pulled back onto it.
  static constexpr int kSideGap = 6;
  // The origin `x` of a window `width` wide held on `area`, kSideGap in from each side where
  // there is room for it, else as close as there is.
  static int withSideGap(int x, int width, const QRect& area);

  // The delegate is held weakly; it must be a QObject.
  explicit PopWindowController(PopWindowControllerDelegate* delegate);
  ~PopWindowController() override;

  QWidget* window() const { return window_.get(); }
  PopSubWindowController* subWindowController() const { return subWindowController_.get(); }
  bool isTracking() const { return tracking_; }

  // Centred under the status icon's frame (global coordinates), the top edge at its bottom,
  // then shown. Kept on the screen: above the icon when there is no room below it, and a
  // small gap from the screen's side while the arrow can still point at the icon.
  void popWithStatusButtonFrame(const QRect& statusButtonFrame);
  // Where that puts the window's top-left corner.
  static QPoint originForStatusButtonFrame(const QRect& statusButtonFrame, const QSize& windowSize,
                                           const QRect& screenArea);
  void reloadHotkey();
  void cancelTracking();

  MenuBigButton* areaCaptureButton() const { return areaCaptureButton_; }
  MenuBigButton* recordButton() const { return recordButton_; }
  MenuButton* otherFunctionButton() const { return otherFunctionButton_; }
  MenuButton* openPreferenceButton() const { return openPreferenceButton_; }
  MenuButton* aboutButton() const { return aboutButton_; }
  MenuButton* quitButton() const { return quitButton_; }
  QWidget* menuView() const { return menuView_; }

  void areaButtonClick();
  void recordButtonClick();
  void otherFunctionsButtonClick();
  void preferenceButtonClick();
  void aboutButtonClick();
  void quitButtonClick();

  // PopSubWindowControllerDelegate
  void menuDidCancelTracking() override;
  void windowCaptureButtonDidClick() override;
  void desktopCaptureButtonDidClick() override;
  void scrollCaptureButtonDidClick() override;
  void timeCaptureButtonDidClick() override;

  // Pointer tracking over both windows (global coordinates), from the menu window.
  void pointerMoved(const QPoint& globalPos);
  // False when the press was outside both windows (the menu closes).
  bool pointerPressed(const QPoint& globalPos);
  void pointerReleased(const QPoint& globalPos);
  // The row (of the menu or the open sub-menu) under the point, or null.
  MenuButton* rowAt(const QPoint& globalPos) const;
  // The status icon's frame: a press there closes the menu without reaching the icon again.
  void setStatusButtonFrame(const QRect& frame) { statusButtonFrame_ = frame; }
  QRect statusButtonFrame() const { return statusButtonFrame_; }

 private:
  PopWindowControllerDelegate* delegate() const;
  void windowDidLoad();
  void configAppearanceAndLayout();
  bool insideMenu(const QPoint& globalPos) const;

  platform::WeakDelegate<PopWindowControllerDelegate> delegate_;
  std::unique_ptr<PopWindow> window_;
  std::unique_ptr<PopSubWindowController, void (*)(PopSubWindowController*)> subWindowController_;
  QWidget* menuView_ = nullptr;
  PopView* background_ = nullptr;
  MenuBigButton* areaCaptureButton_ = nullptr;
  MenuBigButton* recordButton_ = nullptr;
  MenuButton* otherFunctionButton_ = nullptr;
  MenuButton* openPreferenceButton_ = nullptr;
  MenuButton* aboutButton_ = nullptr;
  MenuButton* quitButton_ = nullptr;
  QPointer<MenuButton> tracked_;
  QPointer<MenuButton> pressed_;
  QRect statusButtonFrame_;
  bool tracking_ = false;
};
