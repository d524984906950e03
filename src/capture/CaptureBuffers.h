#pragma once
// The pixel memory of the overlay's dimmed copies of the displays, kept between captures that
// follow each other. A fresh display-sized buffer costs its first writer a page fault per page
// (tens of milliseconds at 3840x2160, far more on a loaded machine); kept memory costs nothing.
// Given back once no capture has used it for idleSeconds(), so a program waiting in the tray
// holds none.
#include <QImage>
#include <QSize>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/Scheduler.h"

class CaptureBuffers {
 public:
  static CaptureBuffers& shared();
  // Tests: gives everything back and forgets the counts and the pending release.
  static void resetForTesting();

  static constexpr double idleSeconds() { return 4.0; }

  // An image of that size and format, lent for one capture until its last copy goes: kept
  // memory when a buffer of that size is free, else a new buffer that is kept from then on.
  // Its pixels are what the last capture left. Null when no memory can be had. Any thread.
  QImage lend(QSize size, QImage::Format format);
  // A capture is starting (main thread): the kept memory stays until idleSeconds() after the
  // last capture, and after the last image lent has gone.
  void noteCapture();
  // Gives back at once every buffer not lent now.
  void releaseFree();

  size_t keptBytes() const;
  // Buffers made (mapped) since the start or the last reset.
  int buffersMade() const;

 private:
  struct Buffer;
  CaptureBuffers() = default;
  void scheduleRelease();
  void releaseWhenIdle();

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Buffer>> buffers_;
  int made_ = 0;
  platform::Scheduler::Id pending_ = 0;
};
