#pragma once
// One recording's grab of an area of the root window: running while the countdown shows (the
// grab, the encoder and the sound input made ready), writing the movie on threads of its own
// from startRecording until stopRecording or the maximum duration. Every capture of the
// process is known, so the program's end can cancel them all and wait for their threads.
#include <QImage>
#include <QRect>
#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "flow/ZRMovieWriter.h"
#include "flow/ZRRecordStages.h"

struct AVFrame;
class ZRServerClock;
namespace platform::x11 {
class Connection;
class ComposedGrabber;
}  // namespace platform::x11
namespace zr::sound {
class Microphone;
}

class ZRAreaCapture {
 public:
  using Clock = std::chrono::steady_clock;
  // The movie (empty when none is left), the error of a failed recording, and whether it was
  // cancelled.
  using Completion = std::function<void(const QUrl&, const std::optional<ZRError>&, bool cancelled)>;

  ZRAreaCapture(const QRect& area, int fps, double maxSeconds, bool clicks, bool sound);
  ~ZRAreaCapture();
  ZRAreaCapture(const ZRAreaCapture&) = delete;
  ZRAreaCapture& operator=(const ZRAreaCapture&) = delete;

  bool isRunning() const { return running_; }
  bool isRecording() const { return recording_; }
  bool isCancelled() const { return cancelled_; }
  // Why the capture could not start running; empty when it runs or was never started.
  QString runFailure() const;
  // A failure the system reported (a full disk) carries its errno, for the user to be told why.
  static ZRError recordingError(const QString& what, int systemError);
  // A cancelled recording stops at once and leaves no movie; one not yet writing never starts.
  // Any thread: the writer sees it while it runs.
  void markCancelled();

  // Connects and grabs once, so the first frame costs no more than the others.
  void startRunning();
  void stopRunning();
  // False when it does not start (not running, already writing, cancelled).
  bool startRecording(const QUrl& url, std::function<void()> started, Completion finished);
  void stopRecording();

  // Cancels every capture of the process and waits until their threads have ended; false
  // when the limit ran out.
  static bool cancelEveryCaptureAndWait(std::chrono::milliseconds limit);
  // Captures alive now, their threads included.
  static int captureCount();
  // How a recording's movie is encoded (its sound aside).
  static ZRMovieWriter::Options movieOptions();
  // The next `frames` encodes (-1: every one) take at least this long more.
  static void setEncodeDelayForTesting(std::chrono::milliseconds delay, int frames);

 private:
  // Counts the capture from its first member's making to its last member's end (its writer,
  // sound stream and encoder threads included).
  struct Counted {
    Counted();
    ~Counted();
  };
  struct PointerAsk {
    std::optional<xcb_query_pointer_cookie_t> position;
    std::optional<xcb_xfixes_get_cursor_image_cookie_t> image;
  };

  void write(const QUrl& url, const std::function<void()>& started, const Completion& finished);
  PointerAsk askPointer();
  void dropPointer(const PointerAsk& ask);
  void drawPointer(QImage& frame, const PointerAsk& ask);

  Counted counted_;  // first: it ends after every other member
  const QRect area_;
  const int fps_;
  const double maxSeconds_;
  const bool clicks_;
  const bool sound_;
  std::unique_ptr<zr::sound::Microphone> microphone_;
  Clock::time_point soundAsked_;
  std::shared_ptr<platform::x11::Connection> conn_;
  std::unique_ptr<platform::x11::ComposedGrabber> grabber_;
  std::unique_ptr<ZRServerClock> serverClock_;
  std::vector<AVFrame*> pictures_;  // made in the countdown, for the first conversions to fill
  std::unique_ptr<ZRMovieWriter> ready_;  // its encoder warmed up in the countdown
  bool cursorImages_ = false;
  std::atomic_bool running_{false}, recording_{false}, stop_{false}, cancelled_{false};
  mutable std::mutex failureMutex_;
  QString runFailure_;
  std::atomic<Clock::time_point> stopAt_{};  // when the finish came; zero before
  std::thread writer_;
};
