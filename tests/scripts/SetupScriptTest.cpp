// scripts/setup on machines that lack packages: what it asks apt-get for, what it says, and
// how it ends. dpkg-query, apt-get, id and sudo are stand-ins on PATH that record their calls.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/StandInTool.h"
#include "support/TestEnvironment.h"

namespace {

class SetupScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(bin()));
    // Reports every package installed but those in $MISSING, and exits 1 when any is missing,
    // as dpkg-query -W does.
    tool("dpkg-query", R"(missing=0
for a in "$@"; do
  case "$a" in -*) continue ;; esac
  if [[ " $MISSING " == *" $a "* ]]; then
    echo "dpkg-query: no packages found matching $a" >&2; missing=1
  else
    printf '%s\tinstall ok installed\n' "$a"
  fi
done
exit $missing)");
    // Records each call; fails every install when $APT_FAILS is set.
    tool("apt-get", R"(echo "apt-get $*" >> "$CALLS"
[[ "$1" == install && -n "${APT_FAILS:-}" ]] && exit 100
exit 0)");
    tool("id", R"(if [[ "$1" == -u ]]; then echo "${FAKE_UID:-0}"; else exec /usr/bin/id "$@"; fi)");
    // The only other program it may run; PATH holds nothing else, so a real sudo or apt-get
    // can never be reached.
    ASSERT_TRUE(QFile::link(QStandardPaths::findExecutable("awk"), bin() + "/awk"));
  }

  QString bin() const { return dir.path() + "/bin"; }
  QString calls() const {
    QFile f(dir.path() + "/calls");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  void tool(const QString& name, const QString& body) {
    ASSERT_TRUE(kavro::testing::writeStandInTool(bin() + "/" + name, body));
  }

  struct Run {
    int exitCode;
    QString out, err;
  };
  Run run(const QStringList& extraEnv) {
    QProcess p;
    QProcessEnvironment env;
    env.insert("PATH", bin());
    env.insert("CALLS", dir.path() + "/calls");
    env.insert("HOME", dir.path());
    for (const QString& kv : extraEnv) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(env);
    p.start("/bin/bash", {kavro::testing::sourceDir() + "/../scripts/setup"});
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
  }

  QTemporaryDir dir;
};

TEST_F(SetupScriptTest, InstallsWhatDpkgReportsMissingAndSaysSo) {
  const Run r = run({"MISSING=libpng-dev xvfb"});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(calls(), "apt-get install -y --no-install-recommends libpng-dev xvfb\n");
  EXPECT_EQ(r.out, "setup: installing libpng-dev xvfb\nsetup: installed libpng-dev xvfb\n");
}

TEST_F(SetupScriptTest, NothingMissingIsSilentAndInstallsNothing) {
  const Run r = run({});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(calls().isEmpty());
  EXPECT_TRUE(r.out.isEmpty());
}

TEST_F(SetupScriptTest, AFailedInstallRetriesAfterAnUpdateThenFailsWithAMessage) {
  const Run r = run({"MISSING=ffmpeg", "APT_FAILS=1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(calls(),
            "apt-get install -y --no-install-recommends ffmpeg\n"
            "apt-get update\n"
            "apt-get install -y --no-install-recommends ffmpeg\n");
  EXPECT_TRUE(r.err.contains("setup: could not install ffmpeg with apt-get")) << r.err.toStdString();
  EXPECT_FALSE(r.out.contains("setup: installed"));
}

TEST_F(SetupScriptTest, WithoutRootItGoesThroughSudoOrExplainsWhyItCannot) {
  // No sudo on PATH: a clear message, no install attempt.
  const Run none = run({"MISSING=ffmpeg", "FAKE_UID=1000"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_TRUE(none.err.contains("setup: need root (or sudo) to install packages")) << none.err.toStdString();
  EXPECT_TRUE(calls().isEmpty());

  tool("sudo", R"(echo "sudo $1" >> "$CALLS"; exec "$@")");
  const Run viaSudo = run({"MISSING=ffmpeg", "FAKE_UID=1000"});
  EXPECT_EQ(viaSudo.exitCode, 0) << viaSudo.err.toStdString();
  EXPECT_EQ(calls(), "sudo apt-get\napt-get install -y --no-install-recommends ffmpeg\n");
}

}  // namespace
