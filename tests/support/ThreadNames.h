#pragma once
// The process's threads as the system lists them: by name, and the state of one.
#include <sys/types.h>

#include <QDir>
#include <QFile>

namespace kavro::testing {

inline int threadsNamed(const QByteArray& name) {
  int n = 0;
  for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) ++n;
  }
  return n;
}

// A thread's state as the kernel has it ('R' running, 'S' asleep in a wait, ...); 0 when it
// cannot be read. `tid` as gettid() gives it.
inline char threadState(pid_t tid) {
  QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  // "tid (name) S ...": the name may hold spaces and parentheses; the state follows the last ')'.
  const QByteArray line = stat.read(4096);
  const qsizetype end = line.lastIndexOf(')');
  return end >= 0 && end + 2 < line.size() && line[end + 1] == ' ' ? line[end + 2] : 0;
}

}  // namespace kavro::testing
