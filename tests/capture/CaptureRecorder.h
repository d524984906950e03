#pragma once
// The overlay's delegate in tests: it asks for one capture type and keeps what the overlay
// hands back (the finished images, the number of cancels, why a capture could not go on).
#include <QList>
#include <QObject>
#include <QStringList>

#include "capture/CaptureWindow.h"

class CaptureRecorder : public QObject, public CaptureWindowDelegate {
 public:
  explicit CaptureRecorder(unsigned type) : type_(type) {}
  unsigned captureType() override { return type_; }
  void onFinishCapture(const platform::Image& image) override { images.append(image); }
  void onCancelCapture() override { ++cancels; }
  void onCaptureImpossible(const QString& why) override { impossible.append(why); }
  QList<platform::Image> images;
  int cancels = 0;
  QStringList impossible;

 private:
  unsigned type_;
};
