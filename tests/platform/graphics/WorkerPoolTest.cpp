// The image workers: a few threads however much work comes, jobs that share them without
// waiting on each other, and no thread left once there is nothing to do.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QThread>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/graphics/WorkerPool.h"
#include "support/ThreadNames.h"

namespace workerpool = platform::workerpool;

namespace {

int namedWorkers() { return kavro::testing::threadsNamed("image worker"); }

bool awaitNoWorkers() {
  QDeadlineTimer deadline(30000);
  while ((workerpool::threadCountForTesting() > 0 || namedWorkers() > 0) && !deadline.hasExpired())
    QThread::msleep(10);
  return workerpool::threadCountForTesting() == 0 && namedWorkers() == 0;
}

}  // namespace

// Many saves at once, each fanning its encoding out: every block and every part runs exactly
// once, nothing waits on a thread that never comes (each block's caller can do all of its
// job), and the process never holds more pool threads than width().
TEST(WorkerPool, ManyJobsAtOnceShareAFewThreads) {
  const int width = workerpool::width();
  ASSERT_GE(width, 1);
  constexpr int kBlocks = 24, kParts = 400;
  std::vector<std::vector<std::atomic<int>>> seen(kBlocks);
  for (auto& parts : seen) parts = std::vector<std::atomic<int>>(kParts);
  std::atomic<int> blocksDone{0};
  std::mutex threadsMutex;
  std::set<std::thread::id> threads;
  for (int b = 0; b < kBlocks; ++b) {
    workerpool::async([&, b] {
      workerpool::parallelFor(kParts, 3, [&, b](int begin, int end) {
        {
          std::lock_guard lock(threadsMutex);
          threads.insert(std::this_thread::get_id());
        }
        for (int i = begin; i < end; ++i) seen[size_t(b)][size_t(i)]++;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      });
      blocksDone++;
    });
  }
  // The test's own thread joins in too: a job from outside the pool gets helpers as well.
  std::vector<std::atomic<int>> own(kParts);
  workerpool::parallelFor(kParts, 1, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) own[size_t(i)]++;
  });
  ASSERT_TRUE(workerpool::waitUntilIdle(std::chrono::seconds(60)));
  EXPECT_EQ(blocksDone.load(), kBlocks);
  for (int b = 0; b < kBlocks; ++b)
    for (int i = 0; i < kParts; ++i) ASSERT_EQ(seen[size_t(b)][size_t(i)].load(), 1) << "block " << b << " part " << i;
  for (int i = 0; i < kParts; ++i) ASSERT_EQ(own[size_t(i)].load(), 1) << "part " << i;
  EXPECT_LE(workerpool::mostThreadsForTesting(), width);
  EXPECT_LE(int(threads.size()), width);
  EXPECT_LE(namedWorkers(), width);
}

// Idle threads end, and the next job brings them back.
TEST(WorkerPool, IdleThreadsEndAndComeBackForTheNextJob) {
  workerpool::setIdleTimeoutForTesting(std::chrono::milliseconds(50));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> ran{0};
    workerpool::async([&] { workerpool::parallelFor(64, 1, [&](int, int) { ran++; }); });
    ASSERT_TRUE(workerpool::waitUntilIdle(std::chrono::seconds(30)));
    EXPECT_EQ(ran.load(), 64);
    EXPECT_GE(workerpool::mostThreadsForTesting(), 1);
    EXPECT_TRUE(awaitNoWorkers()) << workerpool::threadCountForTesting() << " threads, " << namedWorkers()
                                  << " by name";
  }
}

// A job whose helpers are all busy with other work is done by its caller alone, rather than
// waiting for them: a block holding every thread can still fan out.
TEST(WorkerPool, AJobRunsOnItsCallerWhenEveryThreadIsBusy) {
  const int width = workerpool::width();
  std::atomic<int> holding{0};
  std::atomic<bool> letGo{false};
  std::atomic<int> nestedParts{0};
  for (int i = 0; i < width; ++i) {
    workerpool::async([&] {
      holding++;
      while (!letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  QDeadlineTimer deadline(30000);
  while (holding < width && !deadline.hasExpired()) QThread::msleep(5);
  ASSERT_EQ(holding.load(), width);
  // Every pool thread is held: a job from here runs on this thread alone and still finishes.
  std::mutex threadsMutex;
  std::set<std::thread::id> threads;
  workerpool::parallelFor(100, 1, [&](int begin, int end) {
    {
      std::lock_guard lock(threadsMutex);
      threads.insert(std::this_thread::get_id());
    }
    nestedParts += end - begin;
  });
  EXPECT_EQ(nestedParts.load(), 100);
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
  letGo = true;
  EXPECT_TRUE(workerpool::waitUntilIdle(std::chrono::seconds(30)));
  EXPECT_LE(workerpool::mostThreadsForTesting(), width);
}

// A job of few parts wakes no thread it cannot use: one part runs on its caller alone (a small
// shot's encoding never waits for another thread to get a core), three on at most two helpers.
TEST(WorkerPool, AJobOfFewPartsWakesNoMoreHelpersThanParts) {
  workerpool::setIdleTimeoutForTesting(std::chrono::milliseconds(50));
  ASSERT_TRUE(awaitNoWorkers());
  for (const int parts : {1, 2, 3}) {
    SCOPED_TRACE(parts);
    std::mutex m;
    std::set<std::thread::id> threads;
    int runs = 0, mostPoolThreads = 0;
    workerpool::runOnAll(
        [&] {
          std::lock_guard lock(m);
          ++runs;
          threads.insert(std::this_thread::get_id());
          mostPoolThreads = std::max(mostPoolThreads, workerpool::threadCountForTesting());
        },
        parts);
    EXPECT_GE(runs, 1);
    EXPECT_LE(runs, parts);
    EXPECT_LE(mostPoolThreads, parts - 1);
    EXPECT_TRUE(threads.count(std::this_thread::get_id()));
    if (parts == 1) {
      EXPECT_EQ(threads.size(), 1u);
    }
    ASSERT_TRUE(awaitNoWorkers());
  }
  workerpool::setIdleTimeoutForTesting(std::chrono::milliseconds(5000));
}
