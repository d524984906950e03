// scripts/test-loop against a stand-in ctest and stand-in test programs: which tests it counts
// as failed and how often, how it runs programs whole, and that its busy processes end with it.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

#include "support/StandInTool.h"
#include "support/TestEnvironment.h"

namespace {

class TestLoopScriptTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  QString path(const QString& name) const { return dir.path() + "/" + name; }
  QString read(const QString& name) const {
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  void tool(const QString& name, const QString& body) {
    ASSERT_TRUE(kavro::testing::writeStandInTool(path(name), body));
  }

  struct Run {
    int exitCode;
    QString out, err;
  };
  // The loop, started in the test's folder with its logs there and the stand-ins found by $DIR.
  void start(QProcess& p, const QStringList& args) {
    QProcessEnvironment env;
    env.insert("PATH", "/usr/bin:/bin");
    env.insert("DIR", dir.path());
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.start("/usr/bin/python3", QStringList{kavro::testing::sourceDir() + "/../scripts/test-loop", "--logs",
                                            path("logs")} +
                                    args);
  }
  Run run(const QStringList& args) {
    QProcess p;
    start(p, args);
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
  }

  QTemporaryDir dir;
};

// A ctest that fails Flaky.One on its first and third call and Broken.Always on every call,
// the way ctest lists failures, and notes how many busy processes its caller keeps.
constexpr const char* kCtest = R"(n=$(( $(cat "$DIR/calls" 2>/dev/null || echo 0) + 1 )); echo $n > "$DIR/calls"
echo "args: $*"
pgrep -P $PPID -f 'while True: pass' | wc -l >> "$DIR/busy"
pgrep -P $PPID -f 'while True: pass' >> "$DIR/busy-pids"
if (( n % 2 == 1 )); then
  echo "67% tests passed, 2 tests failed out of 6"
  echo
  echo "The following tests FAILED:"
  printf '\t  3 - Flaky.One (Failed)\n\t 12 - Broken.Always (Timeout)\n'
else
  echo "83% tests passed, 1 tests failed out of 6"
  echo
  echo "The following tests FAILED:"
  printf '\t 12 - Broken.Always (Timeout)\n'
fi
echo "Errors while running CTest"
exit 8)";

TEST_F(TestLoopScriptTest, CountsEachFailedTestOverTheRunsBesideItsOwnBusyProcesses) {
  tool("ctest", kCtest);
  const Run r = run({"--repeat", "3", "--load", "2", "--", path("ctest"), "-L", "capture"});
  EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
  EXPECT_EQ(read("calls").trimmed(), "3");
  EXPECT_TRUE(r.out.contains("  3/3  Broken.Always\n  2/3  Flaky.One\n")) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("run 2/3: 83% tests passed, 1 tests failed out of 6;")) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("2 busy processes")) << r.out.toStdString();
  // Each run's whole output is kept, with the arguments it was given.
  const QStringList stamps = QDir(path("logs")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(stamps.size(), 1);
  QFile log(path("logs/" + stamps[0] + "/run-3.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(log.readAll().contains("args: -L capture"));

  // Both busy processes spun through every run and are gone once the loop is.
  EXPECT_EQ(read("busy"), "2\n2\n2\n");
  const QStringList pids = read("busy-pids").split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(pids.size(), 6);
  for (const QString& pid : pids) {
    QFile status("/proc/" + pid + "/status");
    // The pid may have been reused by now, but never by one of the loop's spinners.
    if (status.open(QIODevice::ReadOnly)) {
      QFile cmdline("/proc/" + pid + "/cmdline");
      ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
      EXPECT_FALSE(cmdline.readAll().contains("while True: pass")) << pid.toStdString();
    }
  }
}

TEST_F(TestLoopScriptTest, ARunWithoutFailuresSaysSoAndSucceeds) {
  tool("ctest", R"(echo "100% tests passed, 0 tests failed out of 6"; exit 0)");
  const Run r = run({"--repeat", "2", "--", path("ctest")});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.endsWith("no test failed in 2 runs\n")) << r.out.toStdString();
}

TEST_F(TestLoopScriptTest, WholeRunsEachProgramOnceShuffledAndRepeatedAndNamesWhatFailed) {
  // Two programs share a display lock, a third has none; each records how it was started.
  // The locked ones note any overlap with each other.
  const QString prog = R"(echo "$(basename $0) $*" >> "$DIR/started"
if [[ -n "$LOCKED" ]]; then
  mkdir "$DIR/display-held" 2>/dev/null || echo overlap >> "$DIR/started"
  sleep 0.3
  rmdir "$DIR/display-held"
fi
echo "Note: Randomizing tests' orders with a seed of 4242 ."
echo "[ RUN      ] $CASES.First"
)";
  tool("passes", prog + R"sh(echo "[       OK ] $CASES.First (1 ms)")sh");
  tool("fails", prog + R"sh(echo "[  FAILED  ] $CASES.First (3 ms)"
echo "[  FAILED  ] 1 test, listed below:"
echo "[  FAILED  ] $CASES.First"
exit 1)sh");
  // A case fails before the program crashes: both are told.
  tool("crashes", prog + R"sh(echo "[  FAILED  ] $CASES.First (2 ms)"
echo "[ RUN      ] $CASES.Second"
kill -SEGV $$)sh");
  const QString entry = R"({"name": "%1.%2", "command": ["%DIR%/%3", "--gtest_filter=%1.%2", "--gtest_also_run_disabled_tests"],
    "properties": [{"name": "ENVIRONMENT", "value": ["CASES=%1"%4]}, {"name": "TIMEOUT", "value": 30}%5]})";
  const QString lock = R"(, {"name": "RESOURCE_LOCK", "value": ["x11display"]})";
  QStringList tests;
  for (const char* name : {"First", "Second"}) {
    tests << entry.arg("Pass", name, "passes", "", "");
    tests << entry.arg("Fail", name, "fails", ", \"LOCKED=1\"", lock);
    tests << entry.arg("Crash", name, "crashes", ", \"LOCKED=1\"", lock);
  }
  QString json = "{\"kind\": \"ctestInfo\", \"tests\": [" + tests.join(", ") + "]}";
  json.replace("%DIR%", dir.path());
  {
    QFile f(path("tests.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(json.toUtf8());
  }
  tool("ctest", R"([[ "$*" == *--show-only=json-v1* ]] || { echo "ctest $*: runs no tests in this mode" >&2; exit 9; }
cat "$DIR/tests.json")");

  const Run r = run({"--whole", "--repeat", "2", "--jobs", "3", "--", path("ctest"), "-L", "x"});
  EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
  const QStringList started = read("started").split('\n', Qt::SkipEmptyParts);
  EXPECT_EQ(started.size(), 6) << read("started").toStdString();
  for (const char* program : {"passes", "fails", "crashes"})
    EXPECT_EQ(started.count(QString(program) + " --gtest_shuffle --gtest_repeat=2"), 2) << program;
  EXPECT_TRUE(r.out.contains("  2/2  Fail.First\n")) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("  2/2  Crash.First\n")) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("  2/2  crashes (exit -11, last started: Crash.Second)\n")) << r.out.toStdString();
  EXPECT_FALSE(r.out.contains("Pass.First")) << r.out.toStdString();
  // The way to see the same order again.
  EXPECT_TRUE(r.out.contains("fails --gtest_shuffle --gtest_repeat=2 --gtest_random_seed=4242")) << r.out.toStdString();
}

