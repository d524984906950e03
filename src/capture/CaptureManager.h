#pragma once
// The one way into a screen capture and the one place a finished capture is routed. Every
// request (hot key, tray menu, edit window) calls captureWithType() on sharedInstance(). The
// coordinator lives for one capture: it is dropped when the capture ends and the next
// request makes a fresh one. Main thread.
//
// Routing of a finished image by the "savetype" bits, in this order:
//   SaveTypeOpenEditor (or an edit window already open): into the edit window; otherwise the
//     space-to-edit prompt, which keeps the image for 5 seconds;
//   SaveTypeSaveToFile: a new file "Kavro<yyyyMMdd-HHmmss>.<ext>" in the save folder (never
//     over an existing one), with a toast;
//   SaveTypeCopyToClipboard: PNG data on the clipboard.
#include <QObject>
#include <memory>
#include <vector>

#include "capture/CaptureTypes.h"
#include "capture/InputHold.h"
#include "platform/graphics/Image.h"

class CaptureWindow;
namespace platform {
class Timer;
}

class CaptureManager : public QObject, public CaptureWindowDelegate {
  Q_OBJECT
 public:
  // The current coordinator; a new one when there is none.
  static CaptureManager* sharedInstance();
  // The current coordinator without creating one; null between captures.
  static CaptureManager* currentInstance();
  // Drops the coordinator at once, closing whatever it shows (tests).
  static void resetSharedInstanceForTesting();

  // True when the capture started. Refused (false, nothing changes) while a countdown or an
  // overlay is open, for a type that names no capture, and when the screen cannot be read.
  // A request while the space-to-edit prompt waits ends that prompt without editing and
  // starts the new capture.
  bool captureWithType(unsigned type);
  // Ends the prompt and forgets the capture.
  void resetCaptureManager();

  // Notification and timer targets.
  void timerCaptureWillStart();
  void spaceToEditNotification();
  void notToEditNotification();
  void timerFireMethod();

  // CaptureWindowDelegate
  unsigned captureType() override { return type_; }
  void onImageTaken(const platform::Image& image) override;
  void onFinishCapture(const platform::Image& image) override;
  void onCancelCapture() override;
  void onCaptureImpossible(const QString& why) override;

  CaptureWindow* captureWindow() const { return captureWindow_.get(); }
  unsigned type() const { return type_; }
  bool isCapturing() const { return isCapturing_; }
  // The capture waits for our own windows to leave the screen before it freezes it.
  bool isClearingScreen() const { return clearingScreen_; }
  bool isPromptWaiting() const { return timer_ != nullptr; }
  platform::Image captureImage() const { return captureImage_; }
  // The pointer and keyboard taken at the request, until the overlay takes them over; null
  // when none is held (a full-screen or timed capture, no X display).
  const InputHold* inputHold() const { return hold_.get(); }

  ~CaptureManager() override;

 private:
  CaptureManager();
  void openCaptureWindow();
  void showCaptureWindow();
  void releaseTimer();
  void saveImageWithDefaultSettings(const platform::Image& image);
  void saveImageToClipboard(const platform::Image& image);
  void releaseCaptureWindow();
  // Input the hold received: the overlay's once it is there; before, Esc cancels and the
  // rest waits for it.
  void holdInput(const InputHold::Input& input);
  void releaseHold();
  void observe(const char* name, void (CaptureManager::*method)());
  // Drops this coordinator as the shared one; it is freed on the next loop turn.
  void dropSharedInstance();

  struct WindowDeleter {
    void operator()(CaptureWindow* window) const;
  };
  std::unique_ptr<CaptureWindow, WindowDeleter> captureWindow_;
  unsigned type_ = CaptureTypeWindow;
  bool isCapturing_ = false;
  bool clearingScreen_ = false;
  std::shared_ptr<platform::Timer> timer_;
  platform::Image captureImage_;
  std::shared_ptr<InputHold> hold_;
  std::vector<InputHold::Input> earlyInput_;
};
