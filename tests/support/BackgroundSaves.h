#pragma once
// Image files are written on workers; a test that looks at the file or the toast first lets
// the main queue run until every save it started has reported.
#include <gtest/gtest.h>

#include <QTest>

#include "Base/Util/ImageCapture.h"

namespace kavro::testing {

inline void waitForBackgroundSaves() {
  const bool done = QTest::qWaitFor([] { return ImageCapture::savesInFlight() == 0; }, 60000);
  EXPECT_TRUE(done) << "a background save did not report within a minute";
}

}  // namespace kavro::testing
