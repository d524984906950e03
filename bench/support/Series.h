#pragma once
// The timings of one side of a comparison, and the figures printed from them.
#include <algorithm>
#include <vector>

namespace kavro::bench {

struct Series {
  std::vector<double> ms;
  int missed = 0;
  double median() const {
    if (ms.empty()) return -1;
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
  }
  double min() const { return ms.empty() ? -1 : *std::min_element(ms.begin(), ms.end()); }
  double max() const { return ms.empty() ? -1 : *std::max_element(ms.begin(), ms.end()); }
};

}  // namespace kavro::bench
