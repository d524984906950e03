#pragma once
// What a capture reaches above its own layer: the edit window its picture may go to, the
// space-to-edit prompt and the countdown (both placed by the tray), and the toasts after a
// save. The shell installs the program's own when it starts; with none installed a capture
// still saves and copies, and the rest are no-ops. Main thread.
#include <QString>

#include "platform/graphics/Image.h"

class CaptureEnds {
 public:
  virtual ~CaptureEnds() = default;

  // Null when none is installed.
  static CaptureEnds* current();
  // Null uninstalls. The caller keeps ownership and outlives its installation.
  static void install(CaptureEnds* ends);

  virtual void showCountDown() = 0;
  virtual bool editorExists() = 0;
  // Opens the picture in the edit window (which asks first when it holds unsaved work);
  // unsaved: the picture is kept nowhere else.
  virtual void editImage(const platform::Image& image, bool unsaved) = 0;
  virtual void showSpaceToEdit() = 0;
  virtual void closeSpaceToEdit() = 0;
  virtual void toast(const QString& text, bool success) = 0;
};
