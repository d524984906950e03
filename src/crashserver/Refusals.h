#pragma once
// Counts what the server refuses (by reason) and writes it to standard error at a bounded
// rate: the first refusal after a quiet spell at once, the rest as one summary line per
// interval, so a flood of bad requests cannot flood the log.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace crashserver {

class Refusals {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Refusals(Clock::duration interval = std::chrono::seconds(10)) : interval_(interval) {}

  void add(const std::string& reason);
  // Writes the summary of refusals not yet logged when the interval has passed.
  void flushIfDue();
  // Writes what is not yet logged and the totals.
  void finish();
  uint64_t total() const;

 private:
  void writeSummaryLocked(Clock::time_point now);

  const Clock::duration interval_;
  mutable std::mutex mutex_;
  std::map<std::string, uint64_t> totals_, unlogged_;
  uint64_t total_ = 0;
  Clock::time_point lastLine_{};
  bool logged_ = false;
};

}  // namespace crashserver
