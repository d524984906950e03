// A movie the player opens: probed and opened through FFmpeg, a few frames decoded in order,
// one by time, and one converted to an image.
#include <QImage>

#include "FuzzSupport.h"
#include "flow/ZRMovieReader.h"

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::startApplication(argc, argv);
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = fuzz::writeScratchFile(QStringLiteral("movie.mp4"), data, size);
  ZRMovieReader reader;
  QString error;
  if (!reader.open(path, &error)) {
    fuzz::require(!error.isEmpty(), "a movie that does not open says why");
    return 0;
  }
  reader.duration();
  reader.frameRate();
  const AVFrame* frame = nullptr;
  for (int i = 0; i < 4; ++i) {
    frame = reader.nextFrame(&error);
    if (!frame) break;
    reader.timeOfFrame(frame);
  }
  frame = reader.frameAtTime(reader.duration() / 2, &error);
  if (frame) reader.imageOfFrame(frame, QSize(32, 32));
  return 0;
}
