#include "capture/ScrollShift.h"

#include <QHash>
#include <cstdlib>

namespace {
// At least this many rows must overlap for a shift to be judged at all.
constexpr int kMinOverlap = 16;
}  // namespace

void ScrollShift::hashRows(const QImage& image, const QRect& band, std::vector<size_t>& out) const {
  out.resize(size_t(band.height()));
  const qsizetype bytes = qsizetype(band.width()) * image.depth() / 8;
  for (int y = 0; y < band.height(); ++y)
    out[size_t(y)] = qHashBits(image.constScanLine(band.y() + y) + band.x() * image.depth() / 8, size_t(bytes));
}

std::optional<int> ScrollShift::measure(const QImage& previous, const QImage& now, const QRect& band, int guess) {
  if (previous.size() != now.size() || previous.format() != now.format() || previous.depth() < 8) return std::nullopt;
  const QRect inside = band & now.rect();
  if (inside.height() < kMinOverlap || inside.width() <= 0) return std::nullopt;
  hashRows(previous, inside, previous_);
  hashRows(now, inside, now_);
  const int h = inside.height();
  // Rows equal in place at both ends stand still (a frame, a header): they would spoil every
  // shift but none, and blank rows there fit any shift anyway.
  int lo = 0, hi = h;
  while (lo < hi && previous_[size_t(lo)] == now_[size_t(lo)]) ++lo;
  while (hi > lo && previous_[size_t(hi - 1)] == now_[size_t(hi - 1)]) --hi;
  // Alike in place throughout: nothing moved, or a blank stretch moved; only the guess tells.
  if (lo == hi) return guess >= 0 ? std::optional<int>(guess) : std::nullopt;
  // Whether the rows compared tell shifts apart at all: all alike, any shift fits.
  bool telling = false;
  for (int k = lo + 1; k < hi && !telling; ++k) telling = previous_[size_t(k)] != previous_[size_t(lo)];

  int best = -1, bestMisses = 0, bestRows = 1;
  for (int d = 0; d <= hi - lo - kMinOverlap; ++d) {
    const int rows = hi - lo - d;
    int misses = 0;
    for (int k = lo; k < hi - d; ++k) misses += previous_[size_t(k)] != now_[size_t(k + d)];
    // Fewer misses per row fits better; of equal fits, the one nearest the guess.
    const long long lhs = (long long)misses * bestRows, rhs = (long long)bestMisses * rows;
    if (best < 0 || lhs < rhs || (lhs == rhs && std::abs(d - guess) < std::abs(best - guess))) {
      best = d;
      bestMisses = misses;
      bestRows = rows;
    }
  }
  if (best < 0) return std::nullopt;
  if (!telling) return guess >= 0 ? std::optional<int>(guess) : std::nullopt;
  // Near-exact: a blinking caret or a hovered row may differ, a wrong shift differs widely.
  if (bestMisses * 8 > bestRows) return std::nullopt;
  return best;
}
