#pragma once
// Builds under a sanitizer (scripts/test --sanitize) run several times slower and hold more
// memory: the tests' time and memory budgets scale by these, and what an instrumented build
// cannot measure is skipped with the reason.
#include <dlfcn.h>

#include <QProcessEnvironment>

namespace kavro::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr const char* kSanitizer = "address";
inline constexpr int kSlowdown = 4;
#elif defined(__SANITIZE_THREAD__)
inline constexpr const char* kSanitizer = "thread";
inline constexpr int kSlowdown = 8;
#else
inline constexpr const char* kSanitizer = nullptr;
inline constexpr int kSlowdown = 1;
#endif
inline constexpr bool kSanitized = kSanitizer != nullptr;
// The instrumented allocators keep freed memory aside and pad every block: peak memory is no
// measure of the program's own.
inline constexpr bool kMeasuresMemory = !kSanitized;

// For a child that dies of a fatal signal on purpose: under a sanitizer its own handling of
// those signals is off, so the program's handlers see them, as in a plain build.
inline QProcessEnvironment crashingChildEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (kSanitized) {
    for (const char* var : {"ASAN_OPTIONS", "TSAN_OPTIONS"})
      env.insert(var, env.value(var) + ":handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0");
  }
  return env;
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_init();
#elif defined(__SANITIZE_THREAD__)
extern "C" void __tsan_init();
#endif

// For a program we did not build (python3) that loads one of our instrumented libraries: the
// sanitizer's runtime has to come first in it, and that program's own leaks are not ours.
inline QProcessEnvironment uninstrumentedHostEnvironment(QProcessEnvironment env) {
  if (!kSanitized) return env;
#if defined(__SANITIZE_ADDRESS__)
  void* runtimeSymbol = reinterpret_cast<void*>(&__asan_init);
#elif defined(__SANITIZE_THREAD__)
  void* runtimeSymbol = reinterpret_cast<void*>(&__tsan_init);
#else
  void* runtimeSymbol = nullptr;
#endif
  Dl_info info{};
  if (runtimeSymbol && ::dladdr(runtimeSymbol, &info) && info.dli_fname) env.insert("LD_PRELOAD", info.dli_fname);
  env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
  return env;
}

}  // namespace kavro::testing
