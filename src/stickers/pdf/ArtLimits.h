#pragma once
// What the sticker art renderer may spend on one piece of art. Ordinary art takes a few
// milliseconds and a few megabytes; a page that needs more is refused, not waited for.
#include <cstdint>

namespace stickers::artlimits {

// Wall-clock time from the request to the whole reply, the renderer's start included on the
// first request; the program kills the renderer when it passes.
constexpr double kRequestSeconds = 3.0;
// Processor time for one request (SIGXCPU), and for the renderer's whole life.
constexpr double kRequestCpuSeconds = 3.0;
constexpr double kLifetimeCpuSeconds = 60.0;
// Address space above what the renderer holds once started: room for a page's own images
// (16 megapixels) and their decoders, far below what a hostile page reaches for.
constexpr int64_t kMemoryHeadroomBytes = int64_t(384) << 20;
// The renderer ends when no request comes for this long; the program starts it again.
constexpr int kIdleSeconds = 5;

}  // namespace stickers::artlimits
