#pragma once
// What the program and the sticker art renderer (kavro-sticker-art, a process of its own) say
// to each other over one stream socket: a request, then its reply, as many times as the
// renderer lives. Both sides are built together, so the layout is plain native structs.
#include <cstdint>

namespace stickers::artwire {

constexpr uint32_t kRequestMagic = 0x4b415251;  // "KARQ"
constexpr uint32_t kReplyMagic = 0x4b415250;    // "KARP"

// The renderer's executable, found in the library folder beside the program's libraries.
constexpr const char* kExecutableName = "kavro-sticker-art";

// The largest art a request may carry, and the longest reason a reply may give.
constexpr uint64_t kMaxDataBytes = 16ull << 20;
constexpr uint32_t kMaxErrorBytes = 1024;

struct Request {
  uint32_t magic;
  int32_t box;            // a PDF page is drawn to fit a square of this many pixels
  int64_t imagePixels;    // the most pixels a page's own images may decode to
  int64_t bitmapPixels;   // the most pixels a bitmap may decode to
  uint64_t dataBytes;     // the art's bytes follow
};

struct Reply {
  uint32_t magic;
  int32_t ok;
  int32_t width, height;  // pixels: ARGB32 premultiplied, rows without padding, after the reason
  double pointWidth, pointHeight;
  uint32_t errorBytes;    // the reason (UTF-8) follows the header
};

// How the renderer ends when something other than the art's own drawing stops it.
constexpr int kExitIdle = 0;          // no request for a while, or the program went away
constexpr int kExitOutOfMemory = 3;   // an allocation over its memory limit failed
constexpr int kExitBadRequest = 4;    // a request it could not read

}  // namespace stickers::artwire
