#pragma once
// This process's resident memory as the kernel counts it.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <cstring>

namespace kavro::testing {

// A field of a process's /proc status in KiB ("VmRSS:", "VmHWM:"), or -1; this process's by
// default.
inline long procStatusKiB(const char* field, qint64 pid = 0) {
  QFile f(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLong();
  return -1;
}

// Whether the address lies in a mapping of this process.
inline bool isMapped(const void* address) {
  QFile maps("/proc/self/maps");
  if (!maps.open(QIODevice::ReadOnly)) return false;
  const auto at = reinterpret_cast<quintptr>(address);
  for (const QByteArray& line : maps.readAll().split('\n')) {
    const QList<QByteArray> range = line.split(' ').value(0).split('-');
    if (range.size() == 2 && at >= range[0].toULongLong(nullptr, 16) && at < range[1].toULongLong(nullptr, 16))
      return true;
  }
  return false;
}

// The high-water mark of resident memory (VmHWM) starts again from now (Linux 4.0 on).
inline bool resetPeakMemory() {
  QFile clear("/proc/self/clear_refs");
  return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

}  // namespace kavro::testing
