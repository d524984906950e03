// The crash-report server under load: 10,000 crash uploads from kept-alive clients
// (requests per second, latency percentiles, every acknowledged request stored), and the
// same load ended by kill -9 half-way: after a restart the database passes its integrity
// check and holds every request that was acknowledged.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "CrashServerHarness.h"
#include "support/BenchMain.h"

namespace {

using namespace crashtest;
using Clock = std::chrono::steady_clock;

// A brief run sends 500.
const int kRequests = kavro::bench::brief() ? 500 : 10000;

// Builds the whole load up front, so that making payloads takes no time from the measured run. The
// index is the request's identity from here on: with the prefix "load/", request 17 carries
// "load/17", and the same string is rebuilt later to look the request up among the stored call
// stacks.
std::vector<QByteArray> crashFrames(const QString& prefix) {
  std::vector<QByteArray> frames;
  frames.reserve(kRequests);
  for (int i = 0; i < kRequests; ++i)
    frames.push_back(frame(530, crashPayload((prefix + QString::number(i)).toStdString())));
  return frames;
}

// The outcome of one runLoad. latenciesMs holds one entry per acknowledged request, in ascending
// order by the time the caller sees it; a failed request adds to failed but leaves no latency.
// seconds is wall time from before the first thread starts until the last one is joined.
struct LoadResult {
  std::vector<double> latenciesMs;
  std::vector<int> acked;  // indexes of the requests answered 200
  double seconds = 0;
  int failed = 0;
};

// Each client sends the requests i = client, client + clientCount, ... on one connection and
// reconnects after a failure; stopEarly ends the run once it returns true.
LoadResult runLoad(int port, int clientCount, const std::vector<QByteArray>& frames,
                   const std::function<bool(int)>& stopEarly = {}) {
  LoadResult result;
  // Guards result. The clients gather into their own vectors and take this lock once, at the end,
  // so they don't wait for one another while requests are being timed.
  std::mutex mutex;
  std::atomic<int> done{0};
  std::atomic<bool> stop{false};
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> clients;
  // t is captured by value because the loop goes on changing it while the threads start; the rest
  // is captured by reference and outlives the threads, which are joined below.
  for (int t = 0; t < clientCount; ++t)
    clients.emplace_back([&, t] {
      RawClient c;
      bool connected = c.connect(port);
      std::vector<double> latencies;
      std::vector<int> acked;
      int failed = 0;
      // The stride gives each client its own share: of 16 clients, client 3 sends 3, 19, 35 and so
      // on, so no request is sent twice.
      for (int i = t; i < int(frames.size()) && !stop; i += clientCount) {
        // Taken before a possible reconnect, so the latency of the first request after a failure
        // includes the new connection.
        const Clock::time_point sent = Clock::now();
        if (!connected) connected = c.connect(port);
        // A failed connect or post skips the read and leaves a default reply, which takes the
        // failure branch.
        const HttpReply reply = connected && c.post(frames[size_t(i)]) ? c.read() : HttpReply{};
        if (reply.status == 200) {
          latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
          acked.push_back(i);
        } else {
          // A failed request is not sent again; the client drops the connection and goes on to its
          // next index.
          ++failed;
          connected = false;
        }
        // Counts acknowledged and failed requests alike. The atomic increment hands each value to
        // one client, but stopEarly itself runs on the client threads, possibly several at once.
        if (stopEarly && stopEarly(++done)) stop = true;
      }
      std::lock_guard l(mutex);
      result.latenciesMs.insert(result.latenciesMs.end(), latencies.begin(), latencies.end());
      result.acked.insert(result.acked.end(), acked.begin(), acked.end());
      result.failed += failed;
    });
  for (auto& t : clients) t.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // percentile indexes straight into this vector and needs it ascending.
  std::sort(result.latenciesMs.begin(), result.latenciesMs.end());
  return result;
}

// Picks an existing sample, without interpolation: for 10,000 latencies and p = 0.50 it returns
// index 5000. The min keeps p = 1 inside the vector.
double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
}

// The call stacks stored, as python3's sqlite3 reads them.
QSet<QString> storedStacks(const QString& db) {
  // Relies on one stack per printed line, which holds for the short strings of crashFrames. Being
  // a set, it counts a request stored twice once.
  QSet<QString> stacks;
  const QByteArray out = runPython(
      "import sqlite3,sys,json;c=sqlite3.connect(sys.argv[1]);"
      "[print(json.loads(r[0])['data']['list'][0]['callStack']) for r in c.execute('select payload from requests where cmd=530')]",
      {db});
  for (const QByteArray& line : out.split('\n'))
    if (!line.isEmpty()) stacks.insert(QString::fromUtf8(line));
  return stacks;
}

