#pragma once
// Grabs rectangles of the root window. Each rectangle (a display) keeps an MIT-SHM segment
// until release(), so only its first grab pays for mapping the memory; without MIT-SHM (a
// remote server) plain GetImage is used.
#include <QImage>
#include <QRect>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace platform::x11 {

class Connection;

class DisplayGrabber {
 public:
  explicit DisplayGrabber(std::shared_ptr<Connection> connection, bool useShm = true);
  ~DisplayGrabber();
  DisplayGrabber(const DisplayGrabber&) = delete;
  DisplayGrabber& operator=(const DisplayGrabber&) = delete;

  // Pixels of the root inside rect (clipped to the root); null on failure. A `reuse` image of
  // the right size that nothing else shares is written into rather than a new one made, so a
  // steady stream of grabs does not allocate and fault in a fresh buffer each time.
  QImage grab(const QRect& rect, QImage reuse = QImage());
  // The same from another drawable of the server (a pixmap of ours); rect lies inside it.
  QImage grabFrom(uint32_t drawable, const QRect& rect, QImage reuse = QImage());
  // Like grab(), but into memory the grabber lends to the image until the image's last copy
  // goes (a grab meanwhile takes other memory): the shared-memory segment of an earlier
  // grab() when one is idle (no copy at all), else a frame of the grabber's own that the
  // server fills strip by strip through a small segment made for that grab. A fresh
  // whole-display segment would cost the server a page fault per page as it first writes it
  // (0.2-0.7 s for 4K on a virtual machine); the frame is in huge pages and the small
  // segment costs little to map. Without MIT-SHM it is a plain grab().
  // Not `opaque`: the unused top byte of a depth-24 pixel may be left as the server wrote it
  // in the segment, for a reader that never looks at it (a pass over the frame saved).
  QImage grabShared(const QRect& rect, bool opaque = true);
  // The same from another drawable of the server (a pixmap of ours at the root's depth);
  // rect lies inside it. It shares the segments of grabShared(): one of a size serves both.
  QImage grabSharedFrom(uint32_t drawable, const QRect& rect, bool opaque = true);
  // Sets up the segment for rect and grabs into it once, so later grabs find everything
  // mapped on both sides; no image is made. Without MIT-SHM there is nothing to set up.
  void warm(const QRect& rect);
  // Gives the segments back to the system; those lent to images go with their last copy.
  void release();
  // From now on release() follows by itself once no grab came for that long: a program that
  // waits in the tray most of the day should not hold a display's worth of memory (nor a
  // thread to watch it: the watch ends with the release).
  void releaseWhenIdle(std::chrono::milliseconds idle);
  bool usesShm() const { return useShm_; }
  // The sequence number of the request that read grab()'s or grabFrom()'s last image: the
  // server's notices numbered before it tell of what happened before the image was taken.
  uint32_t lastImageRequest() const { return lastImageRequest_; }

 private:
  struct Segment;
  struct Frame;
  // rect clipped to the root.
  QRect onScreen(const QRect& rect) const;
  // A segment of rect's size that no image holds (a new one unless `onlyIdle`); null when
  // none can be had.
  std::shared_ptr<Segment> segmentFor(const QRect& rect, bool onlyIdle = false);
  std::shared_ptr<Segment> newSegment(const QRect& rect, size_t bytes);
  // rect's pixels in a frame of ours, through the strip segment; null on failure.
  QImage grabInStrips(const QRect& rect, uint32_t drawable = 0);
  // grabShared() and grabSharedFrom(): from the root when drawable is 0.
  QImage lendFrom(uint32_t drawable, const QRect& rect, bool opaque);
  // Fills the segment with the root's pixels inside rect; the depth, or 0 on failure.
  // From the root, or from another drawable when one is given.
  int grabInto(Segment& seg, const QRect& rect, uint32_t drawable = 0);
  QImage grabPlain(const QRect& rect, uint32_t drawable = 0);

  std::shared_ptr<Connection> conn_;
  bool useShm_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Segment>> segments_;
  std::vector<std::shared_ptr<Frame>> frames_;
  uint32_t lastImageRequest_ = 0;

  void noteUse();
  void idleLoop();
  std::mutex idleMutex_;
  std::condition_variable idleWake_;
  std::chrono::milliseconds idle_{0};
  std::chrono::steady_clock::time_point lastUse_;
  bool holding_ = false, stopping_ = false, idleRunning_ = false;
  std::thread idleThread_;
};

// Bits a pixel of the server's ZPixmap images of that depth; 0 for a depth it does not have.
int bitsPerPixelForDepth(xcb_connection_t* c, int depth);

// Wraps ZPixmap data of the given depth (24 or 32 bits at 32 bits per pixel, the server's
// byte order) into a QImage of its own (`reuse` when it fits, see grab); null for other formats.
QImage imageFromZPixmap(const uint8_t* data, int width, int height, int depth,
                        int bitsPerPixel, int bytesPerLine, QImage reuse = QImage());

}  // namespace platform::x11
