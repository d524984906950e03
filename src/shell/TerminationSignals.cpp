#include "shell/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace shell {

namespace {

// The handler only writes the signal's number to this pipe; the main loop reads it. The pipe
// stays open until the process ends: a handler may run at any moment, also while statics go.
int g_pipe[2] = {-1, -1};

void onSignal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  // Non-blocking: a full pipe already holds a quit.
  [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &number, 1);
  errno = saved;
}

}  // namespace

void terminate() { QCoreApplication::exit(0); }

void quitOnTerminationSignals() {
  if (g_pipe[0] >= 0 || !QCoreApplication::instance()) return;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "kavro: cannot watch for termination signals: %s\n", std::strerror(errno));
    return;
  }
  auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    static bool quitting = false;
    unsigned char numbers[64];
    ssize_t n;
    while ((n = ::read(g_pipe[0], numbers, sizeof numbers)) > 0) {
      if (quitting) continue;
      quitting = true;
      std::fprintf(stderr, "kavro: quitting on SIG%s\n", sigabbrev_np(numbers[0]) ? sigabbrev_np(numbers[0]) : "?");
      terminate();
    }
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace shell
