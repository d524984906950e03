#pragma once
// What several fuzz entries share: a Qt application on the offscreen platform (image codecs
// and fonts want one), a scratch folder of the process's own for parsers that read files,
// and a check that stops the run on a broken invariant.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz {

inline void startApplication(int* argc, char*** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Logs of rejected input would flood the fuzzer's output.
  qputenv("QT_LOGGING_RULES", "*=false");
  static int appArgc = 1;
  static char* appArgv[] = {(*argv)[0], nullptr};
  (void)argc;
  new QGuiApplication(appArgc, appArgv);
}

// A folder below /dev/shm when there is one (files are written on every run), removed at exit.
inline const QString& scratch() {
  static const std::unique_ptr<QTemporaryDir> dir = [] {
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return std::make_unique<QTemporaryDir>(base + QStringLiteral("/kavro-fuzz-XXXXXX"));
  }();
  static const QString path = dir->path();
  return path;
}

// Writes the input to a file of the scratch folder and gives its path.
inline QString writeScratchFile(const QString& name, const uint8_t* data, size_t size) {
  const QString path = scratch() + '/' + name;
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size)) {
    std::fprintf(stderr, "fuzz: cannot write %s\n", qPrintable(path));
    std::abort();
  }
  return path;
}

// A broken invariant is a finding, as a crash is.
inline void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz: invariant broken: %s\n", what);
  std::abort();
}

}  // namespace fuzz
