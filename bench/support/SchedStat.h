#pragma once
// Where a process's threads spent a stretch of time: on a core, or runnable and waiting in
// the run queue for one (the kernel's /proc/<pid>/task/<tid>/schedstat). Read before and after
// the stretch; the difference, summed by thread name, says which thread waited.
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

namespace kavro::bench {

struct ThreadTimes {
  QString name;
  qint64 cpuNs = 0, waitNs = 0, slices = 0;
};

// tid -> times; empty when the process is gone.
inline QMap<int, ThreadTimes> threadTimes(qint64 pid) {
  QMap<int, ThreadTimes> out;
  if (pid <= 0) return out;
  const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
  for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(tasks + "/" + tid + "/schedstat"), comm(tasks + "/" + tid + "/comm");
    if (!stat.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly)) continue;
    const QList<QByteArray> f = stat.read(256).simplified().split(' ');
    if (f.size() < 3) continue;
    out.insert(tid.toInt(), {QString::fromLocal8Bit(comm.read(64)).trimmed(), f[0].toLongLong(), f[1].toLongLong(),
                             f[2].toLongLong()});
  }
  return out;
}

// "name wait/cpu ms" for each thread name that ran between the two readings, busiest first;
// threads born meanwhile count from zero.
inline QString threadTimesBetween(const QMap<int, ThreadTimes>& before, const QMap<int, ThreadTimes>& after) {
  QMap<QString, ThreadTimes> byName;
  QMap<QString, int> threads;
  for (auto it = after.begin(); it != after.end(); ++it) {
    const ThreadTimes start = before.value(it.key());
    const ThreadTimes& end = it.value();
    if (end.slices == start.slices) continue;
    ThreadTimes& sum = byName[end.name];
    sum.cpuNs += end.cpuNs - start.cpuNs;
    sum.waitNs += end.waitNs - start.waitNs;
    sum.slices += end.slices - start.slices;
    ++threads[end.name];
  }
  QList<QPair<QString, ThreadTimes>> rows;
  for (auto it = byName.begin(); it != byName.end(); ++it) rows.append({it.key(), it.value()});
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.second.waitNs + a.second.cpuNs > b.second.waitNs + b.second.cpuNs;
  });
  QStringList parts;
  for (const auto& [name, t] : rows)
    parts << QStringLiteral("%1%2 wait %3 cpu %4 ms (%5 runs)")
                 .arg(name, threads[name] > 1 ? QStringLiteral(" x%1").arg(threads[name]) : QString())
                 .arg(t.waitNs / 1e6, 0, 'f', 1)
                 .arg(t.cpuNs / 1e6, 0, 'f', 1)
                 .arg(t.slices);
  return parts.isEmpty() ? QStringLiteral("(gone before it was read)") : parts.join(QStringLiteral("; "));
}

}  // namespace kavro::bench
