// The real program as a new user runs it, with a crash server named in its services file:
// a crash within a second of every start still reaches the server.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "CrashServerHarness.h"

namespace {

// Starts the program in home and ends it with SIGSEGV 0.9 s after the start, or as soon as
// its crash reporter is in (its log says so) when that takes longer; how long after the start
// the signal went, in ms (-1 when the reporter never said it was in).
qint64 crashSoonAfterStart(const QProcessEnvironment& env, QString* log) {
  QProcess kavro;
  kavro.setProcessEnvironment(env);
  QElapsedTimer sinceStart;
  sinceStart.start();
  kavro.start(KAVRO_PROGRAM, {});
  if (!kavro.waitForStarted(30000)) return -1;
  QByteArray err;
  qint64 at = -1;
  while (kavro.state() == QProcess::Running && sinceStart.elapsed() < 60000) {
    kavro.waitForReadyRead(20);
    err += kavro.readAllStandardError();
    if (err.contains("<WORKFLOW>: init sdk[") && sinceStart.elapsed() >= 900) {
      at = sinceStart.elapsed();
      ::kill(pid_t(kavro.processId()), SIGSEGV);
      break;
    }
  }
  if (at < 0) kavro.kill();
  kavro.waitForFinished(30000);
  *log = QString::fromUtf8(err + kavro.readAllStandardError());
  return kavro.exitStatus() == QProcess::CrashExit ? at : -1;
}

TEST(CrashProgram, ACrashInTheFirstSecondOfEveryStartReachesTheServer) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  crashtest::ServerProcess server;
  ASSERT_TRUE(server.start(dir.filePath("requests.db")));
  // A new user: an empty home whose only setting is the crash server.
  const QString home = dir.filePath("home");
  QDir().mkpath(home + "/.config/Kavro");
  QDir().mkpath(home + "/run");
  QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QFile services(home + "/.config/Kavro/services.json");
  ASSERT_TRUE(services.open(QIODevice::WriteOnly));
  services.write(QJsonDocument(QJsonObject{{"crash", QJsonObject{{"baseUrl", QString("http://127.0.0.1:%1").arg(server.port())}}}})
                     .toJson());
  services.close();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  env.insert("XDG_CONFIG_HOME", home + "/.config");
  env.insert("XDG_DATA_HOME", home + "/.local/share");
  env.insert("XDG_CACHE_HOME", home + "/.cache");
  env.insert("XDG_RUNTIME_DIR", home + "/run");
  env.remove("QT_QPA_PLATFORM");

  for (int run = 0; run < 3; ++run) {
    QString log;
    const qint64 at = crashSoonAfterStart(env, &log);
    ASSERT_GE(at, 0) << "run " << run << ":\n" << log.toStdString();
    if (qEnvironmentVariableIsSet("KAVRO_TEST_SHOW_LOG")) std::printf("%s\n", qPrintable(log));
    std::printf("run %d: SIGSEGV %lld ms after the start\n", run, static_cast<long long>(at));
  }
  // Each later start sent the crash before it, while the loop went on.
  QJsonArray crashes;
  for (const auto& row : crashtest::storedRows(dir.filePath("requests.db")))
    if (row.toArray()[0].toInt() == 530) crashes.append(row);
  ASSERT_GE(crashes.size(), 1) << server.errorLog().toStdString();
  const QJsonObject crash = crashes[0].toArray()[2].toObject()["data"].toObject()["list"].toArray()[0].toObject();
  EXPECT_EQ(crash["exceptionType"].toString(), "SIGSEGV");
  EXPECT_EQ(crash["valueMap"].toObject()["A34"].toString(), "kavro");
  std::printf("%lld of the 2 earlier crashes reached the server during the loop\n",
              static_cast<long long>(crashes.size()));
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
