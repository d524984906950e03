#pragma once
// The sound track of a movie, played through the sound server in step with a picture clock
// the caller keeps. Decoding and every call into the server run on the sound server's own
// thread; the caller only posts what it wants (play from here, stop, end there), so a server
// that is missing, stalls or vanishes leaves the caller's thread untouched and the movie
// silent. While playing, what is written next is placed by the server's own account of when
// it will be heard, so late writes on a loaded machine cost a skip, not a lag.
#include <QString>
#include <chrono>
#include <memory>

class ZRPlayerSound {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts opening the movie's sound track and connecting to the server; returns at once.
  explicit ZRPlayerSound(const QString& path);
  // Returns without waiting on the server.
  ~ZRPlayerSound();
  ZRPlayerSound(const ZRPlayerSound&) = delete;
  ZRPlayerSound& operator=(const ZRPlayerSound&) = delete;

  // The picture shows `position` (seconds of the movie) at `at` and runs on at normal speed.
  void play(double position, Clock::time_point at);
  void stop();
  // Nothing after this time of the movie is heard (the kept range's end).
  void setEndTime(double seconds);

 private:
  struct State;
  std::unique_ptr<State> d_;
};
