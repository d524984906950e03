#pragma once
// Grabs rectangles of the root window. Each rectangle (a display) keeps one MIT-SHM segment
// for the life of the grabber, so only its first grab pays for mapping the memory; without
// MIT-SHM (a remote server) plain GetImage is used.
#include <QImage>
#include <QRect>
#include <memory>
#include <mutex>
#include <vector>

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
  // Sets up the segment for rect and grabs once, so later grabs find everything mapped.
  void warm(const QRect& rect);
  bool usesShm() const { return useShm_; }

 private:
  struct Segment;
  Segment* segmentFor(const QRect& rect);
  QImage grabPlain(const QRect& rect);

  std::shared_ptr<Connection> conn_;
  bool useShm_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Segment>> segments_;
};

// Wraps ZPixmap data of the given depth (24 or 32 bits at 32 bits per pixel, the server's
// byte order) into a QImage of its own (`reuse` when it fits, see grab); null for other formats.
QImage imageFromZPixmap(const uint8_t* data, int width, int height, int depth,
                        int bitsPerPixel, int bytesPerLine, QImage reuse = QImage());

}  // namespace platform::x11
