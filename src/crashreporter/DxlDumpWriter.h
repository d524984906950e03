#pragma once
// The raw dump a crash leaves, written inside the signal handler with memory prepared in
// normal time: the signal, the crashing thread's registers, every thread's stack (each other
// thread walks its own when a real-time signal asks it to), the machine's state, the run's
// context and the loaded images. The next launch reads it back (DxlCrashDump).
#include <signal.h>
#include <ucontext.h>

#include <QByteArray>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "crashreporter/DxlSignalSafe.h"

namespace dxldump {

constexpr size_t kContextSize = 64 * 1024;
constexpr int kMaxFrames = 256;

// The uncaught exception, noted by the terminate handler before the abort.
struct ExceptionNote {
  char type[512];
  char what[2048];
  void* frames[kMaxFrames];
  int frameCount = 0;
  std::atomic<bool> noted{false};
};

// A dump is written under its name with this added, locked, and renamed to its name at once.
inline constexpr char kWritingSuffix[] = ".writing";

// Normal time. The caller serialises setPaths and setContext.
void setPaths(const QByteArray& dump, const QByteArray& again);
// Tests: called inside the handler after each part of the dump is on disk (0 the header, 1
// the context, 2 the registers, 3 the crashed thread's frames, 4 the images, 5 the machine's
// state, 6 the other threads), to fault or stop there.
void setAfterPartHookForTesting(void (*hook)(int part));
// The context lines every dump carries from now on, cut to whole lines at kContextSize.
void setContext(const QByteArray& text);
void installSampler();
ExceptionNote& exceptionNote();

// Crash time, async-signal-safe.
// The session event of the handler's first or second entry.
void setEntryEvent(int entry, const dxlsafe::Line& event);
// Writes the dump of this entry (the second entry writes its own file) and lets the threads
// held for the walk go on. Each part goes to disk as it is done, the header first: a fault or
// a kill part-way leaves the parts before it readable.
void write(int sig, siginfo_t* info, ucontext_t* uc, int entry);
// The stack a signal context describes; the first address is where the thread was.
int unwind(void* context, uintptr_t* out, int max);
// The calling thread's stack, from where it calls this, as backtrace() gives it. Not the C
// library's name: that one binds to libunwind's, whose per-thread cache is freed by a key
// destructor at thread exit, after a thread checker has torn the thread's state down.
int stackHere(void** out, int max);

}  // namespace dxldump
