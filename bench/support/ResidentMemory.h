#pragma once
// Resident memory of a process (ours or a peer's), sampled every 10 ms on a thread of its own:
// the peak over a stretch of time. For a peer, the kernel's own peak (VmHWM) is read too, so
// a short burst between two samples still counts.
#include <sys/types.h>
#include <unistd.h>

#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace kavro::bench {

// Bytes resident now; 0 when the process is gone. pid 0 is this process.
inline qint64 residentBytes(pid_t pid = 0) {
  char path[64];
  std::snprintf(path, sizeof path, pid ? "/proc/%d/statm" : "/proc/self/statm", int(pid));
  long size = 0, resident = 0;
  FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  const bool read = std::fscanf(f, "%ld %ld", &size, &resident) == 2;
  std::fclose(f);
  return read ? qint64(resident) * sysconf(_SC_PAGESIZE) : 0;
}

// The kernel's peak of a process's resident memory, bytes; 0 when it cannot be read.
inline qint64 peakResidentBytes(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
  FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  char line[256];
  qint64 kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %lld kB", &kib) == 1) break;
  std::fclose(f);
  return kib * 1024;
}

class PeakWatch {
 public:
  explicit PeakWatch(pid_t pid = 0) : pid_(pid), thread_([this] { run(); }) {}
  ~PeakWatch() {
    stop_ = true;
    thread_.join();
  }
  void watch(pid_t pid) { pid_ = pid; }
  void reset() { peak_ = 0; }
  double peakMiB() const { return peak_.load() / 1048576.0; }

 private:
  void run() {
    while (!stop_) {
      const pid_t pid = pid_;
      qint64 now = residentBytes(pid);
      if (pid) now = std::max(now, peakResidentBytes(pid));
      peak_ = std::max<qint64>(peak_.load(), now);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::atomic<pid_t> pid_;
  std::atomic<qint64> peak_{0};
  std::atomic_bool stop_{false};
  std::thread thread_;
};

}  // namespace kavro::bench
