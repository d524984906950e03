#pragma once
// This process's resident memory as the kernel counts it.
#include <QByteArray>
#include <QFile>
#include <cstring>

namespace kavro::testing {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), or -1.
inline long procStatusKiB(const char* field) {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLong();
  return -1;
}

// The high-water mark of resident memory (VmHWM) starts again from now (Linux 4.0 on).
inline bool resetPeakMemory() {
  QFile clear("/proc/self/clear_refs");
  return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

}  // namespace kavro::testing
