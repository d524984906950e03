/*
 * Tallies refusals twice per reason: totals_ for the whole run and unlogged_ for what no log line
 * has shown yet. A summary line prints and empties unlogged_ while totals_ keeps growing until
 * finish(). One mutex guards both maps and the clock state, and is held while the line is written.
 */
#include "crashserver/Refusals.h"

#include <cstdio>

namespace crashserver {

namespace {
// Reasons carry details (a decoder's message, a command number); the log keeps at most this
// many distinct ones per line and in the totals.
constexpr size_t kMaxReasons = 64;
constexpr size_t kMaxReasonLength = 200;

// Turns control characters into spaces, so a reason holding a newline cannot split a log line.
std::string bounded(const std::string& reason) {
  std::string r = reason.substr(0, kMaxReasonLength);
  for (char& c : r)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return r;
}

// Once 64 reasons are held, a new one is counted under "(other reasons)", while those already held
// keep their own counts.
void bump(std::map<std::string, uint64_t>& counts, const std::string& reason) {
  auto it = counts.find(reason);
  if (it != counts.end()) ++it->second;
  else if (counts.size() < kMaxReasons) counts.emplace(reason, 1);
  else ++counts["(other reasons)"];
}

std::string describe(const std::map<std::string, uint64_t>& counts) {
  std::string text;
  for (const auto& [reason, n] : counts) {
    if (!text.empty()) text += "; ";
    text += std::to_string(n) + " x " + reason;
  }
  return text;
}
}  // namespace

void Refusals::add(const std::string& reason) {
  std::lock_guard l(mutex_);
  const std::string r = bounded(reason);
  ++total_;
  bump(totals_, r);
  bump(unlogged_, r);
  const Clock::time_point now = Clock::now();
  // logged_ lets the very first refusal print at once, whatever the steady clock reads then.
  if (!logged_ || now - lastLine_ >= interval_) writeSummaryLocked(now);
}

void Refusals::writeSummaryLocked(Clock::time_point now) {
  if (unlogged_.empty()) return;
  std::fprintf(stderr, "kavro-crash-server: refused %s (%llu refused since start)\n", describe(unlogged_).c_str(),
               static_cast<unsigned long long>(total_));
  unlogged_.clear();
  lastLine_ = now;
  logged_ = true;
}

// add() writes only when another refusal arrives, so this is what prints the tail of a burst.
void Refusals::flushIfDue() {
  std::lock_guard l(mutex_);
  const Clock::time_point now = Clock::now();
  if (!unlogged_.empty() && now - lastLine_ >= interval_) writeSummaryLocked(now);
}

void Refusals::finish() {
  std::lock_guard l(mutex_);
  writeSummaryLocked(Clock::now());
  if (total_ > 0)
    std::fprintf(stderr, "kavro-crash-server: %llu requests refused in all: %s\n",
                 static_cast<unsigned long long>(total_), describe(totals_).c_str());
}

uint64_t Refusals::total() const {
  std::lock_guard l(mutex_);
  return total_;
}

}  // namespace crashserver