bool gone(const QString& pid) {
  QFile stat("/proc/" + pid + "/stat");
  // A zombie has ended; only its parent has not read its end yet.
  return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
}

TEST_F(TestLoopScriptTest, AStoppedLoopEndsItsTestsAndBusyProcessesAndKeepsWhatTheyPrinted) {
  // The first run fails a test; the second prints, starts a test of its own and hangs.
  tool("ctest", R"(n=$(( $(cat "$DIR/calls" 2>/dev/null || echo 0) + 1 )); echo $n > "$DIR/calls"
if (( n == 1 )); then
  printf 'The following tests FAILED:\n\t  3 - Broken.Always (Failed)\n'
  exit 8
fi
echo "halfway through"
sleep 300 &
echo $! > "$DIR/test-pid"
echo $$ > "$DIR/ctest-pid"
pgrep -P $PPID -f 'while True: pass' > "$DIR/busy-pids"
wait)");
  QProcess loop;
  start(loop, {"--repeat", "3", "--load", "1", "--", path("ctest")});
  ASSERT_TRUE(loop.waitForStarted(10000));
  QElapsedTimer waited;
  waited.start();
  while (read("busy-pids").isEmpty() && waited.elapsed() < 60000) loop.waitForReadyRead(50);
  ASSERT_FALSE(read("busy-pids").isEmpty()) << "the second run never started";

  loop.terminate();
  ASSERT_TRUE(loop.waitForFinished(60000));
  const QString out = QString::fromUtf8(loop.readAllStandardOutput());
  EXPECT_EQ(loop.exitCode(), 128 + SIGTERM) << out.toStdString();
  EXPECT_TRUE(out.contains("stopped during run 2/3")) << out.toStdString();
  EXPECT_TRUE(out.contains("  1/1  Broken.Always\n")) << out.toStdString();
  for (const char* file : {"ctest-pid", "test-pid", "busy-pids"})
    for (const QString& pid : read(QString(file)).split('\n', Qt::SkipEmptyParts))
      EXPECT_TRUE(gone(pid)) << file << " " << pid.toStdString() << " outlived the loop";
  const QStringList stamps = QDir(path("logs")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(stamps.size(), 1);
  QFile log(path("logs/" + stamps[0] + "/run-2.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(log.readAll().contains("halfway through"));
}

}  // namespace
