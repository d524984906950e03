#include "crashreporter/DxlSigHandler.h"

#define UNW_LOCAL_ONLY
#include <cxxabi.h>
#include <libunwind.h>
#include <poll.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <ucontext.h>
#include <unistd.h>

#include <QDateTime>
#include <QFileInfo>
#include <QFile>
#include <atomic>
#include <climits>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <typeinfo>

#include "crashreporter/DxlCrashData.h"
#include "crashreporter/DxlCrashHandler.h"
#include "crashreporter/util/DxlLog.h"
#include "crashreporter/util/DxlModelBase.h"
#include "crashreporter/util/DxlUtil.h"

namespace {

// ---- state prepared in normal time ----

constexpr int kFatalSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP, SIGPIPE, SIGSYS};
constexpr int kSignalCount = int(sizeof kFatalSignals / sizeof kFatalSignals[0]);
constexpr size_t kAltStackSize = 0x10000;
constexpr size_t kContextSize = 64 * 1024;
constexpr size_t kMapsSize = 512 * 1024;
constexpr int kMaxFrames = 256;
constexpr int kMaxThreads = 256;
// How long the crashing thread waits for the other threads to walk their own stacks (all at
// once); a thread that blocks the signal or does not run in time is listed by name only. The
// walked threads wait in their handler until the dump is written (at most kHoldMs), so the
// stacks are those of one moment and spinning threads do not slow the dump down.
constexpr int kSampleBudgetMs = 500;
constexpr int kHoldMs = 2000;

std::mutex g_installMutex;
struct sigaction g_previous[kSignalCount];
bool g_hooked[kSignalCount];
std::atomic<bool> g_installed{false};
bool g_enabled = true;
// Held for the life of the process: a handler may still run on it after an uninstall.
alignas(16) char g_altStack[kAltStackSize];
bool g_altStackSet = false;
std::atomic<int> g_entryCount{0};
// The thread writing the crash (0 before one does), and whether it is done.
std::atomic<pid_t> g_writerTid{0};
std::atomic<int> g_crashWritten{0};

char g_folder[4096];
// The dump's names, made in normal time: the process id and start time keep one run's dump
// apart from another's (and from the dumps a reader of this run must leave alone).
char g_dumpPath[4096 + 64];
char g_dumpPathAgain[4096 + 64];

// The other threads' stacks, each walked by its thread in the sample signal's handler and
// handed to the crashing thread through the thread's slot.
enum SampleState { Idle, Requested, Walking, Done };
struct SampleSlot {
  std::atomic<pid_t> tid{0};
  std::atomic<int> state{Idle};
  int count = 0;
  // Initialised too, so the half MiB of slots is zero from the start (untouched until a crash)
  // rather than written over by a constructor at every launch.
  uintptr_t frames[kMaxFrames]{};
};
SampleSlot g_slots[kMaxThreads];
std::atomic<int> g_slotCount{0};
// Zero while the walked threads are held; the crashing thread sets it and wakes them.
std::atomic<int> g_release{0};
int g_samplePipe[2] = {-1, -1};
int g_sampleSignal = 0;
bool g_sampleInstalled = false;
// Two context buffers: the handler reads the one the index points at.
char g_context[2][kContextSize];
size_t g_contextLength[2];
std::atomic<int> g_contextIndex{0};
std::mutex g_contextMutex;

// The uncaught exception, noted by the terminate handler.
char g_excType[512];
char g_excWhat[2048];
void* g_excFrames[kMaxFrames];
int g_excFrameCount = 0;
std::atomic<bool> g_excNoted{false};
std::terminate_handler g_previousTerminate = nullptr;
bool g_terminateInstalled = false;
bool g_terminateEnabled = true;
std::atomic<bool> g_signalHandlerResetable{false};

char g_maps[kMapsSize];

// ---- async-signal-safe output ----

