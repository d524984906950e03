#pragma once
// Output the crash path may use inside a signal handler: no allocation, no locks, only
// write(2), open(2) and read(2) on buffers of fixed size.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "crashreporter/util/DxlLog.h"

namespace dxlsafe {

// The decimal digits of v into t (at least 21 bytes), most significant first; their count.
inline size_t formatDec(char* t, long long v) {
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
inline size_t readFileSafe(const char* path, char* buf, size_t cap) {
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
inline void logSafe(int level, const Line& line) {
  if (level != 0 && dxlLogLevel < level) return;
  Out out{STDERR_FILENO};
  out.put(line.s, line.n);
  out.str("\n");
  out.flush();
}


inline long nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace dxlsafe
