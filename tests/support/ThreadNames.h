#pragma once
// The process's threads as the system lists them: by name, and the state of one; and how long
// another process's threads have waited for a core.
#include <sys/types.h>

#include <QDir>
#include <QFile>
#include <map>

namespace kavro::testing {

inline int threadCount() { return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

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

// Each thread of process `pid` (by id) with its name and the time it has waited for a core
// since it began, in nanoseconds (the kernel's run-queue wait), and how many times it has been
// given a core; empty when none can be read.
struct ThreadWait {
  QByteArray name;
  long long waitedNs = 0;
  long long turns = 0;
};
inline std::map<int, ThreadWait> runQueueWaits(pid_t pid) {
  std::map<int, ThreadWait> threads;
  const QString dir = QStringLiteral("/proc/%1/task").arg(pid);
  for (const QString& task : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile schedstat(dir + "/" + task + "/schedstat"), comm(dir + "/" + task + "/comm");
    if (!schedstat.open(QIODevice::ReadOnly)) continue;
    // "run time, run-queue wait, time slices", in nanoseconds.
    const QList<QByteArray> fields = schedstat.read(256).trimmed().split(' ');
    bool ok = false;
    if (fields.size() < 3) continue;
    const long long waited = fields[1].toLongLong(&ok);
    if (!ok) continue;
    const long long turns = fields[2].toLongLong(&ok);
    if (!ok) continue;
    threads[task.toInt()] = {comm.open(QIODevice::ReadOnly) ? comm.read(64).trimmed() : QByteArray(), waited, turns};
  }
  return threads;
}

}  // namespace kavro::testing
