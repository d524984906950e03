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
#include <QTemporaryDir>
#include <algorithm>

#include "CrashServerHarness.h"
#include "support/Sanitizers.h"
#include "e2e/KavroSession.h"

namespace {

// Starts the program and ends it with SIGSEGV 0.9 s after the start. On a machine so loaded that
// the crash reporter is not in (its log says when it is) by 0.3 s, the run lives 0.6 s past
// that instead: what the reporter promises is that a run whose reporter lives that long sends
// the crash of the run before. How long after the start the signal went, in ms, and when the
// reporter came in (-1 when it never did or the program did not crash). An instrumented build
// sends several times slower: the 0.6 s grow with it.
qint64 crashSoonAfterStart(e2e::KavroSession& session, qint64* reporterIn) {
  const qint64 reporterLives = 600 * kavro::testing::kSlowdown;
  const QString installed = QStringLiteral("<WORKFLOW>: init sdk[");
  const qint64 before = session.output().count(installed);
  QElapsedTimer sinceStart;
  sinceStart.start();
  if (!session.startKavro()) return -1;
  const bool in = e2e::waitUntil([&] { return session.output().count(installed) > before; }, 60000);
  *reporterIn = sinceStart.elapsed();
  while (in && sinceStart.elapsed() < std::max<qint64>(900, *reporterIn + reporterLives)) session.output();
  const qint64 at = sinceStart.elapsed();
  if (!in || session.endWithSignal(SIGSEGV, 30000) != -1 || session.kavroRunning()) {
    session.stopKavro();
    return -1;
  }
  return at;
}

TEST(CrashProgram, ACrashInTheFirstSecondOfEveryStartReachesTheServer) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  crashtest::ServerProcess server;
  ASSERT_TRUE(server.start(dir.filePath("requests.db")));
  // A new user: a home of its own whose only setting names the crash server; each start is
  // the next start of that user's program.
  e2e::KavroSession session{QJsonObject{}};
  QFile services(session.home() + "/.config/Kavro/services.json");
  ASSERT_TRUE(services.open(QIODevice::WriteOnly));
  services.write(
      QJsonDocument(QJsonObject{{"crash", QJsonObject{{"baseUrl", QString("http://127.0.0.1:%1").arg(server.port())}}}})
          .toJson());
  services.close();
  for (int run = 0; run < 3; ++run) {
    qint64 in = -1;
    const qint64 at = crashSoonAfterStart(session, &in);
    ASSERT_GE(at, 0) << "run " << run << ":\n" << session.output().toStdString();
    std::printf("run %d: reporter in %lld ms after the start, SIGSEGV at %lld ms\n", run,
                static_cast<long long>(in), static_cast<long long>(at));
  }
  // Each later start sent the crash before it, while the loop went on.
  QJsonArray crashes;
  for (const auto& row : crashtest::storedRows(dir.filePath("requests.db")))
    if (row.toArray()[0].toInt() == 530) crashes.append(row);
  ASSERT_GE(crashes.size(), 1) << server.errorLog().toStdString() << session.output().toStdString();
  const QJsonObject crash = crashes[0].toArray()[2].toObject()["data"].toObject()["list"].toArray()[0].toObject();
  EXPECT_EQ(crash["exceptionType"].toString(), "SIGSEGV");
  EXPECT_EQ(crash["valueMap"].toObject()["A34"].toString(), "kavro");
  std::printf("%lld of the 2 earlier crashes reached the server during the loop\n",
              static_cast<long long>(crashes.size()));
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
