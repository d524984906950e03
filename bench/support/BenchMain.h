#pragma once
// The start and end of a benchmark program's main().
#include <benchmark/benchmark.h>

#include <QString>
#include <QtGlobal>

namespace kavro::bench {

// Qt's offscreen platform unless the caller chose one: the figures should not depend on
// the desktop the benchmark happens to run on.
inline void preferOffscreenPlatform() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The user's home and data folders under `home`, so a run leaves nothing in the real ones.
inline void useHome(const QString& home) {
  qputenv("HOME", home.toUtf8());
  qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
  qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
}

// Runs the benchmarks the command line selects; call it once the application object exists
// (it may have taken its own arguments out). With `rejectUnknownArguments`, an argument the
// benchmark library does not know ends the program with 1 before anything runs.
inline int runBenchmarks(int argc, char** argv, bool rejectUnknownArguments = false) {
  benchmark::Initialize(&argc, argv);
  if (rejectUnknownArguments && benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace kavro::bench
