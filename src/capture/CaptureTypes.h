#pragma once
// What every capture request carries, and how the overlay reports to its coordinator.
// The save-type bits (SaveTypeSaveToFile 1, SaveTypeCopyToClipboard 2, SaveTypeOpenEditor 4)
// belong to the settings and are defined with them.
#include <QString>

#include "platform/graphics/Image.h"
#include "settings/Setting.h"

// The kind of capture; 3 names none and is never passed.
enum CaptureType : unsigned {
  CaptureTypeArea = 0,        // drag a rectangle; a click takes the window under the mouse
  CaptureTypeWindow = 1,      // the window under the mouse
  CaptureTypeFullScreen = 2,  // the whole desktop, no interaction
  CaptureTypeTimed = 4,       // countdown, then a full-screen capture
  CaptureTypeScroll = 5,      // a scrollable area, scrolled and stitched
};

// The capture overlay's delegate (the coordinator). Held weakly by the overlay.
class CaptureWindowDelegate {
 public:
  virtual ~CaptureWindowDelegate() = default;
  virtual unsigned captureType() = 0;
  // Once, with the finished image, while the overlay is still up: what only needs the image
  // (its file) starts here, before the overlay's leaving sets the X server and every window
  // under it repainting for the same cores.
  virtual void onImageTaken(const platform::Image& image) { (void)image; }
  // Once, with the finished image, after onImageTaken() and the overlay ordered out.
  virtual void onFinishCapture(const platform::Image& image) = 0;
  // The user cancelled (Esc).
  virtual void onCancelCapture() = 0;
  // The capture cannot go on, for the reason given (a short text for the user); the overlay is
  // gone as after a cancel.
  virtual void onCaptureImpossible(const QString& why) {
    (void)why;
    onCancelCapture();
  }
};

// Why a scroll capture ends without a picture: where there is more to take than shows, but
// no way to scroll to it.
inline constexpr const char* kNoAccessibilityBusText = "无法滚动截图：桌面的辅助功能服务没有运行";
// (The toast fits about twenty characters: the browser's flag is named in the README.)
inline constexpr const char* kBrowserNotScrolledText = "无法滚动截图：浏览器没有开启远程调试端口";
inline constexpr const char* kBarCannotMoveText = "无法滚动截图：这个区域的滚动条无法移动";
// The content did not move as one block with the bar (it changes by itself, or moves in parts).
inline constexpr const char* kContentNotInStepText = "无法滚动截图：这个区域的内容没有随滚动条整体移动";
