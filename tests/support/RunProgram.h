#pragma once
// Runs an outside judge (ffprobe, ffmpeg...) to its end: an empty string when it succeeded,
// else why not (it did not start, or what it wrote to stderr).
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace kavro::testing {

inline QString runProgram(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(10000)) return program + " did not start";
  p.waitForFinished(120000);
  if (out) *out = p.readAllStandardOutput();
  return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAllStandardError());
}

}  // namespace kavro::testing
