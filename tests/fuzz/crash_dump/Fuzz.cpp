// A raw crash dump as the fatal-signal handler left it (or a damaged one): parsed on its own,
// without symbol lookups in files, through to the crash log the report carries (the reader
// writes it) and the crashed thread's stack text.
#include "FuzzSupport.h"
#include "crashreporter/DxlCrashDump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DxlCrashData crash;
  dxlcrashdump::ReadOptions options;
  options.symbols = DxlSymbolSource::none();
  options.maxFrames = 64;
  options.maxThreads = 16;
  QString why;
  if (!dxlcrashdump::read(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), crash, options, &why))
    return 0;
  fuzz::require(!crash.crashlog.isEmpty(), "a dump read without a crash log");
  crash.crashStack();
  return 0;
}
