#pragma once
// Grabs rectangles of the desktop as it would look without the windows marked with
// kNotRecordedProperty (a recording's own toolbar, border and countdown). While it lives, the
// top-level windows are redirected (Composite, automatic: the screen looks the same), so each
// keeps its own contents even where a marked window covers it; a grab that a marked window
// reaches composes the other windows bottom to top with Render into a pixmap of the server
// and reads that back, over the desktop the screen shows behind them: the root's own
// background (which the server paints into an off-screen window of ours), or under a
// compositing manager what the manager paints there (the wallpaper published for it, else the
// colour the screen shows where no window covers the root). Where the marked windows cover a small part of the grab, only
// that part is composed and pasted over the screen as shown, read in the same wait; a marked
// window that moved or showed meanwhile makes the grab compose the whole area instead. Grabs
// no marked window reaches read the screen itself. Without Composite or Render every grab
// reads the screen. One thread at a time.
// The windows' tree, places, shapes and marks are kept between grabs and follow the server's
// notices, so a steady grab waits for one reply only (its image) even behind a client that
// floods the server. A window that changed after the notices were read but before the server
// drew the frame has its notice come before the frame: that frame is composed again (at most
// twice). The grabber reads the connection's events: nothing else may.
#include <QImage>
#include <QRect>
#include <QRegion>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform::x11 {

class Connection;
class DisplayGrabber;

// A CARDINAL set on a window of ours that recordings leave out.
inline constexpr const char* kNotRecordedProperty = "_KAVRO_NOT_RECORDED";

class ComposedGrabber {
 public:
  explicit ComposedGrabber(std::shared_ptr<Connection> connection);
  ~ComposedGrabber();
  ComposedGrabber(const ComposedGrabber&) = delete;
  ComposedGrabber& operator=(const ComposedGrabber&) = delete;

  // False without Composite 0.2 and Render: grabs then read the screen as shown.
  bool canCompose() const { return compose_; }
  // Pixels of the root inside rect (clipped to the root) without the marked windows; null on
  // failure. `reuse` as for DisplayGrabber::grab. `beforeImage` runs right before the requests
  // that take the image are sent, again for each new try: what it asks of the server (its
  // time) is answered as the frame is taken, however long the windows took to read.
  QImage grab(const QRect& rect, QImage reuse = QImage(), const std::function<void()>& beforeImage = {});
  // The same, with the pixels (the screen's or the composed ones) left in the grabber's
  // shared memory and lent to the image until it goes (DisplayGrabber::grabShared): no copy
  // of the frame and no image of its size besides. Drop the image before the next grab, or
  // that one takes other memory (never the held frame's).
  // The top byte of a depth-24 pixel is undefined: the image is for a reader of the colours.
  QImage grabLent(const QRect& rect, const std::function<void()>& beforeImage = {});
  // Sets up the memory a grab of rect reads the screen into (DisplayGrabber::warm).
  void warm(const QRect& rect);
  // The memory grabs read into goes back to the system once no grab came for that long
  // (DisplayGrabber::releaseWhenIdle); ten seconds unless set.
  void releaseWhenIdle(std::chrono::milliseconds idle);
  // Whether the last grab had to compose (a marked window reached into it).
  bool lastGrabComposed() const { return lastComposed_; }

 private:
  struct Render;
  struct Tree;
  void compose(const QRect& area);
  void paste(QImage* frame, const QRect& rect, const QRegion& ours, const QRect& patch, const void* reply);

  std::shared_ptr<Connection> conn_;
  std::unique_ptr<DisplayGrabber> grabber_;
  std::unique_ptr<Render> render_;
  std::unique_ptr<Tree> tree_;
  // The screen read into `reuse`, or lent when lend_ is set.
  QImage readScreen(const QRect& rect, QImage reuse);
  // The composed frame of that size in the target pixmap, the same way.
  QImage readComposed(const QSize& size, QImage reuse);

  bool compose_ = false;
  bool lastComposed_ = false;
  bool lend_ = false;  // during grabLent()
};

}  // namespace platform::x11
