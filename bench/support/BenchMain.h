#pragma once
// The start and end of a benchmark program's main().
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <string>
#include <vector>

namespace kavro::bench {

// KAVRO_BENCH_BRIEF=1: each road once, briefly (the test suite's run, which judges that
// something was measured, not how fast).
inline bool brief() { return qEnvironmentVariable("KAVRO_BENCH_BRIEF") == QLatin1String("1"); }

// A count of iterations or rounds, or `briefCount` in a brief run. Safe at static
// initialisation (BENCHMARK(...)->Iterations(kavro::bench::iterations(40))).
inline int iterations(int full, int briefCount = 1) { return brief() ? briefCount : full; }

// Figures go out line by line, whatever stdout is: a file or a pipe reads them as they come,
// and a run that ends abruptly has printed what it had.
inline void printLineByLine() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

inline void preferOffscreenPlatform() {
  printLineByLine();
  // Qt's offscreen platform unless the caller chose one: the figures should not depend on
  // the desktop the benchmark happens to run on.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The user's home and data folders under `home`, so a run leaves nothing in the real ones.
inline void useHome(const QString& home) {
  qputenv("HOME", home.toUtf8());
  qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
  qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
}

namespace detail {

// The console's figures, counting what was measured and what failed.
class CountingReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: a file or a pipe gets plain text.
  CountingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        ++failed;
        std::fprintf(stderr, "bench: %s failed: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
      } else if (run.iterations > 0) {
        ++measured;
      }
    }
    ConsoleReporter::ReportRuns(runs);
    GetOutputStream().flush();
  }
  int measured = 0, failed = 0;
};

}  // namespace detail

// Runs the benchmarks the command line selects; call it once the application object exists
// (it may have taken its own arguments out). With `rejectUnknownArguments`, an argument the
// benchmark library does not know ends the program with 1 before anything runs. Returns 1 when
// a benchmark failed or none was measured. A brief run takes each benchmark's shortest time
// (fixed counts come from iterations()).
inline int runBenchmarks(int argc, char** argv, bool rejectUnknownArguments = false) {
  printLineByLine();
  std::vector<char*> args(argv, argv + argc);
  std::string minTime = "--benchmark_min_time=0.001";
  if (brief()) args.insert(args.begin() + std::min<size_t>(1, args.size()), minTime.data());
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  if (rejectUnknownArguments && benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  detail::CountingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(stdout);
  if (reporter.measured == 0) std::fprintf(stderr, "bench: nothing was measured\n");
  return reporter.failed == 0 && reporter.measured > 0 ? 0 : 1;
}

}  // namespace kavro::bench
