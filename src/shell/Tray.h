#pragma once
// The application's presence in the tray: the status icon and its pop-up menu, the six global
// hot keys, the small windows that hang under the icon (space-to-edit prompt, sticker-pack
// offer, user guide) and the one open-image dialog. One for the life of the process; main
// thread.
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QRect>
#include <QVariantMap>
#include <memory>

#include "platform/foundation/Scheduler.h"
#include "shell/Handoff.h"
#include "shell/PopWindowController.h"

namespace platform {
class StatusItem;
}
class UserGuideWindowController;

// Names one of the six hot keys.
enum HotkeyMenuType : unsigned {
  HotkeyMenuTypeArea = 0,
  HotkeyMenuTypeWindow = 1,
  HotkeyMenuTypeDesktop = 2,
  HotkeyMenuTypeTiming = 3,
  HotkeyMenuTypeScroll = 4,
  HotkeyMenuTypeRecord = 5,
};

inline constexpr const char* kNotToEditNotification = "nottoeditnotification";

class Tray : public QObject, public PopWindowControllerDelegate {
  Q_OBJECT
 public:
  static Tray* sharedInstance();
  static bool exists();
  // Drops the tray with its icon, menu, windows and hot keys (tests).
  static void resetSharedInstanceForTesting();

  // Creates the tray (status icon and hot keys), then offers a new sticker pack if there is one.
  static void show();
  // The open-image dialog; a second call while it is open does nothing.
  static void openImageFile();
  static bool isOpenImageFileShowing();

  // The capture road's windows under the status icon.
  void showCountDownWindow();
  // The prompt shows for 5 seconds, until the status icon is clicked, or until released.
  void showSpaceToEdit();
  void closeAndReleaseSpaceToEdit();
  bool isShowingSpaceToEdit() const { return !spaceToEdit_.window.isNull(); }

  // Registers all six hot keys from the settings again.
  void updateCaptureHotkeyEquivalent();
  // After one shortcut was recorded: refreshes the open menu's labels, then registers that
  // hot key again. A type outside 0-5 does nothing more.
  void updateSpecifiedMenuItem(unsigned type);
  // Whether the combo could be registered as a global hot key now; the live hot keys stay.
  bool assureRegisterHotKey(const QVariantMap& combo);
  // The identifier each hot key is registered under.
  static QString hotKeyIdentifier(unsigned type);

  // A click on the status icon.
  void handleClick();
  // Asks for a new sticker pack in the background; `finished` runs on the main thread once
  // the check is over, whatever its outcome.
  void showSPPopWindow(std::function<void()> finished = {});
  void showUserGuide();
  void closeAndReleaseUserGuide();

  platform::StatusItem* statusItem() const { return statusItem_.get(); }
  PopWindowController* popWindowController() const { return popWindowController_; }
  UserGuideWindowController* userGuideController() const { return userGuideController_.get(); }

  // The status icon's frame (global coordinates). When the tray does not tell (a tray that
  // reports no geometry), the right end of the panel's edge of the primary screen: the bottom
  // edge when the panel is at the bottom, else the top edge. Always on the screen.
  QRect statusItemFrame() const;
  // That spot on a screen of the given geometry and available area.
  static QRect panelTrayFrame(const QRect& screen, const QRect& available);
  // The status icon moved: the guide, else the prompt, else the open menu is placed again
  // under it. Called while one of them shows whenever the icon's frame changes.
  void statusBarDidMove();
  // Top-left corner of a window of the given height hung under the frame, its left edge
  // `leftOfCentre` left of the frame's centre and its bottom `bottomBelow` under the frame's
  // bottom (the window's own height when 0, then a small gap from the frame); above the frame
  // when there is no room below, and kept on the screen, a small gap from its side.
  static QPoint originUnderFrame(const QRect& frame, const QSize& size, int leftOfCentre, int bottomBelow,
                                 const QRect& screenArea);

  // PopWindowControllerDelegate: the menu's choices; the hot keys call the same.
  void menuDidCancelTracking() override;
  void areaCaptureButtonDidClick() override;
  void recordButtonDidClick() override;
  void preferenceButtonDidClick() override;
  void aboutButtonDidClick() override;
  void quitButtonDidClick() override;
  void windowCaptureButtonDidClick() override;
  void desktopCaptureButtonDidClick() override;
  void scrollCaptureButtonDidClick() override;
  void timeCaptureButtonDidClick() override;

  ~Tray() override;

  // How long after start a missing tray host is told on the desktop, with the hot keys that
  // still reach us.
  static constexpr double kTrayHostWaitSeconds = 5;

 private:
  Tray();
  void reportNoTrayHost();
  void updateHotKey(const QVariantMap& combo, unsigned type);
  bool registerGlobalHotKey(const QVariantMap& combo, const QString& identifier, void (Tray::*selector)());
  // Closes the menu, then runs the action on a later turn of the main loop.
  void runAfterMenuCloses(std::function<void()> action);
  void dropPopWindowController();
  void place(QWidget* window, int leftOfCentre, int bottomBelow);
  // While the menu, the prompt or the guide shows, their icon is watched for a move.
  void followIcon();
  bool eventFilter(QObject* watched, QEvent* event) override;

  std::unique_ptr<platform::StatusItem> statusItem_;
  QMutex lock_;
  QPointer<PopWindowController> popWindowController_;
  shell::SpaceToEditPrompt spaceToEdit_;
  platform::Scheduler::Id spaceToEditClose_ = 0;
  std::unique_ptr<UserGuideWindowController> userGuideController_;
  platform::Scheduler::Id userGuideClose_ = 0;
  platform::Scheduler::Id trayHostCheck_ = 0;
  QTimer* followTimer_ = nullptr;
  QRect followedFrame_;
};
