#pragma once

#include <QImage>
#include <QRect>
#include <optional>
#include <vector>

// How far a scrolling area's content really moved between two grabs of it, judged by the
// pixels rather than by what the toolkit says (some count lines, some misplace their text).
class ScrollShift {
 public:
  // The shift d, in pixels, for which now's rows moved down by d show previous's rows: now's
  // row k + d equals previous's row k inside band (the moving content; a bar's columns left
  // out). Rows that stay put at the band's top and bottom (a frame, a header) are left out of
  // the judgement. Nothing when no shift fits near enough, or when the content shows nothing
  // to tell shifts apart (all alike, or alike in place) and no guess is given (-1). Of equally
  // fitting shifts, the one nearest the guess wins.
  std::optional<int> measure(const QImage& previous, const QImage& now, const QRect& band, int guess);

 private:
  void hashRows(const QImage& image, const QRect& band, std::vector<size_t>& out) const;
  // Kept between steps: no fresh memory per grab.
  std::vector<size_t> previous_, now_;
};
