#pragma once
// Work handed to the global queues reports on the main queue. A test that judges what such
// work did, or that it changed nothing, waits until all of it has reported.
#include <QDeadlineTimer>
#include <QTest>
#include <algorithm>
#include <memory>

#include "platform/foundation/Dispatch.h"

namespace kavro::testing {

// Runs our event loop until no global block is queued or running, then until a block queued
// on the main queue behind their reports has run (the main queue keeps its order). False when
// `ms` ran out first.
inline bool waitForQueuedWork(int ms = 30000) {
  const QDeadlineTimer deadline(ms);
  if (!QTest::qWaitFor([] { return platform::dispatch::waitForGlobalQueuesForTesting(0); }, ms)) return false;
  const auto reached = std::make_shared<bool>(false);
  platform::dispatch::async([reached] { *reached = true; });
  return QTest::qWaitFor([&] { return *reached; }, int(std::max<qint64>(deadline.remainingTime(), 1)));
}

}  // namespace kavro::testing
