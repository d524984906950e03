#pragma once
// Process ids for the clean-up of what earlier runs left: one that no process runs under.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavro::testing {

// The id of a child that has ended and been reaped: free until the system hands it out again,
// which takes a full turn of the id space.
inline pid_t endedProcessId() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return child;
}

}  // namespace kavro::testing
