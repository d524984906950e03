#pragma once
// Past the file-size limit (ulimit -f) a write raises SIGXFSZ, which by default ends the
// process: a save would take the program down with all its unsaved work. Ignored, the write
// fails with EFBIG and is reported as any failed write ("文件太大"). Set once at start, before
// anything is written. Header-only, plain C: the launcher has no toolkit loaded yet.
#include <csignal>

namespace platform {

inline void ignoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace platform
