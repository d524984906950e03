#include "crashreporter/DxlThreadStacks.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <vector>

namespace {

std::mutex g_enableMutex;
std::atomic<bool> g_enabled{false};

size_t guardSize() {
  static const size_t page = size_t(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
  return page;
}
size_t slotSize() { return guardSize() + dxlstacks::kStackSize; }

// Stacks of slotSize() each, the lowest page of each a guard, so a handler that runs off its
// stack faults instead of writing over its neighbour.
char* mapStacks(size_t count) {
  void* p = mmap(nullptr, count * slotSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  char* base = static_cast<char*>(p);
  for (size_t i = 0; i < count; ++i) mprotect(base + i * slotSize(), guardSize(), PROT_NONE);
  return base;
}

bool hasStack() {
  stack_t current{};
  return sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

stack_t stackOf(char* slot) {
  stack_t ss{};
  ss.ss_sp = slot + guardSize();
  ss.ss_size = dxlstacks::kStackSize;
  return ss;
}

// Registers the stack of a slot for the calling thread. Async-signal-safe.
bool registerSlot(char* slot) {
  const stack_t ss = stackOf(slot);
  return sigaltstack(&ss, nullptr) == 0;
}

// The stacks prepared for the threads that ran at enable, each taken by its thread in the
// request's handler. Held for the rest of the run: a thread's handler may run on its stack
// as long as the thread lives, and nothing tells us when a thread we did not start ends.
std::atomic<char*> g_pool{nullptr};
std::atomic<int> g_poolCount{0};
std::atomic<int> g_poolNext{0};

// The real-time signal that asks a running thread to register a stack: one below the
// reporter's sample signal. Stays installed for the run, so a request a thread takes late
// never meets the default action, which would end the process.
int requestSignal() { return SIGRTMAX - 4; }

// The return from a handler puts back the alternate stack the thread had when the signal came
// (the one in the context): the new stack is registered there, not by sigaltstack.
void onStackRequest(int, siginfo_t*, void* context) {
  const int savedErrno = errno;
  if (context && !hasStack()) {
    const int i = g_poolNext.fetch_add(1);
    if (i < g_poolCount.load()) static_cast<ucontext_t*>(context)->uc_stack = stackOf(g_pool.load() + size_t(i) * slotSize());
  }
  errno = savedErrno;
}

// Stacks of threads that ended, kept for the next threads that start: a thread start then
// costs one system call more than without its stack, not four.
class SpareStacks {
 public:
  char* take() {
    {
      std::lock_guard l(mutex_);
      if (count_ > 0) return slots_[--count_];
    }
    return mapStacks(1);
  }
  void give(char* slot) {
    {
      std::lock_guard l(mutex_);
      if (count_ < kKept) {
        slots_[count_++] = slot;
        return;
      }
    }
    munmap(slot, slotSize());
  }

 private:
  static constexpr int kKept = 16;
  std::mutex mutex_;
  char* slots_[kKept] = {};
  int count_ = 0;
};
SpareStacks& spareStacks() {
  static SpareStacks* spares = new SpareStacks;  // threads may end during the program's exit
  return *spares;
}

// The stack of a thread we saw start: registered before its start routine runs, given back
// when the routine ends (returning, pthread_exit or cancellation all unwind through here). A
// new thread has no alternate stack of its own.
class OwnStack {
 public:
  OwnStack() {
    slot_ = spareStacks().take();
    if (slot_ && !registerSlot(slot_)) {
      spareStacks().give(slot_);
      slot_ = nullptr;
    }
  }
  ~OwnStack() {
    if (!slot_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    stack_t previous{};
    // Off only when it is still ours; another stack the routine registered it leaves alone.
    if (sigaltstack(&off, &previous) == 0 && previous.ss_sp != slot_ + guardSize() && !(previous.ss_flags & SS_DISABLE))
      sigaltstack(&previous, nullptr);
    spareStacks().give(slot_);
  }
  OwnStack(const OwnStack&) = delete;
  OwnStack& operator=(const OwnStack&) = delete;

 private:
  char* slot_ = nullptr;
};

std::vector<pid_t> otherThreads() {
  std::vector<pid_t> tids;
  const pid_t self = pid_t(syscall(SYS_gettid));
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      const pid_t tid = pid_t(atoi(e->d_name));
      if (tid > 0 && tid != self) tids.push_back(tid);
    }
    closedir(dir);
  }
  return tids;
}

}  // namespace

bool dxlstacks::enable() {
  std::lock_guard l(g_enableMutex);
  // The calling thread's stack is held for the run, like the pool's.
  if (!hasStack()) {
    char* own = mapStacks(1);
    if (!own) return false;
    if (!registerSlot(own)) {
      munmap(own, slotSize());
      return false;
    }
  }
  if (g_enabled.load()) return true;
  struct sigaction action{};
  action.sa_sigaction = onStackRequest;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  if (sigaction(requestSignal(), &action, nullptr) != 0) return false;
  // A thread that started before gets one from the pool (one started through pthread_create
  // already has its own and keeps it).
  g_enabled.store(true);
  const std::vector<pid_t> tids = otherThreads();
  // Room for threads that start through a road we do not see while we ask.
  const int count = int(tids.size()) + 8;
  char* pool = mapStacks(size_t(count));
  if (!pool) return true;
  g_pool.store(pool);
  g_poolCount.store(count);
  for (pid_t tid : tids) syscall(SYS_tgkill, getpid(), tid, requestSignal());
  return true;
}

bool dxlstacks::threadHasStack() { return hasStack(); }

// Every thread started through pthread_create, whoever asks for it (our code, Qt, PulseAudio,
// FFmpeg, libstdc++ for std::thread), whether the reporter is in yet or not: the executable's
// definition comes first in the lookup of every library. A program whose reporter lives in a
// module it loads later compiles this file into its executable too. Under a sanitizer the
// next definition is the sanitizer's own, which then starts the thread as it would have.
namespace {
using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct Start {
  void* (*routine)(void*);
  void* arg;
};

void* startWithStack(void* p) {
  const Start start = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  OwnStack stack;
  return start.routine(start.arg);
}

CreateFn realCreate() {
  static std::atomic<CreateFn> real{nullptr};
  CreateFn fn = real.load(std::memory_order_acquire);
  if (!fn) {
    fn = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
    real.store(fn, std::memory_order_release);
  }
  return fn;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                                                    void* (*routine)(void*), void* arg) {
  const CreateFn real = realCreate();
  if (!real) return EAGAIN;
  auto* start = new (std::nothrow) Start{routine, arg};
  if (!start) return real(thread, attr, routine, arg);
  const int rc = real(thread, attr, startWithStack, start);
  if (rc != 0) delete start;
  return rc;
}