// The decimal digits of v into t (at least 21 bytes), most significant first; their count.
size_t formatDec(char* t, long long v) {
  char r[24];
  size_t i = 0;
  unsigned long long u = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
  do {
    r[i++] = char('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) r[i++] = '-';
  for (size_t k = 0; k < i; ++k) t[k] = r[i - 1 - k];
  return i;
}

// A short text put together without allocating; cut at its capacity.
struct Line {
  char s[192];
  size_t n = 0;
  Line& str(const char* t) {
    while (*t && n + 1 < sizeof s) s[n++] = *t++;
    s[n] = 0;
    return *this;
  }
  Line& dec(long long v) {
    char t[24];
    t[formatDec(t, v)] = 0;
    return str(t);
  }
};

// The session event of the first and second entry into the handler.
Line g_entryEvents[2];

struct Out {
  explicit Out(int f) : fd(f) {}
  int fd;
  char buf[4096];
  size_t n = 0;
  void flush() {
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(fd, buf + done, n - done);
      if (w <= 0) break;
      done += size_t(w);
    }
    n = 0;
  }
  void put(const char* s, size_t len) {
    while (len) {
      if (n == sizeof buf) flush();
      size_t k = len < sizeof buf - n ? len : sizeof buf - n;
      memcpy(buf + n, s, k);
      n += k;
      s += k;
      len -= k;
    }
  }
  void str(const char* s) { put(s, strlen(s)); }
  void dec(long long v) {
    char t[24];
    put(t, formatDec(t, v));
  }
  void hex(unsigned long long v) {
    char t[20];
    int i = 0;
    do {
      t[i++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v);
    str("0x");
    while (i) put(&t[--i], 1);
  }
};

// Reads a whole small file into buf; its length (0 on failure).
size_t readFileSafe(const char* path, char* buf, size_t cap) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t n = 0;
  while (n < cap) {
    ssize_t r = read(fd, buf + n, cap - n);
    if (r <= 0) break;
    n += size_t(r);
  }
  close(fd);
  return n;
}

// A log line of the handler, straight to standard error when the reporter's level shows it.
void logSafe(int level, const Line& line) {
  if (level != 0 && dxlLogLevel < level) return;
  Out out{STDERR_FILENO};
  out.put(line.s, line.n);
  out.str("\n");
  out.flush();
}

// The "cpu" line of /proc/stat: busy (user + system) and other (idle + nice) ticks.
bool readCpuTicks(unsigned long long* busy, unsigned long long* notBusy) {
  char buf[256];
  const size_t n = readFileSafe("/proc/stat", buf, sizeof buf);
  if (n < 4 || memcmp(buf, "cpu ", 4) != 0) return false;
  unsigned long long v[4] = {0, 0, 0, 0};
  size_t j = 4;
  for (int f = 0; f < 4; ++f) {
    while (j < n && buf[j] == ' ') ++j;
    if (j >= n || buf[j] < '0' || buf[j] > '9') return false;
    while (j < n && buf[j] >= '0' && buf[j] <= '9') v[f] = v[f] * 10 + unsigned(buf[j++] - '0');
  }
  *busy = v[0] + v[2];
  *notBusy = v[3] + v[1];
  return true;
}

long long freeSpaceSafe(const char* path) {
  struct statfs fs;
  if (statfs(path, &fs) != 0) return -1;
  return (long long)fs.f_bavail * (long long)(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
}

// Walks the stack that the signal context describes with the unwind tables; the first
// address is where the thread was, the rest are return addresses. Safe in a signal handler
// for the process's own stacks.
int unwindFrom(void* context, uintptr_t* out, int max) {
  unw_cursor_t cursor;
  if (!context || unw_init_local2(&cursor, static_cast<unw_context_t*>(context), UNW_INIT_SIGNAL_FRAME) != 0)
    return 0;
  int n = 0;
  do {
    unw_word_t ip = 0;
    if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
    out[n++] = uintptr_t(ip);
  } while (n < max && unw_step(&cursor) > 0);
  return n;
}

long nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleepOnRelease(long ms) {
  struct timespec t{ms / 1000, (ms % 1000) * 1000000};
  syscall(SYS_futex, reinterpret_cast<int*>(&g_release), FUTEX_WAIT_PRIVATE, 0, &t, nullptr, 0);
}

// The sample signal: a thread with a pending request walks its stack into its slot, says so,
// and waits until the dump is written; any other delivery is ignored.
void dxlOnSample(int, siginfo_t*, void* context) {
  const int savedErrno = errno;
  const pid_t self = pid_t(syscall(SYS_gettid));
  const int slotCount = g_slotCount.load();
  for (int i = 0; i < slotCount; ++i) {
    SampleSlot& slot = g_slots[i];
    int expected = Requested;
    if (slot.tid.load() != self || !slot.state.compare_exchange_strong(expected, Walking)) continue;
    slot.count = unwindFrom(context, slot.frames, kMaxFrames);
    slot.state.store(Done);
    char one = 1;
    if (write(g_samplePipe[1], &one, 1) < 0) {
    }
    const long until = nowMs() + kHoldMs;
    for (long left = kHoldMs; g_release.load() == 0 && left > 0; left = until - nowMs()) sleepOnRelease(left);
    break;
  }
  errno = savedErrno;
}

void drainPipe() {
  char buf[64];
  while (read(g_samplePipe[0], buf, sizeof buf) > 0) {
  }
}

// Whether the thread blocks the sample signal (then it can never answer): its "SigBlk" mask.
bool blocksSampleSignal(const char* tidText) {
  char path[64] = "/proc/self/task/";
  strncat(path, tidText, 20);
  strcat(path, "/status");
  char buf[2048];
  const size_t n = readFileSafe(path, buf, sizeof buf - 1);
  buf[n] = 0;
  const char* p = strstr(buf, "\nSigBlk:");
  if (!p) return false;
  p += 9;
  while (*p == ' ' || *p == '\t') ++p;
  unsigned long long mask = 0;
  for (; (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'); ++p)
    mask = mask * 16 + unsigned(*p <= '9' ? *p - '0' : *p - 'a' + 10);
  return (mask >> (g_sampleSignal - 1)) & 1;
}

// Asks every listed thread to walk its own stack, all at once, and waits until each has or
// the budget is spent; requests not taken up by then are withdrawn.
void sampleThreads(int slotCount) {
  if (!g_sampleInstalled || g_samplePipe[0] < 0) return;
  drainPipe();
  g_release.store(0);
  g_slotCount.store(slotCount);
  int asked = 0;
  for (int i = 0; i < slotCount; ++i) {
    if (g_slots[i].state.load() != Requested) continue;
    if (syscall(SYS_tgkill, getpid(), g_slots[i].tid.load(), g_sampleSignal) == 0)
      ++asked;
    else
      g_slots[i].state.store(Idle);
  }
  const long deadline = nowMs() + kSampleBudgetMs;
  for (;;) {
    int pending = 0;
    for (int i = 0; i < slotCount; ++i) pending += g_slots[i].state.load() == Requested || g_slots[i].state.load() == Walking;
    const long left = deadline - nowMs();
    if (pending == 0 || left <= 0 || asked == 0) break;
    struct pollfd p{g_samplePipe[0], POLLIN, 0};
    poll(&p, 1, int(left));
    drainPipe();
  }
  for (int i = 0; i < slotCount; ++i) {
    int expected = Requested;
    g_slots[i].state.compare_exchange_strong(expected, Idle);
  }
}

// Lets the held threads go on.
void releaseThreads() {
  g_release.store(1);
  syscall(SYS_futex, reinterpret_cast<int*>(&g_release), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// The machine at the crash, as the crash record tells it: CPU ticks since the reporter last
// measured them (since system start when it never did), free memory, free space of "/" and
// of "/User".
void writeCrashFacts(Out& out) {
  unsigned long long busy = 0, notBusy = 0;
  if (readCpuTicks(&busy, &notBusy)) {
    quint64 prevBusy = 0, prevNotBusy = 0;
    DxlDeviceUtil::previousCpuTicks(&prevBusy, &prevNotBusy);
    const long long busyDelta = (long long)busy - (long long)prevBusy;
    out.str("fact.cpuBusy ");
    out.dec(busyDelta);
    out.str("\nfact.cpuTotal ");
    out.dec(busyDelta + (long long)notBusy - (long long)prevNotBusy);
    out.str("\n");
  } else {
    out.str("fact.cpuUsage -1\n");
  }
  struct sysinfo si;
  out.str("fact.freeMemory ");
  out.dec(sysinfo(&si) == 0 ? (long long)si.freeram * (long long)si.mem_unit : -1);
  out.str("\nfact.freeSpace ");
  out.dec(freeSpaceSafe("/"));
  out.str("\nfact.freeSDCard ");
  out.dec(access("/User", F_OK) == 0 ? freeSpaceSafe("/User") : -1);
  out.str("\n");
}

void writeAddress(Out& out, const char* key, uintptr_t v) {
  out.str(key);
  out.hex((unsigned long long)v);
  out.str("\n");
}

struct sigaction g_previousSample;

// The signal that asks a thread to walk its own stack: a real-time one near the top, which
// nothing else here uses.
void installSampler() {
  if (g_sampleInstalled) return;
  if (g_samplePipe[0] < 0 && pipe2(g_samplePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_sampleSignal = SIGRTMAX - 3;
  struct sigaction action{};
  action.sa_sigaction = dxlOnSample;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  g_sampleInstalled = sigaction(g_sampleSignal, &action, &g_previousSample) == 0;
}

void uninstallSampler() {
  if (!g_sampleInstalled) return;
  sigaction(g_sampleSignal, &g_previousSample, nullptr);
  g_sampleInstalled = false;
}

void restorePrevious() {
  for (int i = 0; i < kSignalCount; ++i)
    if (g_hooked[i]) sigaction(kFatalSignals[i], &g_previous[i], nullptr);
  g_installed.store(false);
}

struct linux_dirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// The process's threads (into tids, their count), each other one asked to walk its own stack
// when `sample` (not on a second entry, when the first entry's walks may still hold the
// slots). Done first, so that the walked threads are held while the rest is written.
int listThreads(pid_t crashedTid, bool sample, pid_t* tids) {
  int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int count = 0;
  char buf[4096];
  for (;;) {
    long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n && count < kMaxThreads; ) {
      auto* d = reinterpret_cast<linux_dirent64*>(buf + off);
      off += d->d_reclen;
      if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
      pid_t tid = 0;
      for (const char* c = d->d_name; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + (*c - '0');
      tids[count] = tid;
      SampleSlot& slot = g_slots[count];
      slot.tid.store(tid);
      slot.count = 0;
      slot.state.store(sample && tid != crashedTid && !blocksSampleSignal(d->d_name) ? Requested : Idle);
      ++count;
    }
  }
  close(dir);
  if (sample) sampleThreads(count);
  return count;
}

// Every thread with its name and stack: the crashing one from the signal's context, the
// others as they walked their own.
void writeThreads(Out& out, const pid_t* tids, int count, pid_t crashedTid, const uintptr_t* crashedFrames,
                  int crashedCount, bool sample) {
  for (int i = 0; i < count; ++i) {
    char tidText[24];
    tidText[formatDec(tidText, tids[i])] = 0;
    char path[64] = "/proc/self/task/";
    strcat(path, tidText);
    strcat(path, "/comm");
    char name[32];
    size_t len = readFileSafe(path, name, sizeof name - 1);
    while (len && (name[len - 1] == '\n')) --len;
    name[len] = 0;
    out.str("thread ");
    out.str(tidText);
    out.str(" ");
    out.str(name);
    out.str("\n");
    if (tids[i] == crashedTid) {
      for (int f = 0; f < crashedCount; ++f) writeAddress(out, "stack ", crashedFrames[f]);
    } else if (sample && g_slots[i].state.load() == Done) {
      for (int f = 0; f < g_slots[i].count; ++f) writeAddress(out, "stack ", g_slots[i].frames[f]);
    }
  }
}

void writeDump(int sig, siginfo_t* info, ucontext_t* uc, int entry) {
  if (!g_dumpPath[0]) return;
  const char* path = entry > 1 ? g_dumpPathAgain : g_dumpPath;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  fchmod(fd, 0600);  // whatever the umask took away or an older file had
  Out out{fd};
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  const pid_t tid = pid_t(syscall(SYS_gettid));
  static pid_t tids[kMaxThreads];
  // Its own stack before the others are held: one of them may hold a lock the unwinder takes.
  static uintptr_t crashedFrames[kMaxFrames];
  const int crashedCount = unwindFrom(uc, crashedFrames, kMaxFrames);
  const int threadCount = listThreads(tid, entry == 1, tids);
  out.str("KAVRO-CRASH-DUMP 1\nsignal ");
  out.dec(sig);
  out.str("\ncode ");
  out.dec(info ? info->si_code : 0);
  // A signal another process sent (kill, sigqueue, tgkill: a code of 0 or below) carries its
  // sender where a fault carries an address.
  const bool sent = info && info->si_code <= 0;
  out.str("\naddr ");
  out.hex(info && !sent ? (unsigned long long)(uintptr_t)info->si_addr : 0);
  if (sent) {
    out.str("\nsender ");
    out.dec(info->si_pid);
    out.str(" ");
    out.dec(info->si_uid);
  }
  out.str("\ntime ");
  out.dec((long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
  out.str("\npid ");
  out.dec(getpid());
  out.str("\nppid ");
  out.dec(getppid());
  out.str("\ntid ");
  out.dec(tid);
  out.str("\nentry ");
  out.dec(entry);
  out.str("\n");
  if (g_excNoted.load()) {
    out.str("exctype ");
    out.str(g_excType);
    out.str("\nexcwhat ");
    out.str(g_excWhat);
    out.str("\n");
    for (int i = 0; i < g_excFrameCount; ++i) {
      out.str("excframe ");
      out.hex((unsigned long long)(uintptr_t)g_excFrames[i]);
      out.str("\n");
    }
  }
  size_t mapsLen = readFileSafe("/proc/self/maps", g_maps, sizeof g_maps);
#if defined(__x86_64__)
  if (uc) {
    const greg_t* g = uc->uc_mcontext.gregs;
    static const struct {
      const char* name;
      int reg;
    } regs[] = {{"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX},
                {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP},
                {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},
                {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15},
                {"rip", REG_RIP}, {"rflags", REG_EFL}};
    for (const auto& r : regs) {
      out.str("reg ");
      out.str(r.name);
      out.str(" ");
      out.hex((unsigned long long)g[r.reg]);
      out.str("\n");
    }
    unsigned long long csgsfs = (unsigned long long)g[REG_CSGSFS];
    out.str("reg cs ");
    out.hex(csgsfs & 0xffff);
    out.str("\nreg gs ");
    out.hex((csgsfs >> 16) & 0xffff);
    out.str("\nreg fs ");
    out.hex((csgsfs >> 32) & 0xffff);
    out.str("\n");

  }
#else
  (void)uc;
#endif
  writeCrashFacts(out);
  writeThreads(out, tids, threadCount, tid, crashedFrames, crashedCount, entry == 1);
  int ci = g_contextIndex.load();
  out.str("context-begin\n");
  out.put(g_context[ci], g_contextLength[ci]);
  // The handler's own session events come last, as if appended at the crash.
  for (int i = 0; i < entry && i < 2; ++i) {
    out.str("event\t");
    out.put(g_entryEvents[i].s, g_entryEvents[i].n);
    out.str("\n");
  }
  out.str("context-end\nmaps-begin\n");
  out.put(g_maps, mapsLen);
  out.str("maps-end\nend\n");
  out.flush();
  close(fd);
  releaseThreads();
}

// Whether this entry writes the crash: the first one, or the writing thread's own handler
// faulting. Another thread's entry waits until the dump is written and returns (the run ends
// with the first crash; a fault of its own comes back and meets the previous action). A signal
// another process sends while the dump is written is dropped: it neither cuts the dump short
// nor ends the run before it is whole.
bool takeTurn(const siginfo_t* info) {
  const pid_t self = pid_t(syscall(SYS_gettid));
  pid_t writer = 0;
  if (g_writerTid.compare_exchange_strong(writer, self)) return true;
  if (writer != self) {
    while (g_crashWritten.load() == 0) {
      struct timespec t{0, 100 * 1000000};
      syscall(SYS_futex, reinterpret_cast<int*>(&g_crashWritten), FUTEX_WAIT_PRIVATE, 0, &t, nullptr, 0);
    }
    return false;
  }
  return !(info && info->si_code <= 0 && info->si_pid != getpid());
}

void dxlOnSignal(int sig, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const int code = info ? info->si_code : 0;
  const int infoSignal = info ? info->si_signo : 0, infoErrno = info ? info->si_errno : 0;
  logSafe(4, Line{}.str("<INFO> DXL: catch a fatal signal: ").dec(sig).str(" [").dec(infoSignal).str(", ")
                 .dec(infoErrno).str(", ").dec(code).str("]"));
  if (g_installed.load() && !takeTurn(info)) {
    errno = savedErrno;
    return;
  }
  int entry = g_entryCount.fetch_add(1) + 1;
  if (g_installed.load() && entry <= 2) {
    g_entryEvents[entry - 1] = Line{}.str("sdk handle signal: ").dec(sig).str(" info(").dec(infoSignal).str(", ")
                                   .dec(infoErrno).str(", ").dec(code).str(")");
    if (entry == 2) logSafe(3, Line{}.str("<WARN> DXL: maybe error for sdk!"));
    // A watchdog: a handler that hangs still ends the process.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGALRM, &dfl, nullptr);
    alarm(5);
    writeDump(sig, info, static_cast<ucontext_t*>(context), entry);
  } else if (g_installed.load()) {
    logSafe(3, Line{}.str("<WARN> DXL: fatal error for sdk, break it !!!"));
  }
  restorePrevious();
  errno = savedErrno;
  raise(sig);
  // Still here (the previous action let the run go on): the waiting threads go on too.
  g_crashWritten.store(1);
  syscall(SYS_futex, reinterpret_cast<int*>(&g_crashWritten), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void dxlTerminate() {
  // Runs in normal context, before the abort: the exception's type, message and the frames
  // that threw it go into prepared buffers for the dump.
  if (std::type_info* t = abi::__cxa_current_exception_type()) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
    strncpy(g_excType, demangled && status == 0 ? demangled : t->name(), sizeof g_excType - 1);
    free(demangled);
    try {
      std::rethrow_exception(std::current_exception());
    } catch (const std::exception& e) {
      strncpy(g_excWhat, e.what(), sizeof g_excWhat - 1);
    } catch (...) {
    }
    for (char* p = g_excWhat; *p; ++p)
      if (*p == '\n') *p = ' ';
    g_excFrameCount = backtrace(g_excFrames, kMaxFrames);
    g_excNoted.store(true);
    dxllog::info(QStringLiteral("<INFO> DXL: Catch uncaught exception:\n\n%1 %2 \n \n")
                     .arg(QString::fromUtf8(g_excType), QString::fromUtf8(g_excWhat)));
  }
  if (DxlNSExpHandler::isSignalHandlerCheckEnable()) DxlSigHandler::reset();
  if (g_previousTerminate && g_previousTerminate != dxlTerminate) {
    dxllog::warn(QStringLiteral(
        "<WARN> DXL: Note: there is another uncaught exception handler in the project, please check it!"));
    g_previousTerminate();
  }
  std::abort();
}

// A model value changed: a crash from now on tells the new one.
void contextChanged() {
  if (g_installed.load()) DxlSigHandler::refreshContext();
}

}  // namespace

bool DxlSigHandler::install() {
  std::lock_guard l(g_installMutex);
  if (!g_enabled) {
    dxllog::warn(QStringLiteral("<WARN> DXL: signal handler disable"));
    return false;
  }
  if (g_installed.load()) {
    dxllog::error(QStringLiteral("<ERROR> DXL: signal handler already installed"));
    return false;
  }
  if (!g_altStackSet) {
    stack_t ss{};
    ss.ss_sp = g_altStack;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, nullptr) != 0) return false;
    g_altStackSet = true;
  }
  // Load the unwinders now: neither may load libraries while the process is dying.
  void* warm[2];
  backtrace(warm, 2);
  {
    unw_context_t context;
    unw_cursor_t cursor;
    if (unw_getcontext(&context) == 0 && unw_init_local(&cursor, &context) == 0) unw_step(&cursor);
  }
  installSampler();
  refreshContext();
  DxlModelBase::setChangeObserver(&contextChanged);
  struct sigaction action{};
  action.sa_sigaction = dxlOnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK | SA_SIGINFO;
  for (int i = 0; i < kSignalCount; ++i) {
    g_hooked[i] = false;
    struct sigaction current{};
    sigaction(kFatalSignals[i], nullptr, &current);
    // A signal the application ignores (a broken pipe, typically) is not a crash.
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    if (sigaction(kFatalSignals[i], &action, &g_previous[i]) != 0) {
      restorePrevious();
      dxllog::error(QStringLiteral("<ERROR> DXL: install sighandler fialed, uninstall it"));
      return false;
    }
    g_hooked[i] = true;
  }
  g_installed.store(true);
  return true;
}

bool DxlSigHandler::uninstall() {
  std::lock_guard l(g_installMutex);
  if (!g_installed.load()) {
    dxllog::error(QStringLiteral("<ERROR> DXL: sighandler already uninstalled"));
    return false;
  }
  restorePrevious();
  uninstallSampler();
  return true;
}

bool DxlSigHandler::checkHandler() {
  struct sigaction current{};
  sigaction(SIGSEGV, nullptr, &current);
  if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == dxlOnSignal) return true;
  dxllog::warn(QStringLiteral("<WARN> DXL: &&&&&&dxl sighandler is overwrited"));
  return false;
}

bool DxlSigHandler::reset() {
  if (checkHandler()) {
    dxllog::info(QStringLiteral("<INFO> DXL: the signal handler exist"));
    return true;
  }
  uninstall();
  bool ok = install();
  dxllog::warn(QStringLiteral("<WARN> DXL: reset the signal handler %1 ").arg(ok ? "SUCC" : "FAILED"));
  return ok;
}

void DxlSigHandler::enableHandler(bool enable) {
  std::lock_guard l(g_installMutex);
  g_enabled = enable;
}

bool DxlSigHandler::isInstalled() { return g_installed.load(); }

void DxlSigHandler::setDumpFolder(const QString& folder) {
  std::lock_guard l(g_contextMutex);
  QByteArray f = QFile::encodeName(folder);
  if (size_t(f.size()) >= sizeof g_folder) return;
  memset(g_folder, 0, sizeof g_folder);
  memcpy(g_folder, f.constData(), size_t(f.size()));
  const QByteArray base = f + '/' + ownDumpPrefix().toUtf8();
  qstrncpy(g_dumpPath, (base + ".dump").constData(), sizeof g_dumpPath);
  qstrncpy(g_dumpPathAgain, (base + "-again.dump").constData(), sizeof g_dumpPathAgain);
}

QString DxlSigHandler::ownDumpPrefix() {
  static const qint64 started = QDateTime::currentMSecsSinceEpoch();
  return QStringLiteral(".raw_crash_%1-%2").arg(qint64(getpid())).arg(started);
}

void DxlSigHandler::refreshContext() {
  // Held while the values are read too, so that a refresh that read older values never
  // lands after one that read newer ones.
  std::lock_guard l(g_contextMutex);
  // One line per value, "key<TAB>value", with backslash, tab and newline escaped.
  auto escape = [](const QString& s) {
    QByteArray b = s.toUtf8();
    b.replace('\\', "\\\\").replace('\t', "\\t").replace('\n', "\\n");
    return b;
  };
  QByteArray text;
  auto add = [&](const QString& key, const QString& value) {
    text += escape(key) + '\t' + escape(value) + '\n';
  };
  DxlModelBase* m = DxlModelBase::getDefualtAnaModel();
  add("appId", m->appId());
  add("appVersion", m->appVersion());
  add("bundleId", m->bundleId());
  add("pIdentity", m->pIdentity());
  add("userid", m->userid());
  add("zunid", m->zunid());
  add("openudid", m->openudid());
  add("sessionId", m->sessionId());
  add("country", m->country());
  add("idfv", m->idfv());
  add("osVer", m->osVer());
  add("hardwareModel", m->hardwareModel());
  add("sdkVersion", m->sdkVersion());
  add("cpuArch", m->cpuArch());
  add("processName", m->processName());
  add("parentProcName", m->parentProcName());
  add("diskSize", QString::number(m->diskSize()));
  add("memSize", QString::number(m->memSize()));
  add("serverTimeDelta", QString::number(m->serverTimeDelta()));
  add("startTime", QString::number(m->startTime()));
  add("backGroundTime", QString::number(m->backGroundTime()));
  add("resumeTime", QString::number(m->resumeTime()));
  add("lastRecordTime", QString::number(m->lastRecordTime()));
  static const QString resourcePath = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).path();
  add("resourcePath", resourcePath);
  // Before the events, which may be cut at the end.
  DxlCrashHandler* handler = DxlCrashHandler::sharedInstance();
  add("filters", QString());
  for (const QString& name : handler->includeShortNames()) add("include", name);
  for (const QString& name : handler->excludeShortNames()) add("exclude", name);
  DxlStackCollector* collector = DxlStackCollector::sharedInstance();
  add("procName", collector->procName());
  add("needSymbol", collector->needSymbol() ? "1" : "0");
  DxlCrashData* data = DxlCrashData::expData();
  for (const QString& e : data->sessionEvents()) add("event", e);
  const DxlStringMap user = data->userMaps();
  for (auto it = user.begin(); it != user.end(); ++it) add("user." + it.key(), it.value());
  const DxlStringMap scene = data->sceneData();
  for (auto it = scene.begin(); it != scene.end(); ++it) add("scene." + it.key(), it.value());
  int next = 1 - g_contextIndex.load();
  size_t n = size_t(text.size());
  // Whole lines only: the handler appends lines of its own.
  if (n > kContextSize) n = size_t(text.lastIndexOf('\n', qsizetype(kContextSize) - 1) + 1);
  memcpy(g_context[next], text.constData(), n);
  g_contextLength[next] = n;
  g_contextIndex.store(next);
}

void DxlSigHandler::signalName(int signal, int code, QString* name, QString* codeName) {
  static const struct {
    int sig;
    const char* name;
  } names[] = {{SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
               {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"},
               {SIGBUS, "SIGBUS"},   {SIGSEGV, "SIGSEGV"}, {SIGSYS, "SIGSYS"},   {SIGPIPE, "SIGPIPE"},
               {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGURG, "SIGURG"},   {SIGSTOP, "SIGSTOP"},
               {SIGTSTP, "SIGTSTP"}, {SIGCONT, "SIGCONT"}, {SIGCHLD, "SIGCHLD"}, {SIGTTIN, "SIGTTIN"},
               {SIGTTOU, "SIGTTOU"}, {SIGIO, "SIGIO"},     {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
               {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"},
               {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}};
  static const struct {
    int sig, code;
    const char* name;
  } codes[] = {{SIGILL, 0, "ILL_NOOP"},    {SIGILL, 1, "ILL_ILLOPC"},  {SIGILL, 2, "ILL_ILLOPN"},
               {SIGILL, 3, "ILL_ILLADR"},  {SIGILL, 4, "ILL_ILLTRP"},  {SIGILL, 5, "ILL_PRVOPC"},
               {SIGILL, 6, "ILL_PRVREG"},  {SIGILL, 7, "ILL_COPROC"},  {SIGILL, 8, "ILL_BADSTK"},
               {SIGFPE, 0, "FPE_NOOP"},    {SIGFPE, 1, "FPE_INTDIV"},  {SIGFPE, 2, "FPE_INTOVF"},
               {SIGFPE, 3, "FPE_FLTDIV"},  {SIGFPE, 4, "FPE_FLTOVF"},  {SIGFPE, 5, "FPE_FLTUND"},
               {SIGFPE, 6, "FPE_FLTRES"},  {SIGFPE, 7, "FPE_FLTINV"},  {SIGFPE, 8, "FPE_FLTSUB"},
               {SIGSEGV, 0, "SEGV_NOOP"},  {SIGSEGV, 1, "SEGV_MAPERR"}, {SIGSEGV, 2, "SEGV_ACCERR"},
               {SIGBUS, 0, "BUS_NOOP"},    {SIGBUS, 1, "BUS_ADRALN"},  {SIGBUS, 2, "BUS_ADRERR"},
               {SIGBUS, 3, "BUS_OBJERR"},  {SIGTRAP, 1, "TRAP_BRKPT"}, {SIGTRAP, 2, "TRAP_TRACE"}};
  *name = QString::number(signal);
  *codeName = QString::number(code);
  for (const auto& n : names)
    if (n.sig == signal) {
      *name = QString::fromLatin1(n.name);
      break;
    }
  for (const auto& c : codes)
    if (c.sig == signal && c.code == code) {
      *codeName = QString::fromLatin1(c.name);
      break;
    }
}

bool DxlNSExpHandler::install() {
  std::lock_guard l(g_installMutex);
  if (!g_terminateEnabled) {
    dxllog::warn(QStringLiteral("<WARN> DXL: NSException handler disable"));
    return true;
  }
  std::terminate_handler previous = std::set_terminate(dxlTerminate);
  // Installing twice must not make the hook its own predecessor.
  if (previous != dxlTerminate) g_previousTerminate = previous;
  g_terminateInstalled = true;
  return true;
}

bool DxlNSExpHandler::uninstall() {
  std::lock_guard l(g_installMutex);
  if (g_terminateInstalled) std::set_terminate(g_previousTerminate);
  g_terminateInstalled = false;
  return true;
}

bool DxlNSExpHandler::checkHandler() {
  if (std::get_terminate() == dxlTerminate) return true;
  dxllog::warn(QStringLiteral("<WARN> DXL: &&&&&& sdk NSException handler is overwrited"));
  return false;
}

void DxlNSExpHandler::enableHandler(bool enable) {
  std::lock_guard l(g_installMutex);
  g_terminateEnabled = enable;
}

bool DxlNSExpHandler::enableSignalHandlerCheck(bool enable) {
  g_signalHandlerResetable.store(enable);
  return isSignalHandlerCheckEnable();
}

bool DxlNSExpHandler::isSignalHandlerCheckEnable() { return g_signalHandlerResetable.load(); }
