// Compiled into the programs of the thread-sanitizer build only (see the top CMakeLists.txt).
// Qt starts a child process with clone(CLONE_VM | CLONE_VFORK | CLONE_PIDFD): until it execs,
// the child runs in the parent's memory on the starting thread's sanitizer state, and the calls
// it makes there leave that state broken: the thread's later locks go unseen, and every hand-off
// after the first child process reads as a race. The sanitizer makes a plain vfork-like clone a
// fork, but not one that asks for a pidfd: this does the same for that one, the pidfd opened
// after.
#include <dlfcn.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

extern "C" __attribute__((visibility("default"))) int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
  va_list ap;
  va_start(ap, arg);
  pid_t* parentTid = va_arg(ap, pid_t*);
  void* tls = va_arg(ap, void*);
  pid_t* childTid = va_arg(ap, pid_t*);
  va_end(ap);
  constexpr int kVforkWithPidfd = CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD;
  if (flags == kVforkWithPidfd && parentTid) {
    const pid_t pid = fork();
    if (pid == 0) _exit(fn(arg));
    if (pid < 0) return -1;
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    *parentTid = pidfd;
    return pid;
  }
  using CloneFn = int (*)(int (*)(void*), void*, int, void*, ...);
  static const CloneFn real = reinterpret_cast<CloneFn>(dlsym(RTLD_NEXT, "clone"));
  return real(fn, stack, flags, arg, parentTid, tls, childTid);
}
