#pragma once
// Runs a case's body in a process of its own, started afresh as the program is: for what a
// process does once and keeps (a library loaded, a shared desktop made), which an earlier case
// of the same test program may already have done. The process ends with the case's verdict;
// its failures are printed by the process itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace kavro::testing {

inline void inAFreshProcess(const std::function<void()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace kavro::testing
