// kavro --help, --version and unknown options: answered by the started program alone, the
// running one never hears of them.
#include <gtest/gtest.h>

#include <QDir>
#include <QLocalServer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "shell/SingleInstance.h"

namespace {

// Starts the built program as a child process and judges it by exit code, output and error text.
// One test listens on the socket where a running instance would be found and expects no connection
// for help, version or rejected arguments; the other starts the program on a display that does not
// exist and expects an empty runtime folder. Both use a temporary XDG_RUNTIME_DIR, so a real
// running instance is never met.
struct ProgramRun {
  int exitCode;
  QString out, err;
};

ProgramRun kavro(const QStringList& args, const QProcessEnvironment& env) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(KAVRO_PROGRAM, args);
  EXPECT_TRUE(p.waitForFinished(30000));
  // A crash gives -1, so it cannot pass for an exit code that the program chose.
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAllStandardOutput()),
          QString::fromLocal8Bit(p.readAllStandardError())};
}

TEST(CommandLineProgramTest, HelpVersionAndUnknownOptionsNeverReachTheRunningProgram) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // Where a started program looks for the running one: we listen there in its place.
  const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR"), oldDisplay = qgetenv("DISPLAY");
  // Set in this process only while the server name is worked out, then put back. The child gets
  // the same two values through env, so both sides arrive at one name.
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  qputenv("DISPLAY", ":97");
  const QString name = shell::SingleInstance::defaultServerName();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  qputenv("XDG_RUNTIME_DIR", oldRuntime);
  qputenv("DISPLAY", oldDisplay);
  // Stops the test if the name lies elsewhere, where listening could meet a real instance.
  ASSERT_TRUE(name.startsWith(runtime.path()));
  QLocalServer running;
  ASSERT_TRUE(running.listen(name));
  env.insert("XDG_RUNTIME_DIR", runtime.path());
  env.insert("DISPLAY", ":97");
  // Lets the child run without an X server at :97.
  env.insert("QT_QPA_PLATFORM", "offscreen");

  const QRegularExpression usage("^Usage: \\S*kavro \\[--action NAME\\] \\[FILE\\.\\.\\.\\]\\n");
  for (const char* help : {"--help", "-h"}) {
    // A file stands before the option, so help has to win over opening it.
    const ProgramRun r = kavro({"shot.png", help}, env);
    EXPECT_EQ(r.exitCode, 0) << help;
    EXPECT_TRUE(usage.match(r.out).hasMatch()) << r.out.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
  }
  const ProgramRun version = kavro({"--version"}, env);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(QRegularExpression("^Kavro \\d+(\\.\\d+)*\\n$").match(version.out).hasMatch()) << version.out.toStdString();

  const ProgramRun unknown = kavro({"--bogus", "shot.png"}, env);
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_TRUE(unknown.out.isEmpty());
  EXPECT_TRUE(unknown.err.contains("unknown option --bogus\nUsage: ")) << unknown.err.toStdString();
  const ProgramRun action = kavro({"--action", "areacapture"}, env);
  EXPECT_EQ(action.exitCode, 2);
  EXPECT_TRUE(action.err.contains("unknown action areacapture\nUsage: ")) << action.err.toStdString();
  EXPECT_TRUE(action.err.contains("areacap, windowcap, fullscreencap, timercap, recordCapture or scrollCapture"));

  // The server notices connections through the event loop; without this the next check could pass
  // too early.
  QCoreApplication::processEvents();
  EXPECT_FALSE(running.hasPendingConnections());

  // Without any display the answers are the same.
  env.remove("DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  // Comparing with the earlier output shows that these answers do not depend on a display.
  EXPECT_EQ(kavro({"--version"}, env).out, version.out);
  const ProgramRun headless = kavro({"--action", "areacapture"}, env);
  EXPECT_EQ(headless.exitCode, 2);
  EXPECT_EQ(headless.err, action.err);
}

// A plain start on a display that cannot be reached says so and leaves nothing in the runtime
// folder: not the single-instance socket, not the start lock's file.
TEST(CommandLineProgramTest, AnUnreachableDisplayIsToldAndLeavesNoFileBehind) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  int number = 9173;
  // Counts up until neither a socket nor a lock file exists for the number, so no local X server
  // answers there.
  while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
    ++number;
  const QString display = QStringLiteral(":%1").arg(number);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", runtime.path());
  env.insert("DISPLAY", display);
  // Any of these could send the child to another platform than X11, and the expected error would
  // not come.
  for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) env.remove(name);

  const ProgramRun r = kavro({}, env);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.toStdString(), QStringLiteral("kavro: Cannot open the X display \"%1\".\n").arg(display).toStdString());
  // System is needed because QDir lists sockets only with it, and Hidden because a lock file's
  // name may start with a dot.
  const QStringList left = QDir(runtime.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  EXPECT_EQ(left.join(' ').toStdString(), "");
}

}  // namespace
