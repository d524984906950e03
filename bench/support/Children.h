#pragma once
// Processes a benchmark starts end with it, however it ends: normally (QProcess's destructor),
// by an exception, a crash, Ctrl-C or a kill. The kernel sends each child SIGTERM when the
// bench's thread that started it is gone (start children from the main thread), so an X
// server still removes its lock files.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace kavro::bench {

// In the child, between fork and exec.
inline void endWithParent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have gone before the request was made.
  if (getppid() != parent) raise(SIGTERM);
}

// `process` (not yet started) ends with the bench; `also` runs in the child too.
inline void endsWithBench(QProcess& process, std::function<void()> also = {}) {
  const pid_t parent = getpid();
  process.setChildProcessModifier([parent, also] {
    endWithParent(parent);
    if (also) also();
  });
}

// This program again with `arguments` in a child that ends with it; the child's exit code,
// or 128 + its signal when a signal ended it (a crash), -1 when it could not start. A SIGINT
// or SIGTERM to the bench while it waits goes to the child first, so the child ends its own
// processes before both go.
inline int runSelf(const char* self, const std::vector<std::string>& arguments) {
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    endWithParent(parent);
    std::vector<char*> argv{const_cast<char*>(self)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(self, argv.data());
    _exit(127);
  }
  static pid_t running = 0;
  running = child;
  struct sigaction pass {}, oldInt {}, oldTerm {};
  pass.sa_handler = [](int sig) {
    if (running > 0) kill(running, sig);
  };
  sigemptyset(&pass.sa_mask);
  sigaction(SIGINT, &pass, &oldInt);
  sigaction(SIGTERM, &pass, &oldTerm);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  running = 0;
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kavro::bench
