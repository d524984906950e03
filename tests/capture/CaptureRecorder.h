#pragma once
// The overlay's delegate in tests: it asks for one capture type and keeps what the overlay
// hands back (the images taken and finished, the number of cancels, why a capture could not
// go on); whenTaken runs as an image is taken.
// And the coordinator's ends in tests: the toasts a capture asks for.
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>

#include "capture/CaptureEnds.h"
#include "capture/CaptureWindow.h"

class CaptureRecorder : public QObject, public CaptureWindowDelegate {
 public:
  explicit CaptureRecorder(unsigned type) : type_(type) {}
  unsigned captureType() override { return type_; }
  void onImageTaken(const platform::Image& image) override {
    taken.append(image);
    if (whenTaken) whenTaken();
  }
  void onFinishCapture(const platform::Image& image) override { images.append(image); }
  void onCancelCapture() override { ++cancels; }
  void onCaptureImpossible(const QString& why) override { impossible.append(why); }
  QList<platform::Image> taken, images;
  std::function<void()> whenTaken;
  int cancels = 0;
  QStringList impossible;

 private:
  unsigned type_;
};

// The toasts a capture asks for ("1 text" for a success) and the pictures it hands to the
// editor, and nothing else of what lies above the capture.
class ToastLog : public CaptureEnds {
 public:
  void showCountDown() override {}
  bool editorExists() override { return false; }
  void editImage(const platform::Image& image, bool) override { edited.append(image); }
  void showSpaceToEdit() override {}
  void closeSpaceToEdit() override {}
  void toast(const QString& text, bool success) override { toasts << QStringLiteral("%1 %2").arg(success).arg(text); }
  QStringList toasts;
  QList<platform::Image> edited;
};
