#pragma once
// Turns a recorded movie, trimmed to a time range, into the file the user asked for: an
// MPEG-4 or QuickTime movie (H.264 through FFmpeg, with the sound of the range re-encoded as
// AAC when the recording has sound) or an animated GIF of the library's own encoder, whose
// frames come from one sequential decode sampled at the GIF step.
//
// Every export first writes into the recordings folder, then copies the result to the output
// with the common write, a chunk at a time (the previous file stays when that fails), and
// removes its temporary file. An export runs on the calling thread (the progress window's
// export thread; a movie's frames are decoded a few ahead on a thread of the export's own)
// and checks the cancel flag between frames: a cancelled export reports nothing more
// and leaves neither output nor temporary file. The output takes its name, complete, through
// the caller's naming gate (without one: unless cancelled by then); an export whose gate
// does not name it is cancelled. An export that yields no frame fails.
//
// Progress is what is done: a movie's share of the range that the encoder has put in the
// file, a GIF's frames written; 1.0 only once the output has taken its name.
#include <QSize>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "flow/ZRRecordStages.h"
#include "platform/foundation/FileIO.h"

class GifImageFrame;
namespace platform {
class Image;
}

// The movie a player shows and an export reads: its file and what a probe found.
struct ZRAsset {
  QUrl url;
  QSize naturalSize;      // pixels; empty when the file holds no video
  double duration = 0;    // seconds

  // Probes the file; nothing when it cannot be read as a movie (the reason in *error).
  static std::shared_ptr<const ZRAsset> assetWithURL(const QUrl& url, QString* error);
};

// Seconds.
struct ZRTimeRange {
  double start = 0;
  double duration = 0;
};

using ZRCancelFlag = std::shared_ptr<std::atomic<bool>>;

class ZRExportManager {
 public:
  using Progress = std::function<void(float)>;
  using Completion = std::function<void(const std::optional<ZRError>& error)>;
  using TemporaryCompletion = std::function<void(const QUrl& temporaryURL, const std::optional<ZRError>& error)>;
  using ImageBlock = std::function<void(int count, int index, const platform::Image& image)>;

  static ZRExportManager* sharedInstance();
  static void forceClean();

  // The movie encoder's frame threads and the frames it looks ahead, below 0 the preset's own
  // (benches give ffmpeg the same).
  static int movieThreads();
  static constexpr int kMovieLookahead = -1;
  // Threads sharing the look-ahead's work on each frame.
  static constexpr int kMovieLookaheadThreads = 2;
  // The movie encoder's threading and look-ahead for the next exports (benches comparing
  // settings); a figure below 0 (threads: 0) is the export's own choice.
  struct EncoderThreading {
    int threads = 0;
    int syncLookahead = -1;  // frames the frame threads keep ahead
    bool sliced = false;     // the threads share each frame instead
    int lookahead = -1;      // frames the encoder looks at before it rates one
    int lookaheadThreads = 0;  // threads sharing the look-ahead's work on each frame
  };
  static void setEncoderThreadingForTesting(const EncoderThreading& threading);

  // By the output's extension (any letter case): "gif" makes a GIF with the step of the
  // settings, anything else a movie. Called once per export; the completion is called
  // exactly once unless the export was cancelled. The URL actually written goes to *writtenURL.
  void exportAsset(const ZRAsset& asset, const QUrl& outputURL, bool compress, const ZRTimeRange& range,
                   const Progress& progress, const Completion& completionHandler, const ZRCancelFlag& cancelled,
                   const platform::NamingGate& gate = {}, QUrl* writtenURL = nullptr);

  // "mp4" and "mov" (any case) pick the container; any other extension gets ".mp4" added.
  // The URL actually written goes to *writtenURL.
  void exportVedioFromAsset(const ZRAsset& asset, const QUrl& outputURL, bool compress, const ZRTimeRange& range,
                            const Progress& progress, const Completion& completionHandler,
                            const ZRCancelFlag& cancelled, QUrl* writtenURL = nullptr,
                            const platform::NamingGate& gate = {});
  // Into a new file of the recordings folder; fileType is "mp4" or "mov".
  void exportVedioFromAsset(const ZRAsset& asset, const QString& fileType, bool compress, const ZRTimeRange& range,
                            const Progress& progress, const TemporaryCompletion& completionHandler,
                            const ZRCancelFlag& cancelled);
  void exportGifFromAsset(const ZRAsset& asset, const QUrl& outputURL, bool compress, const ZRTimeRange& range,
                          float timeIncrement, const Progress& progress, const Completion& completionHandler,
                          const ZRCancelFlag& cancelled, const platform::NamingGate& gate = {});

  // The GIF's pixels: the longer side at most 600 (420 when compressed), scales taken in
  // single precision.
  static QSize destGIFSizeFromVideoAsset(const ZRAsset& asset, bool compress);
  static QSize destGIFSize(const QSize& naturalSize, bool compress);
  // How many frames a range yields at the step: at least 1.
  static int gifFrameCount(const ZRTimeRange& range, float timeIncrement);
  // The delay each GIF frame carries: the step in whole hundredths, at least 2 (players
  // treat shorter delays as 0.1 s).
  static double gifFrameDelay(float timeIncrement);

  // Samples the range at the step, from one sequential decode, each frame brought to the
  // size; the block gets (count, index, image). Stops early when cancelled. False with
  // *error when the movie cannot be read.
  bool generateImageFromAsset(const ZRAsset& asset, const ZRTimeRange& range, float timeIncrement,
                              const QSize& destSize, const ImageBlock& imageBlock, const ZRCancelFlag& cancelled,
                              QString* error);
  // A frame with its own cut colour table (transparent first entry, 2056 samples).
  static std::unique_ptr<GifImageFrame> imageFrameFromImage(const platform::Image& image, double delayTime);
  // A frame without a table (the encoder gives it an averaging one).
  static std::unique_ptr<GifImageFrame> imageFrameNoColorTableFromImage(const platform::Image& image,
                                                                        double delayTime);

 private:
  ZRExportManager() = default;
};

// "the export failed: <what>", as the host and the player's details see it; with the system's
// error number when the system said why, so the user is told why in their words.
ZRError zrExportError(const QString& what, int systemError = 0);
