#pragma once
// When the display server did what it was asked, on our clock (steady_clock). The server
// counts its own milliseconds (the SYNC extension's SERVERTIME counter): a count asked for
// right before a grab is read by the server right before it takes the image, however long a
// busy server kept the request waiting or the reply took to reach a thread held up on a loaded
// machine. The server's clock is set against ours by the quickest of a few round trips when
// made. One thread at a time; without the counter every answer is the time the reply came.
#include <QtGlobal>
#include <chrono>
#include <optional>
#include <xcb/sync.h>
#include <xcb/xcb.h>

class ZRServerClock {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ZRServerClock(xcb_connection_t* c);
  bool available() const { return counter_ != 0; }
  // Asks for the server's count; nothing waits for the answer here.
  xcb_sync_query_counter_cookie_t ask();
  // When the server answered what was asked between `sent` and `received` (our clock), within
  // those two; `received` when it cannot say. Waits for the answer if it has not come.
  Clock::time_point answered(xcb_sync_query_counter_cookie_t asked, Clock::time_point sent,
                             Clock::time_point received);

 private:
  std::optional<qint64> read(xcb_sync_query_counter_cookie_t asked);

  xcb_connection_t* const c_;
  xcb_sync_counter_t counter_ = 0;
  Clock::time_point offset_;  // our time at the server's count 0
};
