// The display server's own clock dates what it did, on the real display (Xvfb).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <xcb/xcb.h>

#include "flow/ZRServerClock.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void roundTrip(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// A request that waits behind another client's hold on the server, its answer read long after
// it came, is dated when the server got to it: neither when it was sent nor when it was read.
TEST(ServerClockTest, ARequestIsDatedWhenTheServerHandledIt) {
  struct Case {
    const char* name;
    bool held;  // by another client, from before the request until 300 ms after
  };
  xcb_connection_t* ours = xcb_connect(nullptr, nullptr);
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(ours));
  ASSERT_FALSE(xcb_connection_has_error(other));
  ZRServerClock clock(ours);
  ASSERT_TRUE(clock.available()) << "the display server has no SYNC server time";
  for (const Case& c : {Case{"an idle server", false}, Case{"a server another client holds", true}}) {
    SCOPED_TRACE(c.name);
    if (c.held) {
      xcb_grab_server(other);
      roundTrip(other);
    }
    const Clock::time_point sent = Clock::now();
    const xcb_sync_query_counter_cookie_t asked = clock.ask();
    xcb_flush(ours);
    Clock::time_point handled = sent;
    if (c.held) {
      std::this_thread::sleep_for(milliseconds(300));
      handled = Clock::now();
      xcb_ungrab_server(other);
      xcb_flush(other);
    }
    // The reader is held up after the server answered.
    std::this_thread::sleep_for(milliseconds(300));
    const Clock::time_point received = Clock::now();
    const Clock::time_point at = clock.answered(asked, sent, received);
    std::printf("%s: dated %+.1f ms from when the server could handle it, read %.1f ms after\n", c.name,
                ms(at - handled), ms(received - handled));
    // A busy machine may keep the server from it a while, but not as long as the reader.
    EXPECT_GT(at, handled - milliseconds(10));
    EXPECT_LT(at, handled + milliseconds(150));
  }
  roundTrip(other);
  xcb_disconnect(other);
  xcb_disconnect(ours);
}

}  // namespace
