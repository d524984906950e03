#pragma once
// A child process stopped in the middle of a write, for what a killed or a still running
// writer leaves: the child runs `work`, and its first write past `limit` bytes into a file
// (a file-size limit) raises SIGXFSZ, whose handler tells the test and waits there for good.
// The test then kills it (kill -9) or lets it be. Forked: `work` should keep to plain file work.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace kavro::testing {

class StoppedMidWrite {
 public:
  StoppedMidWrite(const std::function<void()>& work, rlim_t limit) {
    int ends[2];
    if (::pipe(ends) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ends[0]);
      stoppedPipe() = ends[1];
      struct sigaction stop {};
      stop.sa_handler = [](int) {
        const char stopped = 's';
        (void)!::write(stoppedPipe(), &stopped, 1);
        for (;;) ::pause();
      };
      ::sigaction(SIGXFSZ, &stop, nullptr);
      const rlimit fileSize{limit, RLIM_INFINITY};
      ::setrlimit(RLIMIT_FSIZE, &fileSize);
      work();
      ::_exit(3);  // the work ended without writing past the limit
    }
    ::close(ends[1]);
    char stopped = 0;
    stopped_ = pid_ > 0 && ::read(ends[0], &stopped, 1) == 1;
    ::close(ends[0]);
  }
  ~StoppedMidWrite() { kill(); }
  StoppedMidWrite(const StoppedMidWrite&) = delete;
  StoppedMidWrite& operator=(const StoppedMidWrite&) = delete;

  // Whether the child stopped within a write (and not by ending).
  bool isStopped() const { return stopped_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  static int& stoppedPipe() {
    static int fd = -1;
    return fd;
  }
  pid_t pid_ = -1;
  bool stopped_ = false;
};

}  // namespace kavro::testing
