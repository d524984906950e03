#include "crashreporter/DxlDumpWriter.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "crashreporter/util/DxlUtil.h"

using namespace dxlsafe;
using dxldump::kContextSize;
using dxldump::kMaxFrames;

namespace {

constexpr size_t kMapsSize = 512 * 1024;
constexpr int kMaxThreads = 256;
// How long the crashing thread waits for the other threads to walk their own stacks (all at
// once); a thread that blocks the signal or does not run in time is listed by name only. The
// walked threads wait in their handler until the dump is written (at most kHoldMs), so the
// stacks are those of one moment and spinning threads do not slow the dump down.
constexpr int kSampleBudgetMs = 500;
constexpr int kHoldMs = 2000;

// The dump's names, made in normal time: the process id and start time keep one run's dump
// apart from another's (and from the dumps a reader of this run must leave alone).
char g_dumpPath[4096 + 64];
char g_dumpPathAgain[4096 + 64];
// Where each is written before it takes its name, locked: a reader never finds a dump under
// its name that is not locked by its writer while that one lives.
char g_dumpPathWriting[4096 + 96];
char g_dumpPathAgainWriting[4096 + 96];
void (*g_afterPart)(int part) = nullptr;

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

dxldump::ExceptionNote g_exception;
char g_maps[kMapsSize];
// The session event of the first and second entry into the handler.
Line g_entryEvents[2];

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
    if (::write(g_samplePipe[1], &one, 1) < 0) {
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


// The signal that asks a thread to walk its own stack: a real-time one near the top, which
// nothing else here uses.
}  // namespace

// Stays for the rest of the run once in: a request that arrives late finds a handler that
// ignores it rather than the default action, which would end the process.
void dxldump::installSampler() {
  if (g_sampleInstalled) return;
  if (g_samplePipe[0] < 0 && pipe2(g_samplePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_sampleSignal = SIGRTMAX - 3;
  struct sigaction action{};
  action.sa_sigaction = dxlOnSample;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  g_sampleInstalled = sigaction(g_sampleSignal, &action, nullptr) == 0;
}

namespace {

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
void writeThreads(Out& out, const pid_t* tids, int count, pid_t crashedTid, bool sample) {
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
    // The crashed thread's frames are the "frame" lines written before.
    if (tids[i] != crashedTid && sample && g_slots[i].state.load() == Done)
      for (int f = 0; f < g_slots[i].count; ++f) writeAddress(out, "stack ", g_slots[i].frames[f]);
    out.flush();
  }
}

}  // namespace

// The end of one part of the dump: on disk from here, whatever happens to the handler next.
static void partDone(Out& out, int part) {
  out.flush();
  if (g_afterPart) g_afterPart(part);
}

void dxldump::write(int sig, siginfo_t* info, ucontext_t* uc, int entry) {
  if (!g_dumpPath[0]) return;
  const char* path = entry > 1 ? g_dumpPathAgain : g_dumpPath;
  const char* writing = entry > 1 ? g_dumpPathAgainWriting : g_dumpPathWriting;
  int fd = open(writing, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Held until the process ends: a reader leaves a locked dump alone, and a writer killed
  // half-way lets go of it with its life.
  flock(fd, LOCK_EX | LOCK_NB);
  if (rename(writing, path) != 0) {
    close(fd);
    unlink(writing);
    return;
  }
  fchmod(fd, 0600);  // whatever the umask took away or an older file had
  Out out{fd};
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  const pid_t tid = pid_t(syscall(SYS_gettid));
  static pid_t tids[kMaxThreads];
  // The header first, on its own: a second fault or a kill from here on still leaves a crash.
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
  partDone(out, 0);
  // The run's context: what the crash is filed and sent under.
  int ci = g_contextIndex.load();
  out.str("context-begin\n");
  out.put(g_context[ci], g_contextLength[ci]);
  // The handler's own session events come last, as if appended at the crash.
  for (int i = 0; i < entry && i < 2; ++i) {
    out.str("event\t");
    out.put(g_entryEvents[i].s, g_entryEvents[i].n);
    out.str("\n");
  }
  out.str("context-end\n");
  partDone(out, 1);
  if (g_exception.noted.load()) {
    out.str("exctype ");
    out.str(g_exception.type);
    out.str("\nexcwhat ");
    out.str(g_exception.what);
    out.str("\n");
    for (int i = 0; i < g_exception.frameCount; ++i) {
      out.str("excframe ");
      out.hex((unsigned long long)(uintptr_t)g_exception.frames[i]);
      out.str("\n");
    }
  }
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
#endif
  partDone(out, 2);
  // The crashed thread's own stack, before the others are held: one of them may hold a lock
  // the unwinder takes. Written apart from the thread list, so that it is there even when
  // the list is not.
  static uintptr_t crashedFrames[kMaxFrames];
  const int crashedCount = unwindFrom(uc, crashedFrames, kMaxFrames);
  for (int f = 0; f < crashedCount; ++f) writeAddress(out, "frame ", crashedFrames[f]);
  partDone(out, 3);
  // The images, without which no frame has a name.
  const size_t mapsLen = readFileSafe("/proc/self/maps", g_maps, sizeof g_maps);
  out.str("maps-begin\n");
  out.put(g_maps, mapsLen);
  out.str("maps-end\n");
  partDone(out, 4);
  writeCrashFacts(out);
  partDone(out, 5);
  const int threadCount = listThreads(tid, entry == 1, tids);
  writeThreads(out, tids, threadCount, tid, entry == 1);
  partDone(out, 6);
  out.str("end\n");
  out.flush();
  close(fd);
  releaseThreads();
}

void dxldump::setPaths(const QByteArray& dump, const QByteArray& again) {
  qstrncpy(g_dumpPath, dump.constData(), sizeof g_dumpPath);
  qstrncpy(g_dumpPathAgain, again.constData(), sizeof g_dumpPathAgain);
  qstrncpy(g_dumpPathWriting, (dump + kWritingSuffix).constData(), sizeof g_dumpPathWriting);
  qstrncpy(g_dumpPathAgainWriting, (again + kWritingSuffix).constData(), sizeof g_dumpPathAgainWriting);
}

void dxldump::setAfterPartHookForTesting(void (*hook)(int part)) { g_afterPart = hook; }

void dxldump::setContext(const QByteArray& text) {
  const int next = 1 - g_contextIndex.load();
  size_t n = size_t(text.size());
  // Whole lines only: the handler appends lines of its own.
  if (n > kContextSize) n = size_t(text.lastIndexOf('\n', qsizetype(kContextSize) - 1) + 1);
  memcpy(g_context[next], text.constData(), n);
  g_contextLength[next] = n;
  g_contextIndex.store(next);
}

dxldump::ExceptionNote& dxldump::exceptionNote() { return g_exception; }

void dxldump::setEntryEvent(int entry, const Line& event) {
  if (entry >= 1 && entry <= 2) g_entryEvents[entry - 1] = event;
}

int dxldump::unwind(void* context, uintptr_t* out, int max) { return unwindFrom(context, out, max); }

__attribute__((noinline)) int dxldump::stackHere(void** out, int max) {
  unw_context_t context;
  unw_cursor_t cursor;
  if (max <= 0 || unw_getcontext(&context) != 0 || unw_init_local(&cursor, &context) != 0) return 0;
  int n = 0;
  while (n < max && unw_step(&cursor) > 0) {  // the first step leaves this function
    unw_word_t ip = 0;
    if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
    out[n++] = reinterpret_cast<void*>(ip);
  }
  return n;
}
