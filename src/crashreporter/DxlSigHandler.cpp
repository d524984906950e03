#include "crashreporter/DxlSigHandler.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <ucontext.h>
#include <unistd.h>

#include <QFileInfo>
#include <QFile>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <typeinfo>

#include "crashreporter/DxlCrashData.h"
#include "crashreporter/util/DxlLog.h"
#include "crashreporter/util/DxlModelBase.h"

namespace {

// ---- state prepared in normal time ----

constexpr int kFatalSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP, SIGPIPE, SIGSYS};
constexpr int kSignalCount = int(sizeof kFatalSignals / sizeof kFatalSignals[0]);
constexpr size_t kAltStackSize = 0x10000;
constexpr size_t kContextSize = 64 * 1024;
constexpr size_t kMapsSize = 512 * 1024;
constexpr int kMaxFrames = 64;
constexpr int kMaxScanned = 48;
constexpr int kMaxThreads = 256;

std::mutex g_installMutex;
struct sigaction g_previous[kSignalCount];
bool g_hooked[kSignalCount];
std::atomic<bool> g_installed{false};
bool g_enabled = true;
// Held for the life of the process: a handler may still run on it after an uninstall.
alignas(16) char g_altStack[kAltStackSize];
bool g_altStackSet = false;
std::atomic<int> g_entryCount{0};

char g_folder[4096];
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

char g_maps[kMapsSize];

// ---- async-signal-safe output ----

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
    int i = 0;
    unsigned long long u = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
    do {
      t[i++] = char('0' + u % 10);
      u /= 10;
    } while (u);
    if (v < 0) t[i++] = '-';
    while (i) put(&t[--i], 1);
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

unsigned long long parseHex(const char*& p, const char* end) {
  unsigned long long v = 0;
  while (p < end) {
    char c = *p;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) break;
    v = v * 16 + unsigned(d);
    ++p;
  }
  return v;
}

// Looks addr up in the maps text: the mapping's end and whether it is executable.
bool findMapping(size_t mapsLen, uintptr_t addr, uintptr_t* end, bool* exec) {
  const char* p = g_maps;
  const char* stop = g_maps + mapsLen;
  while (p < stop) {
    const char* lineEnd = p;
    while (lineEnd < stop && *lineEnd != '\n') ++lineEnd;
    const char* q = p;
    uintptr_t lo = parseHex(q, lineEnd);
    if (q < lineEnd && *q == '-') ++q;
    uintptr_t hi = parseHex(q, lineEnd);
    if (q + 3 < lineEnd && addr >= lo && addr < hi) {
      *end = hi;
      *exec = q[3] == 'x';
      return true;
    }
    p = lineEnd + 1;
  }
  return false;
}

bool readable(size_t mapsLen, uintptr_t addr, uintptr_t lo, uintptr_t hi) {
  (void)mapsLen;
  return addr >= lo && addr + 16 <= hi && (addr & 7) == 0;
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

void writeThreads(Out& out, pid_t crashedTid) {
  int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  char buf[4096];
  int count = 0;
  for (;;) {
    long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<linux_dirent64*>(buf + off);
      off += d->d_reclen;
      if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
      if (++count > kMaxThreads) break;
      char path[64] = "/proc/self/task/";
      strncat(path, d->d_name, 20);
      strcat(path, "/comm");
      char name[32];
      size_t len = readFileSafe(path, name, sizeof name - 1);
      while (len && (name[len - 1] == '\n')) --len;
      name[len] = 0;
      out.str("thread ");
      out.str(d->d_name);
      out.str(" ");
      out.str(name);
      out.str("\n");
    }
    if (count > kMaxThreads) break;
  }
  close(dir);
  (void)crashedTid;
}

