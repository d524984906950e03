#include "crashreporter/DxlSigHandler.h"

#define UNW_LOCAL_ONLY
#include <cxxabi.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <climits>
#include <cstring>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "crashreporter/DxlCrashData.h"
#include "crashreporter/DxlCrashHandler.h"
#include "crashreporter/DxlDumpWriter.h"
#include "crashreporter/DxlThreadStacks.h"
#include "crashreporter/util/DxlLog.h"
#include "crashreporter/util/DxlModelBase.h"
#include "crashreporter/util/DxlUtil.h"

using dxlsafe::Line;
using dxlsafe::logSafe;

namespace {

constexpr int kFatalSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP, SIGPIPE, SIGSYS};
constexpr int kSignalCount = int(sizeof kFatalSignals / sizeof kFatalSignals[0]);

std::mutex g_installMutex;
struct sigaction g_previous[kSignalCount];
bool g_hooked[kSignalCount];
std::atomic<bool> g_installed{false};
bool g_enabled = true;
std::atomic<int> g_entryCount{0};
// The thread writing the crash (0 before one does), and whether it is done.
std::atomic<pid_t> g_writerTid{0};
std::atomic<int> g_crashWritten{0};
std::mutex g_contextMutex;

std::terminate_handler g_previousTerminate = nullptr;
bool g_terminateInstalled = false;
bool g_terminateEnabled = true;
std::atomic<bool> g_signalHandlerResetable{false};

void restorePrevious() {
  for (int i = 0; i < kSignalCount; ++i)
    if (g_hooked[i]) sigaction(kFatalSignals[i], &g_previous[i], nullptr);
  g_installed.store(false);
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
    dxldump::setEntryEvent(entry, Line{}.str("sdk handle signal: ").dec(sig).str(" info(").dec(infoSignal).str(", ")
                                   .dec(infoErrno).str(", ").dec(code).str(")"));
    if (entry == 2) logSafe(3, Line{}.str("<WARN> DXL: maybe error for sdk!"));
    // A watchdog: a handler that hangs still ends the process.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGALRM, &dfl, nullptr);
    alarm(5);
    dxldump::write(sig, info, static_cast<ucontext_t*>(context), entry);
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
    dxldump::ExceptionNote& note = dxldump::exceptionNote();
    int status = 0;
    char* demangled = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
    strncpy(note.type, demangled && status == 0 ? demangled : t->name(), sizeof note.type - 1);
    free(demangled);
    try {
      std::rethrow_exception(std::current_exception());
    } catch (const std::exception& e) {
      strncpy(note.what, e.what(), sizeof note.what - 1);
    } catch (...) {
    }
    for (char* p = note.what; *p; ++p)
      if (*p == '\n') *p = ' ';
    note.frameCount = dxldump::stackHere(note.frames, dxldump::kMaxFrames);
    note.noted.store(true);
    dxllog::info(QStringLiteral("<INFO> DXL: Catch uncaught exception:\n\n%1 %2 \n \n")
                     .arg(QString::fromUtf8(note.type), QString::fromUtf8(note.what)));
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
  // Every thread gets a stack of its own for the handler, so an overflow anywhere is caught.
  if (!dxlstacks::enable()) return false;
  // Load the unwinder now: it may not load libraries while the process is dying.
  void* warm[2];
  dxldump::stackHere(warm, 2);
  dxldump::installSampler();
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
  if (f.size() >= 4096) return;  // no such path
  const QByteArray base = f + '/' + ownDumpPrefix().toUtf8();
  dxldump::setPaths(base + ".dump", base + "-again.dump");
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
  add("isReet", m->isReet() ? "1" : "0");
  // Before the events, which may be cut at the end.
  DxlCrashHandler* handler = DxlCrashHandler::sharedInstance();
  add("filters", QString());
  for (const QString& name : handler->includeShortNames()) add("include", name);
  for (const QString& name : handler->excludeShortNames()) add("exclude", name);
  DxlStackCollector* collector = DxlStackCollector::sharedInstance();
  add("procName", collector->procName());
  add("needSymbol", collector->needSymbol() ? "1" : "0");
  // What the application attached goes with its run's crash; absent when it attached nothing.
  if (const QString attach = handler->attachLogText(); !attach.isNull())
    add("attachLog", attach.left(DxlCrashHandler::kAttachLogLimit));
  DxlCrashData* data = DxlCrashData::expData();
  for (const QString& e : data->sessionEvents()) add("event", e);
  const DxlStringMap user = data->userMaps();
  for (auto it = user.begin(); it != user.end(); ++it) add("user." + it.key(), it.value());
  const DxlStringMap scene = data->sceneData();
  for (auto it = scene.begin(); it != scene.end(); ++it) add("scene." + it.key(), it.value());
  dxldump::setContext(text);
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