double cpuSeconds(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray stat = f.readAll();
  // The process name sits in parentheses and may itself hold spaces or a ')', so splitting starts
  // after the last one. Index 0 is then the state, the third field of the file, and 11 and 12 are
  // user and system time in clock ticks. Missing fields count as 0.
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

void BM_TenThousandUploads(benchmark::State& state) {
  const std::vector<QByteArray> frames = crashFrames("load/");
  for (auto _ : state) {
    // A new directory per iteration, so the server starts with no earlier requests in its
    // database.
    QTemporaryDir dir;
    ServerProcess server;
    if (!server.start(dir.filePath("requests.db"))) return state.SkipWithError("the server did not start");
    const LoadResult r = runLoad(server.port(), int(state.range(0)), frames);
    // CPU time and peak memory are read while the server still runs, since its /proc entry goes
    // away with it.
    const double cpu = cpuSeconds(server.pid());
    const qint64 rss = server.peakRssKb();
    server.stop();
    const QRegularExpressionMatch m =
        QRegularExpression("stored (\\d+) requests in (\\d+) transactions").match(server.errorLog());
    const QSet<QString> stored = storedStacks(dir.filePath("requests.db"));
    int present = 0;
    // contains adds 0 or 1, so acked_stored equals acked when no acknowledged request was lost.
    for (int i : r.acked) present += stored.contains("load/" + QString::number(i));
    state.counters["req_per_s"] = double(r.acked.size()) / r.seconds;
    state.counters["p50_ms"] = percentile(r.latenciesMs, 0.50);
    state.counters["p99_ms"] = percentile(r.latenciesMs, 0.99);
    state.counters["acked"] = double(r.acked.size());
    state.counters["failed"] = r.failed;
    state.counters["acked_stored"] = present;
    state.counters["server_cpu_ms_per_req"] = 1000 * cpu / double(std::max<size_t>(1, r.acked.size()));
    state.counters["server_peak_rss_mb"] = double(rss) / 1024;
    // 10,000 requests in 500 transactions give 20. Without a match both captures read as 0, and
    // the max turns that into 0 instead of a division by zero.
    state.counters["rows_per_transaction"] = m.captured(1).toDouble() / std::max(1.0, m.captured(2).toDouble());
  }
}
// 16 clients as asked; 64 show how far the group commit carries when more clients wait on
// each sync.
BENCHMARK(BM_TenThousandUploads)->Arg(16)->Arg(64)->ArgName("clients")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_KillNineHalfWayThenRestart(benchmark::State& state) {
  const std::vector<QByteArray> frames = crashFrames("kill/");
  for (auto _ : state) {
    QTemporaryDir dir;
    const QString db = dir.filePath("requests.db");
    ServerProcess server;
    if (!server.start(db)) return state.SkipWithError("the server did not start");
    const pid_t pid = pid_t(server.pid());
    const LoadResult r = runLoad(server.port(), 16, frames, [pid](int done) {
      // Each count is seen by one client, so the equality fires once, at 5000 of 10,000. Returning
      // false lets the clients run on against the dead server, and what they send from then on
      // counts as failed.
      if (done == kRequests / 2) ::kill(pid, SIGKILL);
      return false;
    });
    server.kill9();
    // Runs before the restart, so it judges the database as the kill left it.
    const QByteArray integrity = runPython("import sqlite3,sys;print(sqlite3.connect(sys.argv[1]).execute('pragma integrity_check').fetchone()[0])", {db});
    ServerProcess again;
    const bool restarted = again.start(db);
    // Command 510 is left out by storedStacks, which selects 530, so this probe doesn't disturb
    // the counts below.
    const bool serves = restarted && postOnce(again.port(), frame(510)).status == 200;
    again.stop();
    const QSet<QString> stored = storedStacks(db);
    int present = 0;
    for (int i : r.acked) present += stored.contains("kill/" + QString::number(i));
    state.counters["acked"] = double(r.acked.size());
    state.counters["acked_stored"] = present;
    // May exceed acked: a request can be committed and the server killed before its reply arrives.
    state.counters["stored"] = double(stored.size());
    state.counters["integrity_ok"] = integrity == "ok" ? 1 : 0;
    state.counters["restarted_and_serves"] = serves ? 1 : 0;
  }
}
BENCHMARK(BM_KillNineHalfWayThenRestart)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return kavro::bench::runBenchmarks(argc, argv);
}
