#pragma once
// A stand-in for a command a script under test calls: an executable bash script.
#include <QFile>
#include <QString>

namespace kavro::testing {

// Writes `body` as a bash script at `path`, executable by its owner; false when it cannot.
inline bool writeStandInTool(const QString& path, const QString& body) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(("#!/bin/bash\n" + body + "\n").toUtf8());
  f.close();
  return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace kavro::testing
