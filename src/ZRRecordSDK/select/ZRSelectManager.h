#pragma once
// The first stage of a recording: one overlay panel per display, each run by a
// ZRSelectWindowController with its ZRSelectWindow and ZRSelectViewController. When the user
// starts recording, the selecting display's controller posts ZRNotificationSelectDidFinish
// with the rectangle and the display ID. Esc, the right button, a change in the number of
// displays and a switch to another workspace post ZRNotificationCancelRecord. Main thread; forceClean closes everything.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <memory>
#include <optional>

#include "flow/ZRRecordStages.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "select/ZROverlayWindows.h"
#include "select/ZRSelectViewController.h"
#include "select/ZRSelectWindowInfo.h"

class ZRSwitchMangager;

// The overlay panel of one display.
class ZRSelectWindow : public platform::Window {
  Q_OBJECT
 public:
  // Null for a null screen. The frame is relative to the screen (origin zero).
  static ZRSelectWindow* captureWindowWithFrame(const QRectF& frame, const platform::Screen& screen);
  ~ZRSelectWindow() override;

  bool responseToCancel() const { return responseToCancel_; }
  bool canBecomeKeyWindow() const override { return true; }
  bool canBecomeMainWindow() const override { return true; }
  bool performKeyEquivalent(const platform::Event& event) override;
  void keyDown(const platform::Event& event) override;
  void rightMouseDown(const platform::Event& event) override;
  void postRecordDidCancelNotification();

 private:
  ZRSelectWindow(const QRectF& contentRect);
  bool responseToCancel_ = true;
};

class ZRSelectWindowController : public QObject, public ZRSelectViewControllerDelegate {
  Q_OBJECT
 public:
  // Null for a null screen.
  static std::unique_ptr<ZRSelectWindowController> initWithFrame(const QRectF& frame, const platform::Screen& screen);
  ~ZRSelectWindowController() override;

  ZRSelectWindow* window() const { return window_.data(); }
  ZRSelectViewController* selectViewController() const { return selectViewController_.get(); }
  quint32 displayID() const { return displayID_; }
  double scaleFactor() const { return scaleFactor_; }
  QRectF screenFrame() const { return screenFrame_; }
  // The display's still while choosing; null once recording has started.
  platform::Image screenImage() const { return screenImage_; }
  void releaseScreenImage() { screenImage_ = {}; }
  // Front-most first, "Desktop" last; empty when the window list could not be read.
  const QList<ZRSelectWindowInfo>& windowInfoArray() const { return windowInfoArray_; }

  void becomeActive();
  // The windows touching the display (screen coordinates), or none without a window list.
  QList<ZRSelectWindowInfo> windowInfoArrayOfScreenFrame(const QRectF& screenFrame) const;

  // ZRSelectViewControllerDelegate
  std::optional<ZRSelectWindowInfo> windowInfoAtPostion(const QPointF& point) override;
  void captureDidFinishWithSelectedRect(const QRectF& rect) override;

 private:
  ZRSelectWindowController() = default;
  QList<ZRSelectWindowInfo> windowInfoArray_;
  QRectF screenFrame_;
  platform::Image screenImage_;
  quint32 displayID_ = 0;
  double scaleFactor_ = 1.0;
  QPointer<ZRSelectWindow> window_;
  std::unique_ptr<ZRSelectViewController> selectViewController_;
};

class ZRSelectManager : public QObject, public ZRSelectStage {
  Q_OBJECT
 public:
  static ZRSelectManager* sharedInstance();
  static ZRSelectManager* existingInstance();
  // Closes every overlay window (and with them toolbars and the countdown) and drops the
  // coordinator; nothing when there is none.
  static void forceClean();

  ~ZRSelectManager() override;

  void setDelegate(ZRSelectManagerDelegate* delegate) override { delegate_.set(delegate); }
  ZRSelectManagerDelegate* delegate() const { return delegate_.get(); }
  bool startSelectWithSwitch(bool withSwitch) override;
  // Opens the overlay of one screen on a later turn of the main loop, unless the coordinator
  // has been dropped by then.
  void captureFrame(const QRectF& frame, const platform::Screen& screen);

  bool isSelecting() const { return selecting_; }
  quint64 screenCount() const { return screenCount_; }
  QList<ZRSelectWindowController*> windowControllers() const;
  ZRSwitchMangager* switchManager() const { return switchManager_.get(); }

  // The display set changed: a different number of screens cancels the flow.
  void screenParametersDidChange();
  // From the switch.
  void prepareToCapture();
  void changeToCapture();

 private:
  ZRSelectManager();
  void addCancelObservers();
  // The panels' stills, kept for choosing, go once recording starts.
  void releaseStillsWhenRecordingStarts();

  ZRWeakDelegate<ZRSelectManagerDelegate> delegate_;
  std::vector<std::unique_ptr<ZRSelectWindowController>> windowControllers_;
  quint64 screenCount_ = 0;
  bool selecting_ = false;
  std::unique_ptr<ZRSwitchMangager> switchManager_;
  std::unique_ptr<ZROverlayWindows::WorkspaceWatch> workspaceWatch_;
};
