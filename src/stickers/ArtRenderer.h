#pragma once
// Sticker art is decoded and drawn in a process of its own (kavro-sticker-art), never in the
// program: poppler cannot be stopped once a page runs, and a few hundred bytes of PDF can ask
// for minutes and gigabytes. The renderer lives under memory and processor limits, and the
// program kills it when a request passes its wall-clock budget; that art is refused. One
// renderer serves the requests one at a time and is started again after it ends.
//
// Calls block for up to the budget (stickers/pdf/ArtLimits.h): call them on workers.
#include <QByteArray>
#include <QString>
#include <sys/types.h>

#include "platform/graphics/Image.h"

namespace stickers::art {

struct Result {
  platform::Image image;  // null when refused
  QString error;
  // The art itself was refused (its drawing failed or passed a limit), as opposed to the
  // renderer being unavailable here: only such art is worth remembering as refused.
  bool artRefused = false;
};

// A PDF (data beginning "%PDF-") has its first page drawn to fit a square of `box` pixels,
// its own images decoding to `imagePixels` at most; any other data is read as a bitmap of
// at most `bitmapPixels` pixels.
Result render(const QByteArray& data, int box, qint64 imagePixels, qint64 bitmapPixels);

// What the renderer that ended last spent (from wait4), for benches and tests.
struct EndedRenderer {
  pid_t pid = 0;
  long peakKiB = 0;
  double cpuSeconds = 0;
  bool killed = false;  // by the program, for passing the wall-clock budget
};
EndedRenderer lastEnded();
// The renderer running now, or 0.
pid_t runningPid();
// Ends the running renderer (the next request starts one).
void stop();

}  // namespace stickers::art
