#pragma once
// A child process a test starts is killed when the test program ends, however it ends: a
// program stopped for its time, or halted by a sanitizer, runs no destructor and would leave a
// server running that holds the test runner's output pipe. Set before start, from a thread
// that outlives the child (the signal follows the thread that started it).
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QProcess>

namespace kavro::testing {

inline void endsWithThisProgram(QProcess& process) {
  const pid_t parent = getpid();
  process.setChildProcessModifier([parent] {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the program ended before the line above
  });
}

}  // namespace kavro::testing
