#pragma once
// The process's threads that carry a name, as the system lists them.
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

}  // namespace kavro::testing
