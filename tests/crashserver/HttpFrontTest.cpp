// The server's HTTP front in the test's own process, with limits small enough to reach.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "CrashServerHarness.h"
#include "crashserver/HttpFront.h"
#include "crashserver/Refusals.h"

namespace {

using namespace std::chrono_literals;
using crashtest::RawClient;

// A large body that the budget holds back waits for the server, not against its own time to
// arrive: once the body ahead of it has been answered it is read and answered too, however
// long that took (on a loaded machine, longer than the body's time limit).
TEST(HttpFront, ABodyHeldBackByTheBudgetWaitsWithoutItsClockRunning) {
  crashserver::HttpLimits limits;
  limits.smallBody = 1024;
  limits.maxBody = 256 * 1024;
  limits.bodyBudget = 256 * 1024;  // one large body at a time
  // Long enough for a client held up mid-send on a loaded machine; the hold is five times it.
  limits.bodyTimeout = 1s;
  crashserver::Refusals refusals;
  std::mutex m;
  std::condition_variable changed;
  std::vector<crashserver::HttpRequest> held;  // their bodies hold the budget
  std::vector<crashserver::HttpFront::Respond> answers;
  crashserver::HttpFront front(limits, "/analytics/dxlsync", [&](crashserver::HttpRequest&& r, auto respond) {
    std::lock_guard l(m);
    held.push_back(std::move(r));
    answers.push_back(std::move(respond));
    changed.notify_all();
  }, refusals);
  const int port = crashtest::freePort();
  std::string error;
  ASSERT_TRUE(front.listen("127.0.0.1", port, &error)) << error;
  std::thread serving([&] { front.run(); });

  const QByteArray body(200 * 1024, 'B');
  RawClient first, second;
  ASSERT_TRUE(first.connect(port));
  ASSERT_TRUE(second.connect(port));
  std::thread sendFirst([&] { first.post(body); });
  {
    std::unique_lock l(m);
    ASSERT_TRUE(changed.wait_for(l, 60s, [&] { return held.size() == 1; })) << "the first body never arrived";
  }
  std::thread sendSecond([&] { second.post(body); });
  // The second body waits on the first's budget for five times its own time limit.
  const auto heldSince = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - heldSince < 5 * limits.bodyTimeout) std::this_thread::sleep_for(20ms);
  {
    std::lock_guard l(m);
    EXPECT_EQ(held.size(), 1u) << "the second body was read beyond the budget";
    held.clear();  // gives the budget back
    answers[0]({200, "text/plain", "first\n"});
  }
  EXPECT_EQ(first.read(30s).status, 200);
  {
    std::unique_lock l(m);
    EXPECT_TRUE(changed.wait_for(l, 60s, [&] { return answers.size() == 2; }))
        << "the second body was dropped while it waited for the budget";
    if (answers.size() == 2) {
      EXPECT_EQ(held.back().body.size(), size_t(body.size()));
      answers[1]({200, "text/plain", "second\n"});
    }
  }
  EXPECT_EQ(second.read(30s).status, 200);
  front.stop();
  serving.join();
  sendFirst.join();
  sendSecond.join();
}

}  // namespace