void writeDump(int sig, siginfo_t* info, ucontext_t* uc, int entry) {
  if (!g_folder[0]) return;
  char path[sizeof g_folder + 64];
  strcpy(path, g_folder);
  strcat(path, "/.raw_crash_");
  {
    char num[24];
    int i = 0;
    long v = long(getpid());
    char t[24];
    do {
      t[i++] = char('0' + v % 10);
      v /= 10;
    } while (v);
    int k = 0;
    while (i) num[k++] = t[--i];
    num[k] = 0;
    strcat(path, num);
  }
  strcat(path, entry > 1 ? "-again.dump" : ".dump");
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  Out out{fd};
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  out.str("KAVRO-CRASH-DUMP 1\nsignal ");
  out.dec(sig);
  out.str("\ncode ");
  out.dec(info ? info->si_code : 0);
  out.str("\naddr ");
  out.hex(info ? (unsigned long long)(uintptr_t)info->si_addr : 0);
  out.str("\ntime ");
  out.dec((long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
  out.str("\npid ");
  out.dec(getpid());
  out.str("\nppid ");
  out.dec(getppid());
  out.str("\ntid ");
  pid_t tid = pid_t(syscall(SYS_gettid));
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

    // The crashing thread's frames: the frame-pointer chain, each step checked against the
    // stack's mapping, then return addresses found by scanning the stack for code addresses
    // (through frames of code built without frame pointers).
    uintptr_t pc = uintptr_t(g[REG_RIP]), fp = uintptr_t(g[REG_RBP]), sp = uintptr_t(g[REG_RSP]);
    uintptr_t stackEnd = 0;
    bool exec = false;
    bool haveStack = findMapping(mapsLen, sp, &stackEnd, &exec);
    out.str("frame ");
    out.hex(pc);
    out.str("\n");
    int frames = 1;
    if (haveStack) {
      while (frames < kMaxFrames && readable(mapsLen, fp, sp, stackEnd)) {
        uintptr_t next = reinterpret_cast<uintptr_t*>(fp)[0];
        uintptr_t ret = reinterpret_cast<uintptr_t*>(fp)[1];
        uintptr_t codeEnd;
        bool code = false;
        if (!ret || !findMapping(mapsLen, ret, &codeEnd, &code) || !code) break;
        out.str("frame ");
        out.hex(ret);
        out.str("\n");
        ++frames;
        if (next <= fp) break;
        fp = next;
      }
      int scanned = 0;
      uintptr_t limit = stackEnd - sp > 64 * 1024 ? sp + 64 * 1024 : stackEnd;
      for (uintptr_t a = (sp + 7) & ~uintptr_t(7); a + 8 <= limit && scanned < kMaxScanned; a += 8) {
        uintptr_t v = *reinterpret_cast<uintptr_t*>(a);
        uintptr_t codeEnd;
        bool code = false;
        if (v > 4096 && findMapping(mapsLen, v, &codeEnd, &code) && code) {
          out.str("scan ");
          out.hex(v);
          out.str("\n");
          ++scanned;
        }
      }
    }
  }
#else
  (void)uc;
#endif
  writeThreads(out, tid);
  int ci = g_contextIndex.load();
  out.str("context-begin\n");
  out.put(g_context[ci], g_contextLength[ci]);
  out.str("context-end\nmaps-begin\n");
  out.put(g_maps, mapsLen);
  out.str("maps-end\nend\n");
  out.flush();
  close(fd);
}

void dxlOnSignal(int sig, siginfo_t* info, void* context) {
  int entry = g_entryCount.fetch_add(1) + 1;
  if (g_installed.load() && entry <= 2) {
    // A watchdog: a handler that hangs still ends the process.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGALRM, &dfl, nullptr);
    alarm(5);
    writeDump(sig, info, static_cast<ucontext_t*>(context), entry);
  }
  restorePrevious();
  raise(sig);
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
  if (g_previousTerminate && g_previousTerminate != dxlTerminate) {
    dxllog::warn(QStringLiteral(
        "<WARN> DXL: Note: there is another uncaught exception handler in the project, please check it!"));
    g_previousTerminate();
  }
  std::abort();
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
  // Load the unwinder now: backtrace() may not load libraries while the process is dying.
  void* warm[2];
  backtrace(warm, 2);
  refreshContext();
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
}

void DxlSigHandler::refreshContext() {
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
  add("resourcePath", QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).path());
  DxlCrashData* data = DxlCrashData::expData();
  for (const QString& e : data->sessionEvents()) add("event", e);
  const DxlStringMap user = data->userMaps();
  for (auto it = user.begin(); it != user.end(); ++it) add("user." + it.key(), it.value());
  const DxlStringMap scene = data->sceneData();
  for (auto it = scene.begin(); it != scene.end(); ++it) add("scene." + it.key(), it.value());
  std::lock_guard l(g_contextMutex);
  int next = 1 - g_contextIndex.load();
  size_t n = qMin(size_t(text.size()), kContextSize);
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
